// The vault commands and the full reset against the private gnome-keyring
// (started by securite_integration.cpp for this whole executable).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../features_app/application_factice.h"
#include "execution/runtime.h"
#include "features/securite/securite.h"
#include "trousseau.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

void ecrire(const fs::path& p, const std::string& contenu) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << contenu;
}

class ReinitialisationTrousseau : public ::testing::Test {
 protected:
  void SetUp() override {
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    // The real entry of the vault password, in the private keyring.
    ASSERT_TRUE(execution::attendre(features::securite::supprimer_cle_coffre("Velqo", "twitch-vault-key")));
  }

  std::string cle() {
    auto r = tests::appeler(etat, "twitch_obtenir_cle_coffre");
    EXPECT_TRUE(r && r->is_string()) << (r ? r->dump() : r.error());
    return r && r->is_string() ? r->get<std::string>() : "";
  }

  tests::DossierTemporaire racine;
  tests::ApplicationFactice app{racine.chemin()};
  Services etat;
  fs::path donnees = app.dossiers().donnees;
  fs::path locales = app.dossiers().donnees_locales;
};

TEST_F(ReinitialisationTrousseau, PremierLancementRienAEffacer) {
  EXPECT_EQ(tests::appeler(etat, "reinitialiser_toutes_donnees"), Resultat(nullptr));
  EXPECT_TRUE(fs::is_directory(donnees / "medias"));
  EXPECT_TRUE(fs::is_empty(donnees / "medias"));
}

TEST_F(ReinitialisationTrousseau, ToutEffaceDontLaCleDuCoffre) {
  const std::string avant = cle();
  ASSERT_EQ(avant.size(), 44u);
  EXPECT_EQ(cle(), avant);
  ecrire(donnees / "kivo-config.dat", "{}");
  ecrire(donnees / "medias" / "a.png", "png");
  ecrire(donnees / "twitch.hold", "coffre");
  ecrire(locales / "salt.txt", "sel-sel-sel-sel-sel");

  EXPECT_EQ(tests::appeler(etat, "reinitialiser_toutes_donnees"), Resultat(nullptr));
  EXPECT_FALSE(fs::exists(donnees / "kivo-config.dat"));
  EXPECT_TRUE(fs::is_empty(donnees / "medias"));
  EXPECT_FALSE(fs::exists(donnees / "twitch.hold"));
  EXPECT_FALSE(fs::exists(locales / "salt.txt"));
  // The entry went with them: the next call creates another password.
  const std::string apres = cle();
  EXPECT_EQ(apres.size(), 44u);
  EXPECT_NE(apres, avant);
}

TEST_F(ReinitialisationTrousseau, ElementIndelebileNommeLeResteEfface) {
  const std::string avant = cle();
  ecrire(donnees / "twitch.hold" / "bloque", "x");  // a folder remove() cannot take
  ecrire(locales / "salt.txt", "sel-sel-sel-sel-sel");

  auto r = tests::appeler(etat, "reinitialiser_toutes_donnees");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Réinitialisation incomplète")) << r.error();
  EXPECT_NE(r.error().find("twitch.hold"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("salt.txt"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("trousseau"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(locales / "salt.txt"));
  EXPECT_NE(cle(), avant);
}

// A keyring that is there but refuses: its entry stays, and so do the
// settings and the media; the vault's files are gone.
TEST_F(ReinitialisationTrousseau, TrousseauQuiRefuseNommeEtReglagesIntacts) {
  const std::string avant = cle();
  ASSERT_EQ(avant.size(), 44u);
  ecrire(donnees / "kivo-config.dat", "{}");
  ecrire(donnees / "medias" / "a.png", "png");
  ecrire(donnees / "twitch.hold", "coffre");
  ecrire(locales / "salt.txt", "sel-sel-sel-sel-sel");
  auto& trousseau = *tests::TrousseauDeTest::instance();
  trousseau.verrouiller();

  auto r = tests::appeler(etat, "reinitialiser_toutes_donnees");
  trousseau.redemarrer_trousseau();  // unlocked again for the other tests
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Réinitialisation incomplète, impossible de supprimer : la clé du coffre dans le trousseau "
            "(Keyring : suppression clé échouée : le trousseau est verrouillé)");
  EXPECT_TRUE(fs::exists(donnees / "kivo-config.dat"));
  EXPECT_TRUE(fs::exists(donnees / "medias" / "a.png"));
  EXPECT_FALSE(fs::exists(donnees / "twitch.hold"));
  EXPECT_FALSE(fs::exists(locales / "salt.txt"));
  EXPECT_EQ(cle(), avant) << "the entry is still there";
}

}  // namespace
}  // namespace kivo
