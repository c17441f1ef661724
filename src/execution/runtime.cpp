#include "execution/runtime.h"
#include "execution/contextes_dedies.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <glib.h>
#include <spdlog/spdlog.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>

namespace kivo::execution {

namespace {

// Runs `contexte` until it is stopped.
void faire_tourner(asio::io_context& contexte) {
  for (;;) {
    try {
      contexte.run();
      return;
    } catch (const std::exception& e) {
      // A handler that throws must not take the runtime down with it.
      spdlog::error("[App] Exception non rattrapée dans le runtime : {}", e.what());
    }
  }
}

// A context of its own thread.
struct ContexteDedie {
  asio::io_context contexte{1};
  asio::executor_work_guard<asio::io_context::executor_type> garde{contexte.get_executor()};
  std::thread fil;
};

struct Runtime {
  asio::io_context contexte;
  asio::executor_work_guard<asio::io_context::executor_type> garde{contexte.get_executor()};
  std::vector<std::thread> ouvriers;
  // After the shared context: destroyed first, so that what their pending
  // handlers still hold of the shared one goes while it exists.
  std::vector<std::unique_ptr<ContexteDedie>> dedies;

  Runtime() {
    const unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
    for (unsigned i = 0; i < n; ++i) ouvriers.emplace_back([this] { faire_tourner(contexte); });
    for (unsigned i = 0; i < n; ++i) {
      auto& d = *dedies.emplace_back(std::make_unique<ContexteDedie>());
      d.fil = std::thread([&d] { faire_tourner(d.contexte); });
    }
  }

  void arreter() {
    for (auto& d : dedies) {
      d->garde.reset();
      d->contexte.stop();
    }
    garde.reset();
    contexte.stop();
    for (auto& d : dedies)
      if (d->fil.joinable()) d->fil.join();
    for (auto& t : ouvriers)
      if (t.joinable()) t.join();
    ouvriers.clear();
  }

  ~Runtime() { arreter(); }
};

std::mutex verrou;
std::unique_ptr<Runtime> instance;
std::unique_ptr<asio::thread_pool> pool;

Runtime& instance_demarree() {
  std::lock_guard l(verrou);
  if (!instance) instance = std::make_unique<Runtime>();
  return *instance;
}

}  // namespace

asio::io_context& runtime() { return instance_demarree().contexte; }

std::size_t nombre_contextes_dedies() { return instance_demarree().dedies.size(); }

asio::io_context& contexte_dedie(std::size_t i) {
  auto& r = instance_demarree();
  return r.dedies.at(i)->contexte;
}

asio::thread_pool& pool_bloquant() {
  std::lock_guard l(verrou);
  if (!pool) pool = std::make_unique<asio::thread_pool>(8);
  return *pool;
}

namespace {
// The runtime and the blocking pool taken out of their slots (the next use
// starts new ones), then stopped and joined.
struct Arret {
  std::unique_ptr<Runtime> r;
  std::unique_ptr<asio::thread_pool> p;
  void joindre() {
    if (r) r->arreter();
    if (p) p->join();
    r.reset();
    p.reset();
  }
};

Arret retirer() {
  std::lock_guard l(verrou);
  return {std::move(instance), std::move(pool)};
}
}  // namespace

void arreter_runtime() { retirer().joindre(); }

bool arreter_runtime(std::chrono::milliseconds limite) {
  auto fini = std::make_shared<std::promise<void>>();
  auto attente = fini->get_future();
  // Queued blocking work (a last settings save, say) still runs. The joins
  // run aside, owning the objects: if they never end, nothing is destroyed
  // under a thread that still uses it.
  std::thread([a = retirer(), fini]() mutable {
    a.joindre();
    fini->set_value();
  }).detach();
  return attente.wait_for(limite) == std::future_status::ready;
}

void vers_runtime(std::function<void()> f) { asio::post(runtime(), std::move(f)); }

namespace {

// Work posted to the main loop from other threads waits in one queue that a
// single idle source drains: a burst of replies costs the loop one wake-up,
// not one each. The source may recurse, so that a nested loop run by one
// item still runs the items behind it.
struct FileBoucle {
  std::mutex m;
  std::deque<std::function<void()>> travaux;
  bool source_armee = false;
};

// Never destroyed: posts may still come while the process exits.
FileBoucle& file_boucle() {
  static auto* f = new FileBoucle;
  return *f;
}

gboolean vider_file_boucle(gpointer) {
  auto& f = file_boucle();
  // What is queued now runs in this turn; what comes meanwhile waits for the
  // next one, so that the loop's other sources are not starved.
  std::size_t n;
  {
    std::lock_guard l(f.m);
    n = f.travaux.size();
  }
  for (; n > 0; --n) {
    std::function<void()> fn;
    {
      std::lock_guard l(f.m);
      if (f.travaux.empty()) break;
      fn = std::move(f.travaux.front());
      f.travaux.pop_front();
    }
    try {
      fn();
    } catch (const std::exception& e) {
      spdlog::error("[App] Exception sur la boucle principale : {}", e.what());
    }
  }
  std::lock_guard l(f.m);
  if (!f.travaux.empty()) return G_SOURCE_CONTINUE;
  f.source_armee = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void vers_boucle_principale(std::function<void()> f) {
  GMainContext* principal = g_main_context_default();
  // Run at once only on the thread that owns the loop; anywhere else queue
  // it (g_main_context_invoke would run it on the calling thread whenever no
  // loop turns, before it starts or after it ended, and GTK is not thread-safe).
  if (g_main_context_is_owner(principal)) {
    f();
    return;
  }
  auto& file = file_boucle();
  {
    std::lock_guard l(file.m);
    file.travaux.push_back(std::move(f));
    if (file.source_armee) return;
    file.source_armee = true;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(source, TRUE);
  g_source_set_callback(source, vider_file_boucle, nullptr, nullptr);
  g_source_attach(source, principal);
  g_source_unref(source);
}

void lancer(asio::awaitable<void> a) {
  asio::co_spawn(runtime(), std::move(a), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::error("[App] Tâche terminée par une exception : {}", ex.what());
    } catch (...) {
      spdlog::error("[App] Tâche terminée par une exception inconnue");
    }
  });
}

}  // namespace kivo::execution
