// Native file drops: URIs to paths, and a drag's course to the page's events.
#include <gtest/gtest.h>

#include "coquille/depot.h"

namespace kivo::coquille {
namespace {

TEST(CheminsDepuisUris, SeulsLesFichiersLocauxDonnentUnChemin) {
  EXPECT_EQ(chemins_depuis_uris({"file:///home/moi/Vid%C3%A9os/clip%201.mp4", "https://exemple.org/a.png",
                                 "# commentaire", "", "file:///tmp/a", "file://hote/distant", "pas-une-uri"}),
            (std::vector<std::string>{"/home/moi/Vidéos/clip 1.mp4", "/tmp/a"}));
}

TEST(SuiviDepot, GlisserPuisDeposer) {
  SuiviDepot s;
  s.donnees({"/tmp/a.png", "/tmp/b.png"});
  auto survol = s.mouvement(10, 20);
  ASSERT_TRUE(survol);
  EXPECT_EQ(survol->vers_json(),
            (json{{"type", "survol"}, {"chemins", {"/tmp/a.png", "/tmp/b.png"}}, {"position", {{"x", 10}, {"y", 20}}}}));
  EXPECT_FALSE(s.mouvement(10, 20)) << "same place, no new event";
  EXPECT_TRUE(s.mouvement(11, 20));
  // GTK says "leave" just before "drop": the drop wins, no "sortie".
  s.quitter();
  auto depot = s.deposer(30, 40);
  ASSERT_TRUE(depot);
  EXPECT_EQ(depot->type, "drop");
  EXPECT_EQ(depot->chemins.size(), 2u);
  EXPECT_EQ(depot->x, 30);
  EXPECT_FALSE(s.confirmer_sortie());
  // The next drag starts from nothing.
  EXPECT_FALSE(s.mouvement(1, 1));
  EXPECT_FALSE(s.deposer(1, 1));
}

TEST(SuiviDepot, GlisserPuisRessortir) {
  SuiviDepot s;
  s.donnees({"/tmp/a.png"});
  ASSERT_TRUE(s.mouvement(5, 5));
  s.quitter();
  // Coming back before the check cancels the leave.
  EXPECT_TRUE(s.mouvement(6, 6));
  EXPECT_FALSE(s.confirmer_sortie());
  s.quitter();
  auto sortie = s.confirmer_sortie();
  ASSERT_TRUE(sortie);
  EXPECT_EQ(sortie->type, "sortie");
  EXPECT_TRUE(sortie->chemins.empty());
  EXPECT_FALSE(s.confirmer_sortie());
}

TEST(SuiviDepot, SansFichierAucunEvenement) {
  SuiviDepot s;  // text or a link dragged in: no paths
  EXPECT_FALSE(s.mouvement(1, 2));
  s.quitter();
  EXPECT_FALSE(s.confirmer_sortie());
  EXPECT_FALSE(s.deposer(1, 2));
}

}  // namespace
}  // namespace kivo::coquille
