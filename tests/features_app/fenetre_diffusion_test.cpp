// The preview window commands and the broadcast refresh, with the real
// broadcast server on 127.0.0.1 and the fake obs-websocket server.
#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "application_factice.h"
#include "commun/chaine_secrete.h"
#include "execution/runtime.h"
#include "faux/faux_obs.h"
#include "obs/client.h"
#include "serveur/serveur_diffusion.h"
#include "features/obs_connexion/evenements_page.h"

namespace kivo {
namespace {

// Members are destroyed in reverse order: the service table goes before the application it refers
// to, and the temporary root goes last.
class FenetreDiffusion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table only refers to app, which stays a fixture member so that tests can read its
    // records directly.
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    etat.enregistrer<obs::ObsClient>(obs::ObsClient::nouveau());
    serveur::OptionsServeur options;
    options.port_prefere = 0;  // any free port: the preferred one may be taken on this machine
    serveur_ = serveur::ServeurDiffusion::nouveau(std::nullopt, racine.chemin() / "medias", options);
    etat.enregistrer<serveur::ServeurDiffusion>(serveur_);
  }
  void TearDown() override {
    // Waits for the disconnection to finish before the server is stopped and the members are
    // destroyed.
    execution::attendre(etat.obtenir<obs::ObsClient>()->deconnecter());
    serveur_->arreter();
  }

  // Kept out of SetUp so that a test can also run against a server that was never started. It
  // returns void because ASSERT_TRUE requires it.
  void demarrer_serveur() {
    auto port = execution::attendre(serveur_->demarrer());
    ASSERT_TRUE(port) << "serveur de diffusion impossible à démarrer sur 127.0.0.1 : " << port.error();
  }

  tests::DossierTemporaire racine;
  tests::ApplicationFactice app{racine.chemin()};
  Services etat;
  std::shared_ptr<serveur::ServeurDiffusion> serveur_;
};

// Without a started server there is no usable address, and the command must fail on that before
// asking the shell for a window.
TEST_F(FenetreDiffusion, ServeurArreteAdresseInvalideEtRienDeCree) {
  auto r = tests::appeler(etat, "ouvrir_fenetre_diffusion");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("URL diffusion invalide : ")) << r.error();
  EXPECT_TRUE(app.creations.empty());
  EXPECT_EQ(tests::appeler(etat, "fenetre_diffusion_ouverte"), Resultat(false));
}

TEST_F(FenetreDiffusion, OuvrirUneSeuleFoisFocaliserFermer) {
  demarrer_serveur();
  EXPECT_EQ(tests::appeler(etat, "ouvrir_fenetre_diffusion"), Resultat(nullptr));
  ASSERT_EQ(app.creations.size(), 1u);
  const auto& f = app.creations[0];
  EXPECT_EQ(f.label, "diffusion");
  // Compared with the server's own address because the port is chosen at run time.
  EXPECT_EQ(f.url, serveur_->url_diffusion());
  EXPECT_TRUE(f.url.starts_with("http://127.0.0.1:")) << f.url;
  EXPECT_NE(f.url.find("role=diffusion"), std::string::npos);
  EXPECT_EQ(f.titre, "KIVO Diffusion");
  EXPECT_EQ(f.largeur, 1280);
  EXPECT_EQ(f.hauteur, 720);
  EXPECT_EQ(tests::appeler(etat, "fenetre_diffusion_ouverte"), Resultat(true));

  // Opening again focuses it and creates nothing.
  EXPECT_EQ(tests::appeler(etat, "ouvrir_fenetre_diffusion"), Resultat(nullptr));
  EXPECT_EQ(app.creations.size(), 1u);
  EXPECT_EQ(app.focalisations, std::vector<std::string>{"diffusion"});

  EXPECT_EQ(tests::appeler(etat, "fermer_fenetre_diffusion"), Resultat(nullptr));
  EXPECT_EQ(tests::appeler(etat, "fenetre_diffusion_ouverte"), Resultat(false));
  // A second close still answers null, and the count below stays at 1 because the label was
  // already gone.
  EXPECT_EQ(tests::appeler(etat, "fermer_fenetre_diffusion"), Resultat(nullptr));
  EXPECT_EQ(app.fermetures, 1);
}

