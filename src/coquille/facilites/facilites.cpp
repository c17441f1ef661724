/*
 * Keeps named handlers behind a mutex, splits "facility.operation" names and words the errors
 * about a call.
 */
#include "coquille/facilites/facilites.h"

namespace kivo::coquille {

std::string AppelFacilite::texte_argument(std::string_view cle, std::string_view raison) const {
  return "Opération « " + nom() + " » : argument « " + std::string(cle) + " » invalide (" + std::string(raison) + ")";
}

std::string AppelFacilite::texte_operation_inconnue() const { return "Opération inconnue : " + nom(); }

void Facilites::enregistrer(std::string nom, Facilite f) {
  std::lock_guard l(verrou_);
  facilites_[std::move(nom)] = std::move(f);
}

Facilite Facilites::trouver(std::string_view nom) const {
  std::lock_guard l(verrou_);
  auto it = facilites_.find(nom);
  // Returned by copy, so the caller runs it without holding verrou_ and a later enregistrer cannot
  // replace it mid-call.
  return it == facilites_.end() ? Facilite{} : it->second;
}

Ou<NomFacilite> analyser_nom_facilite(std::string_view s) {
  // The first dot splits: "a.b.c" gives "a" and "b.c", while ".b" and "a." are refused.
  const auto point = s.find('.');
  if (point == std::string_view::npos || point == 0 || point + 1 == s.size())
    return erreur("Facilité inconnue : coquille:" + std::string(s));
  return NomFacilite{std::string(s.substr(0, point)), std::string(s.substr(point + 1))};
}

}  // namespace kivo::coquille
