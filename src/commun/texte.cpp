/*
 * Trimming that returns a view into the caller's own buffer, and a strict decimal reader that
 * yields nothing on bad input.
 */
#include "commun/texte.h"

#include <algorithm>

namespace kivo::texte {

std::string_view rogner(std::string_view s) {
  const auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> lire_chiffres(std::string_view s, std::size_t chiffres_max) {
  // Nineteen nines stay below 2^64 (about 1.8e19), so the loop cannot wrap; twenty digits could.
  if (s.empty() || s.size() > std::min<std::size_t>(chiffres_max, 19)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace kivo::texte
