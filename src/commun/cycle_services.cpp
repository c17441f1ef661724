/*
 * Works out a start order from the services' declared dependencies, then walks it forwards to
 * start them and backwards to stop them. The order holds indices into the list, and demarres_
 * carries them from demarrer to arreter. Start failures are logged without interrupting the walk.
 */
#include "commun/cycle_services.h"

#include <algorithm>
#include <exception>
#include <optional>

#include <spdlog/spdlog.h>

namespace kivo {

Ou<std::vector<std::size_t>> ordre_demarrage(const std::vector<Service>& liste) {
  auto indice = [&](std::string_view nom) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < liste.size(); ++i)
      if (liste[i].nom == nom) return i;
    return std::nullopt;
  };
  for (const auto& s : liste)
    for (const auto& d : s.apres)
      if (!indice(d)) return erreur("Service « " + s.nom + " » : dépendance inconnue « " + d + " »");

  // Repeatedly takes the first service, in list order, whose dependencies
  // are all placed: the list order decides whatever the dependencies leave open.
  std::vector<std::size_t> ordre;
  std::vector<bool> place(liste.size(), false);
  // With the list A (needs B), B, C, the rounds place B, A, C: each placement restarts the scan
  // from the top, so A goes before C.
  while (ordre.size() < liste.size()) {
    bool avance = false;
    for (std::size_t i = 0; i < liste.size(); ++i) {
      if (place[i]) continue;
      const bool pret = std::ranges::all_of(liste[i].apres, [&](const std::string& d) { return place[*indice(d)]; });
      if (!pret) continue;
      place[i] = true;
      ordre.push_back(i);
      avance = true;
      break;
    }
    // A full scan that places nothing means a cycle, a service naming itself included.
    if (!avance) return erreur("Services : dépendances circulaires");
  }
  return ordre;
}

CycleServices::CycleServices(std::vector<Service> liste) : liste_(std::move(liste)) {}

Ou<void> CycleServices::demarrer(Services& services) {
  auto ordre = ordre_demarrage(liste_);
  if (!ordre) return erreur(ordre.error());
  for (std::size_t i : *ordre) {
    auto& s = liste_[i];
    // Recorded before the attempt, so that arreter also reaches a service whose start failed or
    // threw.
    demarres_.push_back(i);
    Ou<void> r;
    try {
      r = s.demarrer(services);
    } catch (const std::exception& e) {
      r = erreur(e.what());
    }
    if (!r) spdlog::error("[App] Impossible de démarrer {} : {}", s.nom, r.error());
  }
  return {};
}

void CycleServices::arreter(Services& services) {
  for (auto it = demarres_.rbegin(); it != demarres_.rend(); ++it) {
    try {
      liste_[*it].arreter(services);
    } catch (const std::exception& e) {
      spdlog::error("[App] Arrêt de {} : {}", liste_[*it].nom, e.what());
    }
  }
  demarres_.clear();
}

}  // namespace kivo
