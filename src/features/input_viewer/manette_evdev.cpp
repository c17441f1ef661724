/*
 * Builds a Disposition from a device's capabilities and driver name, keeps the raw value of each
 * mapped code, and turns those values into slots on request. The layout is computed once, in the
 * constructor, and resynchroniser then creates the table entries that events may update, so a code
 * outside the layout is dropped. Events wait in trame_ until their SYN_REPORT. axes() normalises
 * the raw values, and boutons() merges keys, triggers and hats into one array. Nothing here locks,
 * so callers must serialise access.
 */
#include "features/input_viewer/manette_evdev.h"

#include <libevdev/libevdev.h>

#include <algorithm>
#include <utility>

namespace kivo::features::input_viewer {

namespace {

struct EntreePilote {
  std::string_view nom;
  ParticularitesPilote p;
};

// Drivers of Debian 12's kernel (6.1) that send the face buttons by their
// printed label. xpad reports Xbox X (left) as BTN_X == BTN_NORTH and Y (top)
// as BTN_Y == BTN_WEST; the Xbox pads over Bluetooth go through the generic
// HID mapping under hid-microsoft, whose button 4 (X, left) becomes BTN_NORTH
// too. sony, playstation and nintendo follow the documented positions.
constexpr EntreePilote PILOTES[] = {
    {"xpad", {.inverse_nord_ouest = true}},
    {"microsoft", {.inverse_nord_ouest = true}},
};

// The range is stored with the code, so normalising later needs no device. An absent code gives
// nullopt, and its axis slot then reads 0.
std::optional<AxeSource> axe(const libevdev* dev, unsigned code) {
  if (!libevdev_has_event_code(dev, EV_ABS, code)) return std::nullopt;
  const input_absinfo* info = libevdev_get_abs_info(dev, code);
  if (info == nullptr) return std::nullopt;
  return AxeSource{code, info->minimum, info->maximum};
}

constexpr std::pair<std::size_t, const char*> LIBELLES_BOUTONS[] = {
    {SUD, "South(A)"}, {EST, "East(B)"},   {OUEST, "West(X)"},     {NORD, "North(Y)"},   {LB, "LB"},
    {RB, "RB"},        {LT, "LeftZ(LT)"},  {RT, "RightZ(RT)"},     {SELECT, "Select"},   {START, "Start"},
    {L3, "L3"},        {R3, "R3"},         {DPAD_HAUT, "DPadUp"},  {DPAD_BAS, "DPadDown"},
    {DPAD_GAUCHE, "DPadLeft"}, {DPAD_DROITE, "DPadRight"},
};

}  // namespace

ParticularitesPilote particularites_pilote(std::string_view pilote) {
  for (const auto& e : PILOTES)
    if (e.nom == pilote) return e.p;
  return {};
}

Disposition disposition_depuis(const libevdev* dev, std::string_view pilote) {
  const auto particularites = particularites_pilote(pilote);
  Disposition d;
  const std::pair<unsigned, std::size_t> boutons[] = {
      {BTN_SOUTH, SUD},
      {BTN_EAST, EST},
      {BTN_WEST, particularites.inverse_nord_ouest ? NORD : OUEST},
      {BTN_NORTH, particularites.inverse_nord_ouest ? OUEST : NORD},
      {BTN_TL, LB},
      {BTN_TR, RB},
      {BTN_TL2, LT},
      {BTN_TR2, RT},
      {BTN_SELECT, SELECT},
      {BTN_START, START},
      {BTN_THUMBL, L3},
      {BTN_THUMBR, R3},
      {BTN_DPAD_UP, DPAD_HAUT},
      {BTN_DPAD_DOWN, DPAD_BAS},
      {BTN_DPAD_LEFT, DPAD_GAUCHE},
      {BTN_DPAD_RIGHT, DPAD_DROITE},
  };
  // Codes the device does not declare stay out of the map, which also serves as the list of keys
  // whose events are kept.
  for (auto [code, slot] : boutons)
    if (libevdev_has_event_code(dev, EV_KEY, code)) d.boutons[code] = slot;

  d.axes[STICK_G_X] = axe(dev, ABS_X);
  d.axes[STICK_G_Y] = axe(dev, ABS_Y);
  // Drivers that follow the documentation put the right stick on RX/RY and
  // the analogue triggers on Z/RZ. Pads left to the generic HID mapping
  // without RX/RY carry the right stick on Z/RZ, and their triggers, when
  // analogue, on the brake and gas axes.
  const bool droit_sur_rx = libevdev_has_event_code(dev, EV_ABS, ABS_RX) && libevdev_has_event_code(dev, EV_ABS, ABS_RY);
  if (droit_sur_rx) {
    d.axes[STICK_D_X] = axe(dev, ABS_RX);
    d.axes[STICK_D_Y] = axe(dev, ABS_RY);
    d.axes[GACHETTE_G] = axe(dev, ABS_Z);
    d.axes[GACHETTE_D] = axe(dev, ABS_RZ);
  } else {
    // The slot, not the code, picks the scaling in axes(): ABS_Z spans [-1, 1] here as a stick,
    // but [0, 1] as a trigger in the branch above.
    d.axes[STICK_D_X] = axe(dev, ABS_Z);
    d.axes[STICK_D_Y] = axe(dev, ABS_RZ);
    d.axes[GACHETTE_G] = axe(dev, ABS_BRAKE);
    d.axes[GACHETTE_D] = axe(dev, ABS_GAS);
  }
  d.hat_x = axe(dev, ABS_HAT0X);
  d.hat_y = axe(dev, ABS_HAT0Y);
  return d;
}

std::vector<std::string> libelles_axes(const Disposition& d) {
  static constexpr const char* NOMS[NB_AXES] = {"LeftStickX", "LeftStickY", "RightStickX",
                                                "RightStickY", "LeftZ(LT)", "RightZ(RT)"};
  std::vector<std::string> r;
  for (std::size_t i = 0; i < NB_AXES; ++i)
    if (d.axes[i]) r.emplace_back(NOMS[i]);
  if (d.hat_x) r.emplace_back("DPadX");
  if (d.hat_y) r.emplace_back("DPadY");
  return r;
}

std::vector<std::string> libelles_boutons(const Disposition& d) {
  std::vector<std::string> r;
  for (auto [slot, nom] : LIBELLES_BOUTONS) {
    // A slot is listed when at least one source can light it: a key, or failing that the analogue
    // trigger or hat axis tested below.
    bool fourni = std::ranges::any_of(d.boutons, [slot](const auto& b) { return b.second == slot; });
    if (slot == LT || slot == RT) fourni = fourni || d.axes[slot == LT ? GACHETTE_G : GACHETTE_D].has_value();
    // Slots 12 and 13 are vertical and depend on hat_y; 14 and 15 are horizontal and depend on
    // hat_x.
    if (slot >= DPAD_HAUT && slot <= DPAD_DROITE) fourni = fourni || (slot <= DPAD_BAS ? d.hat_y : d.hat_x).has_value();
    if (fourni) r.emplace_back(nom);
  }
  return r;
}

float normaliser_stick(int valeur, int min, int max) {
  if (max <= min) return 0.0f;
  const double v = std::clamp(valeur, min, max);
  // The subtraction is done in double because max - min can overflow an int. Over -32768..32767 a
  // raw 0 gives 65536 / 65535 - 1, about 0.000015, so a centred stick is not exactly zero.
  return static_cast<float>(2.0 * (v - min) / (static_cast<double>(max) - min) - 1.0);
}

float normaliser_gachette(int valeur, int min, int max) {
  if (max <= min) return 0.0f;
  const double v = std::clamp(valeur, min, max);
  // Over 0..255, 25 gives about 0.098 and 26 about 0.102, so with SEUIL_GACHETTE at 0.1 the button
  // slot lights from 26 up.
  return static_cast<float>((v - min) / (static_cast<double>(max) - min));
}

ManetteEvdev::ManetteEvdev(const libevdev* dev, std::string_view pilote) : disposition_(disposition_depuis(dev, pilote)) {
  resynchroniser(dev);
}

void ManetteEvdev::resynchroniser(const libevdev* dev) {
  for (const auto& [code, slot] : disposition_.boutons) touches_[code] = libevdev_get_event_value(dev, EV_KEY, code);
  auto lire_axe = [&](const std::optional<AxeSource>& a) {
    if (a) abs_[a->code] = libevdev_get_event_value(dev, EV_ABS, a->code);
  };
  for (const auto& a : disposition_.axes) lire_axe(a);
  lire_axe(disposition_.hat_x);
  lire_axe(disposition_.hat_y);
  // The pending events are older than the values just read; applying them later would bring stale
  // values back.
  trame_.clear();
  desynchronisee_ = false;
}

bool ManetteEvdev::appliquer(const input_event& ev) {
  if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
    trame_.clear();
    desynchronisee_ = true;
    return false;
  }
  if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
    // The flag stays set, so later frames are ignored too until resynchroniser clears it.
    if (desynchronisee_) return false;  // the end of the broken frame
    bool change = false;
    for (const auto& e : trame_) {
      auto& table = e.type == EV_KEY ? touches_ : abs_;
      auto it = table.find(e.code);
      // Repeating the stored value is no change. A press and a release of one key within a frame
      // still count as a change, although the key ends as it began.
      if (it != table.end() && it->second != e.value) {
        it->second = e.value;
        change = true;
      }
    }
    trame_.clear();
    return change;
  }
  if (desynchronisee_) return false;
  // Key repeats (value 2) say nothing about the state.
  if ((ev.type == EV_KEY && ev.value != 2) || ev.type == EV_ABS) trame_.push_back(ev);
  return false;
}

