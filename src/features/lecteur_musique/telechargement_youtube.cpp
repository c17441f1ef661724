/*
 * Turns a typed request into an MP3 in the media folder by running yt-dlp with ffmpeg. The command
 * trims the request, decides whether it is an address or a search, finds both tools, then runs the
 * blocking download through en_bloquant. The download gives all its files one fresh prefix, which
 * lets it recognise its own output, clean up after a failure and drop leftovers after a success.
 * One process-wide flag allows a single download at a time.
 */
#include "features/lecteur_musique/telechargement_youtube.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commun/processus.h"
#include "execution/runtime.h"
#include "features/diagnostic/diagnostic.h"
#include "features/medias/chemins_source.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::lecteur_musique {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> TELECHARGEMENT_EN_COURS{false};

// Holds the download flag for a scope. exchange sets the flag and returns its old value in one
// step, so of two simultaneous callers one obtains it. The destructor clears it only for the
// holder; otherwise a refused caller would release the running download's claim.
struct Jeton {
  bool obtenu = !TELECHARGEMENT_EN_COURS.exchange(true);
  ~Jeton() {
    if (obtenu) TELECHARGEMENT_EN_COURS.store(false);
  }
};

// The code point starting at `i`, and its length; a broken sequence reads as
// one byte that is no space.
std::pair<char32_t, std::size_t> point_de_code(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
  // 11110xxx is 4. Anything else, such as a stray continuation byte, gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  // Keeps the payload bits of the lead byte; each following byte adds six. For C2 A0, C2 & 1F is
  // 2, then (2 << 6) | 20 is A0, the no-break space.
  char32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto o = static_cast<unsigned char>(s[i + k]);
    if ((o & 0xC0) != 0x80) return {0xFFFD, 1};
    v = (v << 6) | (o & 0x3F);
  }
  return {v, n};
}

bool espace_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Owns one libcurl URL handle, which is null if the allocation failed; callers test h before use.
struct UrlCurl {
  CURLU* h = curl_url();
  ~UrlCurl() {
    if (h != nullptr) curl_url_cleanup(h);
  }
  std::optional<std::string> partie(CURLUPart p) const {
    char* v = nullptr;
    // A part missing from the address is an error code for curl, which becomes an empty optional.
    // The string curl returns is copied, then released with curl_free.
    if (curl_url_get(h, p, &v, 0) != CURLUE_OK || v == nullptr) return std::nullopt;
    std::string r(v);
    curl_free(v);
    return r;
  }
};

// A path that plays one video on that host.
bool chemin_youtube(std::string_view hote, std::string_view chemin) {
  // The path of a bare host is "/", so more than one character means something follows it.
  if (hote == "youtu.be") return chemin.size() > 1;
  if (hote == "music.youtube.com") return true;
  // The query arrives joined to the path, so "/watch?v=x" matches and "/watchlater" does not.
  return chemin == "/watch" || chemin.starts_with("/watch?") || chemin.starts_with("/shorts/");
}

void supprimer_fichiers_de(const fs::path& dossier, std::string_view prefixe) {
  std::error_code ec;
  for (fs::directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefixe)) fs::remove(it->path(), ec);
  }
}

