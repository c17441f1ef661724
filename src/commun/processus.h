#pragma once
// The one way this process runs an outside program: an argv vector through
// posix_spawnp (never a shell), stdin on /dev/null, captured and bounded
// output, a time-out that kills the child's whole process group.
//
// `executer` blocks: call it on the blocking pool (execution::en_bloquant).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"

namespace kivo::processus {

struct Commande {
  std::string programme;               // a name looked up in PATH, or a path
  std::vector<std::string> arguments;  // argv[1..]
  std::chrono::milliseconds delai{30000};
  std::optional<std::filesystem::path> dossier;  // working directory
  std::size_t max_sortie = 8 * 1024 * 1024;      // per stream; the rest is read and dropped
};

struct Sortie {
  int code = -1;  // exit status; 128 + signal number when killed by a signal
  std::string sortie;
  std::string erreurs;
  bool expire = false;    // killed because `delai` ran out
  bool tronquee = false;  // output beyond `max_sortie` was dropped
};

// Runs the program to completion (or to its time-out). An error means it could
// not be started or waited for; a non-zero exit status is not an error.
Ou<Sortie> executer(const Commande& commande);

// Starts the program and forgets it (xdg-open): its output goes to /dev/null,
// and a background thread reaps it so no zombie remains. `delai` is ignored.
Ou<void> lancer_detache(const Commande& commande);

// The full path of `nom` found in PATH (or `nom` itself when it contains a
// slash and is executable).
std::optional<std::filesystem::path> trouver_programme(std::string_view nom);

}  // namespace kivo::processus
