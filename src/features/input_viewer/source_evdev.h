#pragma once
// The kernel's gamepads: enumerated and followed by libudev (the devices
// udev tags ID_INPUT_JOYSTICK), read with libevdev.
#include <memory>

#include "commun/resultat.h"
#include "features/input_viewer/source_manettes.h"

namespace kivo::features::input_viewer {

// Fails when udev cannot be reached (no context or no monitor).
Ou<std::unique_ptr<SourceManettes>> creer_source_evdev();

}  // namespace kivo::features::input_viewer
