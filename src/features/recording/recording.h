#pragma once
// OBS's recording: start, stop, pause and resume (each confirmed by OBS's own
// events), its state, its folder, and single settings of the active profile.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "etat_application.h"

namespace kivo::features::recording {

namespace asio = boost::asio;

asio::awaitable<Resultat> obs_start_record(EtatApplication& etat);
asio::awaitable<Resultat> obs_stop_record(EtatApplication& etat);
asio::awaitable<Resultat> obs_pause_record(EtatApplication& etat);
asio::awaitable<Resultat> obs_reprendre_record(EtatApplication& etat);
asio::awaitable<Resultat> obs_statut_record(EtatApplication& etat);
asio::awaitable<Resultat> obs_lire_dossier_record(EtatApplication& etat);
// OBS before 30 has no SetRecordDirectory: the folder is then written into the
// active profile's output settings, which is where those versions keep it.
asio::awaitable<Resultat> obs_definir_dossier_record(EtatApplication& etat, std::string dossier);

asio::awaitable<Resultat> obs_lire_parametre_profil(EtatApplication& etat, std::string categorie, std::string nom);
asio::awaitable<Resultat> obs_ecrire_parametre_profil(EtatApplication& etat, std::string categorie, std::string nom,
                                                      std::string valeur);

}  // namespace kivo::features::recording
