#include "instance_unique.h"

#include <unistd.h>

#include <spdlog/spdlog.h>

#include "commun/processus_systeme.h"

namespace kivo::instance_unique {

std::vector<pid_t> arreter_anciennes_instances() {
  std::vector<pid_t> arretes;
  auto liste = processus::lister_processus();
  if (!liste) return arretes;  // no process table: the rule is skipped silently

  const auto moi = processus::executable_courant();
  const pid_t mon_pid = getpid();
  for (const auto& p : *liste) {
    if (p.pid == mon_pid || !processus::meme_executable(p.pid, moi)) continue;
    spdlog::info("[App] Ancienne instance détectée (PID {}), arrêt...", p.pid);
    (void)processus::envoyer_kill(p.pid);  // the outcome is deliberately ignored
    arretes.push_back(p.pid);
  }
  return arretes;
}

}  // namespace kivo::instance_unique
