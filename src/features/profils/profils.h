/*
 * Coroutine commands that each send one request through the shared OBS client.
 */
#pragma once
// OBS profiles: list, switch, create, delete.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::profils {

namespace asio = boost::asio;

// `obs` is held by reference until the coroutine finishes; the names below are taken by value so
// the coroutine owns them.
asio::awaitable<Resultat> obs_lister_profils(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_changer_profil(obs::ObsClient& obs, std::string nom_profil);
asio::awaitable<Resultat> obs_creer_profil(obs::ObsClient& obs, std::string nom_profil);
asio::awaitable<Resultat> obs_supprimer_profil(obs::ObsClient& obs, std::string nom_profil);

}  // namespace kivo::features::profils
