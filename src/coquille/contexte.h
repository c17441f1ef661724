#pragma once
// The application context fixed at build time: identity, the main window,
// the permission grants and the embedded front-end files.
#include <span>
#include <string>

#include "commun/resultat.h"
#include "coquille/permissions.h"
#include "commun/fichiers_embarques.h"

namespace kivo::coquille {

// The product's identity, for the few places outside the context that show it.
inline constexpr const char* NOM_PRODUIT = "KIVO Dashboard";
inline constexpr const char* VERSION_PRODUIT = "1.7.5";
inline constexpr const char* IDENTIFIANT_PRODUIT = "com.kesra.kivo.dashboard";

struct ConfigFenetre {
  std::string label;
  std::string page;  // path in the embedded files
  std::string titre;
  int largeur = 0, hauteur = 0;
  int largeur_min = 0, hauteur_min = 0;
  bool redimensionnable = true;
  bool depots_fichiers = true;  // native file drops reach the page
};

struct Contexte {
  std::string nom_produit;   // "KIVO Dashboard"
  std::string version;       // "1.7.5"
  std::string identifiant;   // "com.kesra.kivo.dashboard"
  std::string description;
  std::string nom_paquet;    // "tarvo-core"
  ConfigFenetre fenetre_principale;
  TablePermissions permissions;
  std::span<const embarque::Entree> fichiers;
};

// Builds the context (on the 8 MiB thread of the start-up). Fails only if one
// of its constant values does not parse.
Ou<Contexte> construire_contexte();

}  // namespace kivo::coquille
