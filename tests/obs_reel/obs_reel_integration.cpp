// Every OBS command against a real OBS Studio (Debian's obs-studio under
// Xvfb, started by scripts/obs-demarrer.sh), then OBS killed with SIGKILL in
// the middle of a stream of requests, ten times.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commandes.h"
#include "execution/runtime.h"
#include "faux/faux_obs_application.h"
#include "faux/faux_obs_reel.h"
#include "features/obs_config/obs_config.h"
#include "obs/client.h"
#include "features/obs_connexion/evenements_page.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Stops the runtime's threads once the last test is over, while the process's static objects still
// exist.
class ArretRuntime : public ::testing::Environment {
 public:
  void TearDown() override { execution::arreter_runtime(); }
};
// Initialising this constant is what registers the environment, before main runs. GoogleTest takes
// ownership of the object and deletes it itself.
const auto* const arret_runtime = ::testing::AddGlobalTestEnvironment(new ArretRuntime);

// Only the confirmation delay differs from the client's defaults; a test may adjust the result
// further before giving it to Banc.
obs::Reglages reglages_essai() {
  obs::Reglages r;
  r.delai_confirmation = 20s;  // a loaded machine: x264 flushing slowly
  return r;
}

// Joins a real OBS, a client and a fake application that records the client's events. Tests act
// through commands and observe through app. Destruction runs in reverse order of declaration, so
// etat, which does not own app, goes first and OBS last.
struct Banc {
  explicit Banc(obs::Reglages r = reglages_essai()) : obs_reel(KIVO_SOURCE_DIR), client(obs::ObsClient::nouveau(r)) {
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    etat.enregistrer<obs::ObsClient>(client);
    // The relay carries the client's events to app; without it no wait on a state or an event
    // could succeed.
    relais = kivo::features::obs_connexion::relier(*client, app);
  }
  // The disconnection completes before any member is destroyed, as the relay still points at app.
  ~Banc() { execution::attendre(client->deconnecter()); }

