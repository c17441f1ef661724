#pragma once
// One evdev gamepad: which of its codes feed which slot (from its
// capabilities and its kernel driver), and its state built from the kernel's
// event frames. Shared by the real reader and the fake one, so that both go
// through the same mapping.
#include <linux/input.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/input_viewer/event_manette.h"

struct libevdev;

namespace kivo::features::input_viewer {

// What a kernel driver does differently from the documented layout
// (Documentation/input/gamepad.rst).
struct ParticularitesPilote {
  // Sends BTN_X / BTN_Y by printed label: the left button arrives as
  // BTN_NORTH and the top one as BTN_WEST.
  bool inverse_nord_ouest = false;
};

// By the udev driver name of the device's parent ("xpad", "sony"...);
// unknown drivers follow the documentation.
ParticularitesPilote particularites_pilote(std::string_view pilote);

struct AxeSource {
  unsigned code = 0;
  int min = 0;
  int max = 0;
};

struct Disposition {
  std::map<unsigned, std::size_t> boutons;           // EV_KEY code -> button slot
  std::array<std::optional<AxeSource>, NB_AXES> axes;  // axis slot -> EV_ABS code
  std::optional<AxeSource> hat_x, hat_y;             // ABS_HAT0X / ABS_HAT0Y
};

Disposition disposition_depuis(const libevdev* dev, std::string_view pilote);

// The labels the connection log lists for what the layout provides.
std::vector<std::string> libelles_axes(const Disposition& d);
std::vector<std::string> libelles_boutons(const Disposition& d);

class ManetteEvdev {
 public:
  // Reads the device's current values as the starting state.
  ManetteEvdev(const libevdev* dev, std::string_view pilote);

  // One kernel event. Values take effect at the SYN_REPORT that closes their
  // frame; after a SYN_DROPPED the frame and everything up to the next
  // SYN_REPORT are discarded and `resynchroniser` must be called. Returns
  // true when a frame changed the state.
  bool appliquer(const input_event& ev);
  // Takes every mapped value from the device again (after a dropped buffer).
  void resynchroniser(const libevdev* dev);
  bool desynchronisee() const { return desynchronisee_; }

  const Disposition& disposition() const { return disposition_; }
  std::array<bool, NB_BOUTONS> boutons() const;
  std::array<float, NB_AXES> axes() const;

 private:
  int valeur(unsigned type, unsigned code) const;

  Disposition disposition_;
  std::map<unsigned, int> touches_;  // EV_KEY code -> value
  std::map<unsigned, int> abs_;      // EV_ABS code -> value
  std::vector<input_event> trame_;   // the frame not closed yet
  bool desynchronisee_ = false;
};

// An axis value within [min, max] read as [-1, 1] (sticks) or [0, 1]
// (triggers); an empty or reversed range reads 0.
float normaliser_stick(int valeur, int min, int max);
float normaliser_gachette(int valeur, int min, int max);

}  // namespace kivo::features::input_viewer
