/*
 * Keeps local paths from a dragged URI list and condenses one window's drag into hover, exit and
 * drop events. Paths stored by donnees stay until a confirmed exit or a drop, both of which reset
 * the state.
 */
#include "coquille/depot.h"

#include <glib.h>

namespace kivo::coquille {

std::vector<std::string> chemins_depuis_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> chemins;
  for (const auto& uri : uris) {
    if (uri.empty() || uri.front() == '#') continue;  // text/uri-list comments
    gchar* hote = nullptr;
    gchar* chemin = g_filename_from_uri(uri.c_str(), &hote, nullptr);
    // file://other-host/... names a file elsewhere, not one we can read.
    const bool local = hote == nullptr || g_strcmp0(hote, "localhost") == 0 || g_strcmp0(hote, g_get_host_name()) == 0;
    if (chemin != nullptr && local && g_path_is_absolute(chemin)) chemins.emplace_back(chemin);
    g_free(chemin);
    g_free(hote);
  }
  return chemins;
}

json EvenementDepot::vers_json() const {
  return {{"type", type}, {"chemins", chemins}, {"position", {{"x", x}, {"y", y}}}};
}

void SuiviDepot::donnees(std::vector<std::string> chemins) {
  chemins_ = std::move(chemins);
  survol_annonce_ = false;
  sortie_en_attente_ = false;
  x_ = y_ = -1;
}

std::optional<EvenementDepot> SuiviDepot::mouvement(int x, int y) {
  // Moving again proves the drag goes on, so a pending exit is cancelled even when no event
  // results.
  sortie_en_attente_ = false;
  if (chemins_.empty() || (survol_annonce_ && x == x_ && y == y_)) return std::nullopt;
  survol_annonce_ = true;
  x_ = x;
  y_ = y;
  return EvenementDepot{"survol", chemins_, x, y};
}

void SuiviDepot::quitter() {
  // No hover announced, no exit owed. The paths stay, since a drop may still follow.
  if (survol_annonce_) sortie_en_attente_ = true;
}

std::optional<EvenementDepot> SuiviDepot::confirmer_sortie() {
  if (!sortie_en_attente_) return std::nullopt;
  remettre_a_zero();
  return EvenementDepot{"sortie", {}, 0, 0};
}

std::optional<EvenementDepot> SuiviDepot::deposer(int x, int y) {
  // Taken before the reset clears them; the reset also stops a later confirmer_sortie from
  // reporting an exit.
  auto chemins = std::move(chemins_);
  remettre_a_zero();
  if (chemins.empty()) return std::nullopt;
  return EvenementDepot{"drop", std::move(chemins), x, y};
}

void SuiviDepot::remettre_a_zero() {
  chemins_.clear();
  survol_annonce_ = false;
  sortie_en_attente_ = false;
  x_ = y_ = -1;
}

}  // namespace kivo::coquille
