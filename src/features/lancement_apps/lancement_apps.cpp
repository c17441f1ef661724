/*
 * Creates, moves and removes OBS captures tied to dashboard widgets, while the two application
 * commands answer without contacting anything. Creation runs as a chain of OBS requests: choose a
 * kind, create the input, then place the resulting scene item using the id from the creation
 * answer. Later moves and removals find the capture by its name, so the caller must keep the name
 * it gave.
 */
#include "features/lancement_apps/lancement_apps.h"

#include <spdlog/spdlog.h>

#include "features/scene_programme/scene_programme.h"

namespace kivo::features::lancement_apps {

using namespace scene_programme;

asio::awaitable<Resultat> lister_applications_windows() {
  // No start-menu on Linux to gather entries from.
  spdlog::info("[LancementApps] {} application(s) trouvée(s)", 0);
  co_return json::array();
}

asio::awaitable<Resultat> lancer_application(std::string chemin) {
  co_return erreur("Lancement d'applications non supporté sur cette plateforme (chemin : " + chemin + ")");
}

asio::awaitable<Resultat> creer_capture_pour_widget(obs::ObsClient& obs, std::string nom, std::string type_capture,
                                                    double x, double y, double largeur, double hauteur) {
  // Checked before any request, so a bad type leaves OBS untouched. The type does not influence
  // the kind chosen below; it is logged and returned.
  if (type_capture != "window_capture" && type_capture != "game_capture")
    co_return erreur("Type de capture invalide : " + type_capture);
  spdlog::info("[LancementApps] Création capture '{}' ({}) à ({}, {}) {}x{}", nom, type_capture, nombre_court(x),
               nombre_court(y), nombre_court(largeur), nombre_court(hauteur));
  auto capture = capture_fenetre(co_await kinds_disponibles(obs), "");
  json d1 = {{"sceneName", SCENE_PROGRAMME},
             {"inputName", nom},
             {"inputKind", capture.kind},
             {"inputSettings", capture.reglages},
             {"sceneItemEnabled", true}};
  auto cr = co_await obs.envoyer_requete(std::string("CreateInput"), std::move(d1));
  if (!cr) co_return erreur(cr.error());
  // An answer without an item id gives 0, which skips the placement below; the capture is still
  // reported as created, with item_id 0.
  std::int64_t id = cr->is_object() && cr->contains("sceneItemId") ? lire_item_id((*cr)["sceneItemId"]) : 0;
  if (id > 0) {
    // The widget's rectangle is converted to canvas coordinates for OBS; the answer at the end
    // keeps the widget's own values.
    auto canvas = co_await scaler_vers_canvas_obs(obs, {x, y, largeur, hauteur});
    // The input exists by now, so a failed placement or reordering is ignored rather than turned
    // into an error for the whole command.
    json d2 = {{"sceneName", SCENE_PROGRAMME}, {"sceneItemId", id}, {"sceneItemTransform", transformation(canvas)}};
    (void)co_await obs.envoyer_requete(std::string("SetSceneItemTransform"), std::move(d2));
    json d3 = {{"sceneName", SCENE_PROGRAMME}};
    // The list's contents are not used: a well-formed answer is just the condition for sending the
    // item to index 0, the bottom of the stack.
    auto li = co_await obs.envoyer_requete(std::string("GetSceneItemList"), std::move(d3));
    if (li && li->is_object() && li->contains("sceneItems") && (*li)["sceneItems"].is_array()) {
      json d4 = {{"sceneName", SCENE_PROGRAMME}, {"sceneItemId", id}, {"sceneItemIndex", 0}};
      (void)co_await obs.envoyer_requete(std::string("SetSceneItemIndex"), std::move(d4));
    }
  }
  spdlog::info("[LancementApps] Capture '{}' créée et positionnée ({})", nom, capture.kind);
  json resultat = {{"nom_source", nom},
                   {"type_capture", type_capture},
                   {"item_id", id},
                   {"position", {{"x", x}, {"y", y}, {"largeur", largeur}, {"hauteur", hauteur}}}};
  co_return resultat;
}

asio::awaitable<Resultat> mettre_a_jour_capture_widget(obs::ObsClient& obs, std::string nom, double x, double y,
                                                       double largeur, double hauteur) {
  co_return co_await deplacer_item(obs, nom, {x, y, largeur, hauteur}, "Source '" + nom + "' introuvable dans la scène");
}

asio::awaitable<Resultat> supprimer_capture_widget(obs::ObsClient& obs, std::string nom) {
  // A failed removal returns here, so the success line is logged only once OBS has accepted it.
  if (auto r = co_await retirer_entree(obs, nom); !r) co_return erreur(r.error());
  spdlog::info("[LancementApps] Capture '{}' supprimée", nom);
  co_return true;
}

}  // namespace kivo::features::lancement_apps
