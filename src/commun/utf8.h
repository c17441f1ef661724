#pragma once
// Checking bytes from a peer before they are taken as text.
#include <string>
#include <string_view>

namespace kivo::texte {

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool est_utf8(std::string_view s);
// The same bytes with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_repare(std::string_view s);

}  // namespace kivo::texte
