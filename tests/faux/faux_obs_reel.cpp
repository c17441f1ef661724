/*
 * Runs a real OBS through two shell scripts and keeps what the start script prints: port, password
 * and process id. demarrer has to succeed before those values can be used. tuer kills the process
 * itself but leaves the folder, which relancer then passes to the same script. Whether OBS still
 * runs is read from /proc, so this needs Linux.
 */
#include "faux/faux_obs_reel.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "commun/processus.h"

namespace kivo::faux {

namespace fs = std::filesystem;

ObsReel::ObsReel(fs::path racine_sources) : sources_(std::move(racine_sources)) {
  static int compteur = 0;
  // Process id plus counter keep instances apart, as in kivo-obs-reel-4242-1. The path is merely
  // chosen here, not created.
  dossier_ = fs::temp_directory_path() /
             ("kivo-obs-reel-" + std::to_string(::getpid()) + "-" + std::to_string(++compteur));
}

ObsReel::~ObsReel() {
  // Runs whether or not a start succeeded; the result is dropped, as a destructor has no way to
  // return it.
  processus::Commande c;
  c.programme = (sources_ / "scripts" / "obs-arreter.sh").string();
  // KIVO_GARDER_OBS=1 keeps the folder (OBS's log, its settings) for a look afterwards.
  c.arguments = {dossier_.string()};
  if (std::getenv("KIVO_GARDER_OBS") == nullptr) c.arguments.push_back("--effacer");
  c.delai = std::chrono::seconds(30);
  (void)processus::executer(c);
}

Ou<void> ObsReel::demarrer() { return lancer(false); }
Ou<void> ObsReel::relancer() { return lancer(true); }

Ou<void> ObsReel::lancer(bool relance) {
  if (!processus::trouver_programme("obs")) return erreur("OBS Studio n'est pas installé (paquet obs-studio)");
  processus::Commande c;
  c.programme = (sources_ / "scripts" / "obs-demarrer.sh").string();
  c.arguments = {dossier_.string()};
  if (relance) c.arguments.push_back("--relancer");
  c.delai = std::chrono::seconds(90);
  auto r = processus::executer(c);
  if (!r) return erreur("obs-demarrer.sh n'a pas pu être lancé : " + r.error());
  if (r->code != 0)
    return erreur("OBS Studio n'a pas démarré (code " + std::to_string(r->code) + ") : " + r->erreurs + r->sortie);
  std::istringstream lignes(r->sortie);
  std::string ligne;
  while (std::getline(lignes, ligne)) {
    // Splits at the first '=', so a password holding one stays whole: MOT_DE_PASSE=a=b gives
    // "a=b". Lines without '=' are skipped.
    auto egal = ligne.find('=');
    if (egal == std::string::npos) continue;
    auto cle = ligne.substr(0, egal);
    auto valeur = ligne.substr(egal + 1);
    if (cle == "PORT") port_ = static_cast<std::uint16_t>(std::stoi(valeur));
    if (cle == "MOT_DE_PASSE") mot_de_passe_ = valeur;
    if (cle == "PID_OBS") pid_obs_ = std::stoi(valeur);
  }
  if (port_ == 0 || pid_obs_ == 0) return erreur("obs-demarrer.sh n'a pas donné le port ou le PID : " + r->sortie);
  return {};
}

bool ObsReel::vivant() const {
  if (pid_obs_ <= 0) return false;
  // A zombie still answers kill(0): read its state.
  std::ifstream stat("/proc/" + std::to_string(pid_obs_) + "/stat");
  std::string contenu((std::istreambuf_iterator<char>(stat)), {});
  // The line looks like "4242 (obs) S 1 ...". The name may itself hold spaces or ')', hence the
  // search from the end; the state letter is two characters further. A vanished process leaves the
  // text empty, which gives false.
  auto fin_nom = contenu.rfind(')');
  return fin_nom != std::string::npos && fin_nom + 2 < contenu.size() && contenu[fin_nom + 2] != 'Z' &&
         contenu[fin_nom + 2] != 'X';
}

std::string ObsReel::fin_journal(std::size_t lignes) const {
  std::ifstream f(dossier_ / "obs.log");
  std::deque<std::string> fin;
  for (std::string l; std::getline(f, l);) {
    fin.push_back(std::move(l));
    if (fin.size() > lignes) fin.pop_front();
  }
  std::string r;
  for (const auto& l : fin) r += l + "\n";
  return r;
}

void ObsReel::tuer() {
  // kill() with 0 or a negative id would signal a whole process group, the tests' own for 0. The
  // wait below is bounded to about two seconds.
  if (pid_obs_ <= 0) return;
  ::kill(pid_obs_, SIGKILL);
  // Wait until it is gone, so that the next start finds the port free.
  for (int i = 0; i < 200 && vivant(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace kivo::faux
