// The OBS commands through the command table, against the fake server: the
// exact request each one sends, the result it builds, and its error texts.
#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commandes.h"
#include "features/obs_connexion/evenements_page.h"
#include "execution/runtime.h"
#include "faux/faux_obs.h"
#include "faux/faux_obs_application.h"
#include "obs/client.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using faux::ReponseObsFaux;
using faux::ServeurObsFaux;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Short delays, so that the cases which have to run into a timeout end in fractions of a second.
obs::Reglages rapides() {
  obs::Reglages r;
  // This value shows up in an expected text: 400 ms is printed as "0.4s" by the timeout error that
  // two tests compare exactly, so changing it means changing them too.
  r.delai_requete = 400ms;
  r.pause_identifie = 10ms;
  r.unite_reconnexion = 20ms;
  r.delai_poignee = 500ms;
  r.delai_confirmation = 300ms;
  r.releve_sortie = 40ms;
  return r;
}

// Everything one test needs: the fake server, the fake shell, and a real client registered in the
// services that the commands receive. Building it does not connect, so a test that needs a
// connection calls `connecter` first.
struct Banc {
  Banc() : client(obs::ObsClient::nouveau(rapides())) {
    // Registered without ownership because `app` is a member of this struct. It is declared before
    // `etat`, so it is destroyed after it and the registration never dangles.
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    etat.enregistrer<obs::ObsClient>(client);
    relais = features::obs_connexion::relier(*client, app);
  }
  // Waits for the disconnection to finish while all members are still alive, since the members are
  // destroyed only after this body.
  ~Banc() { execution::attendre(client->deconnecter()); }

  // Goes through the command table like any other call, then waits until the relayed state reaches
  // the fake shell. The ASSERT macros need a void function, and a failure leaves only this helper:
  // the calling test carries on.
  void connecter() {
    ASSERT_TRUE(appeler("obs_connecter", {{"url", serveur.url()}, {"motDePasse", ""}}).has_value());
    ASSERT_TRUE(app.attendre_etat("connecte"));
  }
  // Runs a command to its end and returns its result. An unknown name is recorded with a non-fatal
  // EXPECT and turned into an error, because ASSERT cannot be used in a function that returns a
  // value. `args` is taken by value and stays alive while the task is awaited.
  Resultat appeler(std::string_view nom, json args = json::object()) {
    const auto* c = commandes::trouver(nom);
    EXPECT_NE(c, nullptr) << nom;
    if (c == nullptr) return erreur("absente");
    return execution::attendre(c->tache(etat, args, {}));
  }
  // Answers `type` with `donnees`, anything else with success and no data.
  void repondre(std::map<std::string, ReponseObsFaux> reponses) {
    // The map is moved into the handler, which therefore owns its replies and can be called long
    // after `repondre` has returned.
    serveur.gestionnaire([reponses = std::move(reponses)](const std::string& type, const json&) {
      auto it = reponses.find(type);
      return it == reponses.end() ? ReponseObsFaux::ok() : it->second;
    });
  }
  // Needs at least one recorded request, since `back()` on an empty list is undefined. Returns a
  // copy of the payload, so later requests do not change it.
  json derniere_requete() const { return serveur.requetes().back()["d"]; }

  // Declaration order matters: members are destroyed in reverse, so the relay goes first, then the
  // services and this struct's hold on the client, and the shell and the server last.
  ServeurObsFaux serveur;
  faux::ApplicationObsFaux app;
  std::shared_ptr<obs::ObsClient> client;
  Services etat;
  std::shared_ptr<void> relais;  // the client's events to the fake shell
};

