// The live-state WebSockets: replay on connection, fan-out in order to every
// client, keep-alive frames, a lagging client skipped while the others keep
// up, foreign origins refused, and the co-stream relay.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "execution/contextes_dedies.h"
#include "outils.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const std::string INITIAL = R"({"cadreWidget":null,"fond":null,"version":0,"widgets":[]})";

TEST(EtatWs, ClientNeufRecoitLeSnapshotInitialPuisRien) {
  ServeurTest s;
  ClientWs c(s.port);
  EXPECT_EQ(c.lire(), INITIAL);
  c.delai(300ms);
  EXPECT_FALSE(c.lire().has_value());
}

TEST(EtatWs, RejeuSnapshotOverlaysChatDansCetOrdre) {
  ServeurTest s;
  s.serveur->pousser_chat(json{{"__chat", {{"connecte", true}}}});
  s.serveur->pousser_overlays(json{{"__overlays", {{"clip", nullptr}}}});
  s.serveur->pousser_snapshot(json{{"widgets", json::array()}, {"version", 7}});
  s.serveur->pousser_input_viewer(json{{"__inputViewer", 1}});  // not stored
  ClientWs c(s.port);
  EXPECT_EQ(c.lire(), R"({"version":7,"widgets":[]})");
  EXPECT_EQ(c.lire(), R"({"__overlays":{"clip":null}})");
  EXPECT_EQ(c.lire(), R"({"__chat":{"connecte":true}})");
  c.delai(300ms);
  EXPECT_FALSE(c.lire().has_value());
}

TEST(EtatWs, ChaquePushATousLesClientsDansLOrdre) {
  ServeurTest s;
  // Within the channel's capacity: nobody lags, whatever the reading order.
  constexpr int CLIENTS = 4, PUSHS = static_cast<int>(serveur::Canal::CAPACITE);
  std::vector<std::unique_ptr<ClientWs>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<ClientWs>(s.port));
    ASSERT_EQ(clients.back()->lire(), INITIAL);
  }
  std::thread pousseur([&] {
    for (int v = 1; v <= PUSHS; ++v) {
      if (v % 3 == 0)
        s.serveur->envoyer_etat(json{{"__brask", {{"triggerId", v}}}});
      else
        s.serveur->pousser_snapshot(json{{"version", v}, {"widgets", json::array()}});
    }
  });
  for (auto& c : clients) {
    for (int v = 1; v <= PUSHS; ++v) {
      auto m = c->lire();
      ASSERT_TRUE(m.has_value()) << "message " << v;
      const auto j = json::parse(*m);
      if (v % 3 == 0)
        ASSERT_EQ(j.value(json::json_pointer("/__brask/triggerId"), -1), v) << *m;
      else
        ASSERT_EQ(j.value("version", -1), v) << *m;
    }
  }
  pousseur.join();
}

TEST(EtatWs, PingDuClientReponduEtPingPeriodiqueDuServeur) {
  serveur::OptionsServeur o;
  o.intervalle_ping = 150ms;
  ServeurTest s(std::nullopt, o);
  for (const char* chemin : {"/etat", "/costream"}) {
    ClientWs c(s.port, chemin);
    if (std::string(chemin) == "/etat") {
      ASSERT_EQ(c.lire(), INITIAL);
    } else {
      ASSERT_TRUE(attendre_que([&] { return s.serveur->canal_costream().abonnes() == 1; }));
    }
    c.ping("charge-42");
    std::this_thread::sleep_for(400ms);
    // Something to read, so that the frames before it are processed.
    if (std::string(chemin) == "/etat")
      s.serveur->envoyer_etat(json{{"__brask", 1}});
    else
      c.ecrire("{}");
    ASSERT_TRUE(c.lire().has_value()) << chemin;
    ASSERT_EQ(c.pongs.size(), 1u) << chemin;
    EXPECT_EQ(c.pongs[0], "charge-42");
    EXPECT_GE(c.pings, 2) << chemin;
  }
}

TEST(EtatWs, TexteDuClientSansEffet) {
  ServeurTest s;
  ClientWs c(s.port);
  ASSERT_EQ(c.lire(), INITIAL);
  c.ecrire(R"({"widgets":[1]})");
  c.delai(300ms);
  EXPECT_FALSE(c.lire().has_value());
  EXPECT_EQ(s.serveur->snapshot(), json::parse(INITIAL));
}