std::string premiere_ligne(std::string_view s) {
  // Without a newline, find gives npos and the whole text is kept.
  s = s.substr(0, s.find('\n'));
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string rogner_unicode(std::string_view s) {
  std::size_t debut = 0;
  while (debut < s.size()) {
    auto [c, n] = point_de_code(s, debut);
    if (!espace_unicode(c)) break;
    debut += n;
  }
  // From the start, remembering where the last non-space ended.
  std::size_t fin = debut;
  // Multi-byte characters are decoded from their first byte, hence the forward scan. For " a b  ",
  // debut is 1 and fin ends at 4, which yields "a b"; text made of spaces yields an empty string.
  for (std::size_t i = debut; i < s.size();) {
    auto [c, n] = point_de_code(s, i);
    i += n;
    if (!espace_unicode(c)) fin = i;
  }
  return std::string(s.substr(debut, fin - debut));
}

std::string cible_yt_dlp(std::string_view requete) {
  static constexpr std::array<std::string_view, 5> HOTES{"www.youtube.com", "youtube.com", "m.youtube.com",
                                                         "youtu.be", "music.youtube.com"};
  UrlCurl url;
  const std::string texte(requete);
  // No guessing of a scheme: only a full https address is an address.
  if (url.h != nullptr && requete.starts_with("https://") &&
      curl_url_set(url.h, CURLUPART_URL, texte.c_str(), 0) == CURLUE_OK) {
    const auto schema = url.partie(CURLUPART_SCHEME);
    const auto hote = url.partie(CURLUPART_HOST);
    const auto chemin = url.partie(CURLUPART_PATH).value_or("/");
    // A user name, password or explicit port disqualifies the address, even on a listed host.
    const bool sans_utilisateur = !url.partie(CURLUPART_USER) && !url.partie(CURLUPART_PASSWORD);
    const bool sans_port = !url.partie(CURLUPART_PORT);
    if (schema == "https" && hote && sans_utilisateur && sans_port &&
        std::find(HOTES.begin(), HOTES.end(), *hote) != HOTES.end()) {
      const auto query = url.partie(CURLUPART_QUERY);
      if (chemin_youtube(*hote, query ? chemin + "?" + *query : chemin)) return texte;
    }
  }
  return "ytsearch1:" + texte;
}

Ou<fs::path> localiser_outil(std::string_view nom, const std::optional<fs::path>& ressources,
                             std::optional<std::string_view> path) {
  const std::string outil(nom);
  if (ressources) {
    std::error_code ec;
    const fs::path candidat = *ressources / "resources" / outil;
    // Existence alone decides here: the link itself is examined, not its target, and a match ends
    // the search before PATH is read.
    if (fs::exists(fs::symlink_status(candidat, ec))) return candidat;
  }
  if (path) {
    std::string_view reste = *path;
    // Takes one colon-separated entry per turn; the last has no colon after it and ends the loop.
    // "/usr/bin::/bin" tries /usr/bin, skips the empty entry, then tries /bin.
    while (true) {
      const auto fin = reste.find(':');
      const fs::path dossier{std::string(reste.substr(0, fin))};
      // Empty and relative entries would name the working folder, which
      // nobody chose.
      if (dossier.is_absolute()) {
        const fs::path candidat = dossier / outil;
        struct stat st{};
        // stat follows links, so a link to an executable is accepted. The regular-file test is
        // needed because directories usually carry the execute bit too.
        if (::stat(candidat.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidat.c_str(), X_OK) == 0)
          return candidat;
      }
      if (fin == std::string_view::npos) break;
      reste.remove_prefix(fin + 1);
    }
  }
  return erreur(outil + " introuvable (ni dans resources/ ni dans le PATH). Sur Linux : sudo apt install " +
                (outil == "ffmpeg" ? "ffmpeg" : "yt-dlp"));
}

std::vector<std::string> arguments_yt_dlp(const std::string& dossier_ffmpeg, const fs::path& sortie,
                                          const std::string& cible) {
  // yt-dlp reads "%(...)s" fields in its output template: a "%" of the path
  // itself must be doubled to stay a "%".
  std::string modele;
  // A folder "/a/50%/" is written "/a/50%%/" in the template.
  for (char c : sortie.string()) {
    modele += c;
    if (c == '%') modele += '%';
  }
  // --print on its own would make yt-dlp simulate, so --no-simulate is needed to get both the
  // title and the file. The formats separated by slashes are tried in turn. "--" ends the options,
  // so a target starting with a dash is not read as one.
  return {"--print", "title", "--no-simulate", "-f", "140/251/250/249/139/bestaudio/best", "-x", "--audio-format",
          "mp3", "--audio-quality", "0", "--no-playlist", "--no-progress", "--quiet", "--no-update",
          "--max-filesize", std::to_string(TAILLE_MAX_AUDIO), "--ffmpeg-location", dossier_ffmpeg, "-o", modele,
          "--", cible};
}

Ou<ResultatImportAudio> executer_telechargement(const Telechargement& t) {
  // Taken before any file or process work and held until the function returns, whichever way it
  // ends.
  Jeton jeton;
  if (!jeton.obtenu) return erreur("Un téléchargement est déjà en cours, réessaie quand il sera terminé");

  // Used as the common prefix: yt-dlp's intermediate files may have other extensions, but they
  // still start with it.
  const std::string uuid = medias::nom_copie("");
  const std::string nom = uuid + ".mp3";
  const fs::path sortie = t.dossier_medias / nom;
  // Whatever goes wrong below, nothing of this download stays behind.
  auto echec = [&](std::string texte) -> Ou<ResultatImportAudio> {
    supprimer_fichiers_de(t.dossier_medias, uuid);
    return erreur(std::move(texte));
  };

  spdlog::info("[LecteurMusique] Téléchargement YouTube : {}", t.cible);
  processus::Commande c;
  c.programme = t.yt_dlp.string();
  c.arguments = arguments_yt_dlp(t.dossier_ffmpeg, sortie, t.cible);
  c.delai = t.delai;
  // Caps the output at 1 MiB; a title and error messages are all that is needed from it.
  c.max_sortie = 1024 * 1024;
  auto r = processus::executer(c);
  if (!r) return echec("Erreur yt-dlp (téléchargement) : " + r.error());
  // Tested before the exit code, so a run stopped by the delay is reported as a timeout and not as
  // an ordinary failure.
  if (r->expire)
    return echec("Erreur yt-dlp (téléchargement) : aucune fin après " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.delai).count()) + " s, arrêté");
  if (r->code != 0)
    return echec("yt-dlp : échec du téléchargement. " + rogner_unicode(diagnostic::utf8_valide(r->erreurs)));

  // The output is made valid UTF-8 before trimming, and its first line is the title requested by
  // --print. An empty title is no failure: the trimmed request is shown instead.
  const std::string titre = rogner_unicode(premiere_ligne(diagnostic::utf8_valide(r->sortie)));
  if (titre.empty()) spdlog::warn("[LecteurMusique] Titre YouTube non récupéré — fallback sur l'URL");

  std::error_code ec;
  // If the expected name is absent, the first file with this download's prefix and an .mp3 ending
  // is renamed to it. A failed rename counts as not found.
  if (!fs::exists(fs::symlink_status(sortie, ec))) {
    bool trouve = false;
    for (fs::directory_iterator it(t.dossier_medias, ec), fin; !ec && it != fin; it.increment(ec)) {
      const std::string n = it->path().filename().string();
      if (n.starts_with(uuid) && n.ends_with(".mp3")) {
        fs::rename(it->path(), sortie, ec);
        trouve = !ec;
        break;
      }
    }
    if (!trouve) return echec("Le fichier MP3 n'a pas été créé par yt-dlp");
  }
  // Only a regular file counts: yt-dlp never leaves anything else.
  const auto statut = fs::symlink_status(sortie, ec);
  if (ec || !fs::is_regular_file(statut)) return echec("Impossible de lire le fichier MP3 : " + ec.message());
  const auto taille = fs::file_size(sortie, ec);
  if (ec) return echec("Impossible de lire le fichier MP3 : " + ec.message());
  // Both bounds are checked on the finished MP3, since --max-filesize applies to what is
  // downloaded, before conversion.
  if (taille < TAILLE_MIN_MP3) return echec("Le fichier MP3 est trop petit (téléchargement échoué)");
  if (taille > TAILLE_MAX_AUDIO) return echec("Fichier audio trop volumineux (" + std::to_string(taille / (1024 * 1024)) +
                                              " Mio, max 200 Mio)");

  // yt-dlp's leftovers (a kept original, a part file) go; the MP3 stays.
  for (fs::directory_iterator it(t.dossier_medias, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.starts_with(uuid) && n != nom) fs::remove(it->path(), ec);
  }

  ResultatImportAudio res{nom, titre.empty() ? t.requete : titre};
  spdlog::info("[LecteurMusique] YouTube téléchargé : '{}' → '{}' ({} Ko)", res.nom_original, nom, taille / 1024);
  return res;
}

