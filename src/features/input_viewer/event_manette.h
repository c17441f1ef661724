#pragma once
// The state of the reported gamepad as the pages receive it in
// "input-viewer:manette": twenty button slots in the W3C "standard" order,
// six axes (sticks, then the two triggers).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "commun/resultat.h"

namespace kivo::features::input_viewer {

inline constexpr std::size_t NB_BOUTONS = 20;
inline constexpr std::size_t NB_AXES = 6;

// Button slots.
enum Slot : std::size_t {
  SUD = 0, EST = 1, OUEST = 2, NORD = 3, LB = 4, RB = 5, LT = 6, RT = 7,
  SELECT = 8, START = 9, L3 = 10, R3 = 11,
  DPAD_HAUT = 12, DPAD_BAS = 13, DPAD_GAUCHE = 14, DPAD_DROITE = 15,
};
// Axis slots.
enum Axe : std::size_t { STICK_G_X = 0, STICK_G_Y = 1, STICK_D_X = 2, STICK_D_Y = 3, GACHETTE_G = 4, GACHETTE_D = 5 };

// A trigger lights its button slot strictly above this value.
inline constexpr float SEUIL_GACHETTE = 0.1f;

struct EventManette {
  bool connectee = false;
  std::string id;
  std::array<bool, NB_BOUTONS> boutons{};
  std::array<float, NB_AXES> axes{};
  std::optional<std::uint16_t> vendor_id;

  // Same name, buttons and axes, the axes compared as floats (a NaN never
  // equals, so it is always sent again).
  bool meme_etat(const EventManette& autre) const;
};

// "connectee" false, no name, nothing pressed, no "vendor_id".
EventManette event_vide();

// Keys in the order the pages document them.
json en_json(const EventManette& e);

}  // namespace kivo::features::input_viewer
