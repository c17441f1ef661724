#include "commun/fichier_atomique.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commun/encodage.h"

namespace kivo::fichiers {

namespace {

std::string cause(int code) { return std::strerror(code); }

// Closes on scope exit; removes the temporary file unless told it is in place.
struct Temporaire {
  int fd = -1;
  std::string chemin;
  bool garde = false;
  ~Temporaire() {
    if (fd >= 0) ::close(fd);
    if (!garde && !chemin.empty()) ::unlink(chemin.c_str());
  }
};

}  // namespace

Ou<void> ecrire_atomiquement(const std::filesystem::path& cible, std::string_view contenu,
                             std::filesystem::perms droits) {
  namespace fs = std::filesystem;
  const std::string nom = cible.string();
  if (cible.filename().empty()) return erreur("Écriture de « " + nom + " » impossible : nom de fichier vide");
  const fs::path dossier = cible.has_parent_path() ? cible.parent_path() : fs::path(".");

  Temporaire tmp;
  // A unique name next to the target; O_EXCL makes a clash (or a planted
  // symbolic link) fail instead of writing through it.
  for (int essai = 0; essai < 8 && tmp.fd < 0; ++essai) {
    tmp.chemin = (dossier / ("." + cible.filename().string() + "." + encodage::uuid_v4_hex() + ".tmp")).string();
    tmp.fd = ::open(tmp.chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(droits) & 07777);
    if (tmp.fd < 0 && errno != EEXIST) {
      const int e = errno;
      tmp.chemin.clear();
      return erreur("Écriture de « " + nom + " » impossible : création du fichier temporaire : " + cause(e));
    }
  }
  if (tmp.fd < 0) {
    tmp.chemin.clear();
    return erreur("Écriture de « " + nom + " » impossible : aucun nom temporaire libre");
  }
  // The umask applied at creation; the caller's permissions are the ones wanted.
  if (::fchmod(tmp.fd, static_cast<mode_t>(droits) & 07777) != 0)
    return erreur("Écriture de « " + nom + " » impossible : droits : " + cause(errno));

  const char* p = contenu.data();
  std::size_t reste = contenu.size();
  while (reste > 0) {
    const ssize_t n = ::write(tmp.fd, p, reste);
    if (n < 0) {
      if (errno == EINTR) continue;
      return erreur("Écriture de « " + nom + " » impossible : " + cause(errno));
    }
    p += n;
    reste -= static_cast<std::size_t>(n);
  }
  if (::fsync(tmp.fd) != 0) return erreur("Écriture de « " + nom + " » impossible : fsync : " + cause(errno));
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return erreur("Écriture de « " + nom + " » impossible : fermeture : " + cause(errno));

  if (::rename(tmp.chemin.c_str(), nom.c_str()) != 0)
    return erreur("Écriture de « " + nom + " » impossible : remplacement : " + cause(errno));
  tmp.garde = true;

  // The rename is durable only once the folder itself is on disk.
  const int fd_dossier = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dossier < 0) return erreur("Écriture de « " + nom + " » : dossier non synchronisé : " + cause(errno));
  const int r = ::fsync(fd_dossier);
  const int e = errno;
  ::close(fd_dossier);
  if (r != 0 && e != EINVAL) return erreur("Écriture de « " + nom + " » : dossier non synchronisé : " + cause(e));
  return {};
}

}  // namespace kivo::fichiers
