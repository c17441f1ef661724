/*
 * Builds the list of accepted origins for a port, and checks Origin values against that list and
 * Host values against the loopback names.
 */
#include "serveur/origines.h"

#include <algorithm>
#include <cctype>

namespace kivo::serveur {

namespace {
// Sizes are compared first because std::equal reads as many characters of b as a has. The unsigned
// char parameters matter too: std::tolower is undefined for negative values.
bool egal_sans_casse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A header value holds visible ASCII and tabs only.
bool valeur_entete_valide(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}
}  // namespace

std::vector<std::string> origines_autorisees(std::uint16_t port) {
  const std::string p = std::to_string(port);
  std::vector<std::string> candidates{
      "http://127.0.0.1:" + p, "http://localhost:" + p, "http://127.0.0.1:1420", "http://localhost:1420",
      std::string(ORIGINE_COQUILLE),
  };
  std::vector<std::string> origines;
  for (auto& o : candidates)
    if (valeur_entete_valide(o)) origines.push_back(std::move(o));
  return origines;
}

// An exact, case-sensitive match: a trailing slash or an empty origin is refused.
bool origine_autorisee(const std::vector<std::string>& origines, std::string_view origine) {
  return std::find(origines.begin(), origines.end(), origine) != origines.end();
}

bool hote_autorise(std::string_view hote, std::uint16_t port) {
  const auto deux_points = hote.rfind(':');
  // A Host without a port is refused, whatever the port.
  if (deux_points == std::string_view::npos) return false;
  // Compared as text, so "localhost:08080" does not match port 8080.
  if (hote.substr(deux_points + 1) != std::to_string(port)) return false;
  const auto nom = hote.substr(0, deux_points);
  return nom == "127.0.0.1" || egal_sans_casse(nom, "localhost");
}

}  // namespace kivo::serveur