// Without a connection, the listed commands must fail with one and the same text, even when their
// arguments are valid. Disconnecting is the exception and succeeds.
TEST(CommandesObs, NonConnecte) {
  Banc b;
  const std::pair<const char*, json> commandes[] = {
      {"obs_lister_scenes", {}},
      {"obs_changer_scene", {{"nomScene", "A"}}},
      {"obs_lister_sources_scene", {{"nomScene", "A"}}},
      {"obs_capturer_source", {{"nomSource", "A"}}},
      {"obs_start_stream", {}},
      {"obs_stop_stream", {}},
      {"obs_statut_stream", {}},
      {"obs_stats_stream", {}},
      {"obs_lire_config_stream", {}},
      {"obs_ecrire_config_stream", {{"typeService", "rtmp_custom"}, {"parametres", json::object()}}},
      {"obs_start_record", {}},
      {"obs_stop_record", {}},
      {"obs_pause_record", {}},
      {"obs_reprendre_record", {}},
      {"obs_statut_record", {}},
      {"obs_lire_dossier_record", {}},
      {"obs_definir_dossier_record", {{"dossier", "/tmp"}}},
      {"obs_lire_parametre_profil", {{"categorie", "Output"}, {"nom", "Mode"}}},
      {"obs_ecrire_parametre_profil", {{"categorie", "Output"}, {"nom", "Mode"}, {"valeur", "Simple"}}},
      {"obs_lister_profils", {}},
      {"obs_changer_profil", {{"nomProfil", "A"}}},
      {"obs_creer_profil", {{"nomProfil", "A"}}},
      {"obs_supprimer_profil", {{"nomProfil", "A"}}},
  };
  for (const auto& [nom, args] : commandes) {
    // An entry written with `{}` holds a JSON null. It becomes an empty object here, so the
    // commands receive an object in every case.
    auto r = b.appeler(nom, args.is_null() ? json::object() : args);
    ASSERT_FALSE(r.has_value()) << nom;
    EXPECT_EQ(r.error(), "Non connecté à OBS") << nom;
  }
  // Disconnecting with nothing connected is a success carrying a JSON null, not an error.
  EXPECT_EQ(b.appeler("obs_deconnecter"), Resultat(nullptr));
  auto url = b.appeler("obs_connecter", {{"url", "ws://"}, {"motDePasse", ""}});
  EXPECT_THAT(url.error(), StartsWith("URL invalide : "));
  // Neither the refused commands, nor the idle disconnection, nor the bad URL may send an event to
  // the shell.
  EXPECT_TRUE(b.app.evenements().empty());
}

