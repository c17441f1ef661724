#pragma once
// The fast path of json_strict::analyser: Boost.JSON's parser (several times
// quicker than nlohmann's on long strings such as SDP offers) building our
// json directly, with nlohmann's own number rules.
#include <cstddef>
#include <optional>
#include <string_view>

#include "commun/arguments.h"

namespace kivo::json_strict::detail {

// The value nlohmann would read from `texte`, or nothing whenever this pass
// cannot vouch for it: a syntax error, a depth of `profondeur_max` or more,
// a key given twice while `refuser_doublons`, a byte order mark, a number out
// of range. The caller then reads the text with nlohmann, for its verdict and
// its error text.
std::optional<json> lire_vite(std::string_view texte, std::size_t profondeur_max, bool refuser_doublons);

}  // namespace kivo::json_strict::detail
