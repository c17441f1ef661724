// Pads described in memory with libevdev, per kernel driver layout, read
// through the mapping and the event frames.
#include <libevdev/libevdev.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "features/input_viewer/manette_evdev.h"

namespace kivo::features::input_viewer {
namespace {

struct Libere {
  void operator()(libevdev* d) const { libevdev_free(d); }
};
using Dev = std::unique_ptr<libevdev, Libere>;

void abs(libevdev* d, unsigned code, int min, int max, int valeur = 0) {
  input_absinfo info{};
  info.minimum = min;
  info.maximum = max;
  info.value = valeur;
  libevdev_enable_event_code(d, EV_ABS, code, &info);
}

// The capabilities each driver gives a pad of its family.
Dev pad(std::string_view genre) {
  Dev d(libevdev_new());
  auto cles = [&](std::initializer_list<unsigned> codes) {
    for (unsigned c : codes) libevdev_enable_event_code(d.get(), EV_KEY, c, nullptr);
  };
  cles({BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_THUMBL, BTN_THUMBR});
  if (genre == "xpad" || genre == "sony") {
    for (unsigned c : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) abs(d.get(), c, -32768, 32767);
    abs(d.get(), ABS_Z, 0, 255);
    abs(d.get(), ABS_RZ, 0, 255);
    abs(d.get(), ABS_HAT0X, -1, 1);
    abs(d.get(), ABS_HAT0Y, -1, 1);
    if (genre == "sony") cles({BTN_TL2, BTN_TR2});
  } else if (genre == "nintendo") {
    // Digital ZL/ZR and a D-pad made of buttons.
    cles({BTN_TL2, BTN_TR2, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT});
    for (unsigned c : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) abs(d.get(), c, -32767, 32767);
  } else if (genre == "hid-generic") {
    // Right stick on Z/RZ, triggers on brake and gas.
    for (unsigned c : {ABS_X, ABS_Y, ABS_Z, ABS_RZ}) abs(d.get(), c, 0, 65535, 32768);
    abs(d.get(), ABS_BRAKE, 0, 1023);
    abs(d.get(), ABS_GAS, 0, 1023);
    abs(d.get(), ABS_HAT0X, -1, 1);
    abs(d.get(), ABS_HAT0Y, -1, 1);
  }
  return d;
}

input_event ev(unsigned type, unsigned code, int valeur) {
  input_event e{};
  e.type = static_cast<std::uint16_t>(type);
  e.code = static_cast<std::uint16_t>(code);
  e.value = valeur;
  return e;
}
const input_event SYN = ev(EV_SYN, SYN_REPORT, 0);

std::vector<std::size_t> allumes(const ManetteEvdev& m) {
  std::vector<std::size_t> r;
  auto b = m.boutons();
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i]) r.push_back(i);
  return r;
}

struct CasBouton {
  const char* genre;
  const char* pilote;
  std::vector<input_event> frame;
  std::vector<std::size_t> slots;
};

class Dispositions : public ::testing::TestWithParam<CasBouton> {};

TEST_P(Dispositions, UneTrameAllumeLesBonsSlots) {
  const auto& c = GetParam();
  auto d = pad(c.genre);
  ManetteEvdev m(d.get(), c.pilote);
  for (const auto& e : c.frame) m.appliquer(e);
  EXPECT_TRUE(allumes(m).empty()) << "rien avant la fin de la trame";
  m.appliquer(SYN);
  EXPECT_EQ(allumes(m), c.slots);
}

INSTANTIATE_TEST_SUITE_P(
    Pilotes, Dispositions,
    ::testing::Values(
        // xpad sends X (left) as BTN_NORTH's code and Y (top) as BTN_WEST's.
        CasBouton{"xpad", "xpad", {ev(EV_KEY, BTN_NORTH, 1)}, {OUEST}},
        CasBouton{"xpad", "xpad", {ev(EV_KEY, BTN_WEST, 1)}, {NORD}},
        CasBouton{"xpad", "microsoft", {ev(EV_KEY, BTN_NORTH, 1)}, {OUEST}},
        // Drivers following the documentation keep the positions.
        CasBouton{"sony", "sony", {ev(EV_KEY, BTN_NORTH, 1)}, {NORD}},
        CasBouton{"sony", "playstation", {ev(EV_KEY, BTN_WEST, 1)}, {OUEST}},
        CasBouton{"nintendo", "nintendo", {ev(EV_KEY, BTN_WEST, 1)}, {OUEST}},
        CasBouton{"sony", "sony",
                  {ev(EV_KEY, BTN_SOUTH, 1), ev(EV_KEY, BTN_EAST, 1), ev(EV_KEY, BTN_TL, 1), ev(EV_KEY, BTN_TR, 1),
                   ev(EV_KEY, BTN_SELECT, 1), ev(EV_KEY, BTN_START, 1), ev(EV_KEY, BTN_THUMBL, 1), ev(EV_KEY, BTN_THUMBR, 1)},
                  {SUD, EST, LB, RB, SELECT, START, L3, R3}},
        // Hats: negative is left / up.
        CasBouton{"xpad", "xpad", {ev(EV_ABS, ABS_HAT0X, -1), ev(EV_ABS, ABS_HAT0Y, -1)}, {DPAD_HAUT, DPAD_GAUCHE}},
        CasBouton{"hid-generic", "hid-generic", {ev(EV_ABS, ABS_HAT0X, 1), ev(EV_ABS, ABS_HAT0Y, 1)}, {DPAD_BAS, DPAD_DROITE}},
        CasBouton{"nintendo", "nintendo", {ev(EV_KEY, BTN_DPAD_UP, 1), ev(EV_KEY, BTN_DPAD_RIGHT, 1)}, {DPAD_HAUT, DPAD_DROITE}},
        // Digital-only triggers light 6 and 7; analogue ones above 0.1.
        CasBouton{"nintendo", "nintendo", {ev(EV_KEY, BTN_TL2, 1), ev(EV_KEY, BTN_TR2, 1)}, {LT, RT}},
        CasBouton{"xpad", "xpad", {ev(EV_ABS, ABS_Z, 26), ev(EV_ABS, ABS_RZ, 25)}, {LT}},
        CasBouton{"hid-generic", "hid-generic", {ev(EV_ABS, ABS_GAS, 1023)}, {RT}},
        // A key repeat changes nothing; an unmapped code is ignored.
        CasBouton{"xpad", "xpad", {ev(EV_KEY, BTN_SOUTH, 2), ev(EV_KEY, BTN_MODE, 1)}, {}}));

