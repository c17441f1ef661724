/*
 * Turns request paths into relative names and opens such names under a root folder. chemin_relatif
 * cuts the query, decodes and normalises the path; ouvrir_sous opens a relative name and checks
 * what it got; candidats_front lists the names to try, in order. Descripteur closes what it owns,
 * so the early returns need no cleanup.
 */
#include "serveur/chemins.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "commun/encodage.h"

namespace kivo::serveur {

Descripteur& Descripteur::operator=(Descripteur&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor does not close the descriptor just handed over.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Descripteur::~Descripteur() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Applied before decoding, so that an encoded "?" or "#" stays part of the file name.
std::string_view sans_requete(std::string_view p) {
  if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
  return p;
}

// Splits on "/" and refuses what could climb out or confuse the lookup.
std::optional<std::vector<std::string>> segments(std::string_view decode) {
  std::vector<std::string> sortie;
  std::size_t debut = 0;
  // `<=` allows one last pass on an empty tail, which adds nothing: "a//b/" gives "a" and "b", and
  // an empty path gives an empty list.
  while (debut <= decode.size()) {
    auto fin = decode.find('/', debut);
    if (fin == std::string_view::npos) fin = decode.size();
    auto s = decode.substr(debut, fin - debut);
    if (s == "." || s == "..") return std::nullopt;
    if (!s.empty()) sortie.emplace_back(s);
    debut = fin + 1;
  }
  return sortie;
}

int ouvrir_beneath(int dossier, const std::string& relatif) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  // The kernel refuses a resolution that leaves `dossier`, through ".." or a link; links that stay
  // beneath it still work.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long r = ::syscall(SYS_openat2, dossier, relatif.c_str(), &how, sizeof how);
  // Only a missing system call leads to the walk below; other errors, such as an absent file, are
  // final.
  if (r >= 0 || errno != ENOSYS) return static_cast<int>(r);
  // Kernels without openat2: walk the components refusing every symbolic link.
  Descripteur courant(::fcntl(dossier, F_DUPFD_CLOEXEC, 0));
  auto parts = segments(relatif);
  if (!parts || parts->empty() || !courant) return -1;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    // O_NOFOLLOW covers only the last component of a path, hence one openat per folder.
    Descripteur suivant(::openat(courant.get(), (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!suivant) return -1;
    courant = std::move(suivant);
  }
  return ::openat(courant.get(), parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

std::optional<std::string> chemin_relatif(std::string_view chemin_requete) {
  // Decoded before the split, so that encoded dots and slashes meet the same checks as plain ones.
  // "/js//app.js?v=2" gives "js/app.js".
  const std::string decode = encodage::url_decoder(sans_requete(chemin_requete));
  // A NUL would cut the name short at c_str(), and the file opened would differ from the name
  // checked.
  if (decode.find('\0') != std::string::npos || decode.find('\\') != std::string::npos) return std::nullopt;
  auto parts = segments(decode);
  if (!parts || parts->empty()) return std::nullopt;
  std::string r;
  for (const auto& s : *parts) {
    if (!r.empty()) r += '/';
    r += s;
  }
  return r;
}

std::optional<FichierOuvert> ouvrir_sous(const std::filesystem::path& racine, const std::string& relatif) {
  Descripteur dossier(::open(racine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dossier) return std::nullopt;
  Descripteur fd(ouvrir_beneath(dossier.get(), relatif));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Checked on the open descriptor rather than the path, so the size and date belong to the very
  // file returned; folders and devices are refused.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FichierOuvert f;
  f.fd = std::move(fd);
  f.taille = static_cast<std::uint64_t>(st.st_size);
  f.modification = st.st_mtim;
  return f;
}

std::vector<std::string> candidats_front(std::string_view chemin_requete) {
  std::string_view p = sans_requete(chemin_requete);
  if (p.ends_with('/')) p.remove_suffix(1);
  auto relatif = chemin_relatif(p);
  std::vector<std::string> c;
  if (!relatif) {
    // "" (the root) is the dashboard page; a dot segment only gets the fallback.
    c.emplace_back("index.html");
    return c;
  }
  // For "/aide/": "aide", "aide.html", "aide/index.html", then the common "index.html".
  c = {*relatif, *relatif + ".html", *relatif + "/index.html"};
  c.emplace_back("index.html");
  return c;
}

}  // namespace kivo::serveur
