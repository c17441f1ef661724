#pragma once
// Attaching the process's OBS client to an OBS Studio instance, detaching it,
// and the scene commands.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/cycle_services.h"
#include "commun/resultat.h"
#include "coquille/application.h"
#include "obs/client.h"

namespace kivo::features::obs_connexion {

namespace asio = boost::asio;

// The OBS client as a service: created by the setup hook, disconnected first on exit.
Service service();

// Starts the connection task; OBS's answer arrives as "obs:connexion" events.
asio::awaitable<Resultat> obs_connecter(obs::ObsClient& obs, std::string url, std::string mot_de_passe);
asio::awaitable<Resultat> obs_deconnecter(obs::ObsClient& obs);

asio::awaitable<Resultat> obs_lister_scenes(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_changer_scene(obs::ObsClient& obs, std::string nom_scene);

}  // namespace kivo::features::obs_connexion
