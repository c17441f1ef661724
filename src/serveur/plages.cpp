/*
 * Works out which part of a body to send and whether the client's copy is still current. A range
 * header that cannot be read falls back to the whole body, while a readable one that selects no
 * byte is insatisfiable. The output `p` is written only when the result is partiel, so callers
 * must not read it otherwise.
 */
#include "serveur/plages.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "commun/texte.h"

namespace kivo::serveur::reseau {

namespace {

bool commence_par(std::string_view texte, std::string_view prefixe) {
  return texte.size() >= prefixe.size() &&
         std::equal(prefixe.begin(), prefixe.end(), texte.begin(),
                    [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

std::optional<std::uint64_t> nombre(std::string_view s) { return texte::lire_chiffres(s); }


}  // namespace

ResultatPlage lire_plage(std::string_view valeur, std::uint64_t taille, Plage& p) {
  if (!commence_par(valeur, "bytes=")) return ResultatPlage::entier;
  valeur.remove_prefix(6);
  while (!valeur.empty() && valeur.front() == ' ') valeur.remove_prefix(1);
  while (!valeur.empty() && valeur.back() == ' ') valeur.remove_suffix(1);
  if (valeur.find(',') != std::string_view::npos) return ResultatPlage::entier;
  const auto tiret = valeur.find('-');
  if (tiret == std::string_view::npos) return ResultatPlage::entier;
  const auto a = valeur.substr(0, tiret), b = valeur.substr(tiret + 1);
  if (a.empty()) {  // the last n bytes
    auto n = nombre(b);
    if (!n) return ResultatPlage::entier;
    if (*n == 0 || taille == 0) return ResultatPlage::insatisfiable;
    // Clamped before the subtraction, which would otherwise wrap: "bytes=-500" of 200 bytes gives
    // start 0, length 200.
    p.longueur = std::min(*n, taille);
    p.debut = taille - p.longueur;
    return ResultatPlage::partiel;
  }
  auto debut = nombre(a);
  if (!debut) return ResultatPlage::entier;
  // An empty body would make taille - 1 wrap around; with 0 here, the start check below refuses
  // every range.
  std::uint64_t fin = taille == 0 ? 0 : taille - 1;
  if (!b.empty()) {
    auto f = nombre(b);
    if (!f || *f < *debut) return ResultatPlage::entier;
    fin = std::min(fin, *f);
  }
  if (*debut >= taille) return ResultatPlage::insatisfiable;
  p.debut = *debut;
  // Both ends are inclusive: "bytes=10-19" of 15 bytes ends at 14, so the length is 5. The checks
  // above guarantee that fin is not below the start.
  p.longueur = fin - *debut + 1;
  return ResultatPlage::partiel;
}

bool etag_correspond(std::string_view liste, std::string_view etag) {
  if (liste == "*") return true;
  std::size_t i = 0;
  while (i < liste.size()) {
    auto fin = liste.find(',', i);
    if (fin == std::string_view::npos) fin = liste.size();
    auto e = liste.substr(i, fin - i);
    while (!e.empty() && e.front() == ' ') e.remove_prefix(1);
    while (!e.empty() && e.back() == ' ') e.remove_suffix(1);
    // Only the list's side loses its weak prefix, so `etag` must be passed without one.
    if (e.starts_with("W/")) e.remove_prefix(2);
    if (e == etag) return true;
    i = fin + 1;
  }
  return false;
}

}  // namespace kivo::serveur::reseau
