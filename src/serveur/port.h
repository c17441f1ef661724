#pragma once
// Who holds a loopback port, through `lsof` (with a time bound), and the
// rule that frees the preferred port: only a stale copy of this very
// executable listening on it is ever stopped.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"

namespace kivo::serveur {

// A decimal unsigned 32-bit number: an optional leading "+", then digits only.
std::optional<std::uint32_t> lire_u32(std::string_view texte);

// `lsof` output of `-t` form: one process id per line, in order, lines that
// do not read as one skipped.
std::vector<std::uint32_t> lire_pids(std::string_view sortie_lsof);

// Runs `lsof` with `arguments` (bounded by `delai`, output capped at
// `max_sortie`). Blocking. An error when it cannot run.
struct SortieLsof {
  std::vector<std::uint32_t> pids;
  bool expire = false;  // cut short by `delai`: `pids` is what it printed until then
  int code = 0;         // 1 with nothing on stderr is lsof's "nothing found"
  std::string erreurs;  // its stderr, trimmed
};
Ou<SortieLsof> lsof(std::vector<std::string> arguments, std::chrono::milliseconds delai, std::size_t max_sortie);

// The process listening on TCP `port`, when exactly one does. Blocking: runs
// `lsof` (bounded by `delai`); none when it cannot run or finds nothing.
std::optional<std::uint32_t> trouver_pid_sur_port(std::uint16_t port,
                                                   std::chrono::milliseconds delai = std::chrono::seconds(2));

// True when `pid` is another process running this same executable file.
bool est_notre_executable(std::uint32_t pid);

// SIGKILL; every outcome is ignored.
void tuer_processus(std::uint32_t pid);

}  // namespace kivo::serveur
