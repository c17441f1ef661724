#pragma once
// Checking bytes from a peer before they are taken as text.
#include <string_view>

namespace kivo::texte {

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool est_utf8(std::string_view s);

}  // namespace kivo::texte
