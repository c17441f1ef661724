#include "serveur/port.h"

#include <limits>
#include <string>

#include <unistd.h>

#include "commun/processus.h"
#include "commun/processus_systeme.h"

namespace kivo::serveur {

std::optional<std::uint32_t> lire_u32(std::string_view texte) {
  if (texte.starts_with('+')) texte.remove_prefix(1);
  if (texte.empty() || texte.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : texte) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

namespace {
std::string_view rogner(std::string_view s) {
  const auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<std::uint32_t> trouver_pid_sur_port(std::uint16_t port, std::chrono::milliseconds delai) {
  processus::Commande c;
  c.programme = "lsof";
  // Listening TCP sockets only: clients connected to the port are not its holder.
  c.arguments = {"-t", "-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"};
  c.delai = delai;
  c.max_sortie = 64 * 1024;
  auto r = processus::executer(c);
  if (!r || r->expire) return std::nullopt;
  // Several lines (several holders) read as no number at all: nothing to stop.
  return lire_u32(rogner(r->sortie));
}

bool est_notre_executable(std::uint32_t pid) {
  if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return false;
  return processus::meme_executable(static_cast<pid_t>(pid), processus::executable_courant());
}

void tuer_processus(std::uint32_t pid) {
  if (pid == 0) return;
  (void)processus::envoyer_kill(static_cast<pid_t>(pid));
}

}  // namespace kivo::serveur
