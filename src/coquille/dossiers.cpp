/*
 * Derives each folder from an environment variable or a default under the home folder, then
 * appends the identifier; the one-argument overload only supplies the real environment.
 */
#include "coquille/dossiers.h"

#include <cstdlib>

#include <glib.h>

namespace kivo::coquille {

namespace fs = std::filesystem;

Dossiers calculer_dossiers(std::string_view identifiant, const LectureEnvironnement& env) {
  fs::path maison;
  if (const char* h = env("HOME"); h != nullptr && *h != '\0') maison = h;
  else maison = g_get_home_dir();

  // With HOME=/home/a, XDG_CACHE_HOME=/var/c gives /var/c, while "tmp", being relative, falls back
  // to /home/a/.cache. Needs maison settled first.
  auto base = [&](const char* variable, const char* defaut) {
    if (const char* v = env(variable); v != nullptr && *v != '\0' && fs::path(v).is_absolute()) return fs::path(v);
    return maison / defaut;
  };
  const std::string id(identifiant);
  Dossiers d;
  d.donnees = base("XDG_DATA_HOME", ".local/share") / id;
  d.donnees_locales = d.donnees;
  d.configuration = base("XDG_CONFIG_HOME", ".config") / id;
  d.cache = base("XDG_CACHE_HOME", ".cache") / id;
  d.journaux = base("XDG_STATE_HOME", ".local/state") / id / "logs";
  return d;
}

Dossiers calculer_dossiers(std::string_view identifiant) {
  return calculer_dossiers(identifiant, [](const char* n) -> const char* { return std::getenv(n); });
}

}  // namespace kivo::coquille
