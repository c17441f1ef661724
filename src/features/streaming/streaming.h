#pragma once
// OBS's stream: start and stop (confirmed by OBS's own events), its state and
// health figures, and the streaming service settings (which hold the stream
// key: never logged).
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::streaming {

namespace asio = boost::asio;

asio::awaitable<Resultat> obs_start_stream(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_stop_stream(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_statut_stream(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_stats_stream(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_lire_config_stream(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_ecrire_config_stream(obs::ObsClient& obs, std::string type_service, json parametres);

}  // namespace kivo::features::streaming
