#pragma once
// The shared asynchronous runtime: one io_context run by a few worker threads
// for every asynchronous command, connection loop and timer, and a separate
// pool for blocking work. The GTK main loop is never one of these threads.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace kivo::execution {

namespace asio = boost::asio;

// The runtime, started on first use.
asio::io_context& runtime();
// The pool for blocking calls (credential store, file copies, child processes, transfers).
asio::thread_pool& pool_bloquant();
// Stops the workers and joins them (end of process, tests).
void arreter_runtime();
// The same, waiting at most `limite`. False when a thread is still busy then
// (a blocking call that does not return, such as a credential store waiting
// for an unlock prompt): its threads are left running, and the caller ends
// the process without them.
bool arreter_runtime(std::chrono::milliseconds limite);

// Posts a function to the runtime.
void vers_runtime(std::function<void()> f);
// Posts a function to the GTK main loop (g_main_context_invoke on the default context).
void vers_boucle_principale(std::function<void()> f);

// Runs a blocking function on the blocking pool and resumes the coroutine on
// the runtime with its result. Exceptions thrown by f are rethrown here.
//
// g++ 12 coroutine bugs, inside a co_await expression: a brace-built
// temporary (a lambda with by-value captures, an aggregate `T{...}`, a `{...}`
// argument) is destroyed twice (a double free for captured strings,
// shared_ptrs, json), and `json{{"k", v}}` does not compile ("array used as
// initializer"). Build such values in a named variable first:
//   auto travail = [q = std::move(q)] { ... };
//   auto r = co_await execution::en_bloquant(std::move(travail));
// Captures by reference, or of trivially destructible values only, are safe.
template <class F>
asio::awaitable<std::invoke_result_t<F>> en_bloquant(F f) {
  using R = std::invoke_result_t<F>;
  // The inner coroutine runs on the pool; the outer one resumes on its own
  // executor when it completes (co_spawn's completion goes through it).
  auto sur_le_pool = [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); };
  co_return co_await asio::co_spawn(pool_bloquant(), std::move(sur_le_pool), asio::use_awaitable);
}

// Runs f on the GTK main loop and resumes the calling coroutine, on its own
// executor, with f's result: for work the main loop owns (windows) whose
// caller must know it is done. If the loop never runs f (it has ended), the
// waiting coroutine is dropped with it.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> sur_boucle_principale(F f) {
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [](auto reprise, F travail) {
        using Reprise = decltype(reprise);
        struct Attente {
          Reprise suite;
          F travail;
        };
        auto a = std::make_shared<Attente>(Attente{std::move(reprise), std::move(travail)});
        vers_boucle_principale([a] {
          R r = a->travail();
          auto ex = asio::get_associated_executor(a->suite);
          asio::post(ex, [a, r = std::move(r)]() mutable { std::move(a->suite)(std::move(r)); });
        });
      },
      asio::use_awaitable, std::move(f));
}

// Blocks the calling thread (never a runtime worker) until the coroutine has
// run to completion on the runtime, and returns its value.
template <class T>
T attendre(asio::awaitable<T> a) {
  return asio::co_spawn(runtime(), std::move(a), asio::use_future).get();
}

// Starts a detached coroutine on the runtime; an escaping exception is logged.
void lancer(asio::awaitable<void> a);

}  // namespace kivo::execution
