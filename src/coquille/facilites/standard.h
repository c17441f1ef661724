#pragma once
// The facilities the shell offers on its own. Each one answers the
// operations of its name in the grant table (TablePermissions::application).
#include <functional>
#include <string>

#include "coquille/facilites/facilites.h"
#include "coquille/facilites/magasin.h"
#include "coquille/permissions.h"

typedef struct _GtkWindow GtkWindow;

namespace kivo::coquille {

// "magasin": ouvrir, lire, ecrire, contient, supprimer, vider, reinitialiser,
// cles, valeurs, entrees, taille, recharger, sauvegarder; every call names
// its file ({fichier}, a plain name in the data folder) and opens it if needed.
Facilite facilite_magasin(Magasins& magasins);

// "fs": existe, lireTexte, lireOctets (Base64), lireLignes, lister,
// creerDossier, each {chemin} inside the file scope. Runs on the blocking pool.
Facilite facilite_fs(PorteeFichiers& portee);

// "dialogue": message, ouvrir, enregistrer, native GTK dialogs over the
// calling window (`parent` finds it by label; nullptr is allowed). Picks join
// the file scope.
Facilite facilite_dialogue(std::function<GtkWindow*(const std::string&)> parent, PorteeFichiers& portee);

}  // namespace kivo::coquille
