/*
 * Finds the process listening on a TCP port through lsof, compares its executable with the current
 * one, and kills a process by number. The killing step checks only for zero, so
 * est_notre_executable has to be asked first.
 */
#include "serveur/port.h"

#include <limits>
#include <string>

#include <unistd.h>

#include "commun/processus.h"
#include "commun/processus_systeme.h"
#include "commun/texte.h"

namespace kivo::serveur {

// One leading plus sign is accepted, so "+42" gives 42, while 4294967296 is out of range and gives
// none.
std::optional<std::uint32_t> lire_u32(std::string_view texte) {
  if (texte.starts_with('+')) texte.remove_prefix(1);
  auto n = texte::lire_chiffres(texte, 10);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::vector<std::uint32_t> lire_pids(std::string_view sortie) {
  std::vector<std::uint32_t> pids;
  std::string_view reste = texte::rogner(sortie);
  while (!reste.empty()) {
    const auto fin = reste.find('\n');
    auto ligne = reste.substr(0, fin);
    if (ligne.ends_with('\r')) ligne.remove_suffix(1);
    // Lines that are not numbers are skipped: "12", "abc", "34" give 12 and 34.
    if (auto pid = lire_u32(ligne)) pids.push_back(*pid);
    if (fin == std::string_view::npos) break;
    reste.remove_prefix(fin + 1);
  }
  return pids;
}

Ou<SortieLsof> lsof(std::vector<std::string> arguments, std::chrono::milliseconds delai, std::size_t max_sortie) {
  processus::Commande c;
  c.programme = "lsof";
  c.arguments = std::move(arguments);
  c.delai = delai;
  c.max_sortie = max_sortie;
  auto r = processus::executer(c);
  if (!r) return erreur("lsof : " + r.error());
  // A timeout or a non-zero exit code is still a result, so callers must look at those fields
  // themselves.
  return SortieLsof{lire_pids(r->sortie), r->expire, r->code, std::string(texte::rogner(r->erreurs))};
}

std::optional<std::uint32_t> trouver_pid_sur_port(std::uint16_t port, std::chrono::milliseconds delai) {
  // Listening TCP sockets only: clients connected to the port are not its holder.
  auto r = lsof({"-t", "-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"}, delai, 64 * 1024);
  // A run cut short may have listed only some of the holders, so its output is not used.
  if (!r || r->expire) return std::nullopt;
  // Several holders: nothing to stop.
  if (r->pids.size() != 1) return std::nullopt;
  return r->pids.front();
}

bool est_notre_executable(std::uint32_t pid) {
  // This process would match its own executable, so it is excluded before the comparison.
  if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return false;
  return processus::meme_executable(static_cast<pid_t>(pid), processus::executable_courant());
}

void tuer_processus(std::uint32_t pid) {
  // On POSIX, pid 0 addresses the caller's whole process group, this process included.
  if (pid == 0) return;
  (void)processus::envoyer_kill(static_cast<pid_t>(pid));
}

}  // namespace kivo::serveur
