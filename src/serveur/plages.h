#pragma once
// The conditional and range headers of a GET: "Range: bytes=...", and the
// entity tags of If-None-Match.
#include <cstdint>
#include <string_view>

namespace kivo::serveur::reseau {

struct Plage {
  std::uint64_t debut = 0, longueur = 0;
};

enum class ResultatPlage { entier, partiel, insatisfiable };

// One "bytes=" range of a body of `taille` bytes; several ranges or a
// malformed header serve the whole.
ResultatPlage lire_plage(std::string_view valeur, std::uint64_t taille, Plage& p);

// `etag` is in the If-None-Match list (weak tags compare equal).
bool etag_correspond(std::string_view liste, std::string_view etag);

}  // namespace kivo::serveur::reseau
