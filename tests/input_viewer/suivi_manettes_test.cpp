// The reader's cycle: which pad is reported, and when a state is sent.
#include <vector>

#include <gtest/gtest.h>

#include "features/input_viewer/suivi_manettes.h"

namespace kivo::features::input_viewer {
namespace {

using G = EvenementSource::Genre;

ManetteVue vue(std::uint32_t id, const char* nom, std::vector<std::size_t> presses = {}) {
  ManetteVue v;
  v.id = id;
  v.nom = nom;
  v.vendor = 1118;
  for (auto s : presses) v.boutons[s] = true;
  return v;
}

struct Banc {
  std::vector<EventManette> envoyes;
  SuiviManettes suivi{[this](const EventManette& e) { envoyes.push_back(e); }};
  std::vector<EventManette> cycle(std::vector<EvenementSource> ev, std::vector<ManetteVue> pads) {
    envoyes.clear();
    suivi.cycle(ev, pads);
    return envoyes;
  }
};

TEST(SuiviManettes, DeuxManettesSeuleLaPlusPetiteEstRapportee) {
  Banc b;
  auto e = b.cycle({{G::connectee, 0, {}}, {G::connectee, 1, {}}}, {vue(0, "Xbox"), vue(1, "Pro")});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].id, "Xbox");
  EXPECT_EQ(e[0].vendor_id, 1118);
  // The other pad's input sends nothing.
  EXPECT_TRUE(b.cycle({{G::entree, 1, "BTN_SOUTH"}}, {vue(0, "Xbox"), vue(1, "Pro", {SUD})}).empty());
  e = b.cycle({{G::entree, 0, "BTN_EAST"}}, {vue(0, "Xbox", {EST}), vue(1, "Pro", {SUD})});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].boutons[EST]);
}

TEST(SuiviManettes, DebrancherEnvoieLeVideAussitotPuisLaSuivante) {
  Banc b;
  b.cycle({}, {vue(0, "A"), vue(1, "B")});
  auto e = b.cycle({{G::deconnectee, 0, {}}}, {vue(1, "B")});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_FALSE(e[0].connectee);
  EXPECT_EQ(en_json(e[0]).contains("vendor_id"), false);
  EXPECT_EQ(e[1].id, "B");
}

TEST(SuiviManettes, EtatDejaEnvoyeNonRenvoyeMemeApresUneAutre) {
  Banc b;
  b.cycle({}, {vue(1, "B")});
  b.cycle({}, {vue(0, "A"), vue(1, "B")});  // A reported
  // A vanishes without an event: B's stored state is unchanged, nothing sent.
  EXPECT_TRUE(b.cycle({}, {vue(1, "B")}).empty());
}

TEST(SuiviManettes, DisparitionSansEvenementDonneLeVideUneFois) {
  Banc b;
  b.cycle({}, {vue(0, "A")});
  auto e = b.cycle({}, {});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FALSE(e[0].connectee);
  EXPECT_TRUE(b.cycle({}, {}).empty());
  // Nothing was ever sent for a pad that never was: no empty state either.
  Banc vierge;
  EXPECT_TRUE(vierge.cycle({}, {}).empty());
}

TEST(SuiviManettes, SlotsSeizeADixNeufToujoursFauxEtNanToujoursRenvoye) {
  Banc b;
  auto v = vue(0, "A", {16, 17, 18, 19, SUD});
  v.axes[0] = std::numeric_limits<float>::quiet_NaN();
  auto e = b.cycle({}, {v});
  ASSERT_EQ(e.size(), 1u);
  for (std::size_t i = 16; i < 20; ++i) EXPECT_FALSE(e[0].boutons[i]);
  EXPECT_TRUE(e[0].boutons[SUD]);
  EXPECT_EQ(b.cycle({}, {v}).size(), 1u) << "un NaN n'est jamais égal";
}

TEST(EventManette, JsonDuVideEtDUneManette) {
  auto vide = en_json(event_vide());
  EXPECT_EQ(vide, json::parse(R"({"connectee":false,"id":"","boutons":[false,false,false,false,false,false,false,false,
    false,false,false,false,false,false,false,false,false,false,false,false],"axes":[0.0,0.0,0.0,0.0,0.0,0.0]})"));
  EventManette e;
  e.connectee = true;
  e.id = "Pad";
  e.vendor_id = 11720;
  EXPECT_EQ(en_json(e)["vendor_id"], 11720);
}

}  // namespace
}  // namespace kivo::features::input_viewer
