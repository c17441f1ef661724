#pragma once
// A real OBS Studio for integration tests and benchmarks, started and stopped
// by scripts/obs-demarrer.sh and scripts/obs-arreter.sh: its own Xvfb, a
// private HOME, its websocket on a free port with a password.
#include <cstdint>
#include <filesystem>
#include <string>

#include "commun/resultat.h"

namespace kivo::faux {

class ObsReel {
 public:
  // `racine_sources`: the repository (KIVO_SOURCE_DIR), for the scripts.
  explicit ObsReel(std::filesystem::path racine_sources);
  ~ObsReel();  // stops OBS and Xvfb, removes the folder
  ObsReel(const ObsReel&) = delete;
  ObsReel& operator=(const ObsReel&) = delete;

  // Starts OBS; the error says plainly why it could not.
  Ou<void> demarrer();
  // SIGKILL, as a crash would.
  void tuer();
  // Starts it again with the same HOME and port.
  Ou<void> relancer();

  std::uint16_t port() const { return port_; }
  const std::string& mot_de_passe() const { return mot_de_passe_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dossier() const { return dossier_; }
  std::filesystem::path home() const { return dossier_ / "home"; }
  int pid() const { return pid_obs_; }
  // OBS's process still runs (a crash of OBS itself is not the client's fault).
  bool vivant() const;
  // The last lines of OBS's own log, for a failure message.
  std::string fin_journal(std::size_t lignes = 30) const;

 private:
  Ou<void> lancer(bool relance);

  std::filesystem::path sources_;
  std::filesystem::path dossier_;
  std::uint16_t port_ = 0;
  std::string mot_de_passe_;
  int pid_obs_ = 0;
};

}  // namespace kivo::faux
