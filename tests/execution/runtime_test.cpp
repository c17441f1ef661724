#include "execution/runtime.h"
#include "execution/contextes_dedies.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace ex = kivo::execution;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {
bool sur_le_runtime() { return ex::runtime().get_executor().running_in_this_thread(); }

// The workers are joined before static destruction (the logger and the
// allocator state they use go away then).
struct ArretDuRuntime : ::testing::Environment {
  void TearDown() override { ex::arreter_runtime(); }
};
const auto* const ARRET = ::testing::AddGlobalTestEnvironment(new ArretDuRuntime);
}  // namespace

TEST(Runtime, EnBloquantTourneSurLePoolEtRevientSurLeRuntime) {
  const auto appelant = std::this_thread::get_id();
  auto [valeur, ici_avant, ici_apres, dans_f] =
      ex::attendre([]() -> asio::awaitable<std::tuple<std::string, bool, bool, bool>> {
        const bool avant = sur_le_runtime();
        bool dans = true;
        auto v = co_await ex::en_bloquant([&] {
          dans = sur_le_runtime();
          return std::string("résultat");
        });
        co_return std::tuple{v, avant, sur_le_runtime(), dans};
      }());
  EXPECT_EQ(valeur, "résultat");
  EXPECT_TRUE(ici_avant);
  EXPECT_TRUE(ici_apres);
  EXPECT_FALSE(dans_f) << "the blocking function ran on a runtime worker";
  EXPECT_EQ(std::this_thread::get_id(), appelant);
}

TEST(Runtime, LesExceptionsTraversent) {
  // From the blocking function to the coroutine, and from the coroutine to attendre.
  auto attrape = ex::attendre([]() -> asio::awaitable<std::string> {
    try {
      co_await ex::en_bloquant([]() -> int { throw std::runtime_error("panne"); });
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what());
    }
    co_return std::string("rien");
  }());
  EXPECT_EQ(attrape, "panne");
  EXPECT_THROW(ex::attendre([]() -> asio::awaitable<int> {
                 throw std::logic_error("coroutine");
                 co_return 0;
               }()),
               std::logic_error);
  // The runtime is still serving afterwards.
  EXPECT_EQ(ex::attendre([]() -> asio::awaitable<int> { co_return 7; }()), 7);
}

TEST(Runtime, BlocagesNOccupentPasLeRuntime) {
  // While blocking calls sleep on the pool, the runtime keeps running other work.
  std::promise<void> liberer;
  auto libere = liberer.get_future().share();
  std::atomic<int> finis{0};
  for (int i = 0; i < 4; ++i)
    // Parameters, not captures: the lambda object is gone once the coroutine suspends.
    ex::lancer([](std::shared_future<void> l, std::atomic<int>& f) -> asio::awaitable<void> {
      auto attente = [l] {
        l.wait();
        return 0;
      };
      co_await ex::en_bloquant(std::move(attente));
      ++f;
    }(libere, finis));
  const auto debut = std::chrono::steady_clock::now();
  int n = ex::attendre([]() -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return 1;
  }());
  EXPECT_EQ(n, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
  liberer.set_value();
  for (int i = 0; i < 200 && finis < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finis.load(), 4);
}

