// A feature's wait for its next OBS event: the event or the time-out, once,
// even when both come at the same moment.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <future>
#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "obs/client_interne.h"
#include "contexte_multifil.h"

namespace kivo::obs {
namespace {

using namespace std::chrono_literals;

DonneesEvenement evenement(int n) { return {"RecordStateChanged", {{"n", n}}}; }

// One wait run on its own single-threaded context, owning the subscription
// the way a command does: what it returned, what escaped, and whether the
// subscription outlived the wait.
struct Attente {
  std::optional<std::optional<DonneesEvenement>> resultat;  // unset: never finished
  std::string echappee;                                     // an exception out of run()
  bool abonnement_libere = false;
};

template <class Avant>
Attente attendre(std::chrono::milliseconds delai, Avant avant) {
  asio::io_context ctx(1);
  Attente a;
  std::weak_ptr<AbonnementImpl> temoin;
  {
    auto ab = std::make_shared<AbonnementImpl>(std::vector<std::string>{"RecordStateChanged"});
    temoin = ab;
    avant(*ab);
    asio::co_spawn(
        ctx,
        [ab = std::move(ab), delai]() mutable -> asio::awaitable<std::optional<DonneesEvenement>> {
          auto proprietaire = std::move(ab);
          co_return co_await proprietaire->suivant(delai);
        },
        [&](std::exception_ptr e, std::optional<DonneesEvenement> r) {
          if (e) {
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& x) {
              a.echappee = x.what();
            }
            return;
          }
          a.resultat = std::move(r);
        });
  }
  try {
    ctx.run();
  } catch (const std::exception& x) {
    a.echappee = x.what();
  }
  a.abonnement_libere = temoin.expired();
  return a;
}

TEST(ObsAbonnement, EvenementEtDelaiEnMemeTemps) {
  struct Cas {
    const char* nom;
    std::chrono::milliseconds delai;
    bool evenement_pret;     // queued before the wait starts
    bool delai_deja_ecoule;  // the clock passes the deadline before the context runs
  };
  const Cas cas[] = {
      {"evenement pret, delai nul", 0ms, true, false},
      {"evenement pret, delai echu", 1ms, true, true},
      {"evenement pret, delai long", 5000ms, true, false},
      {"rien, delai nul", 0ms, false, false},
      {"rien, delai echu", 1ms, false, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    auto a = attendre(c.delai, [&](AbonnementImpl& ab) {
      if (c.evenement_pret) ab.livrer(evenement(1));
      if (c.delai_deja_ecoule) std::this_thread::sleep_for(5ms);
    });
    EXPECT_EQ(a.echappee, "");
    ASSERT_TRUE(a.resultat.has_value()) << "the wait never ended";
    // An event already taken from the queue is never dropped for the time-out.
    if (c.evenement_pret && !c.delai_deja_ecoule) {
      ASSERT_TRUE(a.resultat->has_value());
      EXPECT_EQ((*a.resultat)->eventData["n"], 1);
    }
    if (!c.evenement_pret) {
      EXPECT_FALSE(a.resultat->has_value());
    }
    EXPECT_TRUE(a.abonnement_libere);
  }
}

// The event lands from the connection's thread just as the deadline passes:
// it comes out exactly once, by this wait or, still queued, by the next one.
TEST(ObsAbonnement, EvenementDUnAutreFilAuMomentDuDelai) {
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    asio::io_context ctx(1);
    auto ab = std::make_shared<AbonnementImpl>(std::vector<std::string>{"RecordStateChanged"});
    std::vector<int> recus;
    std::string echappee;
    auto une_attente = [&](std::chrono::milliseconds delai) {
      asio::co_spawn(
          ctx,
          [&, delai]() -> asio::awaitable<void> {
            if (auto ev = co_await ab->suivant(delai)) recus.push_back((*ev).eventData["n"]);
          },
          [&](std::exception_ptr e) {
            if (e) echappee = "exception out of the wait";
          });
      try {
        ctx.restart();
        ctx.run();
      } catch (const std::exception& x) {
        echappee = x.what();
      }
    };
    std::thread fil([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(900 + (i % 5) * 50));
      ab->livrer(evenement(i));
    });
    une_attente(1ms);
    fil.join();
    ASSERT_EQ(echappee, "");
    une_attente(0ms);
    ASSERT_EQ(echappee, "");
    ASSERT_EQ(recus.size(), 1u);
    EXPECT_EQ(recus.front(), i);
  }
}

// The same race on a context run by several threads, as the runtime is:
// the event and the delay may end the wait on two threads at once.
TEST(ObsAbonnement, SurPlusieursFils) {
  ContexteMultifil rt;  // joined on the way out, even after a failed assertion
  auto& ctx = rt.ctx;
  auto attente = [&](AbonnementImpl& ab, std::chrono::milliseconds delai) {
    auto p = std::make_shared<std::promise<int>>();
    auto f = p->get_future();
    asio::co_spawn(
        ctx,
        [&ab, delai]() -> asio::awaitable<int> {
          auto ev = co_await ab.suivant(delai);
          co_return ev ? (*ev).eventData["n"].get<int>() : -1;
        },
        [p](std::exception_ptr e, int n) { p->set_value(e ? -2 : n); });
    return f;
  };
  for (int i = 0; i < 1000; ++i) {
    auto ab = std::make_shared<AbonnementImpl>(std::vector<std::string>{"RecordStateChanged"});
    auto premiere = attente(*ab, 1ms);
    std::this_thread::sleep_for(std::chrono::microseconds(950 + (i % 7) * 20));
    ab->livrer(evenement(i));
    ASSERT_EQ(premiere.wait_for(5s), std::future_status::ready) << i << ": the wait never ended";
    int n = premiere.get();
    ASSERT_NE(n, -2) << i;
    if (n == -1) {
      // Not this wait's: still queued for the next one.
      auto seconde = attente(*ab, 0ms);
      ASSERT_EQ(seconde.wait_for(5s), std::future_status::ready) << i;
      n = seconde.get();
    }
    ASSERT_EQ(n, i);
  }
  rt.arreter();
  EXPECT_EQ(rt.echappees.load(), 0);
}

}  // namespace
}  // namespace kivo::obs
