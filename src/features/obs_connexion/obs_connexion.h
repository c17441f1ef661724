#pragma once
// Attaching the process's OBS client to an OBS Studio instance, detaching it,
// and the scene commands.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "etat_application.h"

namespace kivo::features::obs_connexion {

namespace asio = boost::asio;

// Starts the connection task; OBS's answer arrives as "obs:connexion" events.
asio::awaitable<Resultat> obs_connecter(EtatApplication& etat, std::string url, std::string mot_de_passe);
asio::awaitable<Resultat> obs_deconnecter(EtatApplication& etat);

asio::awaitable<Resultat> obs_lister_scenes(EtatApplication& etat);
asio::awaitable<Resultat> obs_changer_scene(EtatApplication& etat, std::string nom_scene);

}  // namespace kivo::features::obs_connexion
