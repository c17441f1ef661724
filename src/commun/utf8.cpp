#include "commun/utf8.h"

namespace kivo::texte {

bool est_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t suite = 0;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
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
      return false;
    }
    if (i + suite >= n) return false;
    for (std::size_t k = 1; k <= suite; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      const unsigned char lo = k == 1 ? min2 : 0x80, hi = k == 1 ? max2 : 0xBF;
      if (d < lo || d > hi) return false;
    }
    i += suite + 1;
  }
  return true;
}

}  // namespace kivo::texte
