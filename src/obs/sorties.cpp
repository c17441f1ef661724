#include "obs/sorties.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace kivo::obs {

namespace {

// OBS refuses an output in the wrong state with a status code and, in OBS 29,
// often no comment at all: "Requête StopStream échouée : " would tell the user nothing.
Erreur expliquer_refus(const ControleSortie& c, Erreur e) {
  if (e.genre != Genre::refus_obs_sans_motif) return e;
  const char* etat = nullptr;
  switch (e.code) {
    case code::sortie_active: etat = " est déjà en cours"; break;
    case code::sortie_inactive: etat = " n'est pas en cours"; break;
    case code::sortie_en_pause: etat = " est déjà en pause"; break;
    case code::sortie_pas_en_pause: etat = " n'est pas en pause"; break;
    default: break;
  }
  if (etat == nullptr && e.code == 0) return e;
  std::string texte = etat == nullptr ? e + "code " + std::to_string(e.code)
                                      : e + c.sortie + etat + " (code " + std::to_string(e.code) + ")";
  return Erreur(std::move(texte), Genre::refus_obs, e.code);
}

}  // namespace

asio::awaitable<Ou<void>> controler_sortie(ObsClient& client, const ControleSortie& c) {
  // Subscribed before the request leaves, so the event cannot slip past.
  auto abonnement = client.observer({c.evenement});
  auto r = co_await client.envoyer_requete(c.requete);
  if (!r) co_return erreur(expliquer_refus(c, std::move(r.error())));

  auto delai = client.reglages().delai_confirmation;
  if (c.delai_max.count() > 0) delai = std::min(delai, c.delai_max);
  const auto limite = std::chrono::steady_clock::now() + delai;
  for (;;) {
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (reste.count() <= 0) break;
    auto ev = co_await abonnement->suivant(reste);
    if (!ev) break;
    const json& d = ev->eventData;
    std::string etat = d.is_object() && d.contains("outputState") && d["outputState"].is_string()
                           ? d["outputState"].get<std::string>()
                           : std::string{};
    if (std::ranges::find(c.etats_succes, etat) != c.etats_succes.end()) co_return Ou<void>{};
    if (std::ranges::find(c.etats_echec, etat) != c.etats_echec.end()) co_return erreur(c.texte_echec);
    // STARTING, STOPPING, RECONNECTING...: not decisive yet.
  }

  // No decisive event: OBS's status says where the output stands.
  auto statut = co_await client.envoyer_requete(c.requete_statut);
  if (!statut) co_return erreur(statut.error());
  auto verdict = c.verifier_statut(*statut);
  if (!verdict) co_return Ou<void>{};
  spdlog::warn("[OBS] {} : aucune confirmation d'OBS", c.requete);
  co_return erreur(std::move(*verdict));
}

asio::awaitable<Resultat> piloter_sortie(ObsClient& client, const ControleSortie& c) {
  spdlog::info("[OBS] {} demandé", c.requete);
  auto r = co_await controler_sortie(client, c);
  if (!r) {
    spdlog::error("[OBS] {} échoué : {}", c.requete, r.error());
    co_return erreur(r.error());
  }
  spdlog::info("[OBS] {} OK", c.requete);
  co_return nullptr;
}

}  // namespace kivo::obs