TEST(EtatWs, OrigineEtrangereRefuseeNosOriginesAcceptees) {
  ServeurTest s;
  for (const char* chemin : {"/etat", "/costream"}) {
    try {
      ClientWs c(s.port, chemin, "https://evil.example");
      ADD_FAILURE() << chemin << " : connexion acceptée";
    } catch (const beast::system_error& e) {
      EXPECT_EQ(e.code(), websocket::error::upgrade_declined) << e.what();
    }
    for (std::string o : {"http://127.0.0.1:" + std::to_string(s.port), std::string("kivo://app"),
                          std::string("http://localhost:1420")})
      EXPECT_NO_THROW(ClientWs(s.port, chemin, o)) << o;
    EXPECT_NO_THROW(ClientWs(s.port, chemin)) << "sans Origin";
  }
}

// A client that stops reading falls behind and skips what the channel no
// longer holds; the other client and the pushers are not held up, and the
// late one still ends with the latest state.
TEST(EtatWs, ClientEnRetardSauteSansRetarderLesAutres) {
  ServeurTest s;
  // Each page goes to the server thread with the fewest: with one more
  // fast page than threads, one of them shares the slow one's thread.
  ClientWs lent(s.port, "/etat", std::nullopt, 4096);
  ASSERT_EQ(lent.lire(), INITIAL);
  std::vector<std::unique_ptr<ClientWs>> rapides;
  for (std::size_t i = 0; i <= execution::nombre_contextes_dedies(); ++i) {
    rapides.push_back(std::make_unique<ClientWs>(s.port));
    ASSERT_EQ(rapides.back()->lire(), INITIAL);
  }

  constexpr int PUSHS = 400;
  const std::string gros(64 * 1024, 'x');
  // {"charge":"xx…","version":N}: the number is at the end, no need to parse.
  const auto version = [](const std::string& m) {
    const auto p = m.rfind("\"version\":");
    return p == std::string::npos ? -1 : std::atoi(m.c_str() + p + 10);
  };
  std::vector<std::atomic<int>> recus(rapides.size());
  std::vector<std::thread> lecteurs;
  for (std::size_t i = 0; i < rapides.size(); ++i)
    lecteurs.emplace_back([&, i] {
      for (int v = 1; v <= PUSHS; ++v) {
        auto m = rapides[i]->lire();
        if (!m) return;
        if (version(*m) != v) return;
        recus[i] = v;
      }
    });
  // Paced like the dashboard (faster, in fact): a client that reads keeps up.
  std::chrono::steady_clock::duration plus_long{};
  for (int v = 1; v <= PUSHS; ++v) {
    const auto debut = std::chrono::steady_clock::now();
    s.serveur->pousser_snapshot(json{{"version", v}, {"charge", gros}});
    plus_long = std::max(plus_long, std::chrono::steady_clock::now() - debut);
    std::this_thread::sleep_for(5ms);
  }
  for (auto& l : lecteurs) l.join();
  for (std::size_t i = 0; i < rapides.size(); ++i)
    EXPECT_EQ(recus[i], PUSHS) << "le client rapide " << i << " a tout reçu, dans l'ordre";
  // Blocked behind the stalled client, a push would take seconds; the margin
  // is for a loaded machine.
  EXPECT_LT(plus_long, 1s) << "un push n'attend personne";

  int derniere = 0, lus = 0;
  for (;;) {
    auto m = lent.lire();
    ASSERT_TRUE(m.has_value());
    ++lus;
    const int v = version(*m);
    EXPECT_GT(v, derniere) << "toujours dans l'ordre";
    derniere = v;
    if (v == PUSHS) break;
  }
  EXPECT_LT(lus, PUSHS) << "le client lent a sauté des messages";
}

TEST(CostreamWs, RelaisATousLExpediteurCompris) {
  ServeurTest s;
  ClientWs a(s.port, "/costream"), b(s.port, "/costream");
  ASSERT_TRUE(attendre_que([&] { return s.serveur->canal_costream().abonnes() == 2; }));
  a.ecrire(R"({"type":"offre", "sdp":"v=0"})");
  EXPECT_EQ(a.lire(), R"({"sdp":"v=0","type":"offre"})");
  EXPECT_EQ(b.lire(), R"({"sdp":"v=0","type":"offre"})");
  // Not JSON: dropped silently, the connection goes on.
  b.ecrire("pas du json");
  b.ecrire("[1,2]");
  EXPECT_EQ(a.lire(), "[1,2]");
  EXPECT_EQ(b.lire(), "[1,2]");
  // Nothing from /etat leaks here, and nothing is replayed.
  s.serveur->pousser_snapshot(json{{"version", 1}});
  ClientWs c(s.port, "/costream");
  c.delai(300ms);
  EXPECT_FALSE(c.lire().has_value());
}

