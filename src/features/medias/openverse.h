#pragma once
// Free images from Openverse: search, thumbnails as data: URLs for the
// wallpaper card's grid, and the download of a chosen image into the media
// folder. The webview never talks to outside image hosts itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::medias {

namespace asio = boost::asio;

// Where the service is and who we say we are.
struct AccesOpenverse {
  std::string base;     // the API root (…/v1), no trailing slash
  std::string contact;  // inside the User-Agent
  // Tests only: when set, every time-out is at most this long.
  std::optional<std::chrono::milliseconds> delai_max;
};

// The one place the address is read: the endpoints record's Openverse entry.
AccesOpenverse acces_openverse();

inline constexpr std::uint64_t TAILLE_MAX_VIGNETTE = 5 * 1024 * 1024;
inline constexpr std::uint64_t TAILLE_MAX_IMAGE = 500ull * 1024 * 1024;

// "Velqo/0.1 (<contact>)".
std::string user_agent(std::string_view contact);

// The commands.
asio::awaitable<Resultat> rechercher_images_openverse(std::string requete, std::optional<std::uint32_t> page);
asio::awaitable<Resultat> proxy_thumbnail_openverse(std::string url);
asio::awaitable<Resultat> telecharger_image_openverse(serveur::ServeurDiffusion& serveur, std::string url,
                                                      std::string nom_fichier);

// Their bodies, with the address and the media folder given.
asio::awaitable<Resultat> rechercher(AccesOpenverse acces, std::string requete, std::optional<std::uint32_t> page);
asio::awaitable<Resultat> vignette(AccesOpenverse acces, std::string url);
asio::awaitable<Resultat> telecharger(AccesOpenverse acces, std::filesystem::path dossier_medias, std::string url,
                                      std::string nom_fichier);

// The pieces, for the tests.
// The search result object from the service's parsed answer.
json lire_resultats(const json& reponse);
// The extension the name or the address asks for, before any request
// (lower case; "jpg" when neither says).
std::string extension_demandee(std::string_view url, std::string_view nom_fichier);
// The stored extension for a content type: png, jpg, webp, gif; none otherwise.
std::optional<std::string> extension_du_type(std::string_view type_contenu);

}  // namespace kivo::features::medias
