// The grant table of the shell's facilities and the file scope of the
// scoped reads.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "coquille/permissions.h"

namespace kivo::coquille {
namespace {

namespace fs = std::filesystem;

// Tests two separate checks: a table that grants an operation by its name, the window's label and
// the page's origin, and a scope that decides which paths may be reached. The origin is derived
// from an address by origine_de, whose output has the form the table compares. The scope starts
// empty, grows through explicit grants and resolves a path before judging it, so its tests work on
// a real tree with real links.
TEST(TablePermissions, AccordeOuRefuseSelonOperationFenetreEtOrigine) {
  const auto t = TablePermissions::application();
  struct Cas {
    const char* operation;
    const char* label;
    const char* origine;
    bool accorde;
  };
  // All three parts must match exactly. Changing one of them is enough to be refused: "Main"
  // differs from "main" by case alone, and a bare "magasin" without an operation grants nothing.
  const Cas cas[] = {
      {"magasin.ecrire", "main", "kivo://app", true},
      {"magasin.sauvegarder", "diffusion", "kivo://app", true},
      {"coffre.lireEnregistrement", "main", "kivo://app", true},
      {"dialogue.ouvrir", "main", "kivo://app", true},
      {"fs.lireTexte", "main", "kivo://app", true},
      {"fenetre.creer", "main", "kivo://app", true},
      {"evenement.emettre", "main", "kivo://app", true},
      {"app.chemins", "main", "kivo://app", true},
      // Another window label, another origin, an operation outside the table.
      {"magasin.ecrire", "autre", "kivo://app", false},
      {"magasin.ecrire", "Main", "kivo://app", false},
      {"magasin.ecrire", "main", "http://127.0.0.1:4321", false},
      {"magasin.ecrire", "diffusion", "http://127.0.0.1:4321", false},
      {"magasin.ecrire", "main", "", false},
      {"fenetre.deplacer", "main", "kivo://app", false},
      {"fenetre.redimensionner", "main", "kivo://app", false},
      {"fenetre.pleinEcran", "main", "kivo://app", false},
      {"fs.ecrire", "main", "kivo://app", false},
      {"fs.supprimer", "main", "kivo://app", false},
      {"dialogue.confirmer", "main", "kivo://app", false},
      {"magasin", "main", "kivo://app", false},
  };
  for (const auto& c : cas) {
    auto r = t.verifier(c.operation, c.label, c.origine);
    EXPECT_EQ(r.has_value(), c.accorde) << c.operation << " / " << c.label << " / " << c.origine;
    // A refusal must quote the operation, so that the page's error says which call was denied.
    if (!r) {
      EXPECT_NE(r.error().find(std::string("« ") + c.operation + " »"), std::string::npos) << r.error();
    }
  }
}

TEST(TablePermissions, OrigineDUneAdresse) {
  EXPECT_EQ(origine_de("kivo://app/index.html"), "kivo://app");
  EXPECT_EQ(origine_de("kivo://app"), "kivo://app");
  // Scheme and host are lowered to one form, and path, query and fragment are dropped, so the
  // result can be compared as plain text.
  EXPECT_EQ(origine_de("KIVO://App/x?y#z"), "kivo://app");
  EXPECT_EQ(origine_de("http://127.0.0.1:4321/diffusion.html"), "http://127.0.0.1:4321");
  // A look-alike host is another origin.
  EXPECT_EQ(origine_de("kivo://app.evil/index.html"), "kivo://app.evil");
  // The user part before the @ is not the host and does not appear in the origin.
  EXPECT_EQ(origine_de("kivo://user@app/"), "kivo://app");
  // An address without a host has an empty origin, which the table above refuses.
  EXPECT_EQ(origine_de("about:blank"), "");
  EXPECT_EQ(origine_de(""), "");
  EXPECT_EQ(origine_de("pas une adresse"), "");
}

// Builds a folder to grant, a sibling whose name extends it, a folder that stays ungranted and two
// loose files. Each test starts with an empty scope and its own tree.
class Portee : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modele = (fs::temp_directory_path() / "kivo-portee-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modele.data()), nullptr);
    // The temporary folder may itself be reached through a link. Resolving it first lets the
    // resolved path returned by the scope compare equal to one built from racine.
    racine = fs::canonical(modele);
    fs::create_directories(racine / "choisi" / "sous");
    fs::create_directories(racine / "secret");
    fs::create_directories(racine / "choisi-bis");
    for (auto p : {"choisi/a.txt", "choisi/sous/b.txt", "secret/cle.txt", "seul.txt", "voisin.txt", "choisi-bis/c.txt"})
      std::ofstream(racine / p) << "x";
  }
  void TearDown() override { fs::remove_all(racine); }
  fs::path racine;
  PorteeFichiers portee;
};

TEST_F(Portee, VideAuDepart) {
  auto r = portee.verifier(racine / "seul.txt");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("seul.txt"), std::string::npos);
}