  // Runs a command to its end on the test thread. The wait keeps args and etat alive for the
  // coroutine, and an unknown name gives an error the assertions can print.
  Resultat appeler(std::string_view nom, json args = json::object()) {
    const auto* c = commandes::trouver(nom);
    if (c == nullptr) return erreur("commande absente");
    return execution::attendre(c->tache(etat, args, {}));
  }
  // True needs both steps: the command accepted, then the "connecte" state reported within 20 s.
  // If the command fails, the wait is skipped.
  bool connecter() {
    auto r = appeler("obs_connecter", {{"url", obs_reel.url()}, {"motDePasse", obs_reel.mot_de_passe()}});
    return r.has_value() && app.attendre_etat("connecte", 20s);
  }
  // The events of that name since the start, as payloads.
  std::vector<json> charges(std::string_view nom) const {
    std::vector<json> r;
    for (const auto& e : app.evenements(nom)) r.push_back(e.charge);
    return r;
  }
  // Looks through every payload since the start on each pass, so an event that arrived before the
  // call counts too. That removes the race between a command's reply and its event, but an old
  // event with the same content also satisfies the wait.
  bool attendre_charge(std::string_view nom, const std::function<bool(const json&)>& p,
                       std::chrono::milliseconds delai = 10s) const {
    auto limite = std::chrono::steady_clock::now() + delai;
    while (std::chrono::steady_clock::now() < limite) {
      for (const auto& c : charges(nom))
        if (p(c)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  faux::ObsReel obs_reel;
  faux::ApplicationObsFaux app;
  std::shared_ptr<void> relais;
  std::shared_ptr<obs::ObsClient> client;
  Services etat;
};

// A macro because ASSERT_TRUE returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on without OBS. The do/while makes it a single
// statement.
#define DEMARRER_OBS(banc)                                                 \
  do {                                                                     \
    auto demarre_ = (banc).obs_reel.demarrer();                            \
    ASSERT_TRUE(demarre_.has_value()) << demarre_.error();                 \
  } while (0)

// The blocks share one OBS and run in order. The first two need no connection from b; the others
// use the one made between them, until the last closes it.
TEST(ObsReel, ToutesLesCommandes) {
  Banc b;
  DEMARRER_OBS(b);

  {
    SCOPED_TRACE("réglages lus là où OBS les écrit");
    // Reads the settings from this OBS instance's own home directory, before any connection, and
    // compares them with what the bench knows.
    auto c = execution::attendre(
        features::obs_config::lire_config_obs_websocket({std::nullopt, b.obs_reel.home().string()}));
    EXPECT_EQ(c.source, "standard");
    EXPECT_EQ(c.port, b.obs_reel.port());
    EXPECT_TRUE(c.authActive);
    EXPECT_EQ(c.serverSecret, b.obs_reel.mot_de_passe());
    EXPECT_EQ(c.urlSuggeree, b.obs_reel.url());
  }
  {
    SCOPED_TRACE("mauvais mot de passe");
    // A separate application and client, so that the "erreur" state does not mix with the events
    // b.app records.
    faux::ApplicationObsFaux app;
    auto client = obs::ObsClient::nouveau();
    auto relais = kivo::features::obs_connexion::relier(*client, app);
    // Succeeds even with a wrong password: the refusal comes later, as a state change, which is
    // why the next line waits for it.
    ASSERT_TRUE(execution::attendre(client->connecter(b.obs_reel.url(), ChaineSecrete("mauvais"))).has_value());
    ASSERT_TRUE(app.attendre_etat("erreur", 10s));
    for (const auto& e : app.evenements("obs:connexion"))
      if (e.charge["etat"] == "erreur") {
        // 4009 is the close code obs-websocket uses for a failed authentication.
        EXPECT_THAT(e.charge["erreur"].get<std::string>(), HasSubstr("4009"));
        break;
      }
    // Must finish before the local relay, client and app leave scope.
    execution::attendre(client->deconnecter());
  }
  ASSERT_TRUE(b.connecter()) << "pas de \"connecte\"";

  {
    SCOPED_TRACE("scènes");
    auto l = b.appeler("obs_lister_scenes");
    ASSERT_TRUE(l.has_value()) << l.error();
    // In the order of OBS's own Scenes list.
    EXPECT_EQ((*l)["scenes"], json::array({"Scène A", "Scène B"}));
    EXPECT_EQ((*l)["sceneActive"], "Scène A");
    ASSERT_EQ(b.appeler("obs_changer_scene", {{"nomScene", "Scène B"}}), Resultat(nullptr));
    // The command's reply and the event are separate messages; this checks that the event reaches
    // the application as well.
    EXPECT_TRUE(b.attendre_charge("obs:scene-change", [](const json& c) { return c["nomScene"] == "Scène B"; }));
    // Asks OBS again, so the change is confirmed by its own state and not just by the reply.
    EXPECT_EQ((*b.appeler("obs_lister_scenes"))["sceneActive"], "Scène B");
    auto inconnue = b.appeler("obs_changer_scene", {{"nomScene", "Nulle part"}});
    ASSERT_FALSE(inconnue.has_value());
    EXPECT_THAT(inconnue.error(), StartsWith("Requête SetCurrentProgramScene échouée : "));
    // Leaves the active scene as the block found it.
    ASSERT_EQ(b.appeler("obs_changer_scene", {{"nomScene", "Scène A"}}), Resultat(nullptr));
  }
  {
    SCOPED_TRACE("sources");
    auto s = b.appeler("obs_lister_sources_scene", {{"nomScene", "Scène A"}});
    ASSERT_TRUE(s.has_value()) << s.error();
    ASSERT_EQ(s->size(), 1u);
    // Compares the whole object, so an extra or missing member fails as well as a wrong value.
    EXPECT_EQ((*s)[0], json({{"nom", "Couleur"}, {"typeSource", "color_source_v3"}, {"index", 0}}));
    EXPECT_EQ(*b.appeler("obs_lister_sources_scene", {{"nomScene", "Scène B"}}), json::array());
    // A scene can be captured by its name like any other source.
    auto image = b.appeler("obs_capturer_source", {{"nomSource", "Scène A"}});
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_THAT(image->get<std::string>(), StartsWith("data:image/png;base64,"));
    EXPECT_FALSE(b.appeler("obs_capturer_source", {{"nomSource", "Absente"}}).has_value());
  }
  {
    SCOPED_TRACE("profils");
    auto l = b.appeler("obs_lister_profils");
    ASSERT_TRUE(l.has_value()) << l.error();
    EXPECT_EQ((*l)["profilActif"], "Untitled");
    ASSERT_EQ(b.appeler("obs_creer_profil", {{"nomProfil", "KivoTest"}}), Resultat(nullptr));
    // No obs_changer_profil was called: creating a profile also makes it the current one.
    EXPECT_TRUE(b.attendre_charge("obs:profil-change", [](const json& c) { return c["nomProfil"] == "KivoTest"; }));
    EXPECT_THAT((*b.appeler("obs_lister_profils"))["profils"], Contains("KivoTest"));
    auto double_ = b.appeler("obs_creer_profil", {{"nomProfil", "KivoTest"}});
    EXPECT_THAT(double_.error(), StartsWith("Requête CreateProfile échouée : "));
    // Switches away first, so that the deletion below removes a profile that is not in use and
    // "Untitled" is still active afterwards.
    ASSERT_EQ(b.appeler("obs_changer_profil", {{"nomProfil", "Untitled"}}), Resultat(nullptr));
    EXPECT_TRUE(b.attendre_charge("obs:profil-change", [](const json& c) { return c["nomProfil"] == "Untitled"; }));
    ASSERT_EQ(b.appeler("obs_supprimer_profil", {{"nomProfil", "KivoTest"}}), Resultat(nullptr));
    auto apres = b.appeler("obs_lister_profils");
    EXPECT_THAT((*apres)["profils"], Not(Contains("KivoTest")));
    EXPECT_EQ((*apres)["profilActif"], "Untitled");

    EXPECT_EQ(b.appeler("obs_lire_parametre_profil", {{"categorie", "Output"}, {"nom", "Mode"}}), Resultat("Simple"));
    // A parameter that does not exist reads as an empty string, not as an error.
    EXPECT_EQ(b.appeler("obs_lire_parametre_profil", {{"categorie", "Kivo"}, {"nom", "Absent"}}), Resultat(""));
    ASSERT_EQ(b.appeler("obs_ecrire_parametre_profil", {{"categorie", "Kivo"}, {"nom", "Essai"}, {"valeur", "42"}}),
              Resultat(nullptr));
    EXPECT_EQ(b.appeler("obs_lire_parametre_profil", {{"categorie", "Kivo"}, {"nom", "Essai"}}), Resultat("42"));
  }
  {
    SCOPED_TRACE("enregistrement");
    // A folder of its own, so that the file count at the end of the block sees only this
    // recording.
    const fs::path dossier = b.obs_reel.dossier() / "enregistrements-kivo";
    fs::create_directories(dossier);
    ASSERT_EQ(b.appeler("obs_definir_dossier_record", {{"dossier", dossier.string()}}), Resultat(nullptr));
    EXPECT_EQ(b.appeler("obs_lire_dossier_record"), Resultat(dossier.string()));
    auto debut = b.appeler("obs_start_record");
    ASSERT_EQ(debut, Resultat(nullptr)) << (debut ? "" : debut.error().texte());
    EXPECT_EQ((*b.appeler("obs_statut_record"))["actif"], true);
    // OBS 29 can lose its muxer when a recording is paused before its first
    // packets were written (seen on a loaded machine): its stop then never
    // completes. Pause once the recording clock runs, as a user would.
    auto attendre_duree = [&](std::uint64_t ms) {
      // At most 150 polls 100 ms apart, about 15 s plus the requests' own time. A failed status
      // request counts as "not yet" and is tried again.
      for (int i = 0; i < 150; ++i) {
        auto s = b.appeler("obs_statut_record");
        if (s && (*s)["duree"].get<std::uint64_t>() >= ms) return true;
        std::this_thread::sleep_for(100ms);
      }
      return false;
    };
    EXPECT_TRUE(attendre_duree(1000));
    // A recording with its own encoder (not "same as stream") can pause.
    auto pause = b.appeler("obs_pause_record");
    ASSERT_EQ(pause, Resultat(nullptr)) << (pause ? "" : pause.error().texte());
    EXPECT_EQ((*b.appeler("obs_statut_record"))["pause"], true);
    ASSERT_EQ(b.appeler("obs_reprendre_record"), Resultat(nullptr));
    // Asks for more recorded time than the first wait did, to see the clock run again after the
    // pause.
    EXPECT_TRUE(attendre_duree(1500));
    auto fin = b.appeler("obs_stop_record");
    ASSERT_EQ(fin, Resultat(nullptr)) << (fin ? "" : fin.error().texte()) << "\nfin du journal d'OBS :\n"
                                      << b.obs_reel.fin_journal();
    // OBS answers StopRecord before its output has finished stopping.
    bool arrete = false;
    // 100 polls 100 ms apart make the 10 s named in the failure message below.
    for (int i = 0; i < 100 && !arrete; ++i) {
      auto s = b.appeler("obs_statut_record");
      arrete = s && (*s)["actif"] == false;
      if (!arrete) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(arrete) << "l'enregistrement est toujours actif 10 s après obs_stop_record";
    std::vector<std::string> etats;
    // Collects the states of every recording event so far; the checks below ask that each one
    // occurred, not in which order.
    for (const auto& c : b.charges("obs:record-change")) etats.push_back(c["etat"]);
    EXPECT_THAT(etats, Contains("OBS_WEBSOCKET_OUTPUT_STARTED"));
    EXPECT_THAT(etats, Contains("OBS_WEBSOCKET_OUTPUT_PAUSED"));
    EXPECT_THAT(etats, Contains("OBS_WEBSOCKET_OUTPUT_RESUMED"));
    EXPECT_THAT(etats, Contains("OBS_WEBSOCKET_OUTPUT_STOPPED"));
    std::size_t fichiers = 0;
    // Pause and resume must go on in the same file, hence exactly one. An empty file is not
    // counted, as it would hold no recording.
    for (const auto& f : fs::directory_iterator(dossier))
      if (f.is_regular_file() && f.file_size() > 0) ++fichiers;
    EXPECT_EQ(fichiers, 1u) << "pas de fichier enregistré dans " << dossier;
    // OBS 29 answers a pause with nothing recording as a success.
    auto refus = b.appeler("obs_pause_record");
    // Since OBS would report success here, this refusal has to come from the command itself.
    EXPECT_EQ(refus.error(), "Pas de pause : aucun enregistrement n'est en cours.");
  }
  {
    SCOPED_TRACE("stream vers un port rtmp fermé");
    auto config = b.appeler("obs_lire_config_stream");
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ((*config)["typeService"], "rtmp_custom");
    // Starts from all the parameters as read and alters only the server, so the others are written
    // back unchanged.
    json parametres = (*config)["parametres"];
    // A loopback address, so the attempt fails on this machine and never reaches an outside
    // server.
    parametres["server"] = "rtmp://127.0.0.1:9/live";
    ASSERT_EQ(b.appeler("obs_ecrire_config_stream", {{"typeService", "rtmp_custom"}, {"parametres", parametres}}),
              Resultat(nullptr));
    EXPECT_EQ((*b.appeler("obs_lire_config_stream"))["parametres"]["server"], "rtmp://127.0.0.1:9/live");
    auto debut = b.appeler("obs_start_stream");
    ASSERT_FALSE(debut.has_value()) << "un stream vers un port fermé ne peut pas réussir";
    // This is not the "Requête … échouée" text of a refused request: the command waits for the
    // outcome of the start and reports that the output never became active.
    EXPECT_THAT(debut.error(), StartsWith("Le stream n'a pas démarré"));
    EXPECT_EQ((*b.appeler("obs_statut_stream"))["actif"], false);
    // The failed start must also be visible to the page, as an event saying the stream is
    // inactive.
    EXPECT_TRUE(b.attendre_charge("obs:stream-change", [](const json& c) { return c["actif"] == false; }));
    auto arret = b.appeler("obs_stop_stream");
    // 501 is the obs-websocket status for an output that is not running; the command puts its own
    // words before it.
    EXPECT_EQ(arret.error(), "Requête StopStream échouée : le stream n'est pas en cours (code 501)");
    auto stats = b.appeler("obs_stats_stream");
    ASSERT_TRUE(stats.has_value()) << stats.error();
    // OBS renders frames whether or not it streams, so the total is above zero even though no
    // stream ever ran.
    EXPECT_GT((*stats)["framesRenduTotal"].get<std::uint64_t>(), 0u);
    EXPECT_EQ((*stats)["streamActif"], false);
  }
  {
    SCOPED_TRACE("déconnexion");
    // Counted before the disconnection, so an event caused by the disconnection itself would also
    // break the equality below.
    auto n = b.app.evenements().size();
    ASSERT_EQ(b.appeler("obs_deconnecter"), Resultat(nullptr));
    EXPECT_EQ(b.appeler("obs_lister_scenes").error(), "Non connecté à OBS");
    // Gives a late event time to arrive before the counts are compared.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(b.app.evenements().size(), n);
  }
}

// Sixty-four callers with a request each in flight at all times, as a busy
// dashboard makes them: OBS answers them in any order, yet each caller gets
// its own answer, and a failing one (a scene that does not exist, a request
// this OBS does not know) only its own error.
TEST(ObsReel, SoixanteQuatreEnVolChacunSaReponse) {
  Banc b;
  DEMARRER_OBS(b);
  ASSERT_TRUE(b.connecter());
  // 64 callers of 12 requests make 768 a round, 2304 over the three rounds. Twelve is three times
  // the cycle of four request kinds, so each caller sends every kind three times.
  constexpr int APPELANTS = 64, PAR_APPELANT = 12;
  // The client and the caller's number are parameters, not captures, so each coroutine frame holds
  // its own. Each caller waits for one reply before sending the next request, which keeps one
  // request per caller in flight.
  auto appelant = [](obs::ObsClient& c, int qui) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> fautes;
    for (int i = 0; i < PAR_APPELANT; ++i) {
      // Unique to the caller and the step: caller 5 at step 4 asks for "Inconnue 5-4", so an error
      // delivered to another caller would carry the wrong name.
      const std::string inconnue = "Inconnue " + std::to_string(qui) + "-" + std::to_string(i);
      // By i % 4: 0 asks for an unknown scene, 1 for the real one, 2 sends a request OBS does not
      // know, 3 asks for the version.
      std::string type = i % 4 == 3 ? "GetVersion" : (i % 4 == 2 ? "GetInexistante" : "GetSceneItemList");
      json donnees = i % 4 == 0 ? json{{"sceneName", inconnue}} : (i % 4 == 1 ? json{{"sceneName", "Scène A"}} : json());
      // Sends a copy of the type, which the fault text below still needs.
      auto r = co_await c.envoyer_requete(std::string(type), std::move(donnees));
      std::string attendu;
      bool bon = false;
      if (i % 4 == 0) {
        attendu = "Requête GetSceneItemList échouée : No source was found by the name of `" + inconnue + "`.";
        // 600 is the obs-websocket status for a resource that was not found. The exact text is
        // what proves that the reply belongs to this caller.
        bon = !r && r.error().texte() == attendu && r.error().code == 600u;
      } else if (i % 4 == 1) {
        // "Scène A" holds the single source "Couleur", so a mixed-up reply of another kind fails
        // here.
        bon = r && r->contains("sceneItems") && (*r)["sceneItems"].size() == 1 &&
              (*r)["sceneItems"][0]["sourceName"] == "Couleur";
      } else if (i % 4 == 2) {
        bon = !r && r.error().code == obs::code::requete_inconnue;
      } else {
        bon = r && r->contains("obsVersion");
      }
      // Faults are collected as text and turned into test failures on the test thread; the reply
      // is cut to 200 bytes to keep them readable.
      if (!bon) fautes.push_back(type + " #" + std::to_string(qui) + "-" + std::to_string(i) + " : " +
                                 (r ? r->dump().substr(0, 200) : r.error().texte()));
    }
    co_return fautes;
  };
  for (int tour = 0; tour < 3; ++tour) {
    std::vector<std::future<std::vector<std::string>>> f;
    // All callers are started before any result is awaited; otherwise they would run one after the
    // other.
    for (int qui = 0; qui < APPELANTS; ++qui)
      f.push_back(asio::co_spawn(execution::runtime(), appelant(*b.client, qui), asio::use_future));
    for (auto& x : f) {
      // A bounded wait before get(), which would block for ever if a reply were lost.
      ASSERT_EQ(x.wait_for(30s), std::future_status::ready);
      for (const auto& faute : x.get()) ADD_FAILURE() << faute;
    }
  }
  // Refused and unknown requests must not have cost the connection.
  EXPECT_TRUE(b.client->est_connecte());
}

// Each round loads the connection, kills OBS, checks that every pending request ends with a known
// error, then restarts OBS and expects the client to return by itself.
TEST(ObsReel, SigkillPendantLesRequetes) {
  obs::Reglages r = reglages_essai();
  r.unite_reconnexion = 100ms;  // waits of 0.1 to 3 s, so that ten rounds stay short
  Banc b(r);
  DEMARRER_OBS(b);
  ASSERT_TRUE(b.connecter());

  int annulees = 0;
  for (int tour = 0; tour < 10; ++tour) {
    SCOPED_TRACE("tour " + std::to_string(tour));
    // The number of states seen before the kill, given to attendre_etat below so that an earlier
    // "connecte" is not taken for this round's reconnection.
    const auto connectes = b.app.etats().size();
    std::atomic<bool> fin{false};
    std::atomic<int> reussies{0};
    // Guards echecs while callers on the runtime's threads write to it.
    std::mutex m;
    std::map<std::string, int> echecs;
    // Sixteen callers sending requests one after the other.
    std::vector<std::future<void>> appelants;
    // The callers refer to this round's locals, so their futures have to be ready before the round
    // ends.
    for (int i = 0; i < 16; ++i)
      appelants.push_back(asio::co_spawn(
          execution::runtime(),
          [&]() -> asio::awaitable<void> {
            while (!fin) {
              auto r = co_await b.client->envoyer_requete(std::string("GetVersion"));
              if (r) {
                ++reussies;
              } else {
                std::lock_guard l(m);
                ++echecs[r.error()];
                // After a cancelled request the caller tries again; "not connected" is what ends
                // it. fin is still false while the futures are awaited, so the callers stop
                // through this return.
                if (r.error() == obs::NON_CONNECTE) co_return;
              }
            }
          },
          asio::use_future));
    while (reussies < 50) std::this_thread::sleep_for(1ms);
    // At least 50 replies have come back by now, so the kill lands on a connection in full use.
    b.obs_reel.tuer();
    // A request neither answered nor cancelled would keep its caller waiting; the 5 s limit turns
    // that into a failure.
    for (auto& a : appelants) ASSERT_EQ(a.wait_for(5s), std::future_status::ready) << "une requête reste pendante";
    fin = true;
    // No lock is needed any more: every caller has finished. Another text, such as a timeout,
    // would mean the loss of the connection was not recognised.
    for (const auto& [texte, n] : echecs)
      EXPECT_THAT(texte, AnyOf(obs::REQUETE_ANNULEE, obs::NON_CONNECTE, obs::CONNEXION_FERMEE))
          << n << " fois";
    EXPECT_FALSE(b.client->est_connecte());
    // operator[] adds a zero when no request was cancelled in this round, so the sum stays right.
    // Only the total over ten rounds is checked.
    annulees += echecs[obs::REQUETE_ANNULEE];

    // obs_connecter is not called again in this test: the return has to come from the client's own
    // reconnection.
    auto relance = b.obs_reel.relancer();
    ASSERT_TRUE(relance.has_value()) << relance.error();
    bool revenu = b.app.attendre_etat("connecte", 20s, connectes);
    if (!revenu && !b.obs_reel.vivant()) {
      // OBS itself died after coming back (seen under heavy load): that is
      // OBS's crash, not the client's. Start it once more; the client must
      // still find it on its own.
      std::printf("[ ObsReel ] OBS s'est arrêté après sa relance ; fin de son journal :\n%s",
                  b.obs_reel.fin_journal().c_str());
      relance = b.obs_reel.relancer();
      ASSERT_TRUE(relance.has_value()) << relance.error();
      revenu = b.app.attendre_etat("connecte", 20s, connectes);
    }
    ASSERT_TRUE(revenu) << "pas de reconnexion ; OBS " << (b.obs_reel.vivant() ? "tourne" : "arrêté")
                        << ", fin de son journal :\n" << b.obs_reel.fin_journal();
    // A real request shows that the new connection carries replies, beyond the state that was
    // announced.
    auto v = b.appeler("obs_lister_scenes");
    EXPECT_TRUE(v.has_value()) << v.error();
  }
  // Sixteen requests in flight at each kill: some were waiting for a reply.
  EXPECT_GT(annulees, 0);
  std::printf("[ ObsReel ] requêtes annulées par les dix arrêts d'OBS : %d\n", annulees);
}

}  // namespace
}  // namespace kivo
