#pragma once
// importer_media: an image or a video copied into the media folder under a
// fresh name, which is what scenes and overlays then refer to.
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::medias {

namespace asio = boost::asio;

asio::awaitable<Resultat> importer_media(serveur::ServeurDiffusion& serveur, std::string chemin_source);

// The blocking body: the copy name or the French refusal.
Ou<std::string> importer_media_dans(const std::filesystem::path& dossier_medias, const std::string& chemin_source);

}  // namespace kivo::features::medias
