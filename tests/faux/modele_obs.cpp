/*
 * Answers OBS WebSocket style requests from an in-memory model of scenes, inputs and scene items,
 * so tests can drive a client without a real OBS. A request arrives through the handler set on the
 * server, is written to the journal, is offered to an override for its type if one is set, and
 * otherwise goes to the built-in handling, which reads or changes the model. Tests set up state
 * and read it back through the public methods, which take the same mutex as the request path.
 * Inputs live in a lookup by name plus a separate list that keeps creation order, and the two must
 * change together.
 */
#include "faux/modele_obs.h"

#include <algorithm>

namespace kivo::faux {

namespace {
// Shared by the lookups of scenes and inputs, so a missing one of either sort gives the same code
// and wording.
ReponseObsFaux introuvable(const std::string& nom) {
  return ReponseObsFaux::echec(600, "No source was found by the name of `" + nom + "`.");
}
// A missing key, a null or a value of another type gives an empty string instead of a JSON
// exception, so callers treat it as a name to look up.
std::string texte(const json& d, const char* cle) {
  return d.is_object() && d.contains(cle) && d[cle].is_string() ? d[cle].get<std::string>() : std::string();
}
}  // namespace

// These kinds are what CreateInput accepts until kinds() replaces the list.
ModeleObs::ModeleObs()
    : kinds_{"image_source",     "color_source_v3",      "browser_source",
             "xcomposite_input", "pulse_output_capture", "v4l2_input"} {}

// The handler captures `this`, so the model must stay alive and in place for as long as the server
// may call it.
void ModeleObs::brancher(ServeurObsFaux& serveur) {
  serveur.gestionnaire([this](const std::string& type, const json& d) { return repondre(type, d); });
}

// The mutex is held for the whole request, override included, so each request sees and leaves a
// consistent model.
ReponseObsFaux ModeleObs::repondre(const std::string& type, const json& d) {
  std::lock_guard l(m_);
  // Journalled before any handling, so requests that are overridden or refused are recorded too.
  journal_.emplace_back(type, d);
  // An override that returns nullopt has only observed the request, and the built-in handling
  // still runs.
  if (auto it = surcharges_.find(type); it != surcharges_.end())
    if (auto r = it->second(d)) return *r;
  return traiter(type, d);
}

// Gives a pointer into scenes_, or null when no scene has that name. Use it with m_ held and
// before scenes_ is changed.
ModeleObs::Scene* ModeleObs::scene(const json& d) {
  auto nom = texte(d, "sceneName");
  for (auto& s : scenes_)
    if (s.nom == nom) return &s;
  return nullptr;
}

// Expects m_ to be held by the caller. Each branch returns its own answer, so a type that matches
// none reaches the refusal at the end.
ReponseObsFaux ModeleObs::traiter(const std::string& type, const json& d) {
  const bool nom_pris_scene =
      std::any_of(scenes_.begin(), scenes_.end(), [&](const Scene& s) { return s.nom == texte(d, "sceneName"); });
  if (type == "GetVersion") return ReponseObsFaux::ok({{"obsVersion", "29.0.2"}, {"rpcVersion", 1}});
  // Output size is reported equal to the base size, so no scaling is ever modelled; the rate is
  // 30/1, that is 30 fps.
  if (type == "GetVideoSettings")
    return ReponseObsFaux::ok({{"baseWidth", largeur_},
                               {"baseHeight", hauteur_},
                               {"outputWidth", largeur_},
                               {"outputHeight", hauteur_},
                               {"fpsNumerator", 30},
                               {"fpsDenominator", 1}});
  if (type == "SetVideoSettings") {
    // Each dimension is optional: sending only baseWidth leaves the height as it was.
    if (d.contains("baseWidth")) largeur_ = d["baseWidth"].get<std::uint32_t>();
    if (d.contains("baseHeight")) hauteur_ = d["baseHeight"].get<std::uint32_t>();
    return ReponseObsFaux::ok();
  }
  if (type == "GetInputKindList") return ReponseObsFaux::ok({{"inputKinds", kinds_}});
  if (type == "GetSceneList") {
    json l = json::array();
    // Indexes run opposite to the storage order: with three scenes, the first created gets 2 and
    // the last gets 0.
    for (std::size_t i = 0; i < scenes_.size(); ++i)
      l.push_back({{"sceneName", scenes_[i].nom}, {"sceneIndex", scenes_.size() - 1 - i}});
    return ReponseObsFaux::ok(
        {{"scenes", l}, {"currentProgramSceneName", programme_}, {"currentPreviewSceneName", nullptr}});
  }
  if (type == "CreateScene") {
    auto nom = texte(d, "sceneName");
    // Scenes and inputs share one set of names, so a scene is refused when an input already bears
    // its name; CreateInput makes the matching check.
    if (nom_pris_scene || entrees_.contains(nom))
      return ReponseObsFaux::echec(601, "A source already exists by that scene name.");
    scenes_.push_back({nom});
    // The first scene becomes the program scene; later ones leave it unchanged.
    if (programme_.empty()) programme_ = nom;
    return ReponseObsFaux::ok({{"sceneUuid", "u-" + nom}});
  }
  if (type == "GetInputList") {
    json l = json::array();
    // Walks the order list, not the lookup, so inputs come out in the order they were created.
    for (const auto& n : ordre_entrees_) l.push_back({{"inputName", n}, {"inputKind", entrees_[n].kind}});
    return ReponseObsFaux::ok({{"inputs", l}});
  }
  if (type == "GetInputSettings" || type == "SetInputSettings" || type == "SetInputVolume" || type == "RemoveInput") {
    auto nom = texte(d, "inputName");
    auto it = entrees_.find(nom);
    if (it == entrees_.end()) return introuvable(nom);
    if (type == "GetInputSettings")
      return ReponseObsFaux::ok({{"inputKind", it->second.kind}, {"inputSettings", it->second.reglages}});
    if (type == "SetInputVolume") {
      it->second.volume = d["inputVolumeMul"].get<double>();
      return ReponseObsFaux::ok();
    }
    if (type == "SetInputSettings") {
      // Overlay is the default and merges top-level keys: {"a":1,"b":2} updated with {"b":3} gives
      // {"a":1,"b":3}. With overlay false the settings become just {"b":3}.
      if (d.value("overlay", true))
        it->second.reglages.update(d["inputSettings"]);
      else
        it->second.reglages = d["inputSettings"];
      return ReponseObsFaux::ok();
    }
    // Only RemoveInput gets here. The input leaves the lookup, the order list and every scene, so
    // no item is left naming an input that is gone.
    entrees_.erase(it);
    std::erase(ordre_entrees_, nom);
    for (auto& s : scenes_) std::erase_if(s.items, [&](const Item& i) { return i.source == nom; });
    return ReponseObsFaux::ok();
  }
  if (type == "CreateInput") {
    auto* s = scene(d);
    if (s == nullptr) return introuvable(texte(d, "sceneName"));
    auto nom = texte(d, "inputName");
    // The name is checked before the kind, so a name already taken together with an unknown kind
    // answers 601, not 605.
    if (entrees_.contains(nom) || std::any_of(scenes_.begin(), scenes_.end(), [&](auto& x) { return x.nom == nom; }))
      return ReponseObsFaux::echec(601, "A source already exists by that input name.");
    auto kind = texte(d, "inputKind");
    if (std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end())
      return ReponseObsFaux::echec(605,
                                   "Your specified input kind is not supported by OBS. Check that your specified kind "
                                   "is properly versioned and that any necessary plugins are loaded.");
    entrees_[nom] = {kind, d.value("inputSettings", json::object())};
    ordre_entrees_.push_back(nom);
    // Ids come from the scene's own counter, which only goes up: removing an item does not free
    // its id, and two scenes may use the same one.
    Item i{s->prochain_id++, nom, d.value("sceneItemEnabled", true)};
    s->items.push_back(i);
    return ReponseObsFaux::ok({{"inputUuid", "u-" + nom}, {"sceneItemId", i.id}});
  }
  if (type == "CreateSceneItem") {
    auto* s = scene(d);
    if (s == nullptr) return introuvable(texte(d, "sceneName"));
    auto nom = texte(d, "sourceName");
    // The input must already exist; this adds one more item showing it, and its settings stay
    // shared between the items.
    if (!entrees_.contains(nom)) return introuvable(nom);
    Item i{s->prochain_id++, nom, d.value("sceneItemEnabled", true)};
    s->items.push_back(i);
    return ReponseObsFaux::ok({{"sceneItemId", i.id}});
  }
  if (type == "GetSceneItemList") {
    auto* s = scene(d);
    if (s == nullptr) return introuvable(texte(d, "sceneName"));
    json l = json::array();
    // The index is the item's current position and shifts when others move or go, whereas its id
    // stays the same.
    for (std::size_t k = 0; k < s->items.size(); ++k) {
      const auto& i = s->items[k];
      l.push_back({{"sceneItemId", i.id},
                   {"sourceName", i.source},
                   {"inputKind", entrees_[i.source].kind},
                   {"sceneItemIndex", k},
                   {"sceneItemEnabled", i.actif},
                   {"sceneItemTransform", i.transformation}});
    }
    return ReponseObsFaux::ok({{"sceneItems", l}});
  }
  if (type == "SetSceneItemTransform" || type == "SetSceneItemIndex" || type == "SetSceneItemEnabled" ||
      type == "RemoveSceneItem") {
    auto* s = scene(d);
    if (s == nullptr) return introuvable(texte(d, "sceneName"));
    // A missing or non-integer id becomes -1 rather than raising a JSON exception.
    auto id = d.value("sceneItemId", json()).is_number_integer() ? d["sceneItemId"].get<std::int64_t>() : -1;
    auto it = std::find_if(s->items.begin(), s->items.end(), [&](const Item& i) { return i.id == id; });
    if (it == s->items.end()) return ReponseObsFaux::echec(600, "No scene items were found in the specified scene.");
    if (type == "RemoveSceneItem") {
      // As OBS: an input whose last item goes is released with it.
      auto source = it->source;
      // The source name was copied beforehand because erasing invalidates `it`.
      s->items.erase(it);
      // Searched after the erase and over every scene, so a second item in this same scene also
      // keeps the input alive.
      bool ailleurs = std::any_of(scenes_.begin(), scenes_.end(), [&](const Scene& x) {
        return std::any_of(x.items.begin(), x.items.end(), [&](const Item& i) { return i.source == source; });
      });
      if (!ailleurs) {
        entrees_.erase(source);
        std::erase(ordre_entrees_, source);
      }
    } else if (type == "SetSceneItemTransform")
      it->transformation.update(d["sceneItemTransform"]);
    else if (type == "SetSceneItemEnabled")
      it->actif = d["sceneItemEnabled"].get<bool>();
    else {
      // Copied out, then put back. The position is clamped to the size after removal: in A, B, C,
      // moving A to index 2 gives B, C, A, and index 9 gives the same.
      auto i = *it;
      s->items.erase(it);
      auto pos = std::min<std::size_t>(d["sceneItemIndex"].get<std::size_t>(), s->items.size());
      s->items.insert(s->items.begin() + static_cast<std::ptrdiff_t>(pos), i);
    }
    return ReponseObsFaux::ok();
  }
  return ReponseObsFaux::echec(204, "Your request type is not valid.");
}

void ModeleObs::canvas(std::uint32_t l, std::uint32_t h) {
  std::lock_guard g(m_);
  largeur_ = l;
  hauteur_ = h;
}
// Affects later CreateInput and GetInputKindList requests; inputs already present keep their kind.
void ModeleObs::kinds(std::vector<std::string> k) {
  std::lock_guard g(m_);
  kinds_ = std::move(k);
}
void ModeleObs::ajouter_scene(const std::string& nom) {
  std::lock_guard g(m_);
  scenes_.push_back({nom});
  if (programme_.empty()) programme_ = nom;
}
// Puts an input in place directly, with no journal entry and no check of its kind.
void ModeleObs::ajouter_entree(const std::string& scene_nom, const std::string& nom, const std::string& kind,
                               json reglages) {
  std::lock_guard g(m_);
  // Naming an existing input replaces its kind and settings but keeps its place in the order,
  // hence the test before the push.
  if (!entrees_.contains(nom)) ordre_entrees_.push_back(nom);
  entrees_[nom] = {kind, std::move(reglages)};
  // If no scene matches, the input exists without any item.
  for (auto& s : scenes_)
    if (s.nom == scene_nom) s.items.push_back({s.prochain_id++, nom});
}
// Keeps one override per type: a second call for the same type replaces the first.
void ModeleObs::surcharger(const std::string& type, std::function<std::optional<ReponseObsFaux>(const json&)> f) {
  std::lock_guard g(m_);
  surcharges_[type] = std::move(f);
}
std::vector<std::string> ModeleObs::noms_scenes() const {
  std::lock_guard g(m_);
  std::vector<std::string> r;
  for (const auto& s : scenes_) r.push_back(s.nom);
  return r;
}
// Returns a copy, which stays valid but does not follow later requests.
std::optional<ModeleObs::Entree> ModeleObs::entree(const std::string& nom) const {
  std::lock_guard g(m_);
  auto it = entrees_.find(nom);
  if (it == entrees_.end()) return std::nullopt;
  return it->second;
}
// An unknown scene and a scene without items both give an empty list.
std::vector<ModeleObs::Item> ModeleObs::items(const std::string& nom) const {
  std::lock_guard g(m_);
  for (const auto& s : scenes_)
    if (s.nom == nom) return s.items;
  return {};
}
// In order of arrival, repeats included.
std::vector<std::string> ModeleObs::types_requetes() const {
  std::lock_guard g(m_);
  std::vector<std::string> r;
  for (const auto& [t, d] : journal_) r.push_back(t);
  return r;
}
// Gives the data of each matching request as it was received, oldest first.
std::vector<json> ModeleObs::requetes(const std::string& type) const {
  std::lock_guard g(m_);
  std::vector<json> r;
  for (const auto& [t, d] : journal_)
    if (t == type) r.push_back(d);
  return r;
}

}  // namespace kivo::faux
