#pragma once
// The router of the shell's facilities: a page calls "coquille:<facilite>.<operation>"
// with JSON arguments; the shell checks the grant table, then hands the call
// to the facility registered under that name. Facilities can be added later
// (the vault registers "coffre" when it lands).
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "commun/arguments.h"
#include "commun/resultat.h"

namespace kivo::coquille {

struct AppelFacilite {
  std::string facilite;   // "magasin"
  std::string operation;  // "lire"
  json args;              // an object
  std::string fenetre;    // the calling window's label
  // Called exactly once, from any thread.
  std::function<void(Resultat)> repondre;

  std::string nom() const { return facilite + "." + operation; }

  // args[cle] decoded as T; the error names the operation and the key.
  template <class T>
  Ou<T> arg(const char* cle) const {
    auto v = arguments::lire<T>(args, cle);
    if (!v) return erreur(texte_argument(cle, v.error()));
    return v;
  }
  std::string texte_argument(std::string_view cle, std::string_view raison) const;
  std::string texte_operation_inconnue() const;
};

// Runs on the GTK main loop; answers through appel.repondre, now or later.
using Facilite = std::function<void(AppelFacilite)>;

class Facilites {
 public:
  void enregistrer(std::string nom, Facilite f);
  // A copy of the facility (empty when none has that name).
  Facilite trouver(std::string_view nom) const;

 private:
  mutable std::mutex verrou_;
  std::map<std::string, Facilite, std::less<>> facilites_;
};

// "coquille:magasin.lire" without its prefix ("magasin.lire") split in two.
struct NomFacilite {
  std::string facilite, operation;
};
Ou<NomFacilite> analyser_nom_facilite(std::string_view sans_prefixe);

}  // namespace kivo::coquille
