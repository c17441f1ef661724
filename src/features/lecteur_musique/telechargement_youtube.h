#pragma once
// lecteur_musique_telecharger_youtube: the sound track of a YouTube video,
// given by its address or by words to search for, fetched by yt-dlp
// (converted by ffmpeg) into the media folder as MP3.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "serveur/serveur_diffusion.h"
#include "features/lecteur_musique/import_audio.h"

namespace kivo::features::lecteur_musique {

namespace asio = boost::asio;

inline constexpr std::uint64_t TAILLE_MIN_MP3 = 10240;
inline constexpr std::uint64_t TAILLE_MAX_AUDIO = 200ull * 1024 * 1024;
inline constexpr std::chrono::minutes DELAI_YT_DLP{5};

asio::awaitable<Resultat> lecteur_musique_telecharger_youtube(serveur::ServeurDiffusion& serveur, std::string requete);

// What yt-dlp is handed: the request itself when it is an https address of
// YouTube (exact host, no user part, no port), else "ytsearch1:" and the text.
std::string cible_yt_dlp(std::string_view requete_rognee);

// Where an outside tool is: `ressources`/resources/<nom> when a resource
// folder is given and anything is there, else the first absolute folder of
// `path` holding an executable regular file of that name.
Ou<std::filesystem::path> localiser_outil(std::string_view nom, const std::optional<std::filesystem::path>& ressources,
                                          std::optional<std::string_view> path);

// yt-dlp's arguments, in order.
std::vector<std::string> arguments_yt_dlp(const std::string& dossier_ffmpeg, const std::filesystem::path& sortie,
                                          const std::string& cible);

struct Telechargement {
  std::filesystem::path yt_dlp;
  std::string dossier_ffmpeg;
  std::filesystem::path dossier_medias;
  std::string cible;    // what yt-dlp fetches
  std::string requete;  // the user's trimmed words (the name when no title comes back)
  std::chrono::milliseconds delai = DELAI_YT_DLP;
};

// Runs yt-dlp to its end (blocking) and checks what it left. Only one runs at
// a time: a second call meanwhile is refused. On any failure no file whose
// name starts with this download's digits remains.
Ou<ResultatImportAudio> executer_telechargement(const Telechargement& t);

// Trims Unicode white space at both ends.
std::string rogner_unicode(std::string_view texte);

}  // namespace kivo::features::lecteur_musique
