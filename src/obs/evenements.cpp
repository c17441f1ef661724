/*
 * Parses each event received from OBS and hands it to the subscribers held by Etat, and lets
 * callers join those subscribers. The observer functions build a shared object, append it to its
 * list under m_abonnes, and return that same object to the caller.
 */
#include "obs/client_interne.h"

#include <spdlog/spdlog.h>

#include "commun/json_strict.h"

namespace kivo::obs {

namespace interne {

void traiter_evenement(const json& d, Etat& etat) {
  auto ev = lire_evenement(d);
  // An unreadable event is logged and dropped, so one bad payload does not end the connection that
  // carried it.
  if (!ev) {
    spdlog::warn("[OBS] Événement illisible : {}", json_strict::texte_json(d));
    return;
  }
  spdlog::info("[OBS] Événement reçu : {}", ev->eventType);
  etat.livrer_aux_abonnes(*ev);
}

}  // namespace interne

using namespace interne;

std::shared_ptr<void> ObsClient::observer_connexion(RappelConnexion rappel) {
  auto r = std::make_shared<RappelConnexion>(std::move(rappel));
  std::lock_guard l(e_->m_abonnes);
  e_->rappels_connexion.push_back(r);
  return r;
}

std::shared_ptr<void> ObsClient::observer(std::vector<std::string> types_evenements, RappelEvenement rappel) {
  auto r = std::make_shared<RappelEvenements>(RappelEvenements{std::move(types_evenements), std::move(rappel)});
  std::lock_guard l(e_->m_abonnes);
  e_->rappels_evenements.push_back(r);
  return r;
}

std::shared_ptr<ObsClient::Abonnement> ObsClient::observer(std::vector<std::string> types_evenements) {
  auto a = std::make_shared<AbonnementImpl>(std::move(types_evenements));
  std::lock_guard l(e_->m_abonnes);
  e_->abonnes.push_back(a);
  return a;
}

}  // namespace kivo::obs
