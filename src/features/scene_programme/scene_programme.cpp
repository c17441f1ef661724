/*
 * Finds, places and removes items of the program's scene by sending requests to OBS, and picks and
 * recognises the window capture used there. Placing an item chains several steps: list the scene's
 * items, find the id by source name, scale the rectangle to the canvas, then set the transform.
 * Throughout, an item id of 0 stands for "none". Queries about the canvas and the input kinds fall
 * back to defaults when OBS fails, whereas moving and removing report their errors.
 */
#include "features/scene_programme/scene_programme.h"

#include <charconv>
#include <limits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo::features::scene_programme {

namespace {
// The class GTK gives the dashboard's windows (WM_CLASS), from the program's name.
constexpr const char* CLASSE_FENETRE = "Kivo-dashboard";
constexpr std::uint32_t CODE_SOURCE_INTROUVABLE = 600;  // ResourceNotFound
}  // namespace

std::int64_t lire_item_id(const json& v) {
  // The unsigned case is tested first because is_number_integer is also true for unsigned values.
  // One above the signed maximum, such as 9223372036854775808, gives 0 instead of wrapping to a
  // negative id; a floating-point 5.0 also gives 0.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return 0;
}

std::int64_t chercher_item(const json& items, std::string_view nom) {
  if (!items.is_array()) return 0;
  for (const auto& i : items) {
    if (!i.is_object()) continue;
    auto n = i.find("sourceName");
    auto id = i.find("sceneItemId");
    if (n == i.end() || !n->is_string() || n->get_ref<const std::string&>() != nom || id == i.end()) continue;
    // An item whose id is not an integer or is too large is skipped rather than returned as 0, so
    // a later item with the same name can still be found.
    if (!id->is_number_integer()) continue;
    if (id->is_number_unsigned() &&
        id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      continue;
    return lire_item_id(*id);
  }
  return 0;
}

json transformation(const Rectangle& r) {
  // With stretch bounds the displayed size is the bounds' size, whatever the source's own
  // dimensions or aspect ratio.
  return {{"positionX", r.x},
          {"positionY", r.y},
          {"boundsWidth", r.largeur},
          {"boundsHeight", r.hauteur},
          {"boundsType", "OBS_BOUNDS_STRETCH"}};
}

asio::awaitable<std::pair<double, double>> taille_canvas(obs::ObsClient& obs) {
  // Each dimension keeps its own default: if only baseWidth comes back, the height stays 1080. The
  // base size is read, not the output size, because scene items are positioned on the base canvas.
  double l = 1920, h = 1080;
  auto r = co_await obs.envoyer_requete(std::string("GetVideoSettings"), json::object());
  if (r && r->is_object()) {
    if (auto it = r->find("baseWidth"); it != r->end() && it->is_number()) l = it->get<double>();
    if (auto it = r->find("baseHeight"); it != r->end() && it->is_number()) h = it->get<double>();
  }
  co_return std::pair{l, h};
}

asio::awaitable<Rectangle> scaler_vers_canvas_obs(obs::ObsClient& obs, Rectangle r) {
  auto [l, h] = co_await taille_canvas(obs);
  // The axes scale separately, so a canvas that is not 16:9 stretches the layout to fit. On 2560 x
  // 1440 both ratios are 4/3, and a point at (960, 540) lands on (1280, 720).
  const double rx = l / 1920.0, ry = h / 1080.0;
  co_return Rectangle{r.x * rx, r.y * ry, r.largeur * rx, r.hauteur * ry};
}

asio::awaitable<std::vector<std::string>> kinds_disponibles(obs::ObsClient& obs) {
  std::vector<std::string> kinds;
  // Asks for kind names with their version suffix where they have one; offre compares whole
  // strings, so it matches just the exact name.
  json d = {{"unversioned", false}};
  auto r = co_await obs.envoyer_requete(std::string("GetInputKindList"), std::move(d));
  if (r && r->is_object())
    if (auto it = r->find("inputKinds"); it != r->end() && it->is_array())
      for (const auto& k : *it)
        if (k.is_string()) kinds.push_back(k.get<std::string>());
  co_return kinds;
}

bool offre(const std::vector<std::string>& kinds, std::string_view kind) {
  for (const auto& k : kinds)
    if (k == kind) return true;
  return false;
}

CaptureFenetre capture_fenetre(const std::vector<std::string>& kinds, std::string_view titre) {
  // PipeWire is chosen only when X11 capture is missing and PipeWire is listed. An empty list, as
  // when OBS does not answer, therefore falls through to X11.
  if (!offre(kinds, KIND_CAPTURE_X11) && offre(kinds, KIND_CAPTURE_PIPEWIRE))
    return {KIND_CAPTURE_PIPEWIRE, {{"ShowCursor", false}}, true};
  // The X11 capture finds its window by "id\r\ntitle\r\nclass": the id 0
  // is never a window, so OBS looks it up by title and class, also after
  // the window was closed and opened again.
  std::string fenetre = titre.empty() ? std::string() : "0\r\n" + std::string(titre) + "\r\n" + CLASSE_FENETRE;
  return {KIND_CAPTURE_X11, {{"capture_window", fenetre}, {"show_cursor", false}}, false};
}

bool est_notre_capture(std::string_view kind, const json& reglages) {
  if (kind == KIND_CAPTURE_PIPEWIRE) return true;  // no window title to read: ours by its name
  // Each capture kind keeps its window description under a different settings key; a kind outside
  // these has none and is not ours.
  const char* cle = kind == KIND_CAPTURE_X11 ? "capture_window" : kind == "window_capture" ? "window" : nullptr;
  if (cle == nullptr || !reglages.is_object()) return false;
  auto it = reglages.find(cle);
  if (it == reglages.end() || !it->is_string()) return false;
  const auto& v = it->get_ref<const std::string&>();
  if (kind == KIND_CAPTURE_X11) {
    auto debut = v.find("\r\n");
    if (debut == std::string::npos) return false;
    // The title lies between the first two separators. In "0\r\nKIVO Diffusion\r\nKivo-dashboard"
    // debut is 1 and fin is 17, so 14 characters are taken from position 3. With no second
    // separator, the rest of the string is the title.
    auto fin = v.find("\r\n", debut + 2);
    return v.substr(debut + 2, fin == std::string::npos ? std::string::npos : fin - debut - 2) == FENETRE_CAPTUREE;
  }
  // This kind puts the title first, followed by a colon. Requiring the colon keeps a window titled
  // "KIVO Diffusion 2" from matching by prefix.
  return v.starts_with(std::string(FENETRE_CAPTUREE) + ":") || v == FENETRE_CAPTUREE;
}

asio::awaitable<void> patienter(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  // The error code is captured and ignored, so a cancelled wait ends early and quietly instead of
  // throwing into the caller.
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<Resultat> deplacer_item(obs::ObsClient& obs, std::string nom, Rectangle r, std::string introuvable) {
  json d = {{"sceneName", SCENE_PROGRAMME}};
  auto li = co_await obs.envoyer_requete(std::string("GetSceneItemList"), std::move(d));
  if (!li) co_return erreur(li.error());
  // The shape is checked before indexing, because operator[] on a non-const json would insert a
  // null for a missing key.
  if (!li->is_object() || !li->contains("sceneItems") || !(*li)["sceneItems"].is_array())
    co_return erreur("Réponse GetSceneItemList invalide");
  auto id = chercher_item((*li)["sceneItems"], nom);
  // Stops before the canvas is queried, so a missing item costs one request and changes nothing in
  // OBS.
  if (id == 0) co_return erreur(std::move(introuvable));
  auto canvas = co_await scaler_vers_canvas_obs(obs, r);
  json t = {{"sceneName", SCENE_PROGRAMME}, {"sceneItemId", id}, {"sceneItemTransform", transformation(canvas)}};
  auto fait = co_await obs.envoyer_requete(std::string("SetSceneItemTransform"), std::move(t));
  if (!fait) co_return erreur(fait.error());
  co_return true;
}

// nom is held by reference across several suspensions, so the caller must keep the string alive
// until this coroutine has finished.
asio::awaitable<Ou<void>> retirer_entree(obs::ObsClient& obs, const std::string& nom) {
  std::vector<std::int64_t> ids;
  json d = {{"sceneName", SCENE_PROGRAMME}};
  // A failed or malformed listing is not an error here: ids stays empty and the answer to
  // RemoveInput decides the outcome. All items with this name are collected, since one input can
  // appear several times in a scene.
  if (auto li = co_await obs.envoyer_requete(std::string("GetSceneItemList"), std::move(d)); li && li->is_object())
    if (auto it = li->find("sceneItems"); it != li->end() && it->is_array())
      for (const auto& i : *it)
        if (i.is_object() && i.value("sourceName", json()) == nom && i.contains("sceneItemId"))
          if (auto id = lire_item_id(i["sceneItemId"]); id > 0) ids.push_back(id);
  // Counts only the removals OBS accepted; a refused one does not stop the loop. The count settles
  // what a "not found" from RemoveInput means: after one removed item it is success, with none
  // removed it is an error.
  std::size_t retires = 0;
  for (auto id : ids) {
    json r = {{"sceneName", SCENE_PROGRAMME}, {"sceneItemId", id}};
    if (co_await obs.envoyer_requete(std::string("RemoveSceneItem"), std::move(r))) ++retires;
  }
  json ri = {{"inputName", nom}};
  auto r = co_await obs.envoyer_requete(std::string("RemoveInput"), std::move(ri));
  // Gone with its last item: what was asked is done.
  if (!r && !(retires > 0 && r.error().code == CODE_SOURCE_INTROUVABLE)) co_return erreur(r.error());
  co_return Ou<void>{};
}

std::string nombre_court(double v) {
  char buf[64];
  // to_chars writes the shortest text that reads back as the same double, without a terminating
  // zero, hence the string built from the range. It may choose scientific form when that is
  // shorter: 100000 gives "1e+05".
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, fin) : std::to_string(v);
}

}  // namespace kivo::features::scene_programme
