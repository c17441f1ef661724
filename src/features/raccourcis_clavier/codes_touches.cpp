/*
 * Translates a key code by its prefix: letters, digits, keypad digits and function keys are
 * computed, and the rest is looked up in a table. A prefix that claims a code may refuse it
 * outright, so the order of the tests matters.
 */
#include "features/raccourcis_clavier/codes_touches.h"

#include <utility>

namespace kivo::raccourcis_clavier {

namespace {

// The rest of a code after its prefix as an unsigned decimal number fitting
// in 32 bits: one leading "+" and leading zeros are accepted.
std::optional<std::uint64_t> nombre(std::string_view reste) {
  if (!reste.empty() && reste.front() == '+') reste.remove_prefix(1);
  if (reste.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : reste) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked at each digit, which keeps the next multiplication by ten well within 64 bits
    // however long the text is.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return n;
}

// Enter and NumpadEnter share 0x0D, so a shortcut on one also answers to the other.
constexpr std::pair<std::string_view, std::uint32_t> NOMMEES[] = {
    {"NumpadMultiply", 0x6A}, {"NumpadAdd", 0x6B},    {"NumpadSubtract", 0x6D}, {"NumpadDecimal", 0x6E},
    {"NumpadDivide", 0x6F},   {"NumpadEnter", 0x0D},  {"Backspace", 0x08},      {"Tab", 0x09},
    {"Enter", 0x0D},          {"Pause", 0x13},        {"CapsLock", 0x14},       {"Escape", 0x1B},
    {"Space", 0x20},          {"PageUp", 0x21},       {"PageDown", 0x22},       {"End", 0x23},
    {"Home", 0x24},           {"ArrowLeft", 0x25},    {"ArrowUp", 0x26},        {"ArrowRight", 0x27},
    {"ArrowDown", 0x28},      {"PrintScreen", 0x2C},  {"Insert", 0x2D},         {"Delete", 0x2E},
    {"ContextMenu", 0x5D},    {"NumLock", 0x90},      {"ScrollLock", 0x91},     {"Semicolon", 0xBA},
    {"Equal", 0xBB},          {"Comma", 0xBC},        {"Minus", 0xBD},          {"Period", 0xBE},
    {"Slash", 0xBF},          {"Backquote", 0xC0},    {"BracketLeft", 0xDB},    {"Backslash", 0xDC},
    {"BracketRight", 0xDD},   {"Quote", 0xDE},        {"IntlBackslash", 0xE2},
};

std::optional<std::uint32_t> nommee(std::string_view code) {
  for (auto [nom, vk] : NOMMEES)
    if (nom == code) return vk;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> code_virtuel(std::string_view code) {
  if (code.starts_with("Key")) {
    const auto reste = code.substr(3);
    // The number is the letter's own ASCII value: "KeyS" gives 0x53.
    if (reste.size() == 1 && reste[0] >= 'A' && reste[0] <= 'Z') return static_cast<std::uint32_t>(reste[0]);
    return std::nullopt;
  }
  if (code.starts_with("Digit")) {
    auto n = nombre(code.substr(5));
    // "Digit7" gives 0x37; "Digit10" gives nothing.
    if (n && *n <= 9) return static_cast<std::uint32_t>(0x30 + *n);
    return std::nullopt;
  }
  if (code.starts_with("Numpad")) {
    auto n = nombre(code.substr(6));
    // "Numpad5" gives 0x65. A number above 9 is refused here, while a name such as "NumpadAdd" is
    // no number and goes to the table.
    if (n) return *n <= 9 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(0x60 + *n)) : std::nullopt;
    return nommee(code);
  }
  if (code.starts_with("F")) {
    if (auto n = nombre(code.substr(1))) {
      // "F12" gives 0x7B. F0 and F25 are refused, but a code with no number after the F falls
      // through to the table.
      if (*n >= 1 && *n <= 24) return static_cast<std::uint32_t>(0x6F + *n);
      return std::nullopt;
    }
  }
  return nommee(code);
}

}  // namespace kivo::raccourcis_clavier
