// The full reset and the vault reset on real folders, on a desktop without
// a credential store (no session bus; a keyring that refuses is tried
// against gnome-keyring in tests/securite): the order of the steps, the
// fatal errors, and an error naming whatever could not be removed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "application_factice.h"
#include "coquille/facilites/coffre.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

class SansBus : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-sans-bus", 1);
    ::unsetenv("DISPLAY");
  }
};
const auto* const sans_bus = ::testing::AddGlobalTestEnvironment(new SansBus);

void ecrire(const fs::path& p, const std::string& contenu) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << contenu;
}

// A path that remove() cannot delete, even for root: a non-empty folder.
void rendre_indelebile(const fs::path& p) { ecrire(p / "contenu", "x"); }

class Reinitialisation : public ::testing::Test {
 protected:
  void SetUp() override {
    coquille::fermer_coffre_ouvert();
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    ecrire(donnees / "kivo-config.dat", R"({"cle":1})");
    ecrire(donnees / "medias" / "image.png", "png");
    ecrire(donnees / "twitch.hold", "coffre");
    ecrire(locales / "salt.txt", "sel-sel-sel-sel-sel");
  }
  void TearDown() override { coquille::fermer_coffre_ouvert(); }

  tests::DossierTemporaire racine;
  tests::ApplicationFactice app{racine.chemin()};
  Services etat;
  fs::path donnees = app.dossiers().donnees;
  fs::path locales = app.dossiers().donnees_locales;
};

// No session bus, hence no credential store: there is no entry to delete,
// and the reset is complete.
TEST_F(Reinitialisation, SansTrousseauToutEstEfface) {
  // The page has the store loaded: it must be emptied before the file goes.
  auto magasin = app.magasins().ouvrir("kivo-config.dat");
  ASSERT_TRUE(magasin) << magasin.error();
  (*magasin)->ecrire("autre", 2);

  EXPECT_EQ(tests::appeler(etat, "reinitialiser_toutes_donnees"), Resultat(nullptr));
  EXPECT_EQ((*magasin)->taille(), 0u);
  EXPECT_EQ(app.magasins().ouvert("kivo-config.dat"), nullptr);
  EXPECT_FALSE(fs::exists(donnees / "kivo-config.dat"));
  EXPECT_TRUE(fs::is_directory(donnees / "medias"));
  EXPECT_TRUE(fs::is_empty(donnees / "medias"));
  EXPECT_FALSE(fs::exists(locales / "salt.txt"));
  EXPECT_FALSE(fs::exists(donnees / "twitch.hold"));
}

// What could not be removed of the vault is named, and the settings and the
// media stay as they were: the scenes still find their media.
TEST_F(Reinitialisation, SelIndelebileNommeReglagesEtMediasIntacts) {
  fs::remove(locales / "salt.txt");
  rendre_indelebile(locales / "salt.txt");
  auto r = tests::appeler(etat, "reinitialiser_toutes_donnees");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Réinitialisation incomplète, impossible de supprimer : salt.txt (")) << r.error();
  EXPECT_EQ(r.error().find("trousseau"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(donnees / "twitch.hold"));
  EXPECT_TRUE(fs::exists(locales / "salt.txt"));
  EXPECT_TRUE(fs::exists(donnees / "kivo-config.dat"));
  EXPECT_TRUE(fs::exists(donnees / "medias" / "image.png"));
}

TEST_F(Reinitialisation, ConfigIndelebileArreteToutAvantLesMedias) {
  fs::remove(donnees / "kivo-config.dat");
  rendre_indelebile(donnees / "kivo-config.dat");
  auto r = tests::appeler(etat, "reinitialiser_toutes_donnees");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Impossible de supprimer kivo-config.dat : ")) << r.error();
  EXPECT_TRUE(fs::exists(donnees / "medias" / "image.png"));
  // The vault went before the settings were tried.
  EXPECT_FALSE(fs::exists(locales / "salt.txt"));
  EXPECT_FALSE(fs::exists(donnees / "twitch.hold"));
}

TEST_F(Reinitialisation, LeCoffreOuvertEstOublie) {
  // A vault the page opened in this run must not be saved back after the reset.
  fs::remove(donnees / "twitch.hold");
  fs::remove(locales / "salt.txt");
  auto facilite = coquille::facilite_coffre(donnees / "twitch.hold", locales / "salt.txt");
  auto appel_coffre = [&](const std::string& op, json args) {
    auto p = std::make_shared<std::promise<Resultat>>();
    auto f = p->get_future();
    facilite(coquille::AppelFacilite{"coffre", op, std::move(args), "main", [p](Resultat r) { p->set_value(r); }});
    return f.get();
  };
  ASSERT_TRUE(appel_coffre("initialiser", {{"motDePasse", "m"}}));
  ASSERT_TRUE(appel_coffre("creerClient", {{"client", "twitch_client"}}));
  ASSERT_TRUE(appel_coffre("sauvegarder", json::object()));
  ASSERT_TRUE(fs::exists(donnees / "twitch.hold"));

  (void)tests::appeler(etat, "reinitialiser_toutes_donnees");
  EXPECT_FALSE(appel_coffre("sauvegarder", json::object()));
  EXPECT_FALSE(fs::exists(donnees / "twitch.hold"));
  EXPECT_FALSE(fs::exists(locales / "salt.txt"));
}

TEST_F(Reinitialisation, StrongholdNeSupprimeQueLInstantane) {
  EXPECT_EQ(tests::appeler(etat, "twitch_reinitialiser_stronghold"), Resultat(nullptr));
  EXPECT_FALSE(fs::exists(donnees / "twitch.hold"));
  EXPECT_TRUE(fs::exists(locales / "salt.txt"));
  // Nothing to delete is not an error; a file that will not go is.
  EXPECT_EQ(tests::appeler(etat, "twitch_reinitialiser_stronghold"), Resultat(nullptr));
  rendre_indelebile(donnees / "twitch.hold");
  auto r = tests::appeler(etat, "twitch_reinitialiser_stronghold");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Impossible de supprimer twitch.hold : ")) << r.error();
}

}  // namespace
}  // namespace kivo
