// The push and address commands through the dispatcher, with a running
// server registered in the shared state, as the front end calls them.
#include <future>

#include <gtest/gtest.h>

#include "commandes.h"
#include "outils.h"
#include "serveur/canal.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

Resultat appeler(Services& etat, const std::string& nom, json args = json::object()) {
  auto promesse = std::make_shared<std::promise<Resultat>>();
  auto futur = promesse->get_future();
  coquille::pont::Appel a{nom, std::move(args), "main", [promesse](Resultat r) { promesse->set_value(std::move(r)); }};
  if (!commandes::dispatcher(etat, std::move(a))) return erreur("inconnue");
  if (futur.wait_for(10s) != std::future_status::ready) return erreur("pas de réponse");
  return futur.get();
}

const std::string INITIAL = R"({"cadreWidget":null,"fond":null,"version":0,"widgets":[]})";

struct Commandes : ::testing::Test {
  Commandes() { etat.enregistrer<serveur::ServeurDiffusion>(s.serveur); }
  ServeurTest s;
  Services etat;
  std::string medias() const { return "http://127.0.0.1:" + std::to_string(s.port) + "/medias"; }
};

TEST_F(Commandes, SnapshotRecoitUrlMediasEtEstRejoue) {
  ClientWs connecte(s.port);
  ASSERT_EQ(connecte.lire(), INITIAL);
  auto r = appeler(etat, "pousser_snapshot_diffusion",
                   {{"snapshot", {{"widgets", json::array()}, {"version", 3}, {"urlMedias", "ancienne"}}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  const std::string attendu = R"({"urlMedias":")" + medias() + R"(","version":3,"widgets":[]})";
  EXPECT_EQ(connecte.lire(), attendu);
  ClientWs nouveau(s.port);
  EXPECT_EQ(nouveau.lire(), attendu);

  // A value that is not an object goes through unchanged, null included.
  ASSERT_TRUE(appeler(etat, "pousser_snapshot_diffusion", {{"snapshot", nullptr}}));
  EXPECT_EQ(connecte.lire(), "null");
  ClientWs apres_null(s.port);
  EXPECT_EQ(apres_null.lire(), "null");
}

TEST_F(Commandes, OverlaysEtChatStockesInputViewerEtBraskEnVolSeulement) {
  ClientWs connecte(s.port);
  ASSERT_EQ(connecte.lire(), INITIAL);
  ASSERT_TRUE(appeler(etat, "pousser_overlays_diffusion", {{"overlays", {{"clip", nullptr}}}}));
  EXPECT_EQ(connecte.lire(), R"({"__overlays":{"clip":null}})");
  ASSERT_TRUE(appeler(etat, "pousser_input_viewer_diffusion", {{"etat", {{"captureActive", true}}}}));
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"captureActive":true}})");
  ASSERT_TRUE(appeler(etat, "pousser_animation_brask", {{"animation", {{"triggerId", 5}}}}));
  EXPECT_EQ(connecte.lire(), R"({"__brask":{"triggerId":5}})");

  ClientWs avant_chat(s.port);
  EXPECT_EQ(avant_chat.lire(), INITIAL);
  EXPECT_EQ(avant_chat.lire(), R"({"__overlays":{"clip":null}})");
  avant_chat.delai(300ms);
  EXPECT_FALSE(avant_chat.lire().has_value()) << "ni chat, ni input viewer, ni mascotte rejoués";

  ASSERT_TRUE(appeler(etat, "pousser_chat_diffusion", {{"chat", {{"messages", json::array()}}}}));
  EXPECT_EQ(connecte.lire(), R"({"__chat":{"messages":[]}})");
  ClientWs apres_chat(s.port);
  EXPECT_EQ(apres_chat.lire(), INITIAL);
  EXPECT_EQ(apres_chat.lire(), R"({"__overlays":{"clip":null}})");
  EXPECT_EQ(apres_chat.lire(), R"({"__chat":{"messages":[]}})");
}

// The reader's states go straight to the pages; a dashboard push that
// arrives meanwhile carries the newest of them, never its older copy.
TEST_F(Commandes, EtatManetteRelayeRemplaceLaCopieDuDashboard) {
  ClientWs connecte(s.port);
  ASSERT_EQ(connecte.lire(), INITIAL);
  const json appuye = {{"connectee", true}, {"id", "Pad"}};
  const json relache = {{"connectee", true}, {"id", "Pad relâché"}};
  s.serveur->relayer_etat_manette(appuye);
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"etatManette":{"connectee":true,"id":"Pad"}}})");
  s.serveur->relayer_etat_manette(relache);
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"etatManette":{"connectee":true,"id":"Pad relâché"}}})");

  // The dashboard's push, built from the older state: only its gamepad member changes.
  ASSERT_TRUE(appeler(etat, "pousser_input_viewer_diffusion", {{"etat", {{"etatManette", appuye}, {"captureActive", true}}}}));
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"captureActive":true,"etatManette":{"connectee":true,"id":"Pad relâché"}}})");
  ASSERT_TRUE(appeler(etat, "pousser_input_viewer_diffusion", {{"etat", {{"captureActive", true}}}}));
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"captureActive":true}})") << "no member is added";

  ClientWs apres(s.port);
  EXPECT_EQ(apres.lire(), INITIAL);
  apres.delai(300ms);
  EXPECT_FALSE(apres.lire().has_value()) << "relayed states are not replayed";

  // The capture stopped: the dashboard's own state goes through again.
  s.serveur->oublier_etat_manette();
  const json vide = {{"connectee", false}};
  ASSERT_TRUE(appeler(etat, "pousser_input_viewer_diffusion", {{"etat", {{"etatManette", vide}}}}));
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"etatManette":{"connectee":false}}})");
}

