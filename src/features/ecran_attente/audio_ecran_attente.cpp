/*
 * Prepares the waiting screen's sound by choosing or creating an output capture, setting its
 * volume, then switching off the other desktop-audio items of the program scene; restoring
 * switches those items back on. Both directions share one pass over the scene's items, which
 * recognises desktop audio by kind and name. The requests run one after the other and the first
 * failure ends the command, leaving in place what was already done.
 */
#include "features/ecran_attente/audio_ecran_attente.h"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>

#include "features/scene_programme/scene_programme.h"

namespace kivo::features::ecran_attente {

using namespace scene_programme;

namespace {

// A field that is missing or of the wrong type keeps its default.
struct Item {
  std::string nom, kind;
  std::int64_t id = 0;
};

// A reply of another shape gives an empty list, so the caller then switches nothing and still
// succeeds. An entry without a text `inputKind` is kept with an empty kind, which
// `est_audio_bureau` turns down.
std::vector<Item> lire_items(const json& r) {
  std::vector<Item> items;
  if (!r.is_object() || !r.contains("sceneItems") || !r["sceneItems"].is_array()) return items;
  for (const auto& e : r["sceneItems"]) {
    if (!e.is_object()) continue;
    Item i;
    if (auto it = e.find("sourceName"); it != e.end() && it->is_string()) i.nom = it->get<std::string>();
    if (auto it = e.find("inputKind"); it != e.end() && it->is_string()) i.kind = it->get<std::string>();
    if (auto it = e.find("sceneItemId"); it != e.end()) i.id = lire_item_id(*it);
    items.push_back(std::move(i));
  }
  return items;
}

// Switches the desktop-audio items of the program scene on or off, all but `sauf`.
asio::awaitable<Ou<void>> basculer_bureau(obs::ObsClient& obs, bool actif, const std::string* sauf) {
  json d1 = {{"sceneName", SCENE_PROGRAMME}};
  auto li = co_await obs.envoyer_requete(std::string("GetSceneItemList"), std::move(d1));
  if (!li) co_return erreur(li.error());
  for (const auto& i : lire_items(*li)) {
    // The exception is by exact name: with "Audio bureau" as the chosen source, it stays on while
    // "Desktop Audio" goes off.
    if (!est_audio_bureau(i.kind, i.nom) || (sauf && i.nom == *sauf)) continue;
    json d2 = {{"sceneName", SCENE_PROGRAMME}, {"sceneItemId", i.id}, {"sceneItemEnabled", actif}};
    auto r = co_await obs.envoyer_requete(std::string("SetSceneItemEnabled"), std::move(d2));
    if (!r) co_return erreur(r.error());
    if (actif)
      spdlog::info("[Écran d'attente] Audio du bureau '{}' réactivé", i.nom);
    else
      spdlog::info("[Écran d'attente] Audio du bureau '{}' désactivé", i.nom);
  }
  co_return Ou<void>{};
}

}  // namespace

bool est_audio_bureau(const std::string& kind, const std::string& nom) {
  if (kind != KIND_SORTIE_AUDIO) return false;
  // Lowercasing by Unicode rules makes "BUREAU" match "bureau". GLib allocates the result, so it
  // is released with g_free, and `b` is a view into it that must not outlive it.
  std::unique_ptr<gchar, decltype(&g_free)> bas(g_utf8_strdown(nom.c_str(), static_cast<gssize>(nom.size())), g_free);
  std::string_view b = bas ? bas.get() : "";
  return b.find("desktop") != std::string_view::npos || b.find("bureau") != std::string_view::npos;
}

asio::awaitable<Resultat> configurer_audio_ecran_attente(obs::ObsClient& obs, double volume,
                                                         std::optional<std::string> source_id) {
  std::string nom;
  // An empty name counts as none given, and leads to creating the input.
  if (source_id && !source_id->empty()) {
    nom = *source_id;
  } else {
    nom = SOURCE_AUDIO;
    spdlog::info("[Écran d'attente] Création source audio '{}'", nom);
    json d3 = {{"sceneName", SCENE_PROGRAMME},
               {"inputName", nom},
               {"inputKind", KIND_SORTIE_AUDIO},
               {"sceneItemEnabled", true}};
    auto cr = co_await obs.envoyer_requete(std::string("CreateInput"), std::move(d3));
    if (!cr) co_return erreur(cr.error());
  }
  // A volume of 1.7 is sent as 1.0 and -0.2 as 0.0.
  volume = std::clamp(volume, 0.0, 1.0);
  json d4 = {{"inputName", nom}, {"inputVolumeMul", volume}};
  if (auto r = co_await obs.envoyer_requete(std::string("SetInputVolume"), std::move(d4)); !r)
    co_return erreur(r.error());
  // Comes last so that a failed creation or volume change leaves the desktop audio as it was.
  if (auto r = co_await basculer_bureau(obs, false, &nom); !r) co_return erreur(r.error());
  spdlog::info("[Écran d'attente] Audio configuré : source='{}', volume={}", nom, nombre_court(volume));
  co_return nom;
}

// With no exception passed, each matching item is switched on whatever its earlier state. The
// input named SOURCE_AUDIO holds neither "desktop" nor "bureau", so it is left alone.
asio::awaitable<Resultat> restaurer_audio_ecran_attente(obs::ObsClient& obs) {
  if (auto r = co_await basculer_bureau(obs, true, nullptr); !r) co_return erreur(r.error());
  spdlog::info("[Écran d'attente] Audio restauré");
  co_return nullptr;
}

asio::awaitable<Resultat> lister_sources_audio(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetInputList"), json::object());
  if (!r) co_return erreur(r.error());
  // Entries are kept whole, not just their names. A missing `inputKind` reads as null and never
  // matches, and a reply without an `inputs` array gives an empty list.
  json gardees = json::array();
  if (r->is_object() && r->contains("inputs") && (*r)["inputs"].is_array())
    for (const auto& e : (*r)["inputs"])
      if (e.is_object() && e.value("inputKind", json()) == KIND_SORTIE_AUDIO) gardees.push_back(e);
  spdlog::info("[Écran d'attente] {} source(s) audio de sortie trouvée(s)", gardees.size());
  co_return gardees;
}

}  // namespace kivo::features::ecran_attente
