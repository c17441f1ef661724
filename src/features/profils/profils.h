#pragma once
// OBS profiles: list, switch, create, delete.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "etat_application.h"

namespace kivo::features::profils {

namespace asio = boost::asio;

asio::awaitable<Resultat> obs_lister_profils(EtatApplication& etat);
asio::awaitable<Resultat> obs_changer_profil(EtatApplication& etat, std::string nom_profil);
asio::awaitable<Resultat> obs_creer_profil(EtatApplication& etat, std::string nom_profil);
asio::awaitable<Resultat> obs_supprimer_profil(EtatApplication& etat, std::string nom_profil);

}  // namespace kivo::features::profils