// What the shell could not do reaches the page with the command's own text.
TEST_F(FenetreDiffusion, EchecsDeLaCoquilleNommes) {
  demarrer_serveur();
  // The fake refuses before inserting the label, so the window must still be reported as closed
  // afterwards.
  app.refus_creation = "plus de fenêtre possible";
  EXPECT_EQ(tests::appeler(etat, "ouvrir_fenetre_diffusion"),
            Resultat(erreur("Impossible de créer la fenêtre diffusion : plus de fenêtre possible")));
  EXPECT_EQ(tests::appeler(etat, "fenetre_diffusion_ouverte"), Resultat(false));

  app.refus_creation.reset();
  ASSERT_EQ(tests::appeler(etat, "ouvrir_fenetre_diffusion"), Resultat(nullptr));
  app.refus_focus = "fenêtre introuvable";
  // The window now exists, so the same command takes the focus path and meets the other refusal.
  EXPECT_EQ(tests::appeler(etat, "ouvrir_fenetre_diffusion"),
            Resultat(erreur("Impossible de focuser la fenêtre diffusion : fenêtre introuvable")));
  app.refus_fermeture = "refusé";
  EXPECT_EQ(tests::appeler(etat, "fermer_fenetre_diffusion"),
            Resultat(erreur("Impossible de fermer la fenêtre diffusion : refusé")));
  // A refused close leaves the label in place. The refused creation was not recorded either, so of
  // the three openings only the second counts.
  EXPECT_EQ(tests::appeler(etat, "fenetre_diffusion_ouverte"), Resultat(true));
  EXPECT_EQ(app.creations.size(), 1u);
}

TEST_F(FenetreDiffusion, RafraichirRechargeLApercuEtPointeLaSourceObs) {
  demarrer_serveur();
  // OBS not connected: the preview still reloads, the answer is still null.
  EXPECT_EQ(tests::appeler(etat, "diffusion_rafraichir"), Resultat(nullptr));
  EXPECT_TRUE(app.scripts.empty()) << "pas de fenêtre, pas de script";
  ASSERT_EQ(tests::appeler(etat, "ouvrir_fenetre_diffusion"), Resultat(nullptr));
  EXPECT_EQ(tests::appeler(etat, "diffusion_rafraichir"), Resultat(nullptr));
  // One entry only: the refresh made before the window existed left none. The fake stores the
  // label, a colon and the script.
  EXPECT_EQ(app.scripts, std::vector<std::string>{"diffusion: location.reload();"});

  faux::ServeurObsFaux obs_faux;
  // Atomic because the test changes it while the fake server's handler may read it.
  std::atomic<bool> refuser{false};
  // Any request other than SetInputSettings is refused, and so is that one once refuser is set.
  obs_faux.gestionnaire([&](const std::string& type, const json&) {
    if (type == "SetInputSettings" && !refuser) return faux::ReponseObsFaux::ok();
    return faux::ReponseObsFaux::echec(600, "No source was found by the name of `KIVO`.");
  });
  auto relais = kivo::features::obs_connexion::relier(*etat.obtenir<obs::ObsClient>(), app);
  auto connexion = execution::attendre(etat.obtenir<obs::ObsClient>()->connecter(obs_faux.url(), ChaineSecrete()));
  ASSERT_TRUE(connexion) << connexion.error();
  ASSERT_TRUE(faux::ServeurObsFaux::attendre([&] { return etat.obtenir<obs::ObsClient>()->est_connecte(); }));

  EXPECT_EQ(tests::appeler(etat, "diffusion_rafraichir"), Resultat(nullptr));
  // OBS now rejects the request, yet the command must still answer null: the refresh does not
  // depend on the source being found.
  refuser = true;
  EXPECT_EQ(tests::appeler(etat, "diffusion_rafraichir"), Resultat(nullptr));

  // Keeps only the source updates, since the client may send other requests. Two are expected, one
  // accepted and one refused; the two refreshes made before the connection sent nothing.
  std::vector<json> envoyees;
  for (const auto& r : obs_faux.requetes())
    if (r["d"]["requestType"] == "SetInputSettings") envoyees.push_back(r["d"]["requestData"]);
  ASSERT_EQ(envoyees.size(), 2u);
  // Compared as a whole, so a missing, extra or changed field fails the test.
  const json attendu = {
      {"inputName", "KIVO"},
      {"inputSettings", {{"url", serveur_->url_diffusion()}, {"reroute_audio", true}, {"shutdown", false}}},
      {"overlay", true},
  };
  EXPECT_EQ(envoyees[0], attendu);
}

}  // namespace
}  // namespace kivo
