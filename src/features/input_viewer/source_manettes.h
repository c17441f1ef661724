#pragma once
// Where the gamepad reader takes its pads from: the kernel's devices
// (libudev + libevdev) or, for tests, pads described over a local socket.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/input_viewer/event_manette.h"

namespace kivo::features::input_viewer {

// One connected pad as the reader sees it.
struct ManetteVue {
  std::uint32_t id = 0;  // order of appearance, never reused
  std::string nom;
  std::optional<std::uint16_t> vendor, produit;
  std::array<std::uint8_t, 16> uuid{};
  std::array<bool, NB_BOUTONS> boutons{};
  std::array<float, NB_AXES> axes{};
  std::vector<std::string> axes_mappes, boutons_mappes;
  bool dpad_boutons = false, dpad_axes = false;
};

struct EvenementSource {
  enum class Genre { connectee, deconnectee, entree };
  Genre genre;
  std::uint32_t id;
  std::string description;  // for an input: the event, as the log shows it
};

class SourceManettes {
 public:
  virtual ~SourceManettes() = default;
  // What to wait on before calling `lire` again.
  virtual std::vector<int> descripteurs() const = 0;
  // Takes whatever is ready without blocking, adding connections,
  // disconnections and (at most one per pad and call) inputs. True when
  // anything may have changed.
  virtual bool lire(std::vector<EvenementSource>& evenements) = 0;
  // The connected pads in increasing id order.
  virtual std::vector<ManetteVue> connectees() const = 0;
  // How the pads' layout was decided, for the connection log.
  virtual std::string source_mappage() const = 0;
};

// The 8-4-4-4-12 lower-case hexadecimal form.
std::string texte_uuid(const std::array<std::uint8_t, 16>& u);

}  // namespace kivo::features::input_viewer
