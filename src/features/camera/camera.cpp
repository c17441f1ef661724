/*
 * Translates each camera operation into OBS requests, awaited one after another. Creation, listing
 * and clean-up share noms_entrees, which asks OBS for the input names afresh, and the last two
 * keep to names that carry the camera prefix. Creation finds or makes the input, then places its
 * scene item; clean-up removes inputs, then polls the list until they are gone. Device listing
 * sends OBS nothing: it queries the machine's own nodes away from the coroutine's thread.
 */
#include "features/camera/camera.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>


#include "execution/runtime.h"
#include "features/camera/devices_v4l2.h"
#include "features/scene_programme/scene_programme.h"

namespace kivo::features::camera {

using namespace scene_programme;
using namespace std::chrono_literals;

namespace {

// Width sits in the high 16 bits and height in the low ones: 1280 * 65536 + 720 = 83886800.
constexpr int RESOLUTION_720P = (1280 << 16) | 720;
// Numerator high, denominator low: 65536 + 30 = 65566. It is a frame interval, so a higher rate
// means a larger low half.
constexpr int INTERVALLE_30_IPS = (1 << 16) | 30;

// The input list's names, or the error; "inputs" must be a list.
asio::awaitable<Ou<std::vector<std::string>>> noms_entrees(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetInputList"), json::object());
  if (!r) co_return erreur(r.error());
  if (!r->is_object() || !r->contains("inputs") || !(*r)["inputs"].is_array())
    co_return erreur("Réponse GetInputList invalide");
  std::vector<std::string> noms;
  // An entry that is not an object, or has no string name, is skipped instead of failing the whole
  // list.
  for (const auto& e : (*r)["inputs"])
    if (e.is_object())
      if (auto it = e.find("inputName"); it != e.end() && it->is_string()) noms.push_back(it->get<std::string>());
  co_return noms;
}

// The prefix is the sole test, so an input made by hand under such a name counts as a camera here
// and can be removed by the clean-up.
bool est_camera(const std::string& nom) { return nom.starts_with(PREFIXE_CAMERA); }

// A node that does not answer in this time is left out of the list.
constexpr auto DELAI_DEVICES = 2000ms;
// Thirty waits of 100 ms, so about 3 s plus the time the listings themselves take.
constexpr int ESSAIS_DISPARITION = 30;
constexpr auto PAS_DISPARITION = 100ms;


}  // namespace

json reglages_camera(const std::string& device_id) {
  return {{CLE_DEVICE, device_id}, {"resolution", RESOLUTION_720P}, {"framerate", INTERVALLE_30_IPS}};
}

asio::awaitable<Resultat> creer_source_camera_obs(obs::ObsClient& obs, std::string nom, std::string device_id, double x,
                                                  double y, double largeur, double hauteur) {
  spdlog::info("[Camera] Création source caméra '{}' à ({}, {}) {}x{} (device={})", nom, nombre_court(x),
               nombre_court(y), nombre_court(largeur), nombre_court(hauteur), device_id.empty() ? "défaut" : device_id);
  // The scaled rectangle goes to OBS; x, y, largeur and hauteur stay in the dashboard's units for
  // the answer.
  auto canvas = co_await scaler_vers_canvas_obs(obs, {x, y, largeur, hauteur});
  bool existe = false;
  // A failed listing is not fatal: the input is taken as absent and CreateInput's own outcome
  // decides.
  if (auto noms = co_await noms_entrees(obs))
    for (const auto& n : *noms)
      if (n == nom) existe = true;
  std::int64_t id = 0;
  // An input already there is kept and just placed again. Its settings are untouched, so device_id
  // has no effect on this path; changer_device_camera_obs is the call that switches the device.
  if (existe) {
    spdlog::info("[Camera] Source '{}' existe déjà dans OBS — mise à jour position", nom);
    json d1 = {{"sceneName", SCENE_PROGRAMME}};
    auto li = co_await obs.envoyer_requete(std::string("GetSceneItemList"), std::move(d1));
    if (!li) co_return erreur(li.error());
    if (li->is_object() && li->contains("sceneItems")) id = chercher_item((*li)["sceneItems"], nom);
  } else {
    json d2 = {{"sceneName", SCENE_PROGRAMME},
               {"inputName", nom},
               {"inputKind", KIND_CAMERA},
               {"inputSettings", reglages_camera(device_id)},
               {"sceneItemEnabled", true}};
    auto cr = co_await obs.envoyer_requete(std::string("CreateInput"), std::move(d2));
    if (!cr) co_return erreur(cr.error());
    if (cr->is_object() && cr->contains("sceneItemId")) id = lire_item_id((*cr)["sceneItemId"]);
  }
  // 0 means that no scene item is known: nothing is placed, and the answer still carries item_id
  // 0. The two placement requests are best effort, as their errors do not change the result.
  if (id > 0) {
    json d3 = {{"sceneName", SCENE_PROGRAMME}, {"sceneItemId", id}, {"sceneItemTransform", transformation(canvas)}};
    (void)co_await obs.envoyer_requete(std::string("SetSceneItemTransform"), std::move(d3));
    // Index 0 is the bottom of the stack: under the browser source's hole.
    json d4 = {{"sceneName", SCENE_PROGRAMME}, {"sceneItemId", id}, {"sceneItemIndex", 0}};
    (void)co_await obs.envoyer_requete(std::string("SetSceneItemIndex"), std::move(d4));
  }
  spdlog::info("[Camera] Source caméra '{}' créée et positionnée", nom);
  json resultat = {{"nom_source", nom},
                   {"item_id", id},
                   {"position", {{"x", x}, {"y", y}, {"largeur", largeur}, {"hauteur", hauteur}}}};
  co_return resultat;
}

asio::awaitable<Resultat> mettre_a_jour_source_camera_obs(obs::ObsClient& obs, std::string nom, double x, double y,
                                                          double largeur, double hauteur) {
  co_return co_await deplacer_item(obs, nom, {x, y, largeur, hauteur}, "Source caméra '" + nom + "' introuvable dans la scène");
}

asio::awaitable<Resultat> lister_sources_camera_obs(obs::ObsClient& obs) {
  auto noms = co_await noms_entrees(obs);
  if (!noms) co_return erreur(noms.error());
  json r = json::array();
  for (const auto& n : *noms)
    if (est_camera(n)) r.push_back(n);
  spdlog::info("[Camera] {} source(s) KIVO-Camera existante(s) dans OBS", r.size());
  co_return r;
}

// ids holds the widget ids still in use, without the prefix. With ids = {"7"}, "KIVO-Camera-7"
// stays and "KIVO-Camera-8" goes; an empty ids removes every camera input. A failed first listing
// returns before anything is removed.
asio::awaitable<Resultat> nettoyer_sources_camera_orphelines(obs::ObsClient& obs, std::vector<std::string> ids) {
  auto noms = co_await noms_entrees(obs);
  if (!noms) co_return erreur(noms.error());
  std::set<std::string> protegees;
  for (const auto& id : ids) protegees.insert(PREFIXE_CAMERA + id);
  // Counts what OBS removed: a refusal (already gone, say) is not a removal.
  std::vector<std::string> acceptees;
  for (const auto& n : *noms) {
    if (!est_camera(n) || protegees.contains(n)) continue;
    spdlog::info("[Camera] Suppression source orpheline '{}'", n);
    if (co_await retirer_entree(obs, n)) acceptees.push_back(n);
  }
  // An input OBS still holds in a scene it is not showing stays listed
  // until that scene is shown: count what it no longer lists, so that a
  // listing made after the count never finds a counted input again.
  std::uint32_t supprimees = 0;
  // Skipped when no removal was accepted. Otherwise it lists at most 31 times, with a wait between
  // two listings.
  for (int essai = 0; !acceptees.empty(); ++essai) {
    auto restantes = co_await noms_entrees(obs);
    // A listing that fails leaves the previous count as it was and uses up one attempt.
    if (restantes) {
      std::set<std::string> encore(restantes->begin(), restantes->end());
      // Recounted in full on each pass, not added up, so no name is counted twice: with three
      // accepted and one still listed, the count is 2 and the loop goes on.
      supprimees = static_cast<std::uint32_t>(
          std::count_if(acceptees.begin(), acceptees.end(), [&](const auto& n) { return !encore.contains(n); }));
      if (supprimees == acceptees.size()) break;
    }
    if (essai == ESSAIS_DISPARITION) break;
    co_await patienter(PAS_DISPARITION);
  }
  spdlog::info("[Camera] {} source(s) orpheline(s) supprimée(s)", supprimees);
  co_return supprimees;
}

asio::awaitable<Resultat> changer_device_camera_obs(obs::ObsClient& obs, std::string nom, std::string device_id) {
  spdlog::info("[Camera] Changement device source '{}' → '{}'", nom, device_id);
  // SetInputSettings merges into the current settings by default, so sending the device key alone
  // keeps the resolution and frame rate chosen at creation.
  json d8 = {{"inputName", nom}, {"inputSettings", {{CLE_DEVICE, device_id}}}};
  auto r = co_await obs.envoyer_requete(std::string("SetInputSettings"), std::move(d8));
  if (!r) co_return erreur(r.error());
  spdlog::info("[Camera] Device changé pour '{}'", nom);
  co_return true;
}

asio::awaitable<Resultat> supprimer_source_camera_obs(obs::ObsClient& obs, std::string nom) {
  if (auto r = co_await retirer_entree(obs, nom); !r) co_return erreur(r.error());
  spdlog::info("[Camera] Source caméra '{}' supprimée", nom);
  co_return true;
}

asio::awaitable<Resultat> lister_devices_camera_obs() {
  // Named first: g++ 12 frees a lambda's captures twice inside a co_await expression.
  auto travail = [] { return lister_devices(sonde_systeme(), DELAI_DEVICES); };
  // lister_devices sleeps on a condition variable for up to DELAI_DEVICES, which would stall other
  // coroutines if it ran directly here.
  auto devices = co_await execution::en_bloquant(std::move(travail));
  json r = json::array();
  for (const auto& d : devices) r.push_back({{"label", d.label}, {"value", d.value}});
  spdlog::info("[Camera] {} device(s) caméra listé(s) via V4L2", r.size());
  co_return r;
}

}  // namespace kivo::features::camera