// Table-driven: each case installs one canned reply, runs the command, then checks both the
// converted result and the payload the server received.
TEST(CommandesObs, RequetesEtResultats) {
  struct Cas {
    const char* commande;
    json args;
    const char* requete;
    json donnees;  // the requestData expected (null: no requestData key)
    json reponse;  // the fake's responseData
    json resultat;
  };
  // The array order differs on purpose from the index order. Sorted by descending `sceneIndex`, A
  // (2), B (1), C (0) gives the expected ["A","B","C"]; keeping the array order would give C, A,
  // B.
  const json scenes = json::parse(R"({"currentProgramSceneName":"B","scenes":[{"sceneName":"C","sceneIndex":0},
                                      {"sceneName":"A","sceneIndex":2},{"sceneName":"B","sceneIndex":1}]})");
  // Covers both ways to get `typeSource`: Cam has an `inputKind`, which is used as it is, while
  // Sous has a null one and its scene `sourceType` becomes "scene". Cam also lacks `isGroup` and
  // `sourceType`, which must be accepted.
  const json items = json::parse(R"({"sceneItems":[{"sourceName":"Cam","inputKind":"v4l2_input","sceneItemId":7,
                                     "sceneItemIndex":0},{"sourceName":"Sous","inputKind":null,"sceneItemId":9,
                                     "sceneItemIndex":1,"isGroup":false,"sourceType":"OBS_SOURCE_TYPE_SCENE"}]})");
  // `memoryUsage` is absent from the expected result: fields the command does not use are ignored.
  const json stats = json::parse(R"({"cpuUsage":3.5,"activeFps":60,"averageFrameRenderTime":1.25,
    "renderSkippedFrames":1,"renderTotalFrames":100,"outputSkippedFrames":2,"outputTotalFrames":50,"memoryUsage":99})");
  // Shared by obs_statut_stream and obs_stats_stream, which return the same values under different
  // keys, for instance 1234 as `octets` and as `streamOctets`.
  const json statut = json::parse(R"({"outputActive":true,"outputBytes":1234,"outputDuration":5000,
                                      "outputCongestion":0.1,"outputReconnecting":false,"outputTimecode":"00:00:05"})");
  // Several cases reply with an empty object to pin the defaults for absent fields: 0 and false in
  // a status, an empty text for a folder, an empty list and a null active profile. Null profile
  // values are likewise read as an empty text.
  const std::vector<Cas> cas = {
      {"obs_lister_scenes", json::object(), "GetSceneList", nullptr, scenes,
       json::parse(R"({"scenes":["A","B","C"],"sceneActive":"B"})")},  // top of OBS's list first
      {"obs_changer_scene", {{"nomScene", "Jeu"}}, "SetCurrentProgramScene", {{"sceneName", "Jeu"}}, nullptr, nullptr},
      {"obs_lister_sources_scene", {{"nomScene", "Jeu"}}, "GetSceneItemList", {{"sceneName", "Jeu"}}, items,
       json::parse(R"([{"nom":"Cam","typeSource":"v4l2_input","index":0},{"nom":"Sous","typeSource":"scene","index":1}])")},
      {"obs_capturer_source", {{"nomSource", "Cam"}}, "GetSourceScreenshot",
       {{"sourceName", "Cam"}, {"imageFormat", "png"}, {"imageWidth", 320}, {"imageHeight", 180}},
       {{"imageData", "data:image/png;base64,iVBOR"}}, "data:image/png;base64,iVBOR"},
      {"obs_statut_stream", json::object(), "GetStreamStatus", nullptr, statut,
       json::parse(R"({"actif":true,"octets":1234,"duree":5000,"congestion":0.1,"reconnect":false})")},
      {"obs_lire_config_stream", json::object(), "GetStreamServiceSettings", nullptr, json::object(),
       json::parse(R"({"typeService":"","parametres":null})")},
      {"obs_ecrire_config_stream", {{"typeService", "rtmp_custom"}, {"parametres", nullptr}}, "SetStreamServiceSettings",
       {{"streamServiceType", "rtmp_custom"}, {"streamServiceSettings", nullptr}}, nullptr, nullptr},
      {"obs_statut_record", json::object(), "GetRecordStatus", nullptr, json::object(),
       json::parse(R"({"actif":false,"octets":0,"duree":0,"pause":false})")},
      {"obs_lire_dossier_record", json::object(), "GetRecordDirectory", nullptr, json::object(), ""},
      {"obs_definir_dossier_record", {{"dossier", ""}}, "SetRecordDirectory", {{"recordDirectory", ""}}, nullptr,
       nullptr},
      {"obs_lire_parametre_profil", {{"categorie", "SimpleOutput"}, {"nom", "FilePath"}}, "GetProfileParameter",
       {{"parameterCategory", "SimpleOutput"}, {"parameterName", "FilePath"}},
       {{"parameterValue", nullptr}, {"defaultParameterValue", nullptr}}, ""},
      {"obs_ecrire_parametre_profil", {{"categorie", "Output"}, {"nom", "Mode"}, {"valeur", ""}}, "SetProfileParameter",
       {{"parameterCategory", "Output"}, {"parameterName", "Mode"}, {"parameterValue", ""}}, nullptr, nullptr},
      {"obs_lister_profils", json::object(), "GetProfileList", nullptr, json::object(),
       json::parse(R"({"profils":[],"profilActif":null})")},
      {"obs_changer_profil", {{"nomProfil", "P"}}, "SetCurrentProfile", {{"profileName", "P"}}, nullptr, nullptr},
      {"obs_creer_profil", {{"nomProfil", "P"}}, "CreateProfile", {{"profileName", "P"}}, nullptr, nullptr},
      {"obs_supprimer_profil", {{"nomProfil", "P"}}, "RemoveProfile", {{"profileName", "P"}}, nullptr, nullptr},
  };
  // One bench and one connection serve all the cases, so the server's request list keeps growing
  // and each case looks only at its last entry.
  Banc b;
  b.connecter();
  for (const auto& c : cas) {
    // Only the expected request gets the data. A command that asked for something else would
    // receive a success without data.
    b.repondre({{c.requete, ReponseObsFaux::ok(c.reponse)}});
    auto r = b.appeler(c.commande, c.args);
    // Fatal, because the next line dereferences the result, which holds no value after an error.
    ASSERT_TRUE(r.has_value()) << c.commande << " : " << r.error();
    EXPECT_EQ(*r, c.resultat) << c.commande;
    auto d = b.derniere_requete();
    EXPECT_EQ(d["requestType"], c.requete) << c.commande;
    // The key itself is tested because `[]` on a mutable JSON object inserts a null for a missing
    // key, so comparing with null could not tell an absent `requestData` from an explicit null.
    if (c.donnees.is_null())
      EXPECT_FALSE(d.contains("requestData")) << c.commande;
    else
      EXPECT_EQ(d["requestData"], c.donnees) << c.commande;
  }

  // obs_stats_stream: GetStats, then GetStreamStatus.
  b.repondre({{"GetStats", ReponseObsFaux::ok(stats)}, {"GetStreamStatus", ReponseObsFaux::ok(statut)}});
  // The count before the call. The two requests of this command are then found at n and n + 1,
  // whatever the earlier cases sent.
  auto n = b.serveur.requetes().size();
  auto r = b.appeler("obs_stats_stream");
  ASSERT_TRUE(r.has_value()) << r.error();
  // `fps` is expected as 60.0 although the server sent the integer 60: JSON numbers are compared
  // by value, across integer and floating types.
  EXPECT_EQ(*r, json::parse(R"({"cpu":3.5,"fps":60.0,"tempsRendu":1.25,"framesRenduSautees":1,"framesRenduTotal":100,
    "framesSortieSautees":2,"framesSortieTotal":50,"streamActif":true,"streamOctets":1234,"streamDuree":5000,
    "streamCongestion":0.1,"streamReconnect":false})"));
  auto req = b.serveur.requetes();
  // Fatal, so that the two lookups below stay within the list. It also proves that nothing more
  // than these two requests was sent.
  ASSERT_EQ(req.size(), n + 2);
  EXPECT_EQ(req[n]["d"]["requestType"], "GetStats");
  EXPECT_EQ(req[n + 1]["d"]["requestType"], "GetStreamStatus");
}

