#pragma once
// OBS's stream: start and stop (confirmed by OBS's own events), its state and
// health figures, and the streaming service settings (which hold the stream
// key: never logged).
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "etat_application.h"

namespace kivo::features::streaming {

namespace asio = boost::asio;

asio::awaitable<Resultat> obs_start_stream(EtatApplication& etat);
asio::awaitable<Resultat> obs_stop_stream(EtatApplication& etat);
asio::awaitable<Resultat> obs_statut_stream(EtatApplication& etat);
asio::awaitable<Resultat> obs_stats_stream(EtatApplication& etat);
asio::awaitable<Resultat> obs_lire_config_stream(EtatApplication& etat);
asio::awaitable<Resultat> obs_ecrire_config_stream(EtatApplication& etat, std::string type_service, json parametres);

}  // namespace kivo::features::streaming
