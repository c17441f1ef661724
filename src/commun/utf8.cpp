/*
 * Checks and repairs UTF-8 through one shared step, sequence(), which measures the character at a
 * position. Both callers advance by that length and differ only on 0: one rejects the text, the
 * other substitutes.
 */
#include "commun/utf8.h"

namespace kivo::texte {

namespace {

// The length of the well-formed sequence starting at s[i], 0 when it is not one.
std::size_t sequence(std::string_view s, std::size_t i) {
  const auto n = s.size();
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t suite = 0;
  // Only the second byte's range ever narrows: E0 80 is refused because 80 is below A0, while E1
  // 80 goes on to the third byte.
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (c < 0x80) {
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    suite = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    suite = 2;
    if (c == 0xE0) min2 = 0xA0;  // overlong
    if (c == 0xED) max2 = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    suite = 3;
    if (c == 0xF0) min2 = 0x90;  // overlong
    if (c == 0xF4) max2 = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end is ill-formed; this must precede the reads of s[i + k].
  if (i + suite >= n) return 0;
  for (std::size_t k = 1; k <= suite; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    const unsigned char lo = k == 1 ? min2 : 0x80, hi = k == 1 ? max2 : 0xBF;
    if (d < lo || d > hi) return 0;
  }
  return suite + 1;
}

}  // namespace

bool est_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto l = sequence(s, i);
    if (l == 0) return false;
    i += l;
  }
  return true;
}

std::string utf8_repare(std::string_view s) {
  std::string sortie;
  sortie.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto l = sequence(s, i);
    if (l == 0) {
      sortie += "\xEF\xBF\xBD";
      // One byte only, so what follows is read afresh: E2 41 gives U+FFFD, then A.
      ++i;
    } else {
      sortie.append(s.substr(i, l));
      i += l;
    }
  }
  return sortie;
}

}  // namespace kivo::texte
