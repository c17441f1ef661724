/*
 * Compares two gamepad states and builds the JSON sent to the pages; meme_etat leaves connectee
 * and vendor_id out of the comparison.
 */
#include "features/input_viewer/event_manette.h"

namespace kivo::features::input_viewer {

bool EventManette::meme_etat(const EventManette& autre) const {
  if (id != autre.id || boutons != autre.boutons) return false;
  for (std::size_t i = 0; i < NB_AXES; ++i)
    if (!(axes[i] == autre.axes[i])) return false;
  return true;
}

EventManette event_vide() { return {}; }

json en_json(const EventManette& e) {
  json j = json::object();
  j["connectee"] = e.connectee;
  j["id"] = e.id;
  j["boutons"] = e.boutons;
  j["axes"] = e.axes;
  // Left out, not null, when no vendor is known.
  if (e.vendor_id) j["vendor_id"] = *e.vendor_id;
  return j;
}

}  // namespace kivo::features::input_viewer
