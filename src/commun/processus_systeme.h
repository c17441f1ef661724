#pragma once
// The running processes as the kernel shows them in /proc, and the checks
// that decide whether one of them is another copy of this executable.
#include <filesystem>
#include <vector>

#include <sys/types.h>

#include "commun/resultat.h"

namespace kivo::processus {

struct ProcessusSysteme {
  pid_t pid = 0;
  std::filesystem::path executable;  // readlink of /proc/<pid>/exe (may end in " (deleted)")
};

// Every process whose executable we may inspect; the others are skipped.
Ou<std::vector<ProcessusSysteme>> lister_processus();

// The path of this process's own executable (/proc/self/exe).
std::filesystem::path executable_courant();

// True when the process `pid` runs the very file `executable` (same device and
// inode), whatever its name or command line. False when it cannot be inspected.
bool meme_executable(pid_t pid, const std::filesystem::path& executable);
// The same against this process's own file (through /proc/self/exe, so it
// holds even after our binary has been replaced on disk).
bool meme_executable_que_moi(pid_t pid);

// Sends SIGKILL to `pid`. Refuses pids that name a group or everything (<= 1)
// and this process itself.
Ou<void> envoyer_kill(pid_t pid);

}  // namespace kivo::processus
