/*
 * Turns one reading of the pads into log lines and calls of the emit callback. A cycle works
 * through the events first, since a disconnection changes the stored states, then builds the state
 * of the first connected pad and compares it with the last one sent under that id. Two collections
 * persist between cycles: the ids whose first input was already handled, and the last state sent
 * for each id.
 */
#include "features/input_viewer/suivi_manettes.h"

#include <cstdio>

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace kivo::features::input_viewer {

std::string texte_uuid(const std::array<std::uint8_t, 16>& u) {
  // 32 hexadecimal digits, 4 hyphens and the closing zero make 37.
  char t[37];
  std::snprintf(t, sizeof t, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
                u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return t;
}

namespace {

const ManetteVue* trouver(const std::vector<ManetteVue>& connectees, std::uint32_t id) {
  for (const auto& m : connectees)
    if (m.id == id) return &m;
  return nullptr;
}

std::string ou_absent(const std::optional<std::uint16_t>& v) { return v ? std::to_string(*v) : "absent"; }

}  // namespace

SuiviManettes::SuiviManettes(Emettre emettre, std::string source_mappage)
    : emettre_(std::move(emettre)), source_mappage_(std::move(source_mappage)) {}

void SuiviManettes::cycle(const std::vector<EvenementSource>& evenements, const std::vector<ManetteVue>& connectees) {
  for (const auto& e : evenements) {
    switch (e.genre) {
      case EvenementSource::Genre::entree:
        // The insertion succeeds once per id, so later inputs of the same pad are not logged; a
        // disconnection forgets the id again.
        if (premiers_events_.insert(e.id).second)
          if (const auto* m = trouver(connectees, e.id))
            spdlog::info("[InputViewer] Premier event reçu de [{}] : {}", m->nom, e.description);
        break;
      case EvenementSource::Genre::connectee:
        if (const auto* m = trouver(connectees, e.id)) {
          spdlog::info("[InputViewer] Manette connectée : {} (UUID: {}, VID: {}, PID: {})", m->nom, texte_uuid(m->uuid),
                       ou_absent(m->vendor), ou_absent(m->produit));
          spdlog::info("[InputViewer]   Axes mappés: {} | Boutons mappés: {}", m->axes_mappes, m->boutons_mappes);
          spdlog::info("[InputViewer]   D-pad: {} | {} | mapping_source: {}", m->dpad_boutons ? "boutons" : "pas boutons",
                       m->dpad_axes ? "axes" : "pas axes", source_mappage_);
        }
        break;
      case EvenementSource::Genre::deconnectee:
        spdlog::info("[InputViewer] Manette déconnectée : {}", e.id);
        premiers_events_.erase(e.id);
        emettre_(event_vide());
        // Without this, unplugging the last pad would send the empty state twice: here, and again
        // below where a non-empty map with no connected pad triggers it.
        derniers_etats_.erase(e.id);
        break;
    }
  }

  if (spdlog::should_log(spdlog::level::debug)) {
    std::vector<std::string> connues;
    for (const auto& m : connectees) connues.push_back(fmt::format("{}={}(connectée)", m.id, m.nom));
    spdlog::debug("[InputViewer] Manettes connues: {}", connues);
  }

  if (connectees.empty()) {
    // Covers pads that left the list without a disconnection event: their stored state is still
    // there, so the empty state goes out, and clearing the map keeps the next cycle quiet.
    if (!derniers_etats_.empty()) {
      emettre_(event_vide());
      derniers_etats_.clear();
    }
    return;
  }

  // The source lists pads by increasing id, so the front one is the oldest still connected.
  const ManetteVue& choisie = connectees.front();
  EventManette etat;
  etat.connectee = true;
  etat.id = choisie.nom;
  etat.boutons = choisie.boutons;
  // Buttons from index 16 up are blanked before the comparison, so a change among them alone sends
  // nothing.
  for (std::size_t i = 16; i < NB_BOUTONS; ++i) etat.boutons[i] = false;
  etat.axes = choisie.axes;
  etat.vendor_id = choisie.vendor.value_or(0);

  auto it = derniers_etats_.find(choisie.id);
  if (it != derniers_etats_.end() && it->second.meme_etat(etat)) return;
  // Compares the range from DPAD_HAUT to DPAD_DROITE inclusive, which needs the four directions to
  // have consecutive indices.
  const bool dpad_change = it == derniers_etats_.end() ||
                           !std::equal(etat.boutons.begin() + DPAD_HAUT, etat.boutons.begin() + DPAD_DROITE + 1,
                                       it->second.boutons.begin() + DPAD_HAUT);
  if (dpad_change)
    spdlog::debug("[InputViewer] D-pad [{}] U={} D={} L={} R={}", etat.id, etat.boutons[DPAD_HAUT], etat.boutons[DPAD_BAS],
                  etat.boutons[DPAD_GAUCHE], etat.boutons[DPAD_DROITE]);
  emettre_(etat);
  // Stored after the emission because the move empties the local state.
  derniers_etats_[choisie.id] = std::move(etat);
}

}  // namespace kivo::features::input_viewer
