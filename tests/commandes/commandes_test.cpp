// The command table and the dispatcher: names, where commands run, and
// argument decoding that rejects before any command body runs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "commandes.h"
#include "execution/runtime.h"

namespace kivo {
namespace {

namespace asio = boost::asio;
using coquille::pont::Appel;

// Dispatches and waits for the single answer.
std::optional<Resultat> appeler(Services& etat, const std::string& nom, json args) {
  // The callback co-owns the promise, so an answer that comes after the wait was abandoned does
  // not write into a destroyed object.
  auto promesse = std::make_shared<std::promise<Resultat>>();
  auto futur = promesse->get_future();
  Appel a{nom, std::move(args), "main", [promesse](Resultat r) { promesse->set_value(std::move(r)); }};
  // nullopt means that the dispatcher did not take the name, which differs from a command that ran
  // and answered an error.
  if (!commandes::dispatcher(etat, std::move(a))) return std::nullopt;
  // A command that does not answer within 10 seconds becomes a named failure and an ordinary error
  // result, so callers keep going.
  if (futur.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << nom << " n'a pas répondu";
    return Resultat(erreur("pas de réponse"));
  }
  return futur.get();
}

TEST(TableCommandes, CentTrenteHuitNomsUniquesDontDixSurLaBoucle) {
  std::set<std::string_view> noms;
  std::set<std::string_view> boucle;
  for (const auto& c : commandes::table()) {
    // insert gives false in second when the name was already there, which reports the duplicate by
    // name rather than just a wrong total.
    EXPECT_TRUE(noms.insert(c.nom).second) << "doublon : " << c.nom;
    if (c.lieu == commandes::Lieu::boucle) boucle.insert(c.nom);
    // Each row must carry the function that matches its place: boucle for the loop, tache
    // elsewhere.
    EXPECT_TRUE(c.lieu == commandes::Lieu::boucle ? bool(c.boucle) : bool(c.tache)) << c.nom;
  }
  // Adding or removing a command means updating this total, and the list below too when it runs on
  // the loop.
  EXPECT_EQ(noms.size(), 138u);
  const std::set<std::string_view> attendus{
      "input_viewer_demarrer", "input_viewer_arreter", "raccourcis_definir", "raccourcis_demarrer",
      "raccourcis_arreter",    "speedrun_charger_asl", "speedrun_demarrer",  "speedrun_arreter",
      "speedrun_maj_settings", "speedrun_est_actif"};
  // Whole sets are compared, so a command moved onto the loop fails the test just like one moved
  // off it.
  EXPECT_EQ(boucle, attendus);
}

TEST(Dispatcher, NomInconnuNonTraite) {
  Services etat;
  // Names match exactly: another case, a trailing space, a mere beginning or an empty name is not
  // found.
  for (const char* nom : {"OBS_LISTER_SCENES", "obs_lister_scenes ", "obs_lister", "", "inconnue"})
    EXPECT_FALSE(appeler(etat, nom, json::object()).has_value()) << "« " << nom << " »";
  EXPECT_EQ(coquille::pont::texte_commande_inconnue("x"), "Commande inconnue : x");
}

// One call and its expected decoding result. A null cle switches the test to the accepted branch,
// where raison is not read.
struct CasDecodage {
  const char* commande;
  json args;
  const char* cle;      // the key the rejection must name, or nullptr when decoding must pass
  const char* raison;   // part of the reason
};

class Decodage : public ::testing::TestWithParam<CasDecodage> {};

TEST_P(Decodage, RejeteAvantLeCorpsOuLaissePasser) {
  const auto& cas = GetParam();
  // No service is registered, so a command with good arguments may still answer an error; the
  // accepted branch therefore cannot ask for success.
  Services etat;
  auto r = appeler(etat, cas.commande, cas.args);
  ASSERT_TRUE(r.has_value());
  const std::string prefixe = std::string("Commande « ") + cas.commande + " » : argument « ";
  if (cas.cle != nullptr) {
    ASSERT_FALSE(r->has_value());
    // The start of the message is pinned down to the key, so the refusal must name this command
    // and this argument; the reason is then searched for in the whole text.
    EXPECT_EQ(r->error().rfind(prefixe + cas.cle + " » invalide (", 0), 0u) << r->error();
    EXPECT_NE(r->error().find(cas.raison), std::string::npos) << r->error();
  } else if (!r->has_value()) {
    // Decoding passed: whatever the command answered, it is not a decoding rejection.
    EXPECT_EQ(r->error().find(prefixe), std::string::npos) << r->error();
  }
}

// The port rows frame the range: 65535 passes, while 70000, -1 and 80.5 do not. 3000000000 is
// beyond the 2147483647 of a signed 32-bit integer. List positions start at 0, so the 3 in
// ["ok",3] is "élément 1". Unknown keys are ignored, and connectionType may be null or left out.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Decodage,
    ::testing::Values(
        CasDecodage{"obs_changer_scene", json::object(), "nomScene", "clé absente"},
        CasDecodage{"obs_changer_scene", {{"nomScene", 12}}, "nomScene", "texte attendu"},
        CasDecodage{"obs_changer_scene", {{"nomScene", nullptr}}, "nomScene", "null"},
        CasDecodage{"diagnostic_netstat_port", {{"port", 70000}}, "port", "hors limites"},
        CasDecodage{"diagnostic_netstat_port", {{"port", -1}}, "port", "hors limites"},
        CasDecodage{"diagnostic_netstat_port", {{"port", 80.5}}, "port", "entier"},
        CasDecodage{"speedrun_demarrer", {{"totalSplits", 3000000000LL}, {"start", true}, {"split", true}, {"reset", true}},
                    "totalSplits", "hors limites"},
        CasDecodage{"speedrun_demarrer", {{"totalSplits", 3}, {"start", 1}, {"split", true}, {"reset", true}}, "start",
                    "booléen attendu"},
        // The first undecodable argument is the one named.
        CasDecodage{"obs_connecter", {{"url", 1}, {"motDePasse", 2}}, "url", "texte attendu"},
        CasDecodage{"obs_connecter", {{"url", "ws://127.0.0.1:4455"}}, "motDePasse", "clé absente"},
        CasDecodage{"twitch_modify_channel_info",
                    json::parse(R"({"accessToken":"a","broadcasterId":"b","titre":"t","gameId":"g","langue":"fr","tags":["ok",3]})"),
                    "tags", "élément 1"},
        CasDecodage{"raccourcis_definir", json::parse(R"({"raccourcis":[{"id":"scenes:suivante"}]})"), "raccourcis", "code"},
        CasDecodage{"rechercher_images_openverse", {{"requete", "chat"}, {"page", -2}}, "page", "hors limites"},
        // Accepted forms.
        CasDecodage{"kivo_presence", {{"apiBase", "http://127.0.0.1:1"}, {"token", "t"}}, nullptr, nullptr},
        CasDecodage{"kivo_presence", {{"apiBase", "http://127.0.0.1:1"}, {"token", "t"}, {"connectionType", nullptr}},
                    nullptr, nullptr},
        CasDecodage{"pousser_snapshot_diffusion", {{"snapshot", nullptr}}, nullptr, nullptr},
        CasDecodage{"obs_changer_scene", {{"nomScene", "Jeu"}, {"inconnue", 1}}, nullptr, nullptr},
        CasDecodage{"diagnostic_netstat_port", {{"port", 65535}}, nullptr, nullptr},
        CasDecodage{"creer_source_camera_obs",
                    {{"nomSource", "c"}, {"deviceId", "d"}, {"x", 1}, {"y", 2.5}, {"largeur", 10}, {"hauteur", 20}},
                    nullptr, nullptr}),
    [](const ::testing::TestParamInfo<CasDecodage>& info) {
      // The index is added because several rows use the same command, and GoogleTest needs
      // distinct names within a suite.
      return std::string(info.param.commande) + "_" + std::to_string(info.index);
    });

// Completes the table row where snapshot is null and accepted: the value may be null, but the key
// itself has to be there.
TEST(Decodage, SnapshotAbsentRejete) {
  Services etat;
  auto r = appeler(etat, "pousser_snapshot_diffusion", json::object());
  ASSERT_TRUE(r && !r->has_value());
  EXPECT_NE(r->error().find("« snapshot »"), std::string::npos);
}

TEST(Dispatcher, ArgumentsQuiNeSontPasUnObjet) {
  Services etat;
  // Arguments that are not an object are treated like an object without keys: the refusal names a
  // missing key and no JSON exception escapes.
  for (const json& args : {json(nullptr), json::array({1, 2}), json("texte"), json(3)}) {
    auto r = appeler(etat, "obs_changer_scene", args);
    ASSERT_TRUE(r && !r->has_value());
    EXPECT_NE(r->error().find("clé absente"), std::string::npos) << r->error();
  }
}

// The missing-service answer comes from what the handler takes, checked in
// parameter order once the arguments decoded.
struct Horloge {
  // This is the text the missing-service answer prints, so the type decides its own name in the
  // message.
  static constexpr std::string_view NOM_SERVICE = "Horloge";
  int heure = 0;
};
// Holds no data: being a parameter of the handler is enough to make it required, even though
// quelle_heure does not use it.
struct Agenda {
  static constexpr std::string_view NOM_SERVICE = "Agenda";
};
// The two services are found by type and the remaining parameter is decoded from the arguments,
// which is why the row below gives one key, "fuseau", for three parameters.
boost::asio::awaitable<Resultat> quelle_heure(Horloge& h, Agenda&, std::string fuseau) {
  co_return fuseau + " " + std::to_string(h.heure);
}

TEST(Dispatcher, ServiceAbsentNommeDApresLeGestionnaire) {
  const auto c = commandes::tache<&quelle_heure>("quelle_heure", "fuseau");
  // Calls the row's task directly, without the dispatcher or the table, and blocks until the
  // coroutine has finished.
  auto lancer = [&](Services& s, json args) { return execution::attendre(c.tache(s, args, {})); };
  Services services;
  // Decoding first: a bad argument is named even when services are missing.
  EXPECT_EQ(lancer(services, json::object()).error(), "Commande « quelle_heure » : argument « fuseau » invalide (clé absente)");
  // Both services are missing here and the first parameter is the one named; Agenda shows up once
  // Horloge has been registered.
  EXPECT_EQ(lancer(services, {{"fuseau", "UTC"}}).error(), "Commande « quelle_heure » : objet partagé Horloge non enregistré");
  Horloge h{9};
  // The registry does not own h, so h must stay alive while calls can reach it.
  services.enregistrer_sans_posseder<Horloge>(h);
  EXPECT_EQ(lancer(services, {{"fuseau", "UTC"}}).error(), "Commande « quelle_heure » : objet partagé Agenda non enregistré");
  Agenda a;
  services.enregistrer_sans_posseder<Agenda>(a);
  // The 9 comes from h.heure, which shows that the handler received the registered object and not
  // a copy with the default 0.
  EXPECT_EQ(lancer(services, {{"fuseau", "UTC"}}), Resultat("UTC 9"));
}

TEST(Dispatcher, CommandesDeLaTableSansLeursServices) {
  const std::pair<const char*, const char*> cas[] = {
      {"ouvrir_fenetre_diffusion", "Application"}, {"diffusion_rafraichir", "Application"},
      {"obs_lister_scenes", "ObsClient"},          {"url_diffusion", "ServeurDiffusion"},
      {"diagnostic_kind_source", "ObsClient"},     {"twitch_reinitialiser_stronghold", "Application"},
  };
  Services etat;
  for (auto [nom, service] : cas) {
    // Arguments are decoded before services are looked up. Without nomSource this command would be
    // refused for a missing key, and the service would not be named.
    json args = std::string(nom) == "diagnostic_kind_source" ? json{{"nomSource", "s"}} : json::object();
    auto r = appeler(etat, nom, args);
    ASSERT_TRUE(r && !r->has_value()) << nom;
    EXPECT_EQ(r->error(), std::string("Commande « ") + nom + " » : objet partagé " + service + " non enregistré");
  }
}

// Instant rows answer before the dispatcher returns, on the dispatching
// thread, exactly once, with what the same row gives through the runtime.
TEST(Instantanees, ReponduesSurPlaceUneFoisCommeSurLeRuntime) {
  Services etat;
  std::set<std::string_view> instantanees;
  for (const auto& c : commandes::table()) {
    if (!c.instantanee) continue;
    instantanees.insert(c.nom);
    // An instant row is still a task row: it keeps the tache function that is run again below for
    // the comparison.
    EXPECT_EQ(c.lieu, commandes::Lieu::tache) << c.nom;
    int reponses = 0;
    std::optional<Resultat> sur_place;
    const auto fil = std::this_thread::get_id();
    // The callback captures locals by reference, which holds because the answer is expected before
    // dispatcher returns. The thread check inside it catches an answer given from elsewhere.
    Appel a{std::string(c.nom), json::object(), "main", [&](Resultat r) {
              ++reponses;
              EXPECT_EQ(std::this_thread::get_id(), fil) << c.nom;
              sur_place = std::move(r);
            }};
    ASSERT_TRUE(commandes::dispatcher(etat, std::move(a)));
    // Read straight after the dispatch, with no wait: 0 would be a late answer and 2 a repeated
    // one.
    EXPECT_EQ(reponses, 1) << c.nom;
    // Runs the same row on the runtime to get the reference answer that the immediate one must
    // equal.
    auto par_runtime = execution::attendre(c.tache(etat, json::object(), commandes::NumeroArrivee{1}));
    ASSERT_TRUE(sur_place) << c.nom;
    // Success or failure is compared first, since the value and the error cannot both be read.
    // url_diffusion, for one, answers an error here because its service is missing.
    EXPECT_EQ(sur_place->has_value(), par_runtime.has_value()) << c.nom;
    if (sur_place->has_value())
      EXPECT_EQ(**sur_place, *par_runtime) << c.nom;
    else
      EXPECT_EQ(sur_place->error(), par_runtime.error()) << c.nom;
  }
  const std::set<std::string_view> attendues{"url_diffusion",           "port_diffusion",          "url_medias",
                                             "diagnostic_port_serveur", "diagnostic_url_diffusion", "diagnostic_infos_systeme"};
  // Marking another row as instant, or unmarking one of these six, has to be reflected in this
  // set.
  EXPECT_EQ(instantanees, attendues);
}

asio::awaitable<Resultat> suspendue_puis_repond(int valeur) {
  // The 20 ms timer forces a real suspension, so the body cannot finish during its first run on
  // the calling thread.
  asio::steady_timer minuterie(execution::runtime(), std::chrono::milliseconds(20));
  co_await minuterie.async_wait(asio::use_awaitable);
  co_return json(valeur);
}

// A row marked instant whose body suspends all the same does not hold the
// dispatching thread: it ends on the runtime and answers once. Instant calls
// made meanwhile on the same thread, before and after it, still answer at
// once, and a second suspended one (after a context was reused) ends too.
TEST(Instantanees, UneQuiSuspendFinitSurLeRuntimeSansBloquer) {
  Services etat;
  // This row is not in the table, so it is handed to executer_commande directly instead of being
  // looked up by name.
  const auto c = commandes::instantanee<&suspendue_puis_repond>("essai_suspendue", "valeur");
  // Dispatches a real instant command and returns how many answers came before the dispatcher gave
  // control back: 1 when it answered on the spot.
  const auto immediate = [&etat] {
    int n = 0;
    Appel a{"diagnostic_infos_systeme", json::object(), "main", [&n](Resultat r) {
              EXPECT_TRUE(r.has_value());
              ++n;
            }};
    EXPECT_TRUE(commandes::dispatcher(etat, std::move(a)));
    return n;
  };
  for (int valeur : {7, 8}) {
    EXPECT_EQ(immediate(), 1);
    // Shared and atomic because the answer comes from a runtime thread, unlike in the instant
    // calls, where plain locals are enough.
    auto reponses = std::make_shared<std::atomic<int>>(0);
    auto promesse = std::make_shared<std::promise<Resultat>>();
    Appel a{"essai_suspendue", json{{"valeur", valeur}}, "main", [reponses, promesse](Resultat r) {
              // Just the first answer fills the promise, as a second set_value would throw; the
              // counter still records a repeat for the check at the end of the turn.
              if (reponses->fetch_add(1) == 0) promesse->set_value(std::move(r));
            }};
    commandes::executer_commande(etat, c, std::move(a));
    EXPECT_EQ(reponses->load(), 0) << "the body waits for its timer on the runtime";
    EXPECT_EQ(immediate(), 1) << "the suspended call does not hold the next one";
    auto futur = promesse->get_future();
    ASSERT_EQ(futur.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = futur.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, json(valeur));
    // Leaves time for a wrongly repeated answer to arrive before the final count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reponses->load(), 1);
  }
}

// Covers the three outcomes of a look-up: 4 gives 40 at once, 3 gives nullopt and 99 throws.
// Multiplying by 10 tells its answer apart from the task's, which returns the value unchanged.
std::optional<Resultat> pret_si_pair(int valeur) {
  if (valeur == 99) throw std::runtime_error("boum");
  if (valeur % 2 == 0) return Resultat(json(valeur * 10));
  return std::nullopt;
}
asio::awaitable<Resultat> par_la_tache(int valeur) { co_return json(valeur); }

// A row with a ready answer: a value answers on the dispatching thread before
// the dispatcher returns, and the task never runs; nullopt (or a fault in the
// look-up) sends the call to the task on the runtime; arguments that do not
// decode get the task's usual refusal.
TEST(TachesOuPret, LaReponsePreteSurPlaceSinonLaTache) {
  Services etat;
  const auto c = commandes::tache_ou_pret<&par_la_tache, &pret_si_pair>("essai_pret", "valeur");
  struct Cas {
    json args;
    bool sur_place;
    std::optional<json> valeur;  // nullopt: a refusal
  };
  // 99 expects plain 99: an exception in the look-up is not the caller's error, it just sends the
  // call to the task. "x" fails decoding, so it must get a refusal instead of a value.
  const std::vector<Cas> cas = {
      {{{"valeur", 4}}, true, json(40)},
      {{{"valeur", 3}}, false, json(3)},
      {{{"valeur", 99}}, false, json(99)},
      {{{"valeur", "x"}}, false, std::nullopt},
  };
  for (const auto& k : cas) {
    auto promesse = std::make_shared<std::promise<Resultat>>();
    auto futur = promesse->get_future();
    const auto fil = std::this_thread::get_id();
    // Written by whichever thread answers, before set_value, so the test reads the final value
    // once the future is ready.
    std::atomic<bool> meme_fil = false;
    Appel a{"essai_pret", k.args, "main", [&meme_fil, fil, promesse](Resultat r) {
              meme_fil = std::this_thread::get_id() == fil;
              promesse->set_value(std::move(r));
            }};
    commandes::executer_commande(etat, c, std::move(a));
    // A wait of zero asks whether the answer is already there when the call returns.
    const bool deja = futur.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    ASSERT_EQ(futur.wait_for(std::chrono::seconds(10)), std::future_status::ready) << k.args.dump();
    auto r = futur.get();
    // Both conditions are needed: a quick task could have answered from the runtime by now, and
    // the thread check tells that case apart.
    EXPECT_EQ(deja && meme_fil, k.sur_place) << k.args.dump();
    if (k.valeur) {
      ASSERT_TRUE(r.has_value()) << k.args.dump() << " : " << r.error();
      EXPECT_EQ(*r, *k.valeur) << k.args.dump();
    } else {
      ASSERT_FALSE(r.has_value()) << k.args.dump();
      // The expected refusal is taken from the task itself, so the two routes must produce the
      // same text.
      auto refus = execution::attendre(c.tache(etat, k.args, commandes::NumeroArrivee{1}));
      ASSERT_FALSE(refus.has_value());
      EXPECT_EQ(r.error(), refus.error());
      EXPECT_NE(r.error().texte().find("« valeur » invalide"), std::string::npos) << r.error();
    }
  }
}

// Every command the front end invokes must exist in the table.
TEST(TableCommandes, ChaqueCommandeDuFrontExiste) {
  const std::string script = std::string(KIVO_SOURCE_DIR) + "/front/scripts/commandes-invoquees.mjs";
  // Opened just to check that the script is there: a missing file then gives a clear message
  // instead of an error from node.
  if (FILE* f = std::fopen(script.c_str(), "r")) std::fclose(f);
  else GTEST_FAIL() << "script introuvable : " << script;
  FILE* sortie = popen(("node " + script).c_str(), "r");
  ASSERT_NE(sortie, nullptr);
  std::string texte;
  char tampon[4096];
  while (std::size_t n = std::fread(tampon, 1, sizeof tampon, sortie)) texte.append(tampon, n);
  // A non-zero status means that the script failed, and its partial list must not be taken for the
  // full one; what it printed is shown.
  ASSERT_EQ(pclose(sortie), 0) << texte;
  std::istringstream lignes(texte);
  std::string nom;
  int vus = 0;
  while (std::getline(lignes, nom)) {
    // Names starting with "coquille:" are not looked up in the command table, and blank lines
    // carry no name.
    if (nom.empty() || nom.starts_with("coquille:")) continue;
    ++vus;
    // EXPECT lets the loop go on, so one run lists every missing command.
    EXPECT_NE(commandes::trouver(nom), nullptr) << "le front invoque une commande absente de la table : " << nom;
  }
  // The count goes into the test report for information; no minimum is required of it.
  RecordProperty("commandes_front", vus);
}

}  // namespace
}  // namespace kivo
