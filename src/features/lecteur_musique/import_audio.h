#pragma once
// lecteur_musique_importer: a sound file picked in the music card, copied
// into the media folder under a fresh name for the music engine to play.
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::lecteur_musique {

namespace asio = boost::asio;

// What both audio commands answer: the file's name in the media folder and
// the name to show.
struct ResultatImportAudio {
  std::string nom_unique;
  std::string nom_original;
};
json vers_json(const ResultatImportAudio& r);

asio::awaitable<Resultat> lecteur_musique_importer(serveur::ServeurDiffusion& serveur, std::string chemin_source);

// The blocking body.
Ou<ResultatImportAudio> importer_audio_dans(const std::filesystem::path& dossier_medias, const std::string& chemin_source);

}  // namespace kivo::features::lecteur_musique
