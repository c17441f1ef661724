#pragma once
// What the OBS commands share: reading a reply record with the
// "<Request> invalide : <cause>" error, and starting or stopping an output
// (stream, recording) with OBS's own confirmation.
//
// OBS answers StartStream and StartRecord as soon as it has *asked* its output
// to start; whether it did is told only by the next StreamStateChanged or
// RecordStateChanged (a refused RTMP connection, an unwritable folder). The
// commands wait for that event so that a success means the output runs.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::obs {

template <class F>
auto lire_reponse(std::string_view requete, const json& donnees, F lire) -> decltype(lire(donnees)) {
  auto r = lire(donnees);
  if (!r) return erreur(std::string(requete) + " invalide : " + r.error());
  return r;
}

// The OBS commands' one sequence: sends `requete`, then reads its reply with
// `lire`. Fails with OBS's own refusal (its kind kept) or with
// "<requete> invalide : <cause>".
template <class F>
auto demander(ObsClient& client, std::string requete, json donnees, F lire)
    -> asio::awaitable<decltype(lire(std::declval<const json&>()))> {
  auto r = co_await client.envoyer_requete(requete, std::move(donnees));
  if (!r) co_return erreur(std::move(r.error()));
  co_return lire_reponse(requete, *r, lire);
}
template <class F>
auto demander(ObsClient& client, std::string requete, F lire)
    -> asio::awaitable<decltype(lire(std::declval<const json&>()))> {
  return demander(client, std::move(requete), json(nullptr), std::move(lire));
}

// A status reply as read by `lire`, or its default record when it does not
// read: the caller's verdict then reports the output as not confirmed.
template <class F>
auto statut_ou_defaut(F lire, const json& reponse) {
  auto r = lire(reponse);
  return r ? std::move(*r) : typename decltype(r)::value_type{};
}

struct ControleSortie {
  std::string requete;                    // "StartStream"
  std::string sortie;                     // "le stream", "l'enregistrement": for OBS's bare refusals
  std::string evenement;                  // "StreamStateChanged"
  std::vector<std::string> etats_succes;  // outputState values that mean done
  std::vector<std::string> etats_echec;   // outputState values that mean it failed
  std::string texte_echec;                // the error when a failure state comes
  std::string requete_statut;             // asked when no decisive event came in time
  // Reads the status reply: none when it confirms, else the error text.
  std::function<std::optional<std::string>(const json&)> verifier_statut;
  // Pause and resume take effect at once: no need to wait the full delay.
  std::chrono::milliseconds delai_max{0};  // 0: ObsClient::reglages().delai_confirmation
};

// Sends the request, then waits for the event that says how it ended (at
// most delai_max or ObsClient::reglages().delai_confirmation). OBS's
// refusals are passed on as "Requête {} échouée : {}"; when OBS gives no
// comment, the refusals of an output in the wrong state are explained.
asio::awaitable<Ou<void>> controler_sortie(ObsClient& client, const ControleSortie& c);

// The command around controler_sortie: logs the request, its failure or its
// success, and answers null or the error text.
asio::awaitable<Resultat> piloter_sortie(ObsClient& client, const ControleSortie& c);

}  // namespace kivo::obs
