// The per-application folders and the addresses a window may show.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "coquille/dossiers.h"
#include "coquille/fenetres.h"

namespace kivo::coquille {
namespace {

// Checks how an application's folders follow from its identifier and the environment, and which
// addresses a window accepts. The environment is passed in as a lookup function, so each test
// supplies a fixed map and never depends on the variables of the process running it. A name
// missing from the map gives a null pointer, as getenv does. The lambda owns its map, so a
// returned pointer stays valid only as long as the function object it came from.
LectureEnvironnement env(std::map<std::string, std::string> m) {
  return [m = std::move(m)](const char* n) -> const char* {
    auto it = m.find(n);
    return it == m.end() ? nullptr : it->second.c_str();
  };
}

TEST(Dossiers, VariablesXdgJointesALIdentifiant) {
  const auto d = calculer_dossiers("com.kesra.kivo.dashboard",
                                   env({{"HOME", "/home/moi"},
                                        {"XDG_DATA_HOME", "/x/data"},
                                        {"XDG_CONFIG_HOME", "/x/config"},
                                        {"XDG_CACHE_HOME", "/x/cache"},
                                        {"XDG_STATE_HOME", "/x/state"}}));
  EXPECT_EQ(d.donnees, "/x/data/com.kesra.kivo.dashboard");
  EXPECT_EQ(d.donnees_locales, d.donnees);
  EXPECT_EQ(d.configuration, "/x/config/com.kesra.kivo.dashboard");
  EXPECT_EQ(d.cache, "/x/cache/com.kesra.kivo.dashboard");
  EXPECT_EQ(d.journaux, "/x/state/com.kesra.kivo.dashboard/logs");
}

TEST(Dossiers, SansVariableOuAvecUneRelativeLesDefautsDuDossierPersonnel) {
  // A relative value and an empty one count as unset, just like the two variables left out here:
  // all four folders fall back to their place under HOME.
  const auto d = calculer_dossiers("id", env({{"HOME", "/home/moi"}, {"XDG_DATA_HOME", "relatif"}, {"XDG_CACHE_HOME", ""}}));
  EXPECT_EQ(d.donnees, "/home/moi/.local/share/id");
  EXPECT_EQ(d.configuration, "/home/moi/.config/id");
  EXPECT_EQ(d.cache, "/home/moi/.cache/id");
  EXPECT_EQ(d.journaux, "/home/moi/.local/state/id/logs");
}

TEST(AdresseFenetre, PagesDeLApplicationEtBoucleLocaleSeulement) {
  EXPECT_EQ(adresse_fenetre("diffusion.html"), "kivo://app/diffusion.html");
  EXPECT_EQ(adresse_fenetre("/diffusion.html"), "kivo://app/diffusion.html");
  EXPECT_EQ(adresse_fenetre("kivo://app/index.html"), "kivo://app/index.html");
  EXPECT_EQ(adresse_fenetre("http://127.0.0.1:4321/diffusion.html"), "http://127.0.0.1:4321/diffusion.html");
  EXPECT_EQ(adresse_fenetre("http://localhost:4321/"), "http://localhost:4321/");
  for (const char* refusee : {"", "https://exemple.org/", "http://127.0.0.2/", "http://127.0.0.1.evil.org/",
                              "file:///etc/passwd", "javascript:alert(1)", "kivo://autre/index.html",
                              "data:text/html,x"}) {
    auto r = adresse_fenetre(refusee);
    EXPECT_FALSE(r) << refusee;
  }
}

}  // namespace
}  // namespace kivo::coquille
