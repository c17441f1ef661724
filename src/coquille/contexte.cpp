/*
 * Fills a Contexte from build-time constants, the application's permission table and the embedded
 * files, then returns it only if its version parses.
 */
#include "coquille/contexte.h"

#include <cstdio>

namespace kivo::coquille {

Ou<Contexte> construire_contexte() {
  Contexte c;
  c.nom_produit = NOM_PRODUIT;
  c.version = VERSION_PRODUIT;
  c.identifiant = IDENTIFIANT_PRODUIT;
  c.description = "Velqo v0.1 — Dashboard léger pour piloter OBS via WebSocket";
  c.nom_paquet = "tarvo-core";

  c.fenetre_principale = ConfigFenetre{
      .label = "main",
      .page = "index.html",
      .titre = NOM_PRODUIT,
      .largeur = 1280,
      .hauteur = 720,
      .largeur_min = 800,
      .hauteur_min = 500,
      .redimensionnable = true,
      .depots_fichiers = true,
  };

  c.permissions = TablePermissions::application();
  c.fichiers = embarque::table();

  // The version must read as major.minor.patch: a typo here is a build fault.
  int maj = 0, min = 0, cor = 0;
  // Catches trailing text: "1.7.5" converts three fields and passes, "1.7.5b" converts a fourth
  // and "1.7" only two, so both are refused.
  char reste = 0;
  if (std::sscanf(c.version.c_str(), "%d.%d.%d%c", &maj, &min, &cor, &reste) != 3)
    return erreur("Version « " + c.version + " » illisible");
  return c;
}

}  // namespace kivo::coquille
