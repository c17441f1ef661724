#pragma once
// OBS's recording: start, stop, pause and resume (each confirmed by OBS's own
// events), its state, its folder, and single settings of the active profile.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::recording {

namespace asio = boost::asio;

asio::awaitable<Resultat> obs_start_record(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_stop_record(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_pause_record(obs::ObsClient& obs);
// On a paused recording, sent once its clock stands still (the pause taken),
// and a success only once the clock runs again; otherwise sent at once.
asio::awaitable<Resultat> obs_reprendre_record(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_statut_record(obs::ObsClient& obs);
asio::awaitable<Resultat> obs_lire_dossier_record(obs::ObsClient& obs);
// OBS before 30 has no SetRecordDirectory: the folder is then written into the
// active profile's output settings, which is where those versions keep it.
asio::awaitable<Resultat> obs_definir_dossier_record(obs::ObsClient& obs, std::string dossier);

asio::awaitable<Resultat> obs_lire_parametre_profil(obs::ObsClient& obs, std::string categorie, std::string nom);
asio::awaitable<Resultat> obs_ecrire_parametre_profil(obs::ObsClient& obs, std::string categorie, std::string nom,
                                                      std::string valeur);

}  // namespace kivo::features::recording
