#include "features/medias/chemins_source.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commun/encodage.h"
#include "features/diagnostic/diagnostic.h"

namespace kivo::features::medias {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> EXTENSIONS_MEDIA{"mp4", "webm", "m4v", "mov", "ogv",
                                                            "png", "jpg", "jpeg", "webp", "gif"};
constexpr std::array<std::string_view, 8> EXTENSIONS_AUDIO{"mp3", "wav", "ogg", "flac", "m4a", "aac", "opus", "weba"};
constexpr std::uint64_t MIO = 1024 * 1024;

std::string remplir(std::string_view modele, std::string_view a, std::string_view b) {
  std::string r;
  bool premier = true;
  for (std::size_t i = 0; i < modele.size(); ++i) {
    if (modele.substr(i, 2) == "{}") {
      r += premier ? a : b;
      premier = false;
      ++i;
    } else {
      r += modele[i];
    }
  }
  return r;
}

std::string minuscules_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool utf8_correct(std::string_view s) { return diagnostic::utf8_valide(s) == s; }

std::string joindre(std::span<const std::string_view> liste) {
  std::string r;
  for (const auto& e : liste) {
    if (!r.empty()) r += ", ";
    r += e;
  }
  return r;
}

// Steps 3 and 4 of the check, on one name.
Ou<void> verifier_extension(const fs::path& chemin, const ReglesSource& regles) {
  const std::string ext = extension_de(chemin);
  if (ext.empty() || !utf8_correct(ext)) return erreur("Le fichier n'a pas d'extension");
  const std::string bas = minuscules_ascii(ext);
  for (const auto& e : regles.extensions)
    if (e == bas) return {};
  return erreur(remplir(regles.message_extension, bas, joindre(regles.extensions)));
}

std::string cause(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

const ReglesSource REGLES_MEDIA{EXTENSIONS_MEDIA, "Extension '.{}' non autorisée. Extensions acceptées : {}",
                                500 * MIO, "Fichier trop volumineux ({} Mio, max {} Mio)"};
const ReglesSource REGLES_AUDIO{EXTENSIONS_AUDIO,
                                "Extension '.{}' non autorisée pour l'audio. Formats acceptés : {}", 200 * MIO,
                                "Fichier audio trop volumineux ({} Mio, max {} Mio)"};

std::string extension_de(const fs::path& chemin) {
  const std::string nom = chemin.filename().string();
  const auto point = nom.rfind('.');
  if (point == std::string::npos || point == 0) return {};
  return nom.substr(point + 1);
}

std::string texte_chemin(const fs::path& chemin) { return diagnostic::utf8_valide(chemin.native()); }

std::string nom_copie(std::string_view extension) {
  std::string nom = encodage::uuid_v4_hex();
  if (!extension.empty()) {
    nom += '.';
    nom += extension;
  }
  return nom;
}

Ou<SourceOuverte> ouvrir_source(std::string_view chemin, const ReglesSource& regles) {
  if (chemin.starts_with("\\\\")) return erreur("Chemin non local refusé (UNC/device) : " + std::string(chemin));
  if (chemin.starts_with('.')) return erreur("Chemin relatif refusé : " + std::string(chemin));
  const fs::path donne{std::string(chemin)};
  if (auto e = verifier_extension(donne, regles); !e) return std::unexpected(e.error());
  // A relative path would depend on the process's working folder, which
  // nobody chose: a dialog and a drop always give absolute paths.
  if (!donne.is_absolute()) return erreur("Chemin relatif refusé : " + std::string(chemin));

  std::error_code ec;
  fs::path canonique = fs::canonical(donne, ec);
  if (ec) return erreur("Chemin source introuvable : " + ec.message());
  // The rules hold for the file that is read, not only for the name given:
  // a link named song.mp3 must not bring in page.html.
  if (auto e = verifier_extension(canonique, regles); !e) return std::unexpected(e.error());

  // Non-blocking, so that opening a pipe returns at once; no link followed,
  // so a link put in place after the resolution is refused.
  Descripteur fichier(::open(canonique.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (fichier.get() < 0) return erreur("Impossible de lire les métadonnées : " + cause(errno));
  struct stat st{};
  if (::fstat(fichier.get(), &st) != 0) return erreur("Impossible de lire les métadonnées : " + cause(errno));
  if (!S_ISREG(st.st_mode)) return erreur("Le chemin source n'est pas un fichier régulier");
  const auto taille = static_cast<std::uint64_t>(st.st_size);
  if (taille > regles.plafond)
    return erreur(remplir(regles.message_taille, std::to_string(taille / MIO), std::to_string(regles.plafond / MIO)));

  std::string texte = texte_chemin(canonique);
  std::string_view reste = texte;
  if (reste.starts_with("\\\\?\\")) reste.remove_prefix(4);
  if (reste.starts_with("\\\\")) return erreur("Chemin canonique non local refusé (UNC/device) : " + texte);

  // Regular files never block; reads go back to the usual mode.
  ::fcntl(fichier.get(), F_SETFL, ::fcntl(fichier.get(), F_GETFL) & ~O_NONBLOCK);
  return SourceOuverte{std::move(fichier), std::move(canonique), taille, regles.plafond};
}

Ou<fs::path> valider_chemin_media_source(std::string_view chemin) {
  auto s = ouvrir_source(chemin, REGLES_MEDIA);
  if (!s) return std::unexpected(s.error());
  return std::move(s->canonique);
}

Ou<fs::path> valider_chemin_audio_source(std::string_view chemin) {
  auto s = ouvrir_source(chemin, REGLES_AUDIO);
  if (!s) return std::unexpected(s.error());
  return std::move(s->canonique);
}

Ou<std::uint64_t> copier_vers(SourceOuverte& source, const fs::path& dossier, const std::string& nom) {
  const fs::path cible = dossier / nom;
  Descripteur sortie(::open(cible.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (sortie.get() < 0) return erreur(cause(errno));

  auto echec = [&](int code) -> Ou<std::uint64_t> {
    ::unlink(cible.c_str());
    return erreur(cause(code));
  };
  const int entree = source.fichier.get();
  if (::lseek(entree, 0, SEEK_SET) < 0) return echec(errno);

  // In-kernel copy first (as cp does); a plain read/write loop where the
  // file systems cannot do it.
  std::uint64_t copie = 0;
  bool noyau = true;
  std::string tampon;
  while (true) {
    // One byte past the cap is enough to see a file that grew since the check.
    const std::uint64_t voulu = std::min<std::uint64_t>(source.plafond + 1 - copie, 8 * MIO);
    if (voulu == 0) {
      ::unlink(cible.c_str());
      return erreur("le fichier a dépassé la taille maximale pendant la copie");
    }
    ssize_t n = -1;
    if (noyau) {
      n = ::copy_file_range(entree, nullptr, sortie.get(), nullptr, voulu, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EPERM)) {
        noyau = false;
        continue;
      }
    } else {
      tampon.resize(1024 * 1024);
      n = ::read(entree, tampon.data(), std::min<std::uint64_t>(voulu, tampon.size()));
      for (ssize_t ecrit = 0; n > 0 && ecrit < n;) {
        const ssize_t w = ::write(sortie.get(), tampon.data() + ecrit, static_cast<std::size_t>(n - ecrit));
        if (w < 0) {
          if (errno == EINTR) continue;
          return echec(errno);
        }
        ecrit += w;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return echec(errno);
    }
    if (n == 0) break;
    copie += static_cast<std::uint64_t>(n);
  }
  return copie;
}

}  // namespace kivo::features::medias
