#pragma once
// DOM key codes ("KeyS", "F12", "NumpadEnter") to virtual-key numbers, the
// key identifiers of the shortcut table.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::raccourcis_clavier {

// Case-sensitive; modifier keys and unknown codes give nothing.
std::optional<std::uint32_t> code_virtuel(std::string_view code);

}  // namespace kivo::raccourcis_clavier
