// The scoped file reads of the pages: everything goes through the scope.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "coquille/facilites/standard.h"

namespace kivo::coquille {
namespace {

namespace fs = std::filesystem;

// Runs the file facility through its callback interface against a fresh temporary tree, where only
// "choisi" is in scope and "dehors.txt" sits just outside it. appeler turns each call into a
// blocking one, so a test reads as request and answer. The scope is declared before the facility
// built from it, so it is also destroyed after it.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modele = (fs::temp_directory_path() / "kivo-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modele.data()), nullptr);
    racine = fs::canonical(modele);
    fs::create_directories(racine / "choisi" / "sous");
    std::ofstream(racine / "choisi" / "texte.txt") << "a\nb";
    // The explicit length of 3 keeps the zero byte, which would otherwise end the string after its
    // first byte.
    std::ofstream(racine / "choisi" / "binaire.bin", std::ios::binary) << std::string("\xff\x00\x01", 3);
    std::ofstream(racine / "dehors.txt") << "secret";
    portee.autoriser_dossier(racine / "choisi");
    facilite = facilite_fs(portee);
  }
  void TearDown() override { fs::remove_all(racine); }

  Resultat appeler(const std::string& op, const fs::path& chemin) {
    // The callback may still run after the wait below has given up; shared ownership keeps the
    // promise alive for it.
    auto promesse = std::make_shared<std::promise<Resultat>>();
    auto futur = promesse->get_future();
    facilite(AppelFacilite{"fs", op, {{"chemin", chemin.string()}}, "main",
                           [promesse](Resultat r) { promesse->set_value(std::move(r)); }});
    if (futur.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return erreur("sans réponse");
    return futur.get();
  }

  fs::path racine;
  PorteeFichiers portee;
  Facilite facilite;
};

TEST_F(FsTest, ListerEtCreerDansLeDossierChoisi) {
  auto l = appeler("lister", racine / "choisi");
  ASSERT_TRUE(l) << l.error();
  // The three entries are sous, texte.txt and binaire.bin: a listing does not descend into
  // subfolders.
  ASSERT_EQ(l->size(), 3u);
  bool vu_sous = false;
  for (const auto& e : *l)
    if (e["nom"] == "sous") vu_sous = e["estDossier"] == true && e["estFichier"] == false;
  EXPECT_TRUE(vu_sous) << *l;

  EXPECT_TRUE(appeler("creerDossier", racine / "choisi" / "neuf" / "plus"));
  EXPECT_TRUE(fs::is_directory(racine / "choisi" / "neuf" / "plus"));
  EXPECT_FALSE(appeler("creerDossier", racine / "ailleurs"));
  EXPECT_FALSE(fs::exists(racine / "ailleurs"));
  EXPECT_FALSE(appeler("lister", racine));
}

TEST_F(FsTest, LectureTexteOctetsEtRefus) {
  EXPECT_EQ(appeler("lireTexte", racine / "choisi" / "texte.txt"), json("a\nb"));
  EXPECT_EQ(appeler("lireLignes", racine / "choisi" / "texte.txt"), (json{"a", "b"}));
  // Bytes travel as base64: ff 00 01 splits into the 6-bit groups 63, 48, 0 and 1, which give
  // "/wAB".
  EXPECT_EQ(appeler("lireOctets", racine / "choisi" / "binaire.bin"), json("/wAB"));
  // Bytes that are not UTF-8 are no text: a clear refusal, not an encoder failure.
  auto t = appeler("lireTexte", racine / "choisi" / "binaire.bin");
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().find("UTF-8"), std::string::npos) << t.error();
  EXPECT_FALSE(appeler("lireTexte", racine / "choisi" / ".." / "dehors.txt"));
  // Outside the scope the answer is an error, not false, so a page cannot learn whether the file
  // is there. Inside it, an absent file is a normal false.
  EXPECT_FALSE(appeler("existe", racine / "dehors.txt"));
  EXPECT_EQ(appeler("existe", racine / "choisi" / "absent.txt"), json(false));
  EXPECT_FALSE(appeler("lireTexte", racine / "choisi" / "absent.txt"));
  // Being in scope is not enough: deletion is refused even for a readable file, which must still
  // be on disk afterwards.
  EXPECT_FALSE(appeler("supprimer", racine / "choisi" / "texte.txt"));
  EXPECT_TRUE(fs::exists(racine / "choisi" / "texte.txt"));
}

}  // namespace
}  // namespace kivo::coquille