// OBS reports success here but the data has the wrong shape. The error must name the request, so
// that the reader knows which reply was unreadable.
TEST(CommandesObs, ReponsesIllisiblesEtEchecs) {
  Banc b;
  b.connecter();
  // An absent field may have a default, but a present one of the wrong type is refused: a negative
  // byte count, a number for a text, a text for a boolean or for a list. The first case shows that
  // `currentProgramSceneName` has no default. Only that one pins the detail after the prefix.
  const std::tuple<const char*, json, const char*, json, const char*> cas[] = {
      {"obs_lister_scenes", json::object(), "GetSceneList", json::parse(R"({"scenes":[]})"),
       "GetSceneList invalide : missing field `currentProgramSceneName`"},
      {"obs_lister_sources_scene", {{"nomScene", "A"}}, "GetSceneItemList", json::parse(R"({"sceneItems":null})"),
       "GetSceneItemList invalide : "},
      {"obs_capturer_source", {{"nomSource", "A"}}, "GetSourceScreenshot", nullptr, "GetSourceScreenshot invalide : "},
      {"obs_statut_stream", json::object(), "GetStreamStatus", json::parse(R"({"outputBytes":-1})"),
       "GetStreamStatus invalide : "},
      {"obs_lire_config_stream", json::object(), "GetStreamServiceSettings", json::parse(R"({"streamServiceType":1})"),
       "GetStreamServiceSettings invalide : "},
      {"obs_statut_record", json::object(), "GetRecordStatus", json::parse(R"({"outputPaused":"non"})"),
       "GetRecordStatus invalide : "},
      {"obs_lire_dossier_record", json::object(), "GetRecordDirectory", json::parse(R"({"recordDirectory":3})"),
       "GetRecordDirectory invalide : "},
      {"obs_lister_profils", json::object(), "GetProfileList", json::parse(R"({"profiles":"x"})"),
       "GetProfileList invalide : "},
      {"obs_lire_parametre_profil", {{"categorie", "a"}, {"nom", "b"}}, "GetProfileParameter",
       json::parse(R"({"parameterValue":5})"), "GetProfileParameter invalide : "},
  };
  for (const auto& [commande, args, requete, reponse, attendu] : cas) {
    b.repondre({{requete, ReponseObsFaux::ok(reponse)}});
    auto r = b.appeler(commande, args);
    ASSERT_FALSE(r.has_value()) << commande;
    EXPECT_THAT(r.error(), StartsWith(attendu)) << commande;
  }
  // OBS's refusal is passed on unchanged.
  b.repondre({{"CreateProfile", ReponseObsFaux::echec(601, "A profile already exists by that name.")}});
  // When OBS gives a comment, the text ends with it and the code, 601 here, is left out.
  EXPECT_EQ(b.appeler("obs_creer_profil", {{"nomProfil", "Untitled"}}).error(),
            "Requête CreateProfile échouée : A profile already exists by that name.");
  // The second request of obs_stats_stream times out: no partial result.
  auto lent = ReponseObsFaux::ok(json::object());
  // The server stays silent instead of refusing, so the client has to reach its own request
  // timeout.
  lent.sans_reponse = true;
  // GetStats succeeds even with an empty object, so the error below can come only from the second
  // request.
  b.repondre({{"GetStats", ReponseObsFaux::ok(json::object())}, {"GetStreamStatus", lent}});
  EXPECT_EQ(b.appeler("obs_stats_stream").error(), "Timeout : OBS n'a pas répondu en 0.4s");
}

