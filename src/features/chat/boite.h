#pragma once
// The chat's small asynchronous pieces: an unbounded mailbox read by one
// coroutine on its strand (senders never wait), a lock that coroutines take
// in turn, and the "this task has ended" signal a stop waits for.
#include <chrono>
#include <deque>
#include <exception>
#include <string>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

namespace kivo::features::chat {

namespace asio = boost::asio;

using Brin = asio::strand<asio::io_context::executor_type>;
using Instant = std::chrono::steady_clock::time_point;

template <class T>
class Boite : public std::enable_shared_from_this<Boite<T>> {
 public:
  explicit Boite(Brin brin) : brin_(brin), reveil_(brin) {}

  // False once the box is closed: nothing reads it any more.
  bool poster(T valeur) {
    {
      std::lock_guard l(m_);
      if (fermee_) return false;
      file_.push_back(std::move(valeur));
    }
    reveiller();
    return true;
  }

  // Wakes the reader (on its strand) so that it looks at its state again.
  void reveiller() {
    asio::post(brin_, [soi = this->shared_from_this()] { soi->reveil_.cancel(); });
  }

  void fermer() {
    std::lock_guard l(m_);
    fermee_ = true;
  }
  bool fermee() const {
    std::lock_guard l(m_);
    return fermee_;
  }

  // Takes what was posted and not read yet (the end of a loop).
  std::deque<T> vider() {
    std::lock_guard l(m_);
    return std::exchange(file_, {});
  }

  // On the strand: the next value, or nothing once `echeance` has passed or
  // `interrompu()` turned true after a wake-up.
  template <class Interrompu>
  asio::awaitable<std::optional<T>> prendre(Instant echeance, Interrompu interrompu) {
    while (true) {
      {
        std::lock_guard l(m_);
        if (!file_.empty()) {
          T v = std::move(file_.front());
          file_.pop_front();
          co_return std::optional<T>(std::move(v));
        }
      }
      if (interrompu() || std::chrono::steady_clock::now() >= echeance) co_return std::nullopt;
      reveil_.expires_at(echeance);
      co_await reveil_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

 private:
  Brin brin_;
  asio::steady_timer reveil_;
  mutable std::mutex m_;
  std::deque<T> file_;
  bool fermee_ = false;
};

// Taken by one coroutine at a time; the others wait their turn.
class VerrouAsync {
 public:
  struct Rendre {
    void operator()(VerrouAsync* v) const { v->rendre(); }
  };
  // Released when the guard goes.
  using Garde = std::unique_ptr<VerrouAsync, Rendre>;

  explicit VerrouAsync(asio::io_context& ctx) : jeton_(ctx, 1) {}
  asio::awaitable<Garde> prendre() {
    co_await jeton_.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
    co_return Garde(this);
  }
  void rendre() {
    jeton_.try_receive([](boost::system::error_code) {});
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> jeton_;
};

// Set once when a task's body has returned; waited for by the one stop.
class SignalFin {
 public:
  explicit SignalFin(asio::io_context& ctx) : canal_(ctx, 1) {}
  void signaler() { canal_.try_send(boost::system::error_code{}); }
  asio::awaitable<void> attendre() {
    co_await canal_.async_receive(asio::as_tuple(asio::use_awaitable));
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> canal_;
};

// Runs `corps` on the strand; `apres` runs once it has returned, or thrown
// (then logged under `quoi`, and `apres` gets true).
template <class Corps, class Apres>
void lancer_tache(Brin brin, Corps corps, std::string quoi, Apres apres) {
  asio::co_spawn(brin, std::move(corps), [quoi = std::move(quoi), apres = std::move(apres)](std::exception_ptr e) mutable {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        spdlog::error("[Chat/Twitch] {} : {}", quoi, ex.what());
      } catch (...) {
        spdlog::error("[Chat/Twitch] {}", quoi);
      }
    }
    apres(e != nullptr);
  });
}

}  // namespace kivo::features::chat