TEST_F(Portee, UnFichierChoisiNOuvreQueLui) {
  portee.autoriser_fichier(racine / "seul.txt");
  EXPECT_TRUE(portee.verifier(racine / "seul.txt"));
  // The path is reduced before the comparison: "./choisi/../seul.txt" becomes "seul.txt", the
  // granted file.
  EXPECT_TRUE(portee.verifier(racine / "." / "choisi" / ".." / "seul.txt"));
  EXPECT_FALSE(portee.verifier(racine / "voisin.txt"));
  // A file grant is no prefix: it covers nothing below the file, nor the folder that holds it.
  EXPECT_FALSE(portee.verifier(racine / "seul.txt" / "x"));
  EXPECT_FALSE(portee.verifier(racine));
}

TEST_F(Portee, UnDossierChoisiOuvreToutCeQuIlContient) {
  portee.autoriser_dossier(racine / "choisi");
  EXPECT_TRUE(portee.verifier(racine / "choisi"));
  EXPECT_TRUE(portee.verifier(racine / "choisi" / "a.txt"));
  EXPECT_TRUE(portee.verifier(racine / "choisi" / "sous" / "b.txt"));
  // Not yet on disk (a folder to create, a name to test) but below the pick.
  auto nouveau = portee.verifier(racine / "choisi" / "nouveau" / "x");
  ASSERT_TRUE(nouveau);
  // Success returns the path itself, even when its last two parts do not exist yet.
  EXPECT_EQ(*nouveau, racine / "choisi" / "nouveau" / "x");
  // A sibling whose name merely starts the same is outside.
  EXPECT_FALSE(portee.verifier(racine / "choisi-bis" / "c.txt"));
  EXPECT_FALSE(portee.verifier(racine / "seul.txt"));
}

TEST_F(Portee, NiDeuxPointsNiLienNiCheminRelatifNEnSortent) {
  portee.autoriser_dossier(racine / "choisi");
  // Both links sit inside the granted folder but lead out of it, so a check on the written path
  // alone would let them through.
  fs::create_symlink(racine / "secret", racine / "choisi" / "lien-dossier");
  fs::create_symlink(racine / "secret" / "cle.txt", racine / "choisi" / "lien-fichier");
  // Each path begins under the granted folder and ends elsewhere. For instance
  // "choisi/sous/../../seul.txt" climbs two levels and lands on racine/seul.txt. A missing part
  // changes nothing: "absent/../.." still climbs, and "lien-dossier/absent" is still followed into
  // "secret".
  const fs::path evasions[] = {
      racine / "choisi" / ".." / "secret" / "cle.txt",
      racine / "choisi" / "sous" / ".." / ".." / "seul.txt",
      racine / "choisi" / "absent" / ".." / ".." / "secret" / "cle.txt",
      racine / "choisi" / "lien-dossier" / "cle.txt",
      racine / "choisi" / "lien-fichier",
      racine / "choisi" / "lien-dossier" / "absent",
  };
  for (const auto& p : evasions) EXPECT_FALSE(portee.verifier(p)) << p;
  // A relative path is refused although the same name under racine is granted, since its meaning
  // would depend on the current directory.
  EXPECT_FALSE(portee.verifier("choisi/a.txt"));
  EXPECT_FALSE(portee.verifier(""));
}

TEST_F(Portee, UnDepotAutoriseLeDossierOuLeFichierSelonCeQuIlEst) {
  // The caller does not say what it grants: a folder opens its whole content, a file only itself,
  // so "voisin.txt" stays closed.
  portee.autoriser(racine / "choisi");
  portee.autoriser(racine / "seul.txt");
  EXPECT_TRUE(portee.verifier(racine / "choisi" / "sous" / "b.txt"));
  EXPECT_TRUE(portee.verifier(racine / "seul.txt"));
  EXPECT_FALSE(portee.verifier(racine / "voisin.txt"));
  portee.vider();
  EXPECT_FALSE(portee.verifier(racine / "seul.txt"));
}

TEST_F(Portee, UnLienChoisiOuvreSaCibleSeulement) {
  // The user picked a link: what it points to is what they chose.
  fs::create_symlink(racine / "secret", racine / "raccourci");
  // The grant goes to the link's target. The file then passes under both spellings, because each
  // resolves to "secret/cle.txt", while the link's own parent folder gains nothing.
  portee.autoriser_dossier(racine / "raccourci");
  EXPECT_TRUE(portee.verifier(racine / "secret" / "cle.txt"));
  EXPECT_TRUE(portee.verifier(racine / "raccourci" / "cle.txt"));
  EXPECT_FALSE(portee.verifier(racine / "seul.txt"));
}

}  // namespace
}  // namespace kivo::coquille