// A success reply to a start request means only that OBS accepted it. These cases check that the
// command reports what the output really did, learned from an event or, failing that, from a
// status request.
TEST(CommandesObs, SortiesConfirmeesParLesEvenements) {
  Banc b;
  b.connecter();
  // Stream refused by the server: OBS accepted StartStream, then stopped the output.
  b.serveur.gestionnaire([&](const std::string& type, const json&) {
    // Both events are raised before the handler returns its reply, so the command has to be
    // listening before it sends StartStream. Both also carry `outputActive` false: only
    // `outputState` separates a start in progress from a stop.
    if (type == "StartStream") {
      b.serveur.evenement("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTING"}});
      b.serveur.evenement("StreamStateChanged", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}});
    }
    return ReponseObsFaux::ok();
  });
  auto r = b.appeler("obs_start_stream");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("Le stream n'a pas démarré"));

  // Started.
  b.serveur.gestionnaire([&](const std::string& type, const json&) {
    // `outputPath` is null in this event and must not stop it from being understood as a start.
    if (type == "StartRecord")
      b.serveur.evenement("RecordStateChanged",
                          {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}, {"outputPath", nullptr}});
    return ReponseObsFaux::ok();
  });
  EXPECT_EQ(b.appeler("obs_start_record"), Resultat(nullptr));

  // No event at all (OBS 29 refusing an unwritable folder in a dialog): the
  // status decides.
  bool actif = false;
  // `actif` is captured by reference, so changing it below changes the status reply without
  // installing another handler.
  b.serveur.gestionnaire([&](const std::string& type, const json&) {
    if (type == "GetRecordStatus") return ReponseObsFaux::ok({{"outputActive", actif}, {"outputPaused", false}});
    return ReponseObsFaux::ok();
  });
  // StartRecord was accepted and no event follows. The status says inactive, so the command fails;
  // with the same exchange and an active status it succeeds just below.
  EXPECT_THAT(b.appeler("obs_start_record").error(), StartsWith("L'enregistrement n'a pas démarré"));
  actif = true;
  EXPECT_EQ(b.appeler("obs_start_record"), Resultat(nullptr));

  // OBS's own refusal, with its comment; without one (OBS 29), explained.
  b.repondre({{"PauseRecord", ReponseObsFaux::echec(501, "Recording is not active.")}});
  EXPECT_EQ(b.appeler("obs_pause_record").error(), "Requête PauseRecord échouée : Recording is not active.");
  auto nu = ReponseObsFaux::echec(501, "");
  // Makes the comment absent, which is not the same as an empty text. The message is then built
  // from the request and the code: 501 on StopStream becomes "le stream n'est pas en cours (code
  // 501)".
  nu.commentaire.reset();
  b.repondre({{"StopStream", nu}});
  EXPECT_EQ(b.appeler("obs_stop_stream").error(), "Requête StopStream échouée : le stream n'est pas en cours (code 501)");
  // OBS 29 accepts a pause when nothing records: the state says the truth.
  b.repondre({{"GetRecordStatus", ReponseObsFaux::ok({{"outputActive", false}, {"outputPaused", false}})}});
  // PauseRecord itself gets a success here, since `repondre` accepts whatever is not in its map.
  // The error comes from the inactive status alone.
  EXPECT_EQ(b.appeler("obs_pause_record").error(), "Pas de pause : aucun enregistrement n'est en cours.");
}

