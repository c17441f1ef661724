// The settings store: one shared copy per file, explicit atomic saves, and a
// file that cannot be read is never overwritten.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "coquille/facilites/magasin.h"
#include "coquille/facilites/standard.h"

namespace kivo::coquille {
namespace {

namespace fs = std::filesystem;

// Tests the settings store at three levels: a single Magasin tied to one file, the Magasins
// registry that shares one instance per file name, and the facility that exposes the registry to a
// page as named operations. Changes stay in memory until a save, so the tests read the file back
// through this helper, or through a second Magasin, to see what really reached the disk. Binary
// mode keeps the bytes exact for before-and-after comparisons.
std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Each test gets its own temporary folder. The registry points at a "donnees" subfolder that SetUp
// does not create, so a test can tell whether an operation wrote anything, and a name escaping
// with "../" would land in the parent, where it can be noticed.
class MagasinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modele = (fs::temp_directory_path() / "kivo-magasin-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modele.data()), nullptr);
    dossier = modele;
    magasins = std::make_unique<Magasins>(dossier / "donnees");
    facilite = facilite_magasin(*magasins);
  }
  void TearDown() override { fs::remove_all(dossier); }

  // One call of the page's facility, waited for (saves answer from the pool).
  Resultat appeler(const std::string& op, json args) {
    auto promesse = std::make_shared<std::promise<Resultat>>();
    auto futur = promesse->get_future();
    facilite(AppelFacilite{"magasin", op, std::move(args), "main",
                           [promesse](Resultat r) { promesse->set_value(std::move(r)); }});
    // A lost answer becomes an error result after 20 seconds, so the test fails instead of
    // hanging.
    if (futur.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return erreur("sans réponse");
    return futur.get();
  }

  fs::path dossier;
  std::unique_ptr<Magasins> magasins;
  Facilite facilite;
};

TEST_F(MagasinTest, UnFichierOuvertDeuxFoisPartageSaCopie) {
  auto a = magasins->ouvrir("kivo-config.dat");
  auto b = magasins->ouvrir("kivo-config.dat");
  ASSERT_TRUE(a && b);
  // This compares addresses, not contents: two equal copies would drift apart at the first write
  // and the later save would drop the other's changes.
  EXPECT_EQ(a->get(), b->get());
  (*a)->ecrire("langue", "fr");
  EXPECT_EQ((*b)->lire("langue"), json("fr"));
  EXPECT_EQ(magasins->ouvert("kivo-config.dat"), *a);
  EXPECT_EQ(magasins->ouvert("autre.dat"), nullptr);
  // Nothing reaches the disk before an explicit save.
  EXPECT_FALSE(fs::exists(dossier / "donnees" / "kivo-config.dat"));
}

TEST_F(MagasinTest, LesOperationsDeLaPage) {
  const json f = {{"fichier", "kivo-config.dat"}};
  auto avec = [&](json extra) {
    json a = f;
    a.update(extra);
    return a;
  };
  ASSERT_TRUE(appeler("ouvrir", f));
  // An absent key and a key holding null are different answers.
  EXPECT_EQ(appeler("lire", avec({{"cle", "absente"}})), json::object());
  ASSERT_TRUE(appeler("ecrire", avec({{"cle", "nulle"}, {"valeur", nullptr}})));
  EXPECT_EQ(appeler("lire", avec({{"cle", "nulle"}})), (json{{"valeur", nullptr}}));
  ASSERT_TRUE(appeler("ecrire", avec({{"cle", "scenes"}, {"valeur", {{"n", 2}}}})));
  EXPECT_EQ(appeler("contient", avec({{"cle", "nulle"}})), json(true));
  // A key holding null still counts as an entry, so the size is 2.
  EXPECT_EQ(appeler("taille", f), json(2));
  EXPECT_EQ(appeler("cles", f), (json{"nulle", "scenes"}));
  EXPECT_EQ(appeler("valeurs", f), (json{nullptr, {{"n", 2}}}));
  EXPECT_EQ(appeler("entrees", f),
            json::array({json::array({"nulle", nullptr}), json::array({"scenes", {{"n", 2}}})}));
  // The result tells whether the key was there, so repeating the deletion is no error but gives
  // false.
  EXPECT_EQ(appeler("supprimer", avec({{"cle", "nulle"}})), json(true));
  EXPECT_EQ(appeler("supprimer", avec({{"cle", "nulle"}})), json(false));

  ASSERT_TRUE(appeler("sauvegarder", f));
  EXPECT_EQ(json::parse(lire(dossier / "donnees" / "kivo-config.dat")), (json{{"scenes", {{"n", 2}}}}));
  // Emptying touches memory only. The file saved above still holds "scenes", so reloading brings
  // the size back from 0 to 1.
  ASSERT_TRUE(appeler("vider", f));
  ASSERT_TRUE(appeler("recharger", f));
  EXPECT_EQ(appeler("taille", f), json(1));

  // Missing or mistyped arguments name the operation and the key.
  auto r = appeler("ecrire", avec({{"cle", "x"}}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("magasin.ecrire"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("valeur"), std::string::npos) << r.error();
  // A key of the wrong type is refused, not converted to text; the next call fails because no file
  // is named.
  EXPECT_FALSE(appeler("lire", avec({{"cle", 3}})));
  EXPECT_FALSE(appeler("lire", {{"cle", "x"}}));
}

TEST_F(MagasinTest, UnNomDeFichierHorsDuDossierEstRefuse) {
  // Only a bare file name is accepted. Subfolders and backslashes are refused along with absolute
  // paths and dot names, both by the registry and through the facility.
  for (const char* nom : {"", "../kivo-config.dat", "..", ".", "sous/fichier.dat", "/etc/passwd", "a\\b"}) {
    auto r = magasins->ouvrir(nom);
    EXPECT_FALSE(r) << nom;
    EXPECT_FALSE(appeler("ouvrir", {{"fichier", nom}})) << nom;
  }
  EXPECT_FALSE(fs::exists(dossier / "kivo-config.dat"));
}

TEST_F(MagasinTest, UnFichierIllisibleNEstJamaisEcrase) {
  fs::create_directories(dossier / "donnees");
  const auto chemin = dossier / "donnees" / "kivo-config.dat";
  // JSON cut off in the middle, as an interrupted write would leave it.
  const std::string abime = "{\"langue\": \"fr\", \"scenes\": [1, 2";
  std::ofstream(chemin) << abime;

  // Through the registry: the open fails, nothing is kept, the next call
  // tries again.
  auto r = magasins->ouvrir("kivo-config.dat");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("kivo-config.dat"), std::string::npos) << r.error();
  EXPECT_EQ(magasins->ouvert("kivo-config.dat"), nullptr);
  // The page can neither write to nor save a store whose file failed to load, so its settings
  // cannot replace content that was never read.
  EXPECT_FALSE(appeler("ecrire", {{"fichier", "kivo-config.dat"}, {"cle", "x"}, {"valeur", 1}}));
  EXPECT_FALSE(appeler("sauvegarder", {{"fichier", "kivo-config.dat"}}));

  // A store held directly: unread, its save refuses.
  Magasin m(chemin);
  EXPECT_FALSE(m.charger());
  // Writing in memory is still accepted after a failed load; the refusal comes at the save, and
  // the damaged bytes stay as they were.
  m.ecrire("langue", "en");
  auto s = m.sauvegarder();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("non sauvegardé"), std::string::npos) << s.error();
  EXPECT_EQ(lire(chemin), abime);

  // Not an object at the top is unreadable too; once repaired it reads.
  std::ofstream(chemin) << "[1, 2]";
  EXPECT_FALSE(m.charger());
  EXPECT_FALSE(m.sauvegarder());
  std::ofstream(chemin) << "{\"langue\": \"fr\"}";
  // A successful load lifts the refusal to save and replaces what was in memory: "langue" now
  // reads "fr" from the file, not the "en" written earlier.
  ASSERT_TRUE(m.charger());
  EXPECT_EQ(m.lire("langue"), json("fr"));
  EXPECT_TRUE(m.sauvegarder());
}

TEST_F(MagasinTest, UnFichierAbsentOuVideEstUnMagasinVide) {
  Magasin absent(dossier / "donnees" / "neuf.dat");
  ASSERT_TRUE(absent.charger());
  EXPECT_EQ(absent.taille(), 0u);
  fs::create_directories(dossier / "donnees");
  // Blank content is not valid JSON, yet it counts as an empty store and not as a damaged file, so
  // the save below is allowed.
  std::ofstream(dossier / "donnees" / "vide.dat") << "  \n";
  Magasin vide(dossier / "donnees" / "vide.dat");
  ASSERT_TRUE(vide.charger());
  vide.ecrire("a", 1);
  EXPECT_TRUE(vide.sauvegarder());
}

TEST_F(MagasinTest, LaSauvegardeRemplaceLeFichierEnEntier) {
  Magasin m(dossier / "donnees" / "kivo-config.dat");  // folder created by the save
  ASSERT_TRUE(m.charger());
  // Accents, quotes, line breaks and a closing script tag must all come back unchanged after a
  // save and a reload.
  m.ecrire("texte", "é\"\n</script>");
  m.ecrire("liste", json::array({1, 2.5, nullptr, true}));
  ASSERT_TRUE(m.sauvegarder());
  // The second save is shorter than the first. Any remainder of the old content would break the
  // parsing below or bring "liste" back.
  m.supprimer("liste");
  ASSERT_TRUE(m.sauvegarder());

  Magasin relu(dossier / "donnees" / "kivo-config.dat");
  ASSERT_TRUE(relu.charger());
  EXPECT_EQ(relu.contenu(), (json{{"texte", "é\"\n</script>"}}));
  // No temporary file left next to it.
  int n = 0;
  // The cast to void only marks the loop variable as used; the loop just counts the entries, and
  // the settings file must be the sole one.
  for (const auto& e : fs::directory_iterator(dossier / "donnees")) ++n, (void)e;
  EXPECT_EQ(n, 1);
}

TEST_F(MagasinTest, UnContenuImpossibleAEncoderEstRefuseSansToucherAuFichier) {
  Magasin m(dossier / "donnees" / "kivo-config.dat");
  ASSERT_TRUE(m.charger());
  m.ecrire("a", 1);
  ASSERT_TRUE(m.sauvegarder());
  const auto avant = lire(m.fichier());
  // These two bytes are not valid UTF-8, so the content cannot be encoded as JSON. That failure
  // must come before the file is touched, or the good save above would be lost.
  m.ecrire("b", std::string("\xff\xfe"));
  EXPECT_FALSE(m.sauvegarder());
  EXPECT_EQ(lire(m.fichier()), avant);
}

}  // namespace
}  // namespace kivo::coquille
