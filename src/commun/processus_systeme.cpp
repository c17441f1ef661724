#include "commun/processus_systeme.h"

#include "commun/texte.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace kivo::processus {

namespace {
std::filesystem::path exe_de(pid_t pid) { return std::filesystem::path("/proc") / std::to_string(pid) / "exe"; }

bool lire_pid(const std::string& nom, pid_t& pid) {
  auto v = texte::lire_chiffres(nom, 9);
  if (!v || *v == 0) return false;
  pid = static_cast<pid_t>(*v);
  return true;
}
}  // namespace

Ou<std::vector<ProcessusSysteme>> lister_processus() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return erreur("Liste des processus impossible : /proc : " + ec.message());
  std::vector<ProcessusSysteme> liste;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return erreur("Liste des processus impossible : /proc : " + ec.message());
    pid_t pid = 0;
    if (!lire_pid(it->path().filename().string(), pid)) continue;
    std::error_code e2;
    // Kernel threads have no executable, other users' processes refuse the
    // readlink, and a process may end while we look: all are skipped.
    auto cible = std::filesystem::read_symlink(exe_de(pid), e2);
    if (e2) continue;
    liste.push_back({pid, std::move(cible)});
  }
  return liste;
}

std::filesystem::path executable_courant() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

bool meme_executable(pid_t pid, const std::filesystem::path& executable) {
  if (pid <= 0) return false;
  // stat() through /proc/<pid>/exe reaches the file the process was started
  // from, even once renamed or deleted; the path on disk may by now be a
  // different file, which the inode tells apart.
  struct stat a {}, b {};
  if (::stat(exe_de(pid).c_str(), &a) != 0) return false;
  // Our own path (as executable_courant() gives it) is compared through
  // /proc/self/exe: once our binary is replaced on disk, that path reads
  // "… (deleted)" or names the new file, and neither is the file we run.
  const bool moi = !executable.empty() && executable == executable_courant();
  if (::stat(moi ? "/proc/self/exe" : executable.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool meme_executable_que_moi(pid_t pid) { return meme_executable(pid, "/proc/self/exe"); }

Ou<void> envoyer_kill(pid_t pid) {
  // kill(0) and kill(-n) reach whole process groups, kill(-1) everything.
  if (pid <= 1) return erreur("Arrêt du processus " + std::to_string(pid) + " refusé : identifiant invalide");
  if (pid == ::getpid()) return erreur("Arrêt du processus " + std::to_string(pid) + " refusé : c'est ce processus");
  if (::kill(pid, SIGKILL) != 0)
    return erreur("Arrêt du processus " + std::to_string(pid) + " impossible : " + std::strerror(errno));
  return {};
}

}  // namespace kivo::processus