TEST(AxesEvdev, SticksEtGachettesSelonLePilote) {
  auto x = pad("xpad");
  ManetteEvdev m(x.get(), "xpad");
  for (auto e : {ev(EV_ABS, ABS_X, -32768), ev(EV_ABS, ABS_Y, 32767), ev(EV_ABS, ABS_RX, 32767), ev(EV_ABS, ABS_RZ, 255), SYN})
    m.appliquer(e);
  auto a = m.axes();
  EXPECT_FLOAT_EQ(a[STICK_G_X], -1.0f);
  EXPECT_FLOAT_EQ(a[STICK_G_Y], 1.0f);  // positive Y is down
  EXPECT_FLOAT_EQ(a[STICK_D_X], 1.0f);
  EXPECT_FLOAT_EQ(a[GACHETTE_D], 1.0f);
  EXPECT_FLOAT_EQ(a[GACHETTE_G], 0.0f);

  // Generic HID: the right stick comes from Z/RZ, not the triggers.
  auto g = pad("hid-generic");
  ManetteEvdev h(g.get(), "hid-generic");
  for (auto e : {ev(EV_ABS, ABS_Z, 65535), ev(EV_ABS, ABS_BRAKE, 512), SYN}) h.appliquer(e);
  a = h.axes();
  EXPECT_FLOAT_EQ(a[STICK_D_X], 1.0f);
  EXPECT_NEAR(a[GACHETTE_G], 0.5f, 0.001f);
  EXPECT_NEAR(a[STICK_G_X], 0.0f, 0.0001f) << "valeur lue à la création";
}

TEST(AxesEvdev, PlageVideLitZeroEtAbsentLitZero) {
  Dev d(libevdev_new());
  abs(d.get(), ABS_X, 5, 5, 5);
  abs(d.get(), ABS_Y, 10, 0, 3);  // reversed
  ManetteEvdev m(d.get(), "hid-generic");
  for (float v : m.axes()) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(normaliser_gachette(7, 7, 7), 0.0f);
  EXPECT_EQ(libelles_axes(m.disposition()), (std::vector<std::string>{"LeftStickX", "LeftStickY"}));
}

TEST(TramesEvdev, SynDroppedJetteLaTrameEtResynchroniseSurLePeripherique) {
  auto d = pad("xpad");
  ManetteEvdev m(d.get(), "xpad");
  m.appliquer(ev(EV_KEY, BTN_SOUTH, 1));
  m.appliquer(ev(EV_SYN, SYN_DROPPED, 0));
  EXPECT_TRUE(m.desynchronisee());
  // Everything up to the next report belongs to the broken frame.
  m.appliquer(ev(EV_KEY, BTN_EAST, 1));
  EXPECT_FALSE(m.appliquer(SYN));
  EXPECT_TRUE(allumes(m).empty());
  // The device's real state after the overflow: B held, hat left.
  libevdev_set_event_value(d.get(), EV_KEY, BTN_EAST, 1);
  libevdev_set_event_value(d.get(), EV_ABS, ABS_HAT0X, -1);
  m.resynchroniser(d.get());
  EXPECT_FALSE(m.desynchronisee());
  EXPECT_EQ(allumes(m), (std::vector<std::size_t>{EST, DPAD_GAUCHE}));
  // Frames flow again.
  m.appliquer(ev(EV_KEY, BTN_EAST, 0));
  EXPECT_TRUE(m.appliquer(SYN));
  EXPECT_EQ(allumes(m), (std::vector<std::size_t>{DPAD_GAUCHE}));
}

TEST(TramesEvdev, TrameSansChangementNeSignaleRien) {
  auto d = pad("sony");
  ManetteEvdev m(d.get(), "sony");
  m.appliquer(ev(EV_KEY, BTN_SOUTH, 1));
  EXPECT_TRUE(m.appliquer(SYN));
  m.appliquer(ev(EV_KEY, BTN_SOUTH, 1));
  EXPECT_FALSE(m.appliquer(SYN));
  EXPECT_FALSE(m.appliquer(SYN));
}

}  // namespace
}  // namespace kivo::features::input_viewer