asio::awaitable<Resultat> lecteur_musique_telecharger_youtube(serveur::ServeurDiffusion& serveur, std::string requete) {
  Telechargement t;
  // Trimmed first, so a request made of spaces is refused as empty before any tool is looked for.
  t.requete = rogner_unicode(requete);
  if (t.requete.empty()) co_return erreur("Requête vide");
  t.cible = cible_yt_dlp(t.requete);
  // The shell offers no resource folder of its own: the tools come from PATH.
  const std::optional<fs::path> ressources;
  const char* path = std::getenv("PATH");
  // An unset PATH stays distinct from an empty one, though both end in the "introuvable" error.
  const std::optional<std::string_view> chemins = path != nullptr ? std::optional<std::string_view>(path) : std::nullopt;
  auto yt = localiser_outil("yt-dlp", ressources, chemins);
  if (!yt) co_return erreur(yt.error());
  auto ff = localiser_outil("ffmpeg", ressources, chemins);
  if (!ff) co_return erreur(ff.error());
  t.yt_dlp = *yt;
  // yt-dlp is given the folder holding ffmpeg, not the program's own path.
  t.dossier_ffmpeg = medias::texte_chemin(ff->parent_path());
  t.dossier_medias = serveur.dossier_medias();
  // Capturing t by reference works because the coroutine's frame keeps it alive until the awaited
  // download returns.
  auto travail = [&t] { return executer_telechargement(t); };
  auto r = co_await execution::en_bloquant(std::move(travail));
  if (!r) co_return erreur(r.error());
  co_return vers_json(*r);
}

}  // namespace kivo::features::lecteur_musique
