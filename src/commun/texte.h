#pragma once
// Small text readings shared by every part: trimming and decimal digits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::texte {

// Without leading and trailing ASCII white space (space, \t, \n, \r, \f, \v).
std::string_view rogner(std::string_view s);

// Digits 0-9 only, no sign, between 1 and `chiffres_max` of them (at most
// 19, so that the value always fits): the value, else none.
std::optional<std::uint64_t> lire_chiffres(std::string_view s, std::size_t chiffres_max = 19);

}  // namespace kivo::texte
