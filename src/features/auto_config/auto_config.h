#pragma once
// The automatic OBS set-up: the program scene "Velqorama" holding the input
// "KIVO", a browser source showing the broadcast page at the canvas size
// (or, when OBS cannot make one, a capture of the preview window). Each run
// asks OBS for everything; one run at a time in the process, and a call
// made during a run gets that run's outcome.
#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "obs/client.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::auto_config {

namespace asio = boost::asio;

asio::awaitable<Resultat> obs_auto_configurer(obs::ObsClient& obs, serveur::ServeurDiffusion& serveur);

// The run itself, for callers that already hold the page address.
asio::awaitable<Resultat> configurer(obs::ObsClient& obs, std::string url);

}  // namespace kivo::features::auto_config
