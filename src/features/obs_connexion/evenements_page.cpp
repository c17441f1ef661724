/*
 * Passes what the OBS client reports on to the pages. relier makes two subscriptions, one for the
 * connection's state and one for five OBS event types, and ties both to a single handle. Each OBS
 * event then goes through vers_page, which decodes its data, logs it and emits an event under the
 * pages' own name. Data that cannot be decoded gives a warning and no page event.
 */
#include "features/obs_connexion/evenements_page.h"

#include <spdlog/spdlog.h>

#include "commun/json_strict.h"

namespace kivo::features::obs_connexion {

namespace {

void vers_page(coquille::Application& app, const obs::DonneesEvenement& ev) {
  const std::string& type = ev.eventType;
  // A lambda, so that the data is turned back into text only on the paths that log a failure.
  auto donnees = [&] { return json_strict::texte_json(ev.eventData); };
  if (type == "CurrentProgramSceneChanged") {
    auto s = obs::lire_scene_change(ev.eventData);
    if (!s) {
      spdlog::warn("[OBS] CurrentProgramSceneChanged : données illisibles : {}", donnees());
      return;
    }
    spdlog::info("[OBS] Changement scène → {}", s->sceneName);
    app.emettre("obs:scene-change", json{{"nomScene", s->sceneName}});
    spdlog::info("[OBS] Scène active : {}", s->sceneName);
  } else if (type == "CurrentProfileChanged") {
    const json& data = ev.eventData;
    // data.end() stands in when the data is not an object; the test below checks is_object()
    // first, so `it` is then never examined.
    auto it = data.is_object() ? data.find("profileName") : data.end();
    if (!data.is_object() || it == data.end() || !it->is_string()) {
      spdlog::warn("[OBS] CurrentProfileChanged : données illisibles : {}", donnees());
      return;
    }
    const auto& nom = it->get_ref<const std::string&>();
    spdlog::info("[OBS] Profil actif → {}", nom);
    app.emettre("obs:profil-change", json{{"nomProfil", nom}});
  } else if (type == "SceneListChanged") {
    // The payload is empty: the pages learn that the list changed but not what it holds.
    app.emettre("obs:scenes-modifiees", json::object());
  } else if (type == "StreamStateChanged") {
    auto s = obs::lire_stream_state(ev.eventData);
    if (!s) {
      spdlog::warn("[OBS] StreamStateChanged : données illisibles : {}", donnees());
      return;
    }
    spdlog::info("[OBS] Stream state → actif={}, etat={}, duree={}s", s->outputActive, s->outputState,
                 s->outputDuration);
    app.emettre("obs:stream-change", json{{"actif", s->outputActive},
                                          {"etat", s->outputState},
                                          {"octets", s->outputBytes},
                                          {"duree", s->outputDuration}});
  } else if (type == "RecordStateChanged") {
    auto s = obs::lire_record_state(ev.eventData);
    if (!s) {
      spdlog::warn("[OBS] RecordStateChanged : données illisibles : {}", donnees());
      return;
    }
    // obs-websocket reports a paused recording as not active; its output
    // still runs, and the front end must not show it as stopped.
    const bool actif = s->outputActive || s->outputState == "OBS_WEBSOCKET_OUTPUT_PAUSED";
    spdlog::info("[OBS] Record state → actif={}, etat={}, chemin={}", actif, s->outputState, s->outputPath);
    app.emettre("obs:record-change", json{{"actif", actif},
                                          {"etat", s->outputState},
                                          {"chemin", s->outputPath},
                                          {"octets", s->outputBytes},
                                          {"duree", s->outputDuration}});
  }
}

}  // namespace

// Both callbacks keep `app` by reference.
std::shared_ptr<void> relier(obs::ObsClient& client, coquille::Application& app) {
  struct Relais {
    std::shared_ptr<void> connexion, evenements;
  };
  // Holds the two subscriptions together, so dropping the last copy of the handle releases both.
  auto r = std::make_shared<Relais>();
  r->connexion = client.observer_connexion([&app](const obs::ObsClient::ChangementConnexion& c) {
    app.emettre("obs:connexion", json{{"etat", c.etat}, {"erreur", c.erreur ? json(*c.erreur) : json(nullptr)}});
  });
  // These names must match the branches of vers_page: a type added only here is ignored there, and
  // one added only there is never asked for.
  r->evenements = client.observer(
      {"CurrentProgramSceneChanged", "CurrentProfileChanged", "SceneListChanged", "StreamStateChanged",
       "RecordStateChanged"},
      [&app](const obs::DonneesEvenement& ev) { vers_page(app, ev); });
  // The conversion to shared_ptr<void> keeps the original deleter, so Relais is still destroyed
  // properly.
  return r;
}

}  // namespace kivo::features::obs_connexion