// A code that was never mapped reads 0, the same as a released key.
int ManetteEvdev::valeur(unsigned type, unsigned code) const {
  const auto& table = type == EV_KEY ? touches_ : abs_;
  auto it = table.find(code);
  return it == table.end() ? 0 : it->second;
}

std::array<float, NB_AXES> ManetteEvdev::axes() const {
  std::array<float, NB_AXES> r{};
  for (std::size_t i = 0; i < NB_AXES; ++i) {
    const auto& a = disposition_.axes[i];
    if (!a) continue;
    const int v = valeur(EV_ABS, a->code);
    // Relies on the triggers holding the last slots, 4 and 5.
    r[i] = i >= GACHETTE_G ? normaliser_gachette(v, a->min, a->max) : normaliser_stick(v, a->min, a->max);
  }
  return r;
}

std::array<bool, NB_BOUTONS> ManetteEvdev::boutons() const {
  std::array<bool, NB_BOUTONS> r{};
  // Sources are combined with OR, so a pad that sends both a key and an analogue value for one
  // trigger lights the slot from either.
  for (const auto& [code, slot] : disposition_.boutons) r[slot] = r[slot] || valeur(EV_KEY, code) != 0;
  const auto a = axes();
  if (disposition_.axes[GACHETTE_G]) r[LT] = r[LT] || a[GACHETTE_G] > SEUIL_GACHETTE;
  if (disposition_.axes[GACHETTE_D]) r[RT] = r[RT] || a[GACHETTE_D] > SEUIL_GACHETTE;
  // A hat reads -1 for left / up and +1 for right / down.
  if (disposition_.hat_x) {
    const int x = valeur(EV_ABS, disposition_.hat_x->code);
    r[DPAD_GAUCHE] = r[DPAD_GAUCHE] || x < 0;
    r[DPAD_DROITE] = r[DPAD_DROITE] || x > 0;
  }
  if (disposition_.hat_y) {
    const int y = valeur(EV_ABS, disposition_.hat_y->code);
    r[DPAD_HAUT] = r[DPAD_HAUT] || y < 0;
    r[DPAD_BAS] = r[DPAD_BAS] || y > 0;
  }
  return r;
}

}  // namespace kivo::features::input_viewer
