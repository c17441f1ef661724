// The OBS client against the fake obs-websocket server: handshake and
// authentication, request matching, time-outs, closes, reconnection, events.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "execution/runtime.h"
#include "faux/certificat_test.h"
#include "faux/faux_obs.h"
#include "faux/faux_obs_application.h"
#include "obs/client.h"
#include "features/obs_connexion/evenements_page.h"

namespace kivo::obs {
namespace {

using namespace std::chrono_literals;
using faux::ApplicationObsFaux;
using faux::ReponseObsFaux;
using faux::ScenarioPoignee;
using faux::ServeurObsFaux;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The runtime's workers are joined before the process exits, so that what
// they hold per thread (OpenSSL's error state) is released and not reported
// as a leak.
class ArretRuntime : public ::testing::Environment {
 public:
  // Google Test calls this after the last test. It cannot come earlier, because the destructor of
  // each Banc still waits for a disconnection on the runtime.
  void TearDown() override { execution::arreter_runtime(); }
};
// Registered during static initialisation, before the tests start. Google Test takes ownership of
// the object, so nothing here may delete it.
const auto* const arret_runtime = ::testing::AddGlobalTestEnvironment(new ArretRuntime);

// Short limits keep the suite quick, but several tests compute with these exact values. Changing
// one means checking the bounds and texts that depend on it.
Reglages rapides() {
  Reglages r;
  // EchecsEtTimeout expects this value in the error text, as "0.5s", and has a reply come at 800
  // ms to be too late for it.
  r.delai_requete = 500ms;
  r.pause_identifie = 20ms;
  // The waits between attempts are multiples of this unit: 20, 40, 80 ms and so on, up to 600.
  r.unite_reconnexion = 20ms;
  r.delai_connexion = 1000ms;
  r.delai_poignee = 300ms;
  return r;
}

std::uint64_t numero(const json& requete) {
  // Skips the five characters of "kivo-", so "kivo-12" gives 12. An id of another shape makes
  // stoull throw, which fails the test.
  return std::stoull(requete["d"]["requestId"].get<std::string>().substr(5));
}

// A client connected to a fake server, disconnected at the end.
struct Banc {
  // Members are built in the order they are declared, not in the order written here. `app` and
  // `client` must come before `relais`, which is made from both. Nothing connects yet.
  explicit Banc(ScenarioPoignee s = {}, Reglages r = rapides())
      : serveur(std::move(s)), client(ObsClient::nouveau(r)), relais(kivo::features::obs_connexion::relier(*client, app)) {}
  // Waits for the disconnection while the server and the fake shell still exist. The members then
  // go in reverse order, the relay before the client and the shell it links.
  ~Banc() { execution::attendre(client->deconnecter()); }

