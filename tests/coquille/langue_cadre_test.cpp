// The language the shell hands the page at start, read from the settings
// store the front end saves it in.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "coquille/langue_cadre.h"

namespace kivo::coquille {
namespace {

namespace fs = std::filesystem;

TEST(LangueEnregistree, SeulUneLangueDuFrontSortDuMagasin) {
  struct Cas {
    const char* nom;
    std::optional<std::string> fichier;  // nothing: no file at all
    std::optional<std::string> attendu;
  };
  const Cas cas[] = {
      {"français", R"({"schemaVersion":1,"ui-langue":"fr","scenes":[{"ui-langue":"en"}]})", "fr"},
      {"anglais", R"({"ui-langue":"en"})", "en"},
      {"premier démarrage", std::nullopt, std::nullopt},
      // The page ran and, with no language saved, showed its initial one.
      {"clé absente", R"({"schemaVersion":1})", "en"},
      {"fichier vide", "", "en"},
      {"fichier abîmé", R"({"ui-langue":"fr")", std::nullopt},
      {"pas un objet", R"(["ui-langue","fr"])", std::nullopt},
      {"langue inconnue", R"({"ui-langue":"de"})", std::nullopt},
      {"majuscules", R"({"ui-langue":"FR"})", std::nullopt},
      {"pas un texte", R"({"ui-langue":1})", std::nullopt},
      {"null", R"({"ui-langue":null})", std::nullopt},
  };
  for (const auto& c : cas) {
    std::string modele = (fs::temp_directory_path() / "kivo-langue-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modele.data()), nullptr);
    const fs::path dossier = modele;
    if (c.fichier) std::ofstream(dossier / MAGASIN_LANGUE, std::ios::binary) << *c.fichier;
    Magasins magasins(dossier);
    EXPECT_EQ(langue_enregistree(magasins), c.attendu) << c.nom;
    fs::remove_all(dossier);
  }
}

TEST(LangueEnregistree, LePageRetrouveLeMagasinDejaCharge) {
  std::string modele = (fs::temp_directory_path() / "kivo-langue-XXXXXX").string();
  ASSERT_NE(::mkdtemp(modele.data()), nullptr);
  const fs::path dossier = modele;
  std::ofstream(dossier / MAGASIN_LANGUE, std::ios::binary) << R"({"ui-langue":"fr"})";
  Magasins magasins(dossier);
  ASSERT_EQ(langue_enregistree(magasins), "fr");
  // One copy in memory: the page's open gets the same store, unparsed again.
  auto ouvert = magasins.ouvert(MAGASIN_LANGUE);
  ASSERT_NE(ouvert, nullptr);
  auto page = magasins.ouvrir(MAGASIN_LANGUE);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get(), ouvert.get());
  fs::remove_all(dossier);
}

}  // namespace
}  // namespace kivo::coquille