// Each press reaches a page once: the dashboard's echo of a relayed state
// tells the pages nothing new and is not sent, unless a page came since the
// last push (it has not seen it) or an older push would then get through.
TEST_F(Commandes, EchoDuDashboardNonRenvoyeSaufAUnePageArriveeDepuis) {
  ClientWs connecte(s.port);
  ASSERT_EQ(connecte.lire(), INITIAL);
  const json repos = {{"boutons", {false}}};
  const json appuye = {{"boutons", {true}}};
  auto push = [](const json& manette, const json& capture) {
    return json{{"__inputViewer", {{"captureActive", capture}, {"etatManette", manette}}}};
  };
  s.serveur->pousser_input_viewer(push(repos, true));
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"captureActive":true,"etatManette":{"boutons":[false]}}})");
  s.serveur->relayer_etat_manette(appuye);
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"etatManette":{"boutons":[true]}}})");

  // The echo (built from either copy of the state) is skipped: the next
  // message is the one that changes something.
  const auto ancien = serveur::numero_arrivee();
  s.serveur->pousser_input_viewer(push(repos, true));
  s.serveur->pousser_input_viewer(push(appuye, true));
  s.serveur->pousser_input_viewer(push(appuye, "ancien"), ancien);  // older than the skipped echoes
  s.serveur->pousser_input_viewer(push(appuye, false));
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"captureActive":false,"etatManette":{"boutons":[true]}}})");

  // A page that connected since gets the same record, and so does everyone.
  ClientWs nouveau(s.port);
  ASSERT_EQ(nouveau.lire(), INITIAL);
  s.serveur->pousser_input_viewer(push(appuye, false));
  EXPECT_EQ(nouveau.lire(), R"({"__inputViewer":{"captureActive":false,"etatManette":{"boutons":[true]}}})");
  EXPECT_EQ(connecte.lire(), R"({"__inputViewer":{"captureActive":false,"etatManette":{"boutons":[true]}}})");
  s.serveur->pousser_input_viewer(push(appuye, false));
  s.serveur->envoyer_etat(json{{"__brask", 1}});
  EXPECT_EQ(nouveau.lire(), R"({"__brask":1})");
}

TEST_F(Commandes, AdressesEnMarcheEtALArret) {
  const auto p = std::to_string(s.port);
  EXPECT_EQ(appeler(etat, "port_diffusion"), json(s.port));
  EXPECT_EQ(appeler(etat, "diagnostic_port_serveur"), json(s.port));
  EXPECT_EQ(appeler(etat, "url_medias"), json(medias()));
  const std::string url = "http://127.0.0.1:" + p + "/diffusion.html?role=diffusion&wsPort=" + p;
  EXPECT_EQ(appeler(etat, "url_diffusion"), json(url));
  EXPECT_EQ(appeler(etat, "diagnostic_url_diffusion"), json(url));

  s.serveur->arreter();
  EXPECT_EQ(appeler(etat, "port_diffusion"), json(nullptr));
  EXPECT_EQ(appeler(etat, "diagnostic_port_serveur"), json(nullptr));
  EXPECT_EQ(appeler(etat, "url_medias"), json(nullptr));
  EXPECT_EQ(appeler(etat, "url_diffusion"), json("/diffusion.html?role=diffusion&wsPort=0"));
  // Stopped, a pushed snapshot is stored without "urlMedias".
  ASSERT_TRUE(appeler(etat, "pousser_snapshot_diffusion", {{"snapshot", {{"version", 1}}}}));
  EXPECT_EQ(s.serveur->snapshot(), json({{"version", 1}}));
}

// Tasks may start out of order on the runtime: a push that reached the
// dispatcher first but runs last must not replace the newer state.
TEST_F(Commandes, UnPushArriveAvantMaisExecuteApresNeRemplacePasLePlusRecent) {
  const auto ancien = serveur::numero_arrivee();
  const auto recent = serveur::numero_arrivee();
  auto pousser = [&](const char* nom, json args, std::uint64_t numero) {
    std::promise<Resultat> p;
    coquille::pont::Appel a{nom, std::move(args), "main", [&](Resultat r) { p.set_value(std::move(r)); }, numero};
    EXPECT_TRUE(commandes::dispatcher(etat, std::move(a)));
    EXPECT_TRUE(p.get_future().get().has_value());
  };
  pousser("pousser_overlays_diffusion", {{"overlays", {{"n", "récent"}}}}, recent);
  pousser("pousser_overlays_diffusion", {{"overlays", {{"n", "ancien"}}}}, ancien);
  EXPECT_EQ(s.serveur->overlays(), json({{"__overlays", {{"n", "récent"}}}}));
  pousser("pousser_snapshot_diffusion", {{"snapshot", {{"version", 2}}}}, recent);
  pousser("pousser_snapshot_diffusion", {{"snapshot", {{"version", 1}}}}, ancien);
  EXPECT_EQ(s.serveur->snapshot()["version"], 2);
  // Calls from the page carry no number: the dispatcher gives the newer one.
  pousser("pousser_overlays_diffusion", {{"overlays", {{"n", "page"}}}}, 0);
  EXPECT_EQ(s.serveur->overlays(), json({{"__overlays", {{"n", "page"}}}}));
}

TEST_F(Commandes, ArgumentAbsentRefuseRienPousse) {
  auto r = appeler(etat, "pousser_overlays_diffusion", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("« overlays »"), std::string::npos) << r.error();
  EXPECT_TRUE(s.serveur->overlays().is_null());
}

TEST(CommandesSansServeur, ObjetPartageManquant) {
  Services etat;
  auto r = appeler(etat, "port_diffusion");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("ServeurDiffusion"), std::string::npos);
}

}  // namespace
}  // namespace kivo::test