TEST(Runtime, VersRuntimeEtLancer) {
  std::promise<bool> p;
  ex::vers_runtime([&] { p.set_value(sur_le_runtime()); });
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());

  // A task that throws is logged and does not take a worker down.
  auto journal = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  spdlog::default_logger()->sinks().push_back(journal);
  ex::lancer([]() -> asio::awaitable<void> {
    throw std::runtime_error("tâche en échec");
    co_return;
  }());
  auto journalise = [&] {
    for (const auto& m : journal->last_raw())
      if (std::string_view(m.payload.data(), m.payload.size()) ==
          "[App] Tâche terminée par une exception : tâche en échec")
        return true;
    return false;
  };
  for (int i = 0; i < 200 && !journalise(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(journalise());
  std::vector<std::future<int>> futurs;
  for (int i = 0; i < 20; ++i) {
    auto pr = std::make_shared<std::promise<int>>();
    futurs.push_back(pr->get_future());
    ex::vers_runtime([pr, i] { pr->set_value(i); });
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(futurs[i].wait_for(5s), std::future_status::ready);
    EXPECT_EQ(futurs[i].get(), i);
  }
  // Joined before the sink goes away: no worker may still be inside the logger.
  ex::arreter_runtime();
  auto& puits = spdlog::default_logger()->sinks();
  puits.erase(std::remove(puits.begin(), puits.end(), journal), puits.end());
  // The runtime starts again on next use.
  EXPECT_EQ(ex::attendre([]() -> asio::awaitable<int> { co_return 3; }()), 3);
}

// Each dedicated context runs on one thread of its own, none of them a
// shared worker, and they stop and start again with the runtime.
TEST(Runtime, ContextesDediesChacunSurSonPropreFil) {
  for (int tour = 0; tour < 2; ++tour) {
    const auto n = ex::nombre_contextes_dedies();
    ASSERT_GE(n, 2u);
    std::vector<std::thread::id> fils;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::future<std::pair<std::thread::id, bool>>> vus;
      for (int k = 0; k < 20; ++k) {
        auto pr = std::make_shared<std::promise<std::pair<std::thread::id, bool>>>();
        vus.push_back(pr->get_future());
        asio::post(ex::contexte_dedie(i), [pr] { pr->set_value({std::this_thread::get_id(), sur_le_runtime()}); });
      }
      for (auto& f : vus) {
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        const auto [id, partage] = f.get();
        EXPECT_FALSE(partage) << "a dedicated context ran on a shared worker";
        if (fils.size() == i) fils.push_back(id);
        EXPECT_EQ(id, fils[i]) << "dedicated context " << i << " ran on two threads";
      }
    }
    std::sort(fils.begin(), fils.end());
    EXPECT_EQ(std::unique(fils.begin(), fils.end()), fils.end()) << "two dedicated contexts share a thread";
    ex::arreter_runtime();
  }
}

TEST(Runtime, EnBloquantNeDetruitPasDeuxFoisCeQueLaFonctionCapture) {
  // The captured shared_ptr must be released exactly once: an extra
  // destruction would show as a count below one (and a double free).
  auto jeton = std::make_shared<std::string>(100, 'j');
  for (int i = 0; i < 3; ++i) {
    auto taille = ex::attendre([](std::shared_ptr<std::string> p) -> asio::awaitable<std::size_t> {
      auto travail = [p] { return p->size(); };
      co_return co_await ex::en_bloquant(std::move(travail));
    }(jeton));
    EXPECT_EQ(taille, 100u);
  }
  // The pool's coroutine frame (holding the last copy) may still be going
  // away on its own thread just after the caller resumed.
  for (int i = 0; i < 200 && jeton.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(jeton.use_count(), 1);
}

// Closing the dashboard while a blocking call never returns (a credential
// store waiting for an unlock prompt): the bounded stop gives up instead of
// hanging, and queued blocking work still runs when the threads are free.
TEST(Runtime, ArretBorneNAttendPasUnAppelBloquantSansFin) {
  auto liberer = std::make_shared<std::promise<void>>();
  auto bloque = liberer->get_future().share();
  std::atomic<bool> suivant_execute{false};
  asio::post(ex::pool_bloquant(), [bloque] { bloque.wait(); });
  (void)ex::attendre([]() -> asio::awaitable<int> { co_return 0; }());  // the runtime runs too
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_FALSE(ex::arreter_runtime(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
  liberer->set_value();

  // Nothing in the way: the bounded stop finishes, queued work included.
  asio::post(ex::pool_bloquant(), [&] {
    std::this_thread::sleep_for(50ms);
    suivant_execute = true;
  });
  EXPECT_TRUE(ex::arreter_runtime(5s));
  EXPECT_TRUE(suivant_execute);
  EXPECT_EQ(ex::attendre([]() -> asio::awaitable<int> { co_return 4; }()), 4);
}
