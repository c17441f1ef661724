#pragma once
// The grant table of the shell's own facilities ("magasin.lire",
// "dialogue.ouvrir"...) and the file-system scope that limits the scoped
// reads to what the user picked or dropped. The program's commands are not
// subject to it.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"

namespace kivo::coquille {

// The origin of the pages served from the embedded files.
inline constexpr std::string_view ORIGINE_APPLICATION = "kivo://app";

// "scheme://host[:port]" of an address, lower-cased; "" when it has none
// (about:blank, a malformed address). Only what the checks need.
std::string origine_de(std::string_view uri);

// One grant: an operation, the window labels (matched exactly) and the page
// origins allowed to call it.
struct Autorisation {
  std::vector<std::string> fenetres;
  std::vector<std::string> origines;
};

class TablePermissions {
 public:
  void accorder(std::string operation, Autorisation a);

  // The call proceeds when some grant names the operation, lists the window
  // label and the page's origin. The refusal names the operation.
  Ou<void> verifier(std::string_view operation, std::string_view label_fenetre, std::string_view origine) const;

  bool connue(std::string_view operation) const;
  std::vector<std::string> operations() const;

  // This program's grants: every facility operation of the shell (and the
  // vault's) for the windows "main" and "diffusion", from our own pages only.
  static TablePermissions application();

 private:
  std::map<std::string, std::vector<Autorisation>, std::less<>> entrees_;
};

// The paths the scoped file reads may touch: empty at start, grown by dialog
// picks and file drops for the rest of the run. Thread-safe.
class PorteeFichiers {
 public:
  // A file as itself only.
  void autoriser_fichier(const std::filesystem::path& p);
  // A folder with everything below it.
  void autoriser_dossier(const std::filesystem::path& p);
  // A folder when `p` is one on disk, a file otherwise (drops).
  void autoriser(const std::filesystem::path& p);

  // The canonical form of `p` (symbolic links resolved, "." and ".."
  // folded, a missing tail kept as written) when it lies inside the scope;
  // otherwise a refusal naming the path. `p` must be absolute.
  Ou<std::filesystem::path> verifier(const std::filesystem::path& p) const;

  void vider();

 private:
  mutable std::mutex verrou_;
  std::vector<std::filesystem::path> fichiers_;
  std::vector<std::filesystem::path> dossiers_;
};

// The canonical form used by the scope (see PorteeFichiers::verifier).
Ou<std::filesystem::path> chemin_canonique(const std::filesystem::path& p);

}  // namespace kivo::coquille