// OBS 29 can lose a resume asked while its encoder still works through the
// frames from before the pause: the resume waits for the recording clock to
// stand still, and only counts once the clock runs again.
TEST(CommandesObs, RepriseApresPausePriseEtHorlogeRepartie) {
  struct Cas {
    const char* nom;
    bool horloge_repart;  // after ResumeRecord
  };
  // Each run has its own bench, so the clock and the request list start afresh.
  for (const auto& [nom, horloge_repart] : {Cas{"reprise", true}, Cas{"reprise perdue par OBS", false}}) {
    SCOPED_TRACE(nom);
    Banc b;
    b.connecter();
    // These outlive a single handler call: they tell whether the resume was asked, and how many
    // status reads came in all and after the restart.
    std::atomic<bool> repris = false;
    std::atomic<int> lectures = 0, apres_reprise = 0;
    // `horloge_repart` is a structured binding, which not every compiler lets a lambda capture
    // directly, hence the copy under the same name.
    b.serveur.gestionnaire([&, horloge_repart = horloge_repart](const std::string& type, const json&) {
      if (type == "ResumeRecord") {
        repris = true;
        // Sent in both runs, and the status stops saying paused in both as well. Neither sign
        // proves that the resume worked: only the moving duration tells the two runs apart.
        b.serveur.evenement("RecordStateChanged", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_RESUMED"}});
      }
      if (type == "GetRecordStatus") {
        // Still encoding frames from before the pause for two reads, then still.
        std::uint64_t duree = std::min(1000 + 33 * lectures++, 1066);
        // Before the resume the reads give 1000, 1033, 1066, 1066 and so on. After it, a clock
        // that restarts gives 1099, then 1132, while a lost resume stays at 1066.
        if (repris && horloge_repart) duree = 1066 + 33 * ++apres_reprise;
        return ReponseObsFaux::ok({{"outputActive", true}, {"outputPaused", !repris}, {"outputBytes", duree},
                                   {"outputDuration", duree}});
      }
      return ReponseObsFaux::ok();
    });
    auto r = b.appeler("obs_reprendre_record");
    // Counts the status reads up to the first ResumeRecord. Those that check the clock afterwards
    // must not be included.
    int statuts_avant = 0;
    for (const auto& q : b.serveur.requetes()) {
      if (q["d"]["requestType"] == "ResumeRecord") break;
      if (q["d"]["requestType"] == "GetRecordStatus") ++statuts_avant;
    }
    // A standstill shows only when two reads in a row are equal. With 1000, 1033, 1066, 1066 that
    // is the fourth read at the earliest, so fewer than four means the resume went out too soon.
    EXPECT_GE(statuts_avant, 4) << "ResumeRecord envoyé avant que l'horloge ne s'arrête";
    if (horloge_repart) {
      EXPECT_EQ(r, Resultat(nullptr));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error(), StartsWith("L'enregistrement n'a pas repris : OBS n'encode plus aucune image"));
    }
  }
}

