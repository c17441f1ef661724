#pragma once
// Native file drops on a window, the part that needs no display: the dragged
// text/uri-list turned into absolute paths, and the drag's course turned into
// the page's "coquille:depot-fichiers" events.
#include <optional>
#include <string>
#include <vector>

#include "commun/resultat.h"

namespace kivo::coquille {

inline constexpr const char* EVENEMENT_DEPOT_FICHIERS = "coquille:depot-fichiers";

// Absolute local paths of the file:// URIs (percent-decoded); other URIs
// (http links dragged from a browser) are left out.
std::vector<std::string> chemins_depuis_uris(const std::vector<std::string>& uris);

struct EvenementDepot {
  std::string type;  // "survol", "drop", "sortie"
  std::vector<std::string> chemins;
  int x = 0, y = 0;  // device pixels
  json vers_json() const;
};

// One window's drag in progress. GTK announces a drop as "leave" then
// "drop": a leave only becomes "sortie" once the shell has seen no drop
// follow it (confirmer_sortie, from an idle callback).
class SuiviDepot {
 public:
  // The dragged data arrived (once per drag, when it enters the window).
  void donnees(std::vector<std::string> chemins);
  // The pointer moved; "survol" when files are dragged and the position changed.
  std::optional<EvenementDepot> mouvement(int x, int y);
  void quitter();
  std::optional<EvenementDepot> confirmer_sortie();
  // The drop; its paths (empty when nothing but non-file data was dragged).
  std::optional<EvenementDepot> deposer(int x, int y);

 private:
  std::vector<std::string> chemins_;
  bool survol_annonce_ = false;
  bool sortie_en_attente_ = false;
  int x_ = -1, y_ = -1;
  void remettre_a_zero();
};

}  // namespace kivo::coquille