  // Success means that the address was accepted, not that OBS answered: a wrong password or a
  // silent server shows up later as an event. An empty `url` stands for the fake server's own.
  void connecter(std::string mdp = "", std::string url = "") {
    auto r = execution::attendre(client->connecter(url.empty() ? serveur.url() : url, ChaineSecrete(mdp)));
    // ASSERT leaves this method alone, so the calling test goes on after a failure here.
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  void connecter_et_attendre(std::string mdp = "") {
    connecter(std::move(mdp));
    // The "connecte" event follows Identified by the pause set in Reglages, so waiting for it
    // covers the whole handshake.
    ASSERT_TRUE(app.attendre_etat("connecte")) << "pas de \"connecte\"";
  }
  Ou<json> requete(std::string type, json donnees = nullptr) {
    return execution::attendre(client->envoyer_requete(std::move(type), std::move(donnees)));
  }
  // Starts the request on the runtime and returns at once, which lets a test have several under
  // way or act while one is pending. requete() blocks instead.
  std::future<Ou<json>> requete_async(std::string type, json donnees = nullptr) {
    return asio::co_spawn(execution::runtime(), client->envoyer_requete(std::move(type), std::move(donnees)),
                          asio::use_future);
  }

  // The declaration order matters for both construction and destruction: `relais` is last because
  // it depends on `client` and `app`.
  ServeurObsFaux serveur;
  ApplicationObsFaux app;
  std::shared_ptr<ObsClient> client;
  std::shared_ptr<void> relais;  // the client's events to the fake shell
};

// --- Handshake -------------------------------------------------------------------

TEST(ObsPoignee, SansMotDePasse) {
  Banc b;
  b.connecter_et_attendre();
  EXPECT_TRUE(b.client->est_connecte());
  auto etats = b.app.etats();
  // Stops the test before the fixed indexes below could run past the end.
  ASSERT_GE(etats.size(), 3u);
  // connecter's own "en-cours", the attempt's, then "connecte".
  EXPECT_EQ(etats[0], "en-cours");
  EXPECT_EQ(etats[1], "en-cours");
  EXPECT_EQ(etats[2], "connecte");
  EXPECT_TRUE(b.app.evenements("obs:connexion")[2].charge["erreur"].is_null());
  auto identify = b.serveur.identifies().at(0);
  // The comparison covers the whole message, so an "authentication" field sent to a server that
  // asked for none would fail it.
  EXPECT_EQ(identify, json::parse(R"({"op":1,"d":{"rpcVersion":1,"eventSubscriptions":65535}})"));
}

TEST(ObsPoignee, AvecMotDePasse) {
  ScenarioPoignee s;
  s.mot_de_passe = "supersecretpassword";
  Banc b(s);
  b.connecter_et_attendre("supersecretpassword");
  // The value is computed from the password and from the salt and challenge of the server's Hello.
  // It stays constant as long as the fake sends the same two.
  EXPECT_EQ(b.serveur.identifies().at(0)["d"]["authentication"], "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
  EXPECT_TRUE(b.requete("GetVersion").has_value());
}

TEST(ObsPoignee, MotDePasseManquantOuFaux) {
  ScenarioPoignee s;
  s.mot_de_passe = "bon";
  {
    Banc b(s);
    // The call succeeds even without the password, because the client learns that one is needed
    // when the server's Hello arrives.
    b.connecter("");
    ASSERT_TRUE(b.app.attendre_etat("erreur"));
    auto e = b.app.evenements("obs:connexion");
    // The loop keeps trying, so more errors may follow; the search takes the earliest. The wait
    // above guarantees that there is one.
    auto it = std::find_if(e.begin(), e.end(), [](auto& x) { return x.charge["etat"] == "erreur"; });
    EXPECT_THAT(it->charge["erreur"].get<std::string>(), StartsWith("OBS requiert un mot de passe."));
    // The attempt must stop before Identify, since without a password it has nothing valid to
    // send.
    EXPECT_TRUE(b.serveur.identifies().empty()) << "Identify envoyé sans mot de passe";
  }
  {
    Banc b(s);
    b.connecter("mauvais");
    ASSERT_TRUE(b.app.attendre_etat("erreur"));
    auto e = b.app.evenements("obs:connexion");
    auto it = std::find_if(e.begin(), e.end(), [](auto& x) { return x.charge["etat"] == "erreur"; });
    // Here Identify was sent and the server closed the connection, so the message carries its
    // close code and its reason.
    EXPECT_EQ(it->charge["erreur"], "OBS a fermé la connexion (code=4009, reason=Authentication failed.)");
    EXPECT_FALSE(b.client->est_connecte());
    // Retried with the same growing waits: a second attempt comes.
    EXPECT_TRUE(ServeurObsFaux::attendre([&] { return b.serveur.connexions() >= 2; }));
  }
}

// The reverse of a missing password: one is given but the server does not ask for it, so it must
// not be sent in any form.
TEST(ObsPoignee, MotDePasseNonRequisIgnore) {
  Banc b;
  b.connecter_et_attendre("inutile");
  EXPECT_FALSE(b.serveur.identifies().at(0)["d"].contains("authentication"));
}

TEST(ObsPoignee, ReponsesInattenduesAIdentify) {
  struct Cas {
    ScenarioPoignee s;
    std::string attendu;
  };
  // Three cases spoil what follows Identify, and the last spoils the Hello itself, so both reading
  // steps of the handshake are covered.
  std::vector<Cas> cas(4);
  cas[0].s.reponse_identify_brute = R"({"op":0,"d":{"rpcVersion":1}})";
  cas[0].attendu = "OBS a renvoyé un Hello — l'identification a été rejetée. Vérifiez le mot de passe (Server Secret).";
  cas[1].s.reponse_identify_brute = R"({"op":9,"d":{"x":1}})";
  cas[1].attendu = R"(Réponse inattendue (op 9), attendu op 2 (Identified). Données : {"x":1})";
  cas[2].s.fermer_apres_identify = std::pair<std::uint16_t, std::string>{4008, "Not ready"};
  cas[2].attendu = "OBS a fermé la connexion (code=4008, reason=Not ready)";
  cas[3].s.hello_brut = "pas du json";
  cas[3].attendu = "Message OBS invalide : JSON invalide";
  for (auto& c : cas) {
    // A fresh server and client for each case. The destructor ends the retry loop before the next
    // case starts.
    Banc b(c.s);
    b.connecter();
    ASSERT_TRUE(b.app.attendre_etat("erreur")) << c.attendu;
    for (const auto& e : b.app.evenements("obs:connexion"))
      if (e.charge["etat"] == "erreur") {
        EXPECT_THAT(e.charge["erreur"].get<std::string>(), StartsWith(c.attendu));
        // The earliest error is enough; further ones may come from later attempts.
        break;
      }
  }
}

TEST(ObsPoignee, TrameBinaireAvantHelloIgnoree) {
  ScenarioPoignee s;
  // The client must skip the binary frame and keep waiting for the Hello in text, not give the
  // attempt up.
  s.hello_binaire = true;
  Banc b(s);
  b.connecter_et_attendre();
}

TEST(ObsPoignee, ServeurMuetExpireEtReessaie) {
  ScenarioPoignee s;
  // The server accepts the connection but says nothing, so the 300 ms handshake limit is what ends
  // the attempt.
  s.muet = true;
  Banc b(s);
  auto debut = std::chrono::steady_clock::now();
  b.connecter();
  ASSERT_TRUE(b.app.attendre_etat("erreur", 3s));
  // The 3 s above is a ceiling for the wait. This tighter bound shows that the short limit was
  // applied, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
  for (const auto& e : b.app.evenements("obs:connexion")) {
    if (e.charge["etat"] == "erreur") {
      EXPECT_THAT(e.charge["erreur"].get<std::string>(), StartsWith("Timeout : OBS n'a pas terminé la connexion"));
    }
  }
  // A second connection proves that an expired attempt leads to another one instead of ending the
  // loop.
  EXPECT_TRUE(ServeurObsFaux::attendre([&] { return b.serveur.connexions() >= 2; }));
  EXPECT_FALSE(b.client->est_connecte());
}

// Closing the dashboard while an attempt waits for a silent server, or while
// the loop waits before the next one: the disconnection ends at once, not
// after the handshake's or the wait's full time.
TEST(ObsPoignee, DeconnexionImmediatePendantUneTentativeOuUneAttente) {
  ScenarioPoignee s;
  s.muet = true;
  Reglages lents;  // the real limits: 10 s handshake, 1 s units between attempts
  Banc b(s, lents);
  b.connecter();
  // Makes sure the attempt has reached the server, so that the disconnection interrupts a
  // handshake and not the start of one.
  ASSERT_TRUE(ServeurObsFaux::attendre([&] { return b.serveur.connexions() >= 1; }));
  auto debut = std::chrono::steady_clock::now();
  execution::attendre(b.client->deconnecter());
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 1s) << "pendant la poignée de main";

  // Nobody listens: after the first refusal the loop waits 1 s, then 2 s...
  std::uint16_t port;
  {
    // Takes a port and frees it at the end of the block, so connecting there is refused at once.
    ServeurObsFaux temporaire;
    port = temporaire.port();
  }
  b.connecter("", "ws://127.0.0.1:" + std::to_string(port));
  // Long enough for the first refusal, and well inside the 1 s wait after it.
  std::this_thread::sleep_for(300ms);
  debut = std::chrono::steady_clock::now();
  execution::attendre(b.client->deconnecter());
  // About 700 ms of that wait remain, so a disconnection that sat it out would miss this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 500ms) << "pendant l'attente entre deux tentatives";
}

TEST(ObsPoignee, AdresseInvalide) {
  ApplicationObsFaux app;
  auto client = ObsClient::nouveau(rapides());
  auto relais = kivo::features::obs_connexion::relier(*client, app);
  // Addresses that don't parse are refused by connecter itself, in its result.
  for (const char* url : {"", "ws://"}) {
    auto r = execution::attendre(client->connecter(url, ChaineSecrete("")));
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_THAT(r.error(), StartsWith("URL invalide : "));
  }
  // A refused address starts no attempt, hence not even an "en-cours".
  EXPECT_TRUE(app.evenements().empty());
  // Another scheme parses; the attempt says what it cannot open, as an error.
  ASSERT_TRUE(execution::attendre(client->connecter("http://127.0.0.1:1", ChaineSecrete(""))).has_value());
  ASSERT_TRUE(app.attendre_etat("erreur"));
  // There is no Banc here to do it, and the loop would otherwise go on trying while the test's
  // objects are destroyed.
  execution::attendre(client->deconnecter());
}

TEST(ObsPoignee, ObsAbsentPasDErreurEtDelaisCroissants) {
  // A port nobody listens on: every attempt fails to connect.
  std::uint16_t port;
  {
    ServeurObsFaux temporaire;
    port = temporaire.port();
  }
  ApplicationObsFaux app;
  auto client = ObsClient::nouveau(rapides());
  auto relais = kivo::features::obs_connexion::relier(*client, app);
  ASSERT_TRUE(execution::attendre(client->connecter("ws://127.0.0.1:" + std::to_string(port), ChaineSecrete("")))
                  .has_value());
  // 1 + 2 + 4 + 8 + 16 + 30 units of 20 ms, then the seventh attempt.
  ASSERT_TRUE(app.attendre("obs:connexion", 8, 4s));
  // Ends the loop before the events are read, so that the list is complete and stays still.
  execution::attendre(client->deconnecter());
  auto e = app.evenements("obs:connexion");
  // OBS not running is an ordinary situation: the page sees attempts but no "erreur".
  for (const auto& x : e) EXPECT_EQ(x.charge["etat"], "en-cours");
  // The wait doubles until a cap: the sixth is 30 units, not 32. Together they make 61 units, 1220
  // ms, which fits in the 4 s allowed above.
  const int attendus[] = {1, 2, 4, 8, 16, 30};
  for (int i = 0; i < 6; ++i) {
    // e[0] is connecter's own event and e[1] the first attempt, so wait i lies between e[i + 1]
    // and e[i + 2]. For i = 5 that is e[6] to e[7], 30 * 20 = 600 ms.
    auto ecart = std::chrono::duration_cast<std::chrono::milliseconds>(e[i + 2].quand - e[i + 1].quand).count();
    // The 2 ms allow for the rounding down to whole milliseconds. The upper bound is loose because
    // a busy machine may start an attempt late.
    EXPECT_GE(ecart, attendus[i] * 20 - 2) << "attente " << i;
    EXPECT_LT(ecart, attendus[i] * 20 + 150) << "attente " << i;
  }
}

// --- Requests -------------------------------------------------------------------

TEST(ObsRequetes, NumerotationEtNonConnecte) {
  Banc b;
  // Not connected: refused at once, no number taken.
  auto avant = COMPTEUR_REQUETE.load();
  EXPECT_EQ(b.requete("GetVersion").error(), "Non connecté à OBS");
  // The counter is shared by the whole process and other tests advance it, so this test works from
  // the value it read and not from zero.
  EXPECT_EQ(COMPTEUR_REQUETE.load(), avant);

  b.connecter_et_attendre();
  ASSERT_TRUE(b.requete("GetVersion").has_value());
  ASSERT_TRUE(b.requete("GetVersion").has_value());
  auto r = b.serveur.requetes();
  ASSERT_EQ(r.size(), 2u);
  // A request takes the counter's value before the increment: the first gets `avant` itself, the
  // second `avant` + 1.
  EXPECT_EQ(numero(r[0]), avant);
  EXPECT_EQ(numero(r[1]), avant + 1);
  // Without data the field is left out, not sent as null.
  EXPECT_FALSE(r[0]["d"].contains("requestData"));

  // A reconnection does not restart the numbering.
  b.serveur.couper();
  ASSERT_TRUE(b.app.attendre_etat("connecte", 5s, b.app.etats().size()));
  ASSERT_TRUE(b.requete("GetVersion").has_value());
  EXPECT_EQ(numero(b.serveur.requetes().back()), avant + 2);
}

TEST(ObsRequetes, ReponsesDansLeDesordre) {
  Banc b;
  b.serveur.gestionnaire([](const std::string& type, const json& d) {
    auto r = ReponseObsFaux::ok({{"echo", d}});
    // The reply to the first request is held back 150 ms, so the second one's overtakes it.
    // Matching replies by order of arrival would swap the two results.
    if (type == "Lente") r.attente = 150ms;
    return r;
  });
  b.connecter_et_attendre();
  auto lente = b.requete_async("Lente", {{"n", 1}});
  // Gives the slow request time to leave first; sent in the other order, the two would prove
  // nothing.
  std::this_thread::sleep_for(20ms);
  auto rapide = b.requete_async("Rapide", {{"n", 2}});
  ASSERT_EQ(rapide.wait_for(2s), std::future_status::ready);
  // A zero wait only looks at the state: the slow request must still be pending when the fast one
  // is done.
  EXPECT_EQ(lente.wait_for(0ms), std::future_status::timeout) << "la rapide a attendu la lente";
  EXPECT_EQ(rapide.get()->at("echo")["n"], 2);
  EXPECT_EQ(lente.get()->at("echo")["n"], 1);
}

// Requests one after the other, the way a command makes them: from a plain
// runtime coroutine (which a lone reply may resume on the connection's
// thread) and from one on a strand, which must be resumed on its strand
// every time, or the state it guards would be touched from two threads.
TEST(ObsRequetes, EnchaineesDepuisLeRuntimeOuUnBrin) {
  Banc b;
  b.serveur.gestionnaire([](const std::string&, const json& d) { return ReponseObsFaux::ok({{"echo", d}}); });
  b.connecter_et_attendre();
  // Nothing is captured: a coroutine keeps its parameters in its own frame, while captures would
  // live in the lambda object. The client is passed by reference and must outlive the wait.
  auto chaine = [](ObsClient& c, int n) -> asio::awaitable<int> {
    int bonnes = 0;
    for (int i = 0; i < n; ++i) {
      json d = {{"i", i}};
      auto r = co_await c.envoyer_requete(std::string("Echo"), std::move(d));
      // Each reply is compared with the number just sent, so one that belongs to another turn is
      // not counted as good.
      if (r && (*r)["echo"]["i"] == i) ++bonnes;
    }
    co_return bonnes;
  };
  EXPECT_EQ(execution::attendre(chaine(*b.client, 50)), 50);

  auto brin = asio::make_strand(execution::runtime());
  auto sur_le_brin = [](ObsClient& c, asio::strand<asio::io_context::executor_type> brin) -> asio::awaitable<int> {
    int hors_du_brin = 0;
    for (int i = 0; i < 50; ++i) {
      auto r = co_await c.envoyer_requete(std::string("Echo"));
      // Checked straight after each resumption, since a single one outside the strand would
      // already break its guarantee. A failed request counts as a fault too.
      if (!r || !brin.running_in_this_thread()) ++hors_du_brin;
    }
    co_return hors_du_brin;
  };
  // Spawning on the strand makes it the coroutine's executor, which is what envoyer_requete has to
  // come back to.
  auto f = asio::co_spawn(brin, sur_le_brin(*b.client, brin), asio::use_future);
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 0);
}

// Many requests in flight, as the dashboard makes them when several cards ask
// at once: their replies come back in batches, yet each caller gets its own
// reply once, a caller on a strand stays on it, and a caller that holds its
// worker for a while delays neither the reading of the replies nor the others.
TEST(ObsRequetes, EnVolDepuisLeRuntimeEtDesBrins) {
  Banc b;
  b.serveur.gestionnaire([](const std::string&, const json& d) { return ReponseObsFaux::ok({{"echo", d}}); });
  b.connecter_et_attendre();
  // 32 callers with 20 requests each make 640, all through one connection.
  constexpr int APPELANTS = 32, PAR_APPELANT = 20;
  auto appelant = [](ObsClient& c, int qui, std::optional<asio::strand<asio::io_context::executor_type>> brin,
                     bool lent) -> asio::awaitable<int> {
    int fautes = 0;
    for (int i = 0; i < PAR_APPELANT; ++i) {
      json d = {{"qui", qui}, {"i", i}};
      auto r = co_await c.envoyer_requete(std::string("Echo"), std::move(d));
      // The caller's number and the turn both come back in the echo, so a reply given to the wrong
      // caller or delivered twice shows as a mismatch.
      if (!r || (*r)["echo"]["qui"] != qui || (*r)["echo"]["i"] != i) ++fautes;
      if (brin && !brin->running_in_this_thread()) ++fautes;
      // Blocks the thread on purpose instead of suspending the coroutine: 20 times 5 ms, so one
      // worker is held for 100 ms in all.
      if (lent) std::this_thread::sleep_for(5ms);
    }
    co_return fautes;
  };
  std::vector<std::future<int>> f;
  for (int qui = 0; qui < APPELANTS; ++qui) {
    // Callers 0, 4, 8 and so on up to 28, eight in all, each get a strand of their own. The slow
    // caller is number 1, which runs directly on the runtime.
    if (qui % 4 == 0) {
      auto brin = asio::make_strand(execution::runtime());
      f.push_back(asio::co_spawn(brin, appelant(*b.client, qui, brin, false), asio::use_future));
    } else {
      f.push_back(asio::co_spawn(execution::runtime(), appelant(*b.client, qui, std::nullopt, qui == 1), asio::use_future));
    }
  }
  int fautes = 0;
  for (auto& x : f) {
    // The bound turns a lost reply into a failure instead of a test that hangs.
    ASSERT_EQ(x.wait_for(20s), std::future_status::ready);
    fautes += x.get();
  }
  EXPECT_EQ(fautes, 0);
  EXPECT_GE(b.serveur.requetes().size(), std::size_t{APPELANTS * PAR_APPELANT});
}

// A reply read on the connection's thread resumes its caller right there
// only when no other request is under way. A caller whose reply has come but
// who has not read it yet (its strand is busy) still counts: resumed on the
// connection's thread, the next caller's work would hold up reading its reply.
TEST(ObsRequetes, RepriseSurLeFilDeConnexionSeulementSeule) {
  Banc b;
  b.serveur.gestionnaire([](const std::string& type, const json&) {
    auto r = ReponseObsFaux::ok({});
    if (type == "Lente") r.attente = 100ms;
    return r;
  });
  b.connecter_et_attendre();
  // Whether the caller was resumed on one of the runtime's workers.
  auto sur_le_runtime = [](ObsClient& c) -> asio::awaitable<bool> {
    auto r = co_await c.envoyer_requete(std::string("Lente"));
    co_return r.has_value() && execution::runtime().get_executor().running_in_this_thread();
  };
  for (const bool autre_en_cours : {false, true}) {
    SCOPED_TRACE(autre_en_cours ? "une autre requête en cours" : "seule");
    std::future<Ou<json>> autre;
    auto brin = asio::make_strand(execution::runtime());
    if (autre_en_cours) {
      // Its reply comes at once, but its strand is held past the slow one's reply.
      autre = asio::co_spawn(brin, b.client->envoyer_requete(std::string("Rapide")), asio::use_future);
      // Posted after the request on the same strand, so it runs once the request has been started
      // and then holds the strand for 300 ms. The slow reply, due at 100 ms, arrives while the
      // other caller still cannot read its own.
      asio::post(brin, [] { std::this_thread::sleep_for(300ms); });
    }
    auto f = asio::co_spawn(execution::runtime(), sur_le_runtime(*b.client), asio::use_future);
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    // Alone, the caller is expected on the connection's thread, so false. With another request not
    // yet finished it is expected on a worker, so true.
    EXPECT_EQ(f.get(), autre_en_cours);
    if (autre_en_cours) {
      ASSERT_EQ(autre.wait_for(5s), std::future_status::ready);
      EXPECT_TRUE(autre.get().has_value());
    }
  }
}

// A reply that carries its request's id but cannot be read fails that request
// at once, with the same text whoever reads it: the connection's thread for a
// lone caller on the runtime, the caller itself on a strand or while another
// request is under way. The connection goes on.
TEST(ObsRequetes, ReponseIllisibleEchoueAussitotQuelQueSoitLeLecteur) {
  Banc b;
  // The handler needs the server's record of requests to find the id it must answer with.
  ServeurObsFaux* serveur = &b.serveur;
  std::string reponse_cassee;  // set before each request; "ID" becomes the request's id
  // The handler does not run on the test's thread, so the text it reads and the test changes needs
  // a lock.
  std::mutex m;
  b.serveur.gestionnaire([&, serveur](const std::string& type, const json&) {
    auto r = ReponseObsFaux::ok({{"ok", true}});
    if (type == "Lente") r.attente = 400ms;
    if (type != "Cassee") return r;
    // The handler runs right after the request was recorded: it is the last one.
    const std::string id = serveur->requetes().back()["d"]["requestId"];
    std::lock_guard l(m);
    std::string texte = reponse_cassee;
    // The search is case-sensitive, so it finds the placeholder and passes over the "Id" in
    // "requestId".
    texte.replace(texte.find("ID"), 2, id);
    r.brut = texte;
    return r;
  });
  b.connecter_et_attendre();
  // A repeated field, a missing one and a text that stops halfway. For the last the expected text
  // ends at the colon, as the parser's own words follow.
  const std::pair<const char*, const char*> reponses[] = {
      {R"({"op":7,"d":{"requestType":"Cassee","requestId":"ID","requestStatus":{"result":true,"result":false}}})",
       "Réponse d'OBS illisible (Cassee) : duplicate field `result`"},
      {R"({"op":7,"d":{"requestType":"Cassee","requestId":"ID"}})",
       "Réponse d'OBS illisible (Cassee) : missing field `requestStatus`"},
      {R"({"op":7,"d":{"requestType":"Cassee","requestId":"ID","requestStatus":{"result":true}},"x":[1,)",
       "Réponse d'OBS illisible (Cassee) : "},
  };
  enum class Lecteur { fil_de_connexion, brin, autre_en_cours };
  // Three readers times three broken replies: nine combinations over the same connection, which
  // must survive them all.
  for (const auto lecteur : {Lecteur::fil_de_connexion, Lecteur::brin, Lecteur::autre_en_cours}) {
    for (const auto& [texte, attendu] : reponses) {
      SCOPED_TRACE(std::string(texte) + " / lecteur " + std::to_string(static_cast<int>(lecteur)));
      {
        std::lock_guard l(m);
        reponse_cassee = texte;
      }
      std::future<Ou<json>> lente;
      // Sent first and answered after 400 ms, so it is still under way when the broken reply
      // arrives.
      if (lecteur == Lecteur::autre_en_cours) lente = b.requete_async("Lente");
      const auto debut = std::chrono::steady_clock::now();
      auto f = lecteur == Lecteur::brin
                   ? asio::co_spawn(asio::make_strand(execution::runtime()),
                                    b.client->envoyer_requete(std::string("Cassee")), asio::use_future)
                   : b.requete_async("Cassee");
      ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
      auto r = f.get();
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().texte().starts_with(attendu)) << r.error().texte();
      // Below both the slow reply's 400 ms and the 500 ms time-out, so the failure comes from
      // reading the reply and not from waiting.
      EXPECT_LT(std::chrono::steady_clock::now() - debut, 300ms);
      if (lente.valid()) {
        ASSERT_EQ(lente.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(lente.get().has_value());
      }
      // A normal request after each failure shows that the connection still serves.
      EXPECT_EQ(b.requete("Suite")->at("ok"), true);
    }
  }
}

TEST(ObsRequetes, EchecsEtTimeout) {
  Banc b;
  b.serveur.gestionnaire([](const std::string& type, const json&) {
    if (type == "SansCommentaire") {
      auto r = ReponseObsFaux::echec(600, "");
      // Removes the comment from the reply, which is what tells a refusal without a reason from
      // one that gives it.
      r.commentaire.reset();
      return r;
    }
    if (type == "Tardive") {
      auto r = ReponseObsFaux::ok();
      r.attente = 800ms;
      return r;
    }
    return ReponseObsFaux::echec(600, "No source was found by the name of `X`.");
  });
  b.connecter_et_attendre();
  EXPECT_EQ(b.requete("SetCurrentProgramScene").error(),
            "Requête SetCurrentProgramScene échouée : No source was found by the name of `X`.");
  // The text ends after the colon when there is no reason. The separate kind checked below spares
  // callers from looking for that.
  EXPECT_EQ(b.requete("SansCommentaire").error(), "Requête SansCommentaire échouée : ");
  // OBS's refusals carry their kind and status code: callers never read the text.
  auto refus = b.requete("SetCurrentProgramScene");
  EXPECT_EQ(refus.error().genre, Genre::refus_obs);
  EXPECT_EQ(refus.error().code, 600u);
  auto muet = b.requete("SansCommentaire");
  EXPECT_EQ(muet.error().genre, Genre::refus_obs_sans_motif);
  EXPECT_EQ(muet.error().code, 600u);
  auto debut = std::chrono::steady_clock::now();
  // This fails at 500 ms and the 400 ms pause below leads to about 900, so the reply due at 800 ms
  // arrives when nobody waits for it any more.
  auto tardive = b.requete("Tardive");
  EXPECT_EQ(tardive.error(), "Timeout : OBS n'a pas répondu en 0.5s");
  EXPECT_EQ(tardive.error().genre, Genre::ordinaire);
  // Under the 800 ms of the late reply, so the time-out is what ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 750ms);
  // The late reply is dropped; the connection goes on.
  std::this_thread::sleep_for(400ms);
  b.serveur.gestionnaire([](const std::string&, const json&) { return ReponseObsFaux::ok({{"ok", true}}); });
  EXPECT_EQ(b.requete("Suite")->at("ok"), true);
  EXPECT_TRUE(b.client->est_connecte());

  b.serveur.gestionnaire([](const std::string&, const json&) { return ReponseObsFaux::echec(204, "Inconnue."); });
  auto detail = execution::attendre(b.client->envoyer_requete("SetRecordDirectory"));
  ASSERT_FALSE(detail.has_value());
  // Status 204 reaches the caller as a code it can compare with the named constant.
  EXPECT_EQ(detail.error().code, code::requete_inconnue);
}

TEST(ObsRequetes, FermetureOuDeconnexionPendantLAttente) {
  Banc b;
  b.serveur.gestionnaire([](const std::string&, const json&) {
    ReponseObsFaux r;
    r.sans_reponse = true;
    return r;
  });
  b.connecter_et_attendre();
  {
    auto f = b.requete_async("Jamais");
    // The server must have recorded the request before the close, or the test would be about one
    // that was not yet sent.
    ASSERT_TRUE(ServeurObsFaux::attendre([&] { return b.serveur.requetes().size() == 1; }));
    auto debut = std::chrono::steady_clock::now();
    b.serveur.fermer(1001, "Server stopping.");
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(f.get().error(), "Requête annulée (connexion fermée)");
    // The time-out is 500 ms, so ending before 400 shows that the close itself released the
    // caller.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 400ms) << "annulée par le délai, pas par la fermeture";
  }
  // The first connection left three states: two "en-cours" and a "connecte". Passing 3 skips them,
  // so this waits for the new connection.
  ASSERT_TRUE(b.app.attendre_etat("connecte", 5s, 3));
  {
    auto f = b.requete_async("Jamais");
    ASSERT_TRUE(ServeurObsFaux::attendre([&] { return b.serveur.requetes().size() == 2; }));
    // Taken before the disconnection; the 100 ms pause further down gives a stray event time to
    // appear.
    auto n = b.app.evenements().size();
    execution::attendre(b.client->deconnecter());
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(f.get().error(), "Requête annulée (connexion fermée)");
    EXPECT_FALSE(b.client->est_connecte());
    // Polled because the server may note the Close frame a little after deconnecter has returned.
    EXPECT_TRUE(ServeurObsFaux::attendre([&] { return b.serveur.fermetures_recues() >= 1; }))
        << "pas de trame Close à la déconnexion";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(b.app.evenements().size(), n) << "deconnecter ne doit émettre aucun événement";
    EXPECT_EQ(b.requete("X").error(), "Non connecté à OBS");
  }
}

TEST(ObsRequetes, AccepteePendantLaPauseApresIdentified) {
  Reglages r = rapides();
  // Stretches the gap between Identified and "connecte" from 20 to 400 ms, so that a request fits
  // into it.
  r.pause_identifie = 400ms;
  Banc b({}, r);
  b.connecter();
  ASSERT_TRUE(ServeurObsFaux::attendre([&] { return b.serveur.identifiees() == 1; }));
  // est_connecte() turns true before the "connecte" event. Requests are accepted from that moment
  // on.
  ASSERT_TRUE(ServeurObsFaux::attendre([&] { return b.client->est_connecte(); }));
  auto reponse = b.requete("GetVersion");
  ASSERT_TRUE(reponse.has_value()) << reponse.error();
  EXPECT_TRUE(std::ranges::none_of(b.app.etats(), [](auto& e) { return e == "connecte"; }))
      << "la requête devait aboutir avant \"connecte\"";
  EXPECT_TRUE(b.app.attendre_etat("connecte"));
}

TEST(ObsRequetes, DeuxConnexionsDeSuiteUneSeuleTache) {
  Banc b;
  b.connecter();
  // The second call has to replace the first one's task: two loops living side by side would each
  // reconnect after a cut.
  b.connecter();
  ASSERT_TRUE(b.app.attendre_etat("connecte"));
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(b.requete("GetVersion").has_value());
  // Every connection but the last was closed.
  EXPECT_LE(b.serveur.identifiees(), 2);
  b.serveur.couper();
  ASSERT_TRUE(ServeurObsFaux::attendre([&] { return !b.client->est_connecte(); }));
  ASSERT_TRUE(b.app.attendre_etat("connecte", 5s, b.app.etats().size()));
  std::this_thread::sleep_for(200ms);
  // Counted once things have settled. The next 300 ms cover an old loop's first waits, 20 + 40 +
  // 80 + 160, so its attempts would raise the number.
  auto c = b.serveur.connexions();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(b.serveur.connexions(), c) << "une ancienne tâche se reconnecte encore";
}

// --- Serving ----------------------------------------------------------------------

TEST(ObsService, TramesIllisiblesEtBinairesIgnorees) {
  Banc b;
  b.connecter_et_attendre();
  b.serveur.envoyer_brut("pas du json");
  b.serveur.envoyer_brut(R"({"op":7,"d":{"requestId":"kivo-0"}})");
  // Well formed, but no request has this id: the reply is dropped without disturbing anything.
  b.serveur.envoyer_brut(R"({"op":7,"d":{"requestType":"X","requestId":"inconnu","requestStatus":{"result":true}}})");
  b.serveur.envoyer_brut(R"({"op":42,"d":{}})");
  b.serveur.envoyer_brut("\x00\xff", true);
  b.serveur.ping();
  EXPECT_TRUE(b.requete("GetVersion").has_value());
  EXPECT_TRUE(b.client->est_connecte());
  // Still the first connection: had one of these frames broken it, the client would have come back
  // with a second.
  EXPECT_EQ(b.serveur.connexions(), 1);
}

TEST(ObsService, FermetureParObsPuisReconnexion) {
  Banc b;
  b.connecter_et_attendre();
  // Read before the close, so that the states from index n on belong to what the close caused.
  auto n = b.app.etats().size();
  b.serveur.fermer(1001, "Server stopping.");
  ASSERT_TRUE(b.app.attendre_etat("connecte", 5s, n));
  auto etats = b.app.etats();
  // A connection that ended is reported by the next attempt's "en-cours" only.
  EXPECT_EQ(etats[n], "en-cours");
  EXPECT_EQ(etats[n + 1], "connecte");
  EXPECT_EQ(b.serveur.connexions(), 2);
}

TEST(ObsEvenements, VersLeFrontEndDansLOrdre) {
  Banc b;
  b.connecter_et_attendre();
  b.serveur.evenement("CurrentProgramSceneChanged", {{"sceneName", "Jeu"}});
  // This event, the lowercase one, the profile whose name is a number, InputCreated and the raw
  // one without a type must all vanish without an event for the page.
  b.serveur.evenement("CurrentProgramSceneChanged", json::object());
  b.serveur.evenement("currentprogramscenechanged", {{"sceneName", "Ignorée"}});
  b.serveur.evenement("SceneListChanged", {{"scenes", json::array()}});
  b.serveur.evenement("CurrentProfileChanged", {{"profileName", "Stream"}});
  b.serveur.evenement("CurrentProfileChanged", {{"profileName", 3}});
  b.serveur.evenement("StreamStateChanged", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}});
  b.serveur.evenement("RecordStateChanged",
                      {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}, {"outputPath", nullptr}});
  // As obs-websocket 5.1 sends a pause: outputActive false.
  b.serveur.evenement("RecordStateChanged",
                      {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_PAUSED"}, {"outputPath", nullptr}});
  b.serveur.evenement("InputCreated", {{"inputName", "x"}});
  b.serveur.envoyer_brut(R"({"op":5,"d":{"eventData":{}}})");
  // Acts as an end marker: events arrive in order, so once this second scene change is seen,
  // everything sent before it has been dealt with.
  b.serveur.evenement("CurrentProgramSceneChanged", {{"sceneName", "Fin"}});
  ASSERT_TRUE(b.app.attendre("obs:scene-change", 2));

  std::vector<std::pair<std::string, json>> vus;
  for (const auto& e : b.app.evenements())
    if (e.nom != "obs:connexion") vus.emplace_back(e.nom, e.charge);
  // A null outputPath becomes an empty string, and sizes and durations that were not sent become
  // 0. The pause is reported as active although OBS says outputActive false.
  const std::vector<std::pair<std::string, json>> attendus = {
      {"obs:scene-change", {{"nomScene", "Jeu"}}},
      {"obs:scenes-modifiees", json::object()},
      {"obs:profil-change", {{"nomProfil", "Stream"}}},
      {"obs:stream-change", {{"actif", true}, {"etat", "OBS_WEBSOCKET_OUTPUT_STARTED"}, {"octets", 0}, {"duree", 0}}},
      {"obs:record-change",
       {{"actif", true}, {"etat", "OBS_WEBSOCKET_OUTPUT_STARTED"}, {"chemin", ""}, {"octets", 0}, {"duree", 0}}},
      {"obs:record-change",
       {{"actif", true}, {"etat", "OBS_WEBSOCKET_OUTPUT_PAUSED"}, {"chemin", ""}, {"octets", 0}, {"duree", 0}}},
      {"obs:scene-change", {{"nomScene", "Fin"}}},
  };
  // Compares the entire list, so an extra event or a changed order fails as surely as a missing
  // one.
  EXPECT_EQ(vus, attendus);
}

TEST(ObsEvenements, AbonnementInterne) {
  Banc b;
  b.connecter_et_attendre();
  // Subscribed before the events are sent, so neither can slip by.
  auto abonnement = b.client->observer({"StreamStateChanged"});
  b.serveur.evenement("RecordStateChanged", {{"outputActive", true}});
  b.serveur.evenement("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}});
  auto ev = execution::attendre(abonnement->suivant(2s));
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->eventType, "StreamStateChanged");
  EXPECT_EQ(ev->eventData["outputState"], "OBS_WEBSOCKET_OUTPUT_STOPPED");
  // Nothing is left in the queue: the record event was filtered out and the stream event came out
  // once.
  EXPECT_FALSE(execution::attendre(abonnement->suivant(50ms)).has_value());
}

// --- TLS --------------------------------------------------------------------------

TEST(ObsTls, CertificatEtNomDHoteVerifies) {
  // Valid for the name localhost only, not for the address 127.0.0.1.
  auto certs = faux::CertificatTest::generer({"localhost"}, {});
  // The test certificate also serves as the authority, so giving this file to a client is what
  // makes it accept the server.
  const auto ca = certs.fichier;
  ServeurObsFaux serveur({}, faux::OptionsTls{certs.certificat_pem, certs.cle_pem});
  const std::string port = std::to_string(serveur.port());

  // Each trial has its own client and shell, so the states and errors read at the end belong to
  // that trial. The server is shared.
  auto essai = [&](std::optional<std::filesystem::path> fichier_ca, std::string url) {
    Reglages r = rapides();
    r.fichier_ca = std::move(fichier_ca);
    auto client = ObsClient::nouveau(r);
    ApplicationObsFaux app;
    auto relais = kivo::features::obs_connexion::relier(*client, app);
    EXPECT_TRUE(execution::attendre(client->connecter(url, ChaineSecrete(""))).has_value());
    // Waits for the first outcome, good or bad. A failing trial keeps retrying, so waiting for the
    // loop to finish would not work.
    ServeurObsFaux::attendre([&] {
      auto e = app.etats();
      return std::ranges::count(e, "connecte") + std::ranges::count(e, "erreur") > 0;
    });
    bool ok = std::ranges::count(app.etats(), "connecte") > 0;
    // Stays empty when no error was reported; with several, the last one is kept.
    std::string erreur;
    for (const auto& e : app.evenements("obs:connexion"))
      if (e.charge["etat"] == "erreur") erreur = e.charge["erreur"];
    execution::attendre(client->deconnecter());
    return std::pair{ok, erreur};
  };
  // The trials differ by one thing at a time: this one is right in all respects, the second
  // changes the host name and the third the authority.
  auto [ok, e1] = essai(ca, "wss://localhost:" + port);
  EXPECT_TRUE(ok) << e1;
  // The certificate names localhost, not 127.0.0.1.
  auto [ko_nom, e2] = essai(ca, "wss://127.0.0.1:" + port);
  EXPECT_FALSE(ko_nom);
  EXPECT_THAT(e2, HasSubstr("TLS"));
  // An authority we do not trust.
  auto [ko_ca, e3] = essai(std::nullopt, "wss://localhost:" + port);
  EXPECT_FALSE(ko_ca);
  EXPECT_THAT(e3, HasSubstr("TLS"));
}

}  // namespace
}  // namespace kivo::obs