// No pause to wait for (the output runs, or nothing records), or OBS not
// answering its status: the resume does not wait for the clock to stand still.
TEST(CommandesObs, RepriseSansPauseAAttendre) {
  struct Cas {
    const char* nom;
    ReponseObsFaux statut;
    int requetes;  // sent in all
    const char* erreur;  // none: a success
  };
  auto muet = ReponseObsFaux::ok();
  muet.sans_reponse = true;
  // The first two cases send ResumeRecord even though there is no pause, and the last status
  // decides between success and error. In the third, the timeout of the first status ends the
  // command, so ResumeRecord is never sent and the count is 1.
  const Cas cas[] = {
      {"enregistrement qui tourne",
       ReponseObsFaux::ok({{"outputActive", true}, {"outputPaused", false}, {"outputBytes", 1}, {"outputDuration", 1}}), 3,
       nullptr},
      {"aucun enregistrement",
       ReponseObsFaux::ok({{"outputActive", false}, {"outputPaused", false}, {"outputBytes", 0}, {"outputDuration", 0}}), 3,
       "Pas de reprise : aucun enregistrement n'est en cours."},
      {"OBS ne répond pas", muet, 1, "Timeout : OBS n'a pas répondu en 0.4s"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc b;
    b.connecter();
    // The running clock never stands still: a wait for it would read it again and again.
    std::atomic<int> horloge = 1;
    // Handles only the status. ResumeRecord is accepted without an event, which forces the command
    // to ask for the status again.
    b.serveur.gestionnaire([&](const std::string& type, const json&) {
      if (type != "GetRecordStatus") return ReponseObsFaux::ok();
      auto r = c.statut;
      // Changes a copy, so the table entry stays as written. The running case reads 34, 67, 100
      // and so on, never the same value twice. The silent reply is ruled out first because its
      // data is never sent.
      if (!r.sans_reponse && r.donnees["outputActive"] == true) r.donnees["outputDuration"] = horloge += 33;
      return r;
    });
    auto r = b.appeler("obs_reprendre_record");
    if (c.erreur) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.erreur);
    } else {
      EXPECT_EQ(r, Resultat(nullptr));
    }
    // Status, ResumeRecord, then the status that decides when no event came.
    int envoyees = 0;
    // Only these two request types are counted, so other traffic would not disturb the total.
    for (const auto& q : b.serveur.requetes())
      envoyees += q["d"]["requestType"] == "GetRecordStatus" || q["d"]["requestType"] == "ResumeRecord";
    EXPECT_EQ(envoyees, c.requetes);
  }
}

// When the server does not know SetRecordDirectory, the command must still succeed by writing the
// folder into the profile. The output mode read from the profile decides which parameters are
// written.
TEST(CommandesObs, DossierDEnregistrementSansSetRecordDirectory) {
  for (const char* mode : {"Simple", "Advanced"}) {
    Banc b;
    b.connecter();
    b.serveur.gestionnaire([mode](const std::string& type, const json& d) {
      if (type == "SetRecordDirectory") return ReponseObsFaux::echec(204, "Your request type is not valid.");
      // Only the "Mode" parameter gets a value. Other requests, including the writes, succeed
      // without data.
      if (type == "GetProfileParameter" && d.value("parameterName", "") == "Mode")
        return ReponseObsFaux::ok({{"parameterValue", mode}, {"defaultParameterValue", "Simple"}});
      return ReponseObsFaux::ok();
    });
    EXPECT_EQ(b.appeler("obs_definir_dossier_record", {{"dossier", "/tmp/enr"}}), Resultat(nullptr)) << mode;
    // Keeps the profile writes in the order they were sent, since the checks below go by position.
    std::vector<json> ecrits;
    for (const auto& r : b.serveur.requetes())
      if (r["d"]["requestType"] == "SetProfileParameter") ecrits.push_back(r["d"]["requestData"]);
    if (std::string(mode) == "Simple") {
      // Simple mode needs a single write. The size check is fatal because the element is read
      // right after it.
      ASSERT_EQ(ecrits.size(), 1u);
      EXPECT_EQ(ecrits[0], json({{"parameterCategory", "SimpleOutput"}, {"parameterName", "FilePath"},
                                 {"parameterValue", "/tmp/enr"}}));
    } else {
      // Advanced mode writes two path parameters, RecFilePath first and then FFFilePath, so a
      // change that drops or swaps one of them fails here.
      ASSERT_EQ(ecrits.size(), 2u);
      EXPECT_EQ(ecrits[0]["parameterName"], "RecFilePath");
      EXPECT_EQ(ecrits[1]["parameterName"], "FFFilePath");
      EXPECT_EQ(ecrits[0]["parameterCategory"], "AdvOut");
    }
  }
}

}  // namespace
}  // namespace kivo
