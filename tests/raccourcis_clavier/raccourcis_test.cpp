// The shortcut table (key codes to virtual keys) and the poll with a fake
// key source; without a source nothing ever fires.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "features/raccourcis_clavier/codes_touches.h"
#include "features/raccourcis_clavier/raccourcis.h"

namespace kivo::raccourcis_clavier {
namespace {

using namespace std::chrono_literals;

// Names match in exact case and whole. Digits and function keys are offsets: "Digit7" is 0x30 + 7
// = 0x37, "F24" is 0x70 + 23 = 0x87. The number is parsed, so "Digit+07" counts as 7, while values
// out of range or too large to parse give nothing.
TEST(CodesTouches, TableDesCodes) {
  const std::map<std::string, std::optional<std::uint32_t>> cas = {
      {"KeyS", 0x53},          {"Keys", std::nullopt},   {"KeyAB", std::nullopt},  {"Key", std::nullopt},
      {"Digit7", 0x37},        {"Digit+07", 0x37},       {"Digit10", std::nullopt}, {"Digit-1", std::nullopt},
      {"Numpad0", 0x60},       {"Numpad9", 0x69},        {"Numpad12", std::nullopt}, {"NumpadEnter", 0x0D},
      {"NumpadAdd", 0x6B},     {"NumpadEqual", std::nullopt}, {"F1", 0x70},      {"F12", 0x7B},
      {"F24", 0x87},           {"F25", std::nullopt},    {"F0", std::nullopt},     {"F99999999999", std::nullopt},
      {"Space", 0x20},         {"space", std::nullopt},  {"ShiftLeft", std::nullopt}, {"ControlRight", std::nullopt},
      {"IntlBackslash", 0xE2}, {"Quote", 0xDE},          {"ArrowRight", 0x27},     {"", std::nullopt},
  };
  for (const auto& [code, attendu] : cas) EXPECT_EQ(code_virtuel(code), attendu) << code;
}

// Of the eight codes, "Keys", "F25" and "ShiftLeft" are dropped, which leaves five. The returned
// count is that of the entries kept, so the caller can tell that some were not.
TEST(RaccourcisTable, LesCodesInconnusSontEcartesLesAutresGardesDansLOrdre) {
  Raccourcis r;
  std::vector<Raccourci> entree;
  for (const char* code : {"KeyS", "Keys", "Digit7", "Numpad0", "NumpadEnter", "F12", "F25", "ShiftLeft"})
    entree.push_back({std::string("a:") + code, code});
  entree[0].ctrl = entree[0].shift = true;
  EXPECT_EQ(raccourcis_definir(r, entree).value(), json(5));
  const auto t = r.table();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].id, "a:KeyS");
  EXPECT_EQ(t[0].touche, 0x53u);
  EXPECT_TRUE(t[0].ctrl && t[0].shift && !t[0].alt && !t[0].meta);
  EXPECT_EQ(t[4].touche, 0x7Bu);
  // A new definition replaces the whole table, so an empty one clears it.
  EXPECT_EQ(raccourcis_definir(r, {}).value(), json(0));
  EXPECT_TRUE(r.table().empty());
}

// Keys held as the test says; it records which keys it was asked about.
struct Clavier {
  // The poll reads on its own thread while the test changes the keys.
  std::mutex m;
  std::set<std::uint32_t> bas;
  Modificateurs mods;
  std::set<std::uint32_t> demandees;
};

// Keeps a reference, as the poll builds its source through a factory: the Clavier has to outlive
// the poll.
struct SourceTest : SourceTouches {
  Clavier& c;
  explicit SourceTest(Clavier& c) : c(c) {}
  bool enfoncee(std::uint32_t t) override {
    std::lock_guard l(c.m);
    c.demandees.insert(t);
    return c.bas.contains(t);
  }
  Modificateurs modificateurs() override {
    std::lock_guard l(c.m);
    return c.mods;
  }
};

// Collects the fired ids from the poll's thread. The emitter holds this object's address, so the
// poll must be stopped before it is destroyed.
struct Declenches {
  std::mutex m;
  std::vector<std::string> ids;
  Raccourcis::Emetteur emetteur() {
    return [this](std::string_view nom, const json& c) {
      ASSERT_EQ(nom, "raccourci:declenche");
      std::lock_guard l(m);
      ids.push_back(c.at("id").get<std::string>());
    };
  }
  std::vector<std::string> lire() {
    std::lock_guard l(m);
    return ids;
  }
};

// Changes keys and modifiers under one lock, then sleeps without it so that the poll can read
// them.
void tenir(Clavier& c, std::set<std::uint32_t> bas, Modificateurs mods = {}) {
  {
    std::lock_guard l(c.m);
    c.bas = std::move(bas);
    c.mods = mods;
  }
  std::this_thread::sleep_for(80ms);  // several cycles
}

TEST(RaccourcisPoll, FrontMontantAvecExactementSesModificateurs) {
  Clavier clavier;
  Raccourcis r([&] { return std::make_unique<SourceTest>(clavier); });
  r.definir({{"ctrl-s", "KeyS", true}, {"s", "KeyS"}, {"f5", "F5"}});
  Declenches d;
  r.demarrer(d.emetteur());

  tenir(clavier, {0x53}, {.ctrl = true});  // held across cycles: fires once
  tenir(clavier, {0x53}, {.ctrl = true, .shift = true});  // Ctrl+Shift+S matches neither
  // The release is needed: only a key going from up to down fires, so S must come up before it can
  // count again.
  tenir(clavier, {});
  tenir(clavier, {0x53});  // bare S: only the entry without modifiers
  tenir(clavier, {});
  // 0x74 is F5: 0x70 + 4.
  tenir(clavier, {0x74});
  // d is declared after r and so destroyed first; waiting here makes sure that no emitter call
  // comes after that.
  r.arreter_et_attendre();
  EXPECT_EQ(d.lire(), (std::vector<std::string>{"ctrl-s", "s", "f5"}));
  std::lock_guard l(clavier.m);
  EXPECT_EQ(clavier.demandees, (std::set<std::uint32_t>{0x53, 0x74})) << "seules les touches de la table";
}

// Built without a factory, so the poll runs but has no keys to read.
TEST(RaccourcisPoll, SansSourceRienNeSeDeclencheEtUnSeulPoll) {
  Raccourcis r;
  r.definir({{"s", "KeyS"}});
  Declenches d;
  r.demarrer(d.emetteur());
  // A second start without a stop must not add a second poll.
  r.demarrer(d.emetteur());
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(r.polls_vivants(), 1);
  // arreter() is followed at once by a restart, two hundred times, to catch an old poll
  // overlapping the new one.
  for (int i = 0; i < 200; ++i) {
    r.arreter();
    r.demarrer(d.emetteur());
    EXPECT_LE(r.polls_vivants(), 1);
  }
  r.arreter_et_attendre();
  EXPECT_EQ(r.polls_vivants(), 0);
  EXPECT_TRUE(d.lire().empty());
}

}  // namespace
}  // namespace kivo::raccourcis_clavier
