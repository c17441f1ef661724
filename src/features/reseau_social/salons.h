#pragma once
// Co-stream rooms on the community service: creating one with an offer for a
// friend, the invitations waiting for the user, joining with an answer,
// closing, and posting or fetching ICE candidates. Descriptions and
// candidates are opaque JSON values, passed through unchanged; the room id is
// the service's and never interpreted.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::features::reseau_social {

namespace asio = boost::asio;

// The new room's id (a string).
asio::awaitable<Resultat> kivo_creer_salon(std::string apiBase, std::string token, std::string peerId, json offer);
// The pending rooms addressed to the user, each as the service sent it.
asio::awaitable<Resultat> kivo_salons_en_attente(std::string apiBase, std::string token);
asio::awaitable<Resultat> kivo_rejoindre_salon(std::string apiBase, std::string token, std::string salonId, json answer);
asio::awaitable<Resultat> kivo_fermer_salon(std::string apiBase, std::string token, std::string salonId);
asio::awaitable<Resultat> kivo_envoyer_ice(std::string apiBase, std::string token, std::string salonId, json candidate);
// The candidates the service holds for the room, each as it sent them.
asio::awaitable<Resultat> kivo_recuperer_ice(std::string apiBase, std::string token, std::string salonId);

}  // namespace kivo::features::reseau_social
