#pragma once
// Request paths turned into files that can never lie outside their folder:
// dot segments are refused before any lookup, and the file is opened by the
// kernel with every component resolved beneath the folder (symbolic links
// included), so nothing raced in between can escape either.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::serveur {

// An open file descriptor, closed with its owner.
class Descripteur {
 public:
  Descripteur() = default;
  explicit Descripteur(int fd) : fd_(fd) {}
  Descripteur(Descripteur&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Descripteur& operator=(Descripteur&& o) noexcept;
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  ~Descripteur();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct FichierOuvert {
  Descripteur fd;
  std::uint64_t taille = 0;
  std::timespec modification{};
};

// The path of a request below its route, percent-decoded, as a relative path
// ("a/b.png"). Empty segments are dropped; a "." or ".." segment, a NUL byte
// or a backslash gives none, as does an empty path.
std::optional<std::string> chemin_relatif(std::string_view chemin_requete);

// Opens the regular file `relatif` beneath `racine`; none when it does not
// exist, is not a regular file or would resolve outside `racine`.
std::optional<FichierOuvert> ouvrir_sous(const std::filesystem::path& racine, const std::string& relatif);

// The front-end lookup rules applied to a folder on disk: "" is index.html,
// then the path, path + ".html", path + "/index.html", else index.html.
std::vector<std::string> candidats_front(std::string_view chemin_requete);

}  // namespace kivo::serveur