TEST(EtatWs, ArretFermeLesConnexions) {
  ServeurTest s;
  ClientWs c(s.port);
  ASSERT_EQ(c.lire(), INITIAL);
  s.serveur->arreter();
  c.delai(3s);
  EXPECT_FALSE(c.lire().has_value());
  EXPECT_EQ(s.serveur->url_diffusion(), "/diffusion.html?role=diffusion&wsPort=0");
  EXPECT_FALSE(s.serveur->url_medias().has_value());
  // Pushes still store once stopped.
  s.serveur->pousser_snapshot(json{{"version", 9}});
  EXPECT_EQ(s.serveur->snapshot()["version"], 9);
}

}  // namespace
}  // namespace kivo::test

namespace kivo::test {
namespace {
TEST(EtatWs, DepartDuClientVuAussitot) {
  ServeurTest s;
  {
    ClientWs c(s.port);
    ASSERT_EQ(c.lire(), INITIAL);
    ASSERT_EQ(s.serveur->canal_etat().abonnes(), 1u);
  }
  EXPECT_TRUE(attendre_que([&] { return s.serveur->canal_etat().abonnes() == 0; }, 2s));
  {
    ClientWs c(s.port);
    ASSERT_EQ(c.lire(), INITIAL);
    c.fermer();
  }
  EXPECT_TRUE(attendre_que([&] { return s.serveur->canal_etat().abonnes() == 0; }, 2s));
}
// A page that only listens (OBS's browser source never writes on /etat) stays
// connected as long as it answers Pings; one that answers nothing is closed.
TEST(EtatWs, ClientQuiEcouteResteCeluiQuiNeRepondPlusEstFerme) {
  serveur::OptionsServeur o;
  o.intervalle_ping = 150ms;
  o.inactivite_max = 600ms;
  ServeurTest s(std::nullopt, o);
  {
    ClientWs c(s.port);
    ASSERT_EQ(c.lire(), INITIAL);
    std::thread pousse([&] {
      std::this_thread::sleep_for(1800ms);
      s.serveur->envoyer_etat(json{{"apres", 1}});
    });
    c.delai(5s);
    const auto m = c.lire();  // Pings answered meanwhile, by the read itself
    pousse.join();
    ASSERT_TRUE(m.has_value());
    EXPECT_NE(m->find("apres"), std::string::npos);
  }
  ASSERT_TRUE(attendre_que([&] { return s.serveur->canal_etat().abonnes() == 0; }, 2s));
  ClientWs muet(s.port);  // never reads again: no Pong goes back
  ASSERT_EQ(muet.lire(), INITIAL);
  ASSERT_TRUE(attendre_que([&] { return s.serveur->canal_etat().abonnes() == 1; }, 2s));
  EXPECT_TRUE(attendre_que([&] { return s.serveur->canal_etat().abonnes() == 0; }, 3s));
}

// A gamepad state relayed from the reader's thread is already on its way to
// the first page when the relay returns: that page is written by the same
// thread, with no hand-over. A page that connects after it left takes its
// place there again.
TEST(EtatWs, EtatRelayeDuFilDuLecteurPartAussitotVersLaPremierePage) {
  ServeurTest s;
  auto deja_lisible = [&](ClientWs& c, int n) {
    std::promise<bool> p;
    net::post(serveur::ServeurDiffusion::contexte_relais(), [&] {
      s.serveur->relayer_etat_manette(json{{"n", n}});
      pollfd f{c.descripteur(), POLLIN, 0};
      p.set_value(::poll(&f, 1, 0) == 1);
    });
    return p.get_future().get();
  };
  auto premiere = std::make_unique<ClientWs>(s.port);
  ASSERT_EQ(premiere->lire(), INITIAL);
  ClientWs seconde(s.port);
  ASSERT_EQ(seconde.lire(), INITIAL);
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(deja_lisible(*premiere, n)) << n;
    const std::string attendu = R"({"__inputViewer":{"etatManette":{"n":)" + std::to_string(n) + "}}}";
    EXPECT_EQ(premiere->lire(), attendu);
    EXPECT_EQ(seconde.lire(), attendu) << "the page on another thread gets it too";
    std::this_thread::sleep_for(20ms);
  }
  premiere.reset();
  ASSERT_TRUE(attendre_que([&] { return s.serveur->canal_etat().abonnes() == 1; }, 2s));
  std::this_thread::sleep_for(20ms);  // the end of its session
  ClientWs troisieme(s.port);
  ASSERT_EQ(troisieme.lire(), INITIAL);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(deja_lisible(troisieme, 9));
  EXPECT_EQ(troisieme.lire(), R"({"__inputViewer":{"etatManette":{"n":9}}})");
}

}  // namespace
}  // namespace kivo::test
