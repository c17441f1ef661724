// The fan-out channel on its own: newest-wins ordering by arrival number,
// lag accounting, and a subscription that agrees with its replay.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serveur/canal.h"

namespace kivo::serveur {
namespace {

TEST(Canal, UnPushPlusAncienNeRemplaceJamaisUnPlusRecent) {
  Canal c({json(nullptr)}, 2, 8);
  const auto ancien = numero_arrivee();
  const auto recent = numero_arrivee();
  EXPECT_TRUE(c.publier({json("recent"), 0, 0, recent}));
  EXPECT_FALSE(c.publier({json("ancien"), 0, 0, ancien}));
  EXPECT_EQ(c.valeur(0), "recent");
  // Only the newer one went out.
  auto lot = c.lire(0);
  ASSERT_EQ(lot.messages.size(), 1u);
  EXPECT_EQ(lot.messages[0]->texte, "\"recent\"");
  // Kinds are ordered separately; unordered publications always go out.
  EXPECT_TRUE(c.publier({json("autre genre"), std::nullopt, 1, ancien}));
  EXPECT_TRUE(c.publier({json("événement"), std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(c.lire(0).messages.size(), 3u);
}

TEST(Canal, PushsConcurrentsLeDernierArriveResteStocke) {
  Canal c({json(0)}, 1, 64);
  constexpr int N = 2000;
  std::vector<std::thread> fils;
  std::atomic<int> suivant{0};
  for (int t = 0; t < 4; ++t)
    fils.emplace_back([&] {
      for (;;) {
        const int i = suivant.fetch_add(1);
        if (i >= N) return;
        c.publier({json(i), 0, 0, 0});
      }
    });
  for (auto& f : fils) f.join();
  // Whatever the interleaving, the ring is in strictly rising order of
  // arrival and the slot holds the last one published.
  auto lot = c.lire(0, 1000);
  ASSERT_FALSE(lot.messages.empty());
  for (std::size_t i = 1; i < lot.messages.size(); ++i)
    EXPECT_EQ(lot.messages[i]->sequence, lot.messages[i - 1]->sequence + 1);
  EXPECT_EQ(c.valeur(0), lot.messages.back()->valeur);
}

TEST(Canal, RetardCompteEtRepriseAuPlusAncienConserve) {
  Canal c({}, 0, 4);
  for (int i = 1; i <= 10; ++i) c.publier({json(i), std::nullopt, std::nullopt, 0});
  auto lot = c.lire(0);
  EXPECT_EQ(lot.perdus, 6u);
  ASSERT_EQ(lot.messages.size(), 4u);
  EXPECT_EQ(lot.messages.front()->valeur, 7);
  EXPECT_EQ(lot.messages.back()->valeur, 10);
  EXPECT_TRUE(c.lire(lot.messages.back()->sequence).messages.empty());
  EXPECT_EQ(c.lire(8, 1).messages.size(), 1u);
}

TEST(Canal, AbonnementCoherentAvecSonRejeuEtReveils) {
  Canal c({json("initial"), json(nullptr)}, 0, 8);
  c.publier({json("avant"), 0, std::nullopt, 0});
  std::atomic<int> reveils{0};
  auto a = c.abonner([&] { ++reveils; });
  ASSERT_EQ(a.rejeu.size(), 2u);
  EXPECT_EQ(a.rejeu[0]->valeur, "avant");
  EXPECT_TRUE(a.rejeu[1]->valeur.is_null());
  // What came before the subscription is in the replay, not after the cursor.
  EXPECT_TRUE(c.lire(a.curseur).messages.empty());
  c.publier({json("apres"), 0, std::nullopt, 0});
  EXPECT_EQ(reveils, 1);
  ASSERT_EQ(c.lire(a.curseur).messages.size(), 1u);
  c.desabonner(a.id);
  c.publier({json("encore"), std::nullopt, std::nullopt, 0});
  EXPECT_EQ(reveils, 1);
  EXPECT_EQ(c.abonnes(), 0u);
}

TEST(Canal, TexteCompactTrieEtUtf8InvalideRemplace) {
  EXPECT_EQ(texte_json(json{{"widgets", json::array()}, {"version", 3}, {"urlMedias", "u"}}),
            R"({"urlMedias":"u","version":3,"widgets":[]})");
  EXPECT_EQ(texte_json(json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace kivo::serveur
