// The disconnect's wait for the end of the connection task: the end or the
// bound, once, even when both come at the same moment on two runtime threads.
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "obs/client_interne.h"
#include "contexte_multifil.h"

namespace kivo::obs {
namespace {

using namespace std::chrono_literals;

// Waits for a task's end on a context run by four threads.
class Runtime4 : public ContexteMultifil {
 public:
  // Starts one wait: 1 when the task ended, 0 at the bound, -1 when it threw.
  std::future<int> attendre(const std::shared_ptr<interne::Tache>& t, std::chrono::milliseconds borne) {
    auto p = std::make_shared<std::promise<int>>();
    auto f = p->get_future();
    asio::co_spawn(
        ctx, [t, borne]() -> asio::awaitable<bool> { co_return co_await interne::attendre_fin(t, borne); },
        [p](std::exception_ptr e, bool fin) { p->set_value(e ? -1 : fin ? 1 : 0); });
    return f;
  }
};

// The connection's own thread, which the tasks' strands run on.
class Connexion {
 public:
  Connexion() : fil_([this] { ctx.run(); }) {}
  ~Connexion() {
    garde_.reset();
    fil_.join();
  }
  asio::io_context ctx{1};

 private:
  asio::executor_work_guard<asio::io_context::executor_type> garde_ = asio::make_work_guard(ctx);
  std::thread fil_;
};

// The task's end, as its completion handler signals it on the connection's
// thread; returns once signalled.
void terminer(const std::shared_ptr<interne::Tache>& t) {
  std::promise<void> fait;
  asio::post(t->brin, [t, &fait] {
    t->fin->completer({});
    fait.set_value();
  });
  fait.get_future().wait();
}

TEST(ObsFinTache, FinOuBorne) {
  struct Cas {
    const char* nom;
    std::chrono::milliseconds borne;
    int fin_apres_ms;  // -1: before the wait starts; -2: never (until after the wait)
    int attendu;
    std::chrono::milliseconds duree_min, duree_max;
  };
  const Cas cas[] = {
      {"fin deja venue", 5000ms, -1, 1, 0ms, 1000ms},
      {"fin pendant l'attente", 5000ms, 20, 1, 0ms, 2000ms},
      {"fin jamais, borne nulle", 0ms, -2, 0, 0ms, 1000ms},
      {"fin jamais, borne courte", 50ms, -2, 0, 50ms, 2000ms},
  };
  Connexion connexion;
  Runtime4 rt;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto t = std::make_shared<interne::Tache>(connexion.ctx);
    if (c.fin_apres_ms == -1) terminer(t);
    const auto debut = std::chrono::steady_clock::now();
    auto f = rt.attendre(t, c.borne);
    std::jthread fil;
    if (c.fin_apres_ms >= 0)
      fil = std::jthread([t, ms = c.fin_apres_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        terminer(t);
      });
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << "the wait never ended";
    const auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_EQ(f.get(), c.attendu);
    EXPECT_GE(duree, c.duree_min);
    EXPECT_LE(duree, c.duree_max);
    // A task that ends after the bound gave up on it changes nothing.
    terminer(t);
  }
  EXPECT_EQ(rt.echappees.load(), 0);
}

// The end lands from another thread just as the bound runs out: every wait
// ends exactly once, and nothing escapes into the runtime.
TEST(ObsFinTache, FinAuMomentDeLaBorneSurPlusieursFils) {
  Connexion connexion;
  Runtime4 rt;
  int fins = 0;
  for (int i = 0; i < 1000; ++i) {
    auto t = std::make_shared<interne::Tache>(connexion.ctx);
    auto f = rt.attendre(t, 1ms);
    std::this_thread::sleep_for(std::chrono::microseconds(950 + (i % 7) * 20));
    terminer(t);
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << i << ": the wait never ended";
    const int r = f.get();
    ASSERT_NE(r, -1) << i;
    fins += r;
  }
  EXPECT_EQ(rt.echappees.load(), 0);
  // Which side won, for the log: both should show up over the runs.
  RecordProperty("fins_avant_la_borne", fins);
}

}  // namespace
}  // namespace kivo::obs
