/*
 * Sets up OBS so that the program scene holds one source showing the broadcast page, and answers
 * with a JSON report of the steps. Callers pass through a gate that lets one run proceed and hands
 * its outcome to those who arrive meanwhile. The run first reads the canvas, the scenes and any
 * input of the wanted name, and refuses a name conflict before it changes anything. It then
 * creates, updates or keeps the source, makes sure the scene contains it, and reads the scenes
 * back. An unreadable scene list, a conflict or a failed fallback ends the run with an error,
 * while other failed requests leave at most a line in the report or the log.
 */
#include "features/auto_config/auto_config.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <format>
#include <memory>
#include <mutex>

#include "features/scene_programme/scene_programme.h"
#include "obs/sorties.h"

namespace kivo::features::auto_config {

using namespace std::chrono_literals;
using namespace scene_programme;

namespace {

// Size of the OBS base canvas, given to the browser source so that the page fills it. The defaults
// stand when OBS does not answer.
struct Canvas {
  std::uint32_t l = 1920, h = 1080;
};

// Reads an integer field of an OBS reply without throwing: a non-object, a missing key, a float
// such as 1920.0 or a negative number gives nullopt. Zero is accepted.
std::optional<std::uint32_t> entier_positif(const json& o, const char* cle) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(cle);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library stores parsed non-negative integers as unsigned and others as signed, and
  // is_number_integer accepts both, so each form is read through its own type.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  auto n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The full settings of the browser source, shared by creation and update so that both leave it in
// the same state. The CSS keeps the page's background transparent, so that whatever lies under the
// source in OBS stays visible.
json reglages_navigateur(const std::string& url, Canvas c) {
  return {{"url", url},
          {"width", c.l},
          {"height", c.h},
          {"css", "body { background: transparent; margin: 0; padding: 0; overflow: hidden; }"},
          {"reroute_audio", true},
          {"shutdown", false}};
}

// For the log only: the names A and B give ["A", "B"], and no names give []. Quotes inside a name
// are not escaped.
std::string liste_citee(const std::vector<std::string>& noms) {
  std::string s = "[";
  for (std::size_t i = 0; i < noms.size(); ++i) s += (i ? ", \"" : "\"") + noms[i] + "\"";
  return s + "]";
}


// Not a coroutine itself: it hands back the client's awaitable. Callers build each body in a named
// variable (d1, d2 and so on) and move it in, because g++ 12 mishandles brace-built JSON inside a
// co_await expression.
asio::awaitable<Ou<json>> requete(obs::ObsClient& obs, const char* type, json donnees = json::object()) {
  return obs.envoyer_requete(std::string(type), std::move(donnees));
}

// The run, step by step; `actions` gathers the step lines.
asio::awaitable<Resultat> executer(obs::ObsClient& obs, std::string url) {
  std::vector<std::string> actions;
  Canvas c;
  if (auto v = co_await requete(obs, "GetVideoSettings")) {
    // Each side falls back on its own: a reply with baseWidth 2560 and no baseHeight gives
    // 2560x1080.
    c.l = entier_positif(*v, "baseWidth").value_or(1920);
    c.h = entier_positif(*v, "baseHeight").value_or(1080);
  }
  spdlog::info("[OBS] Auto-config : URL diffusion='{}', canvas={}x{}", url, c.l, c.h);

  auto sl = co_await requete(obs, "GetSceneList");
  if (!sl) co_return erreur(sl.error());
  // Two separate failures end the run here: the request itself, then a reply that does not have
  // the expected shape. Without the names the conflict check below could not be made.
  auto scenes = obs::lire_reponse("GetSceneList", *sl, obs::lire_reponse_scenes);
  if (!scenes) co_return erreur(scenes.error());
  std::vector<std::string> noms;
  for (const auto& s : scenes->scenes) noms.push_back(s.sceneName);
  spdlog::info("[OBS] Auto-config : {} scène(s) existante(s) : {}", noms.size(), liste_citee(noms));
  // OBS keeps scenes and inputs in one set of names, so a scene called like the source would make
  // the later CreateInput fail.
  for (const auto& n : noms)
    if (n == SOURCE_PROGRAMME)
      co_return erreur(std::string("Le nom « ") + SOURCE_PROGRAMME +
                       " » est déjà utilisé par une scène OBS. Renommez ou supprimez cette scène dans OBS, puis "
                       "relancez l'auto-config.");

  // The input is looked at before anything changes: a "KIVO" of the user's
  // stops the run as a scene of that name does.
  std::optional<std::string> kind;
  // A failed or oddly shaped reply leaves kind empty, which the rest of the run treats as no
  // source of that name.
  if (auto il = co_await requete(obs, "GetInputList"); il && il->is_object())
    if (auto it = il->find("inputs"); it != il->end() && it->is_array())
      for (const auto& e : *it) {
        // An entry without a name yields JSON null, which differs from any string, so it is
        // skipped rather than throwing.
        if (!e.is_object() || e.value("inputName", json()) != SOURCE_PROGRAMME) continue;
        if (auto k = e.find("inputKind"); k != e.end() && k->is_string()) {
          kind = k->get<std::string>();
          break;
        }
      }
  spdlog::info("[OBS] Auto-config : source '{}' kind={}", SOURCE_PROGRAMME, kind.value_or("<aucune>"));

  // Serves two purposes: recognising a window capture as ours, and comparing the source's size
  // with the canvas. It stays empty if OBS does not return the settings.
  std::optional<json> reglages_actuels;
  if (kind) {
    json d1 = {{"inputName", SOURCE_PROGRAMME}};
    if (auto gs = co_await requete(obs, "GetInputSettings", std::move(d1)); gs && gs->is_object())
      if (auto it = gs->find("inputSettings"); it != gs->end()) reglages_actuels = *it;
  }
  // A browser source of this name is taken over whatever page it shows. Any other kind must be
  // recognised as our capture from its kind and settings, with null standing in for settings that
  // could not be read; otherwise the run stops with OBS untouched.
  if (kind && *kind != KIND_NAVIGATEUR && !est_notre_capture(*kind, reglages_actuels.value_or(json())))
    co_return erreur(std::string("Le nom « ") + SOURCE_PROGRAMME + " » est déjà utilisé par une source OBS de type " +
                     *kind + ". Renommez ou supprimez cette source dans OBS, puis relancez l'auto-config.");

  if (offre(noms, SCENE_PROGRAMME)) {
    spdlog::info("[OBS] Auto-config : scène '{}' existe déjà", SCENE_PROGRAMME);
    actions.push_back(std::string("Scène '") + SCENE_PROGRAMME + "' existe déjà");
  } else {
    spdlog::info("[OBS] Auto-config : création scène '{}'", SCENE_PROGRAMME);
    json d2 = {{"sceneName", SCENE_PROGRAMME}};
    // A failure is reported but does not stop the run, since an existing source can still be
    // updated without the scene.
    if (auto r = co_await requete(obs, "CreateScene", std::move(d2)))
      actions.push_back(std::string("Scène '") + SCENE_PROGRAMME + "' créée");
    else {
      spdlog::warn("[OBS] Auto-config : échec création scène '{}' : {}", SCENE_PROGRAMME, r.error().texte());
      actions.push_back(std::string("Échec création scène '") + SCENE_PROGRAMME + "' : " + r.error());
    }
  }

  const json reglages = reglages_navigateur(url, c);
  auto kinds = co_await kinds_disponibles(obs);
  // creer covers both no source at all and a capture about to be replaced; mettre_a_jour, a
  // browser source already there; garder, a capture that this OBS cannot replace.
  enum class Suite { creer, mettre_a_jour, garder } suite = Suite::creer;
  if (kind && *kind != KIND_NAVIGATEUR) {
    // Our capture of the preview window: replaced by a browser source only
    // when this OBS can make one.
    if (!offre(kinds, KIND_NAVIGATEUR)) {
      suite = Suite::garder;
      actions.push_back(std::string("Capture ") + *kind + " '" + SOURCE_PROGRAMME +
                        "' conservée (browser_source indisponible dans cet OBS)");
    } else {
      spdlog::warn("[OBS] Auto-config : source '{}' est de type {}, suppression pour recréer en browser_source",
                   SOURCE_PROGRAMME, *kind);
      // The name is reused just below, so OBS gets half a second after the removal. If the removal
      // fails, suite stays creer: the creation is still attempted and its own result decides the
      // run.
      if (auto r = co_await retirer_entree(obs, SOURCE_PROGRAMME)) {
        actions.push_back("Ancienne source " + *kind + " supprimée (recréation en browser_source)");
        co_await patienter(500ms);
      } else {
        actions.push_back("Échec suppression ancienne source " + *kind + " : " + r.error());
      }
    }
  } else if (kind) {
    suite = Suite::mettre_a_jour;
    auto l = reglages_actuels ? entier_positif(*reglages_actuels, "width") : std::nullopt;
    auto h = reglages_actuels ? entier_positif(*reglages_actuels, "height") : std::nullopt;
    // The comparison only feeds the log and the report; the update is sent either way. A 1920x1080
    // source on a 2560x1440 canvas adds a line, while a source whose settings lack a width or
    // height adds none.
    if (l && h) {
      spdlog::info("[OBS] Auto-config : source '{}' dimensions actuelles={}x{}, canvas={}x{}", SOURCE_PROGRAMME, *l, *h,
                   c.l, c.h);
      // A new canvas size is written into the source in place: removing it
      // would lose the user's filters and its place in other scenes.
      if (*l != c.l || *h != c.h) {
        spdlog::warn("[OBS] Auto-config : mismatch dimensions (source={}x{}, canvas={}x{}) → mise à jour de la source",
                     *l, *h, c.l, c.h);
        actions.push_back(fmt::format("Résolution changée ({}x{} → {}x{}) : mise à jour de la source '{}'", *l, *h, c.l,
                                      c.h, SOURCE_PROGRAMME));
      }
    }
  }

  // Whether the input exists in OBS. On the creation path it turns true only once a CreateInput
  // has succeeded.
  bool present = suite != Suite::creer;
  if (suite == Suite::creer) {
    spdlog::info("[OBS] Auto-config : création source browser_source '{}' dans '{}'", SOURCE_PROGRAMME,
                 SCENE_PROGRAMME);
    json d4 = {{"sceneName", SCENE_PROGRAMME},
               {"inputName", SOURCE_PROGRAMME},
               {"inputKind", KIND_NAVIGATEUR},
               {"inputSettings", reglages},
               {"sceneItemEnabled", true}};
    auto cr = co_await requete(obs, "CreateInput", std::move(d4));
    if (cr) {
      present = true;
      spdlog::info("[OBS] Auto-config : application forcée des settings (URL, dimensions, CSS)");
      // Repeats the settings already carried by CreateInput. The source exists by now, so a
      // refusal goes into the report and the run continues.
      json d5 = {{"inputName", SOURCE_PROGRAMME}, {"inputSettings", reglages}, {"overlay", true}};
      if (auto r = co_await requete(obs, "SetInputSettings", std::move(d5)))
        actions.push_back(fmt::format("Source browser_source '{}' créée dans '{}' ({}x{})", SOURCE_PROGRAMME,
                                      SCENE_PROGRAMME, c.l, c.h));
      else {
        spdlog::warn("[OBS] Auto-config : échec SetInputSettings post-création : {}", r.error().texte());
        actions.push_back("Source créée mais settings non appliqués : " + r.error());
      }
    } else {
      // When the browser source is refused, a window capture takes its place under the same name,
      // so the scene check below applies to it unchanged and a later run finds it by that name.
      auto capture = capture_fenetre(kinds, FENETRE_CAPTUREE);
      spdlog::warn("[OBS] Auto-config : échec browser_source '{}' : {} — fallback {}", SOURCE_PROGRAMME,
                   cr.error().texte(), capture.kind);
      actions.push_back("Échec browser_source : " + cr.error() + " — fallback " + capture.kind);
      json d6 = {{"sceneName", SCENE_PROGRAMME},
                 {"inputName", SOURCE_PROGRAMME},
                 {"inputKind", capture.kind},
                 {"inputSettings", capture.reglages},
                 {"sceneItemEnabled", true}};
      auto fr = co_await requete(obs, "CreateInput", std::move(d6));
      if (!fr) {
        spdlog::error("[OBS] Auto-config : fallback {} échoué : {}", capture.kind, fr.error().texte());
        // Without a "KIVO" OBS shows nothing of the dashboard: the run failed.
        co_return erreur(std::string("Impossible de créer la source « ") + SOURCE_PROGRAMME +
                         " » : browser_source : " + cr.error() + " ; " + capture.kind + " : " + fr.error());
      }
      present = true;
      actions.push_back("Source " + capture.kind + " '" + SOURCE_PROGRAMME + "' créée (fallback)");
      if (capture.choix_utilisateur)
        actions.push_back(std::string("Choisissez la fenêtre « ") + FENETRE_CAPTUREE +
                          " » dans les propriétés de la source '" + SOURCE_PROGRAMME + "' dans OBS");
      actions.push_back(std::string("La capture n'affiche la page que tant que la fenêtre « ") + FENETRE_CAPTUREE +
                        " » est ouverte");
    }
  } else if (suite == Suite::mettre_a_jour) {
    spdlog::info("[OBS] Auto-config : mise à jour settings source '{}'", SOURCE_PROGRAMME);
    // The overlay leaves alone settings outside the six sent here, but the CSS is one of the six,
    // so a custom one is replaced.
    json d7 = {{"inputName", SOURCE_PROGRAMME}, {"inputSettings", reglages}, {"overlay", true}};
    if (auto r = co_await requete(obs, "SetInputSettings", std::move(d7)))
      actions.push_back(fmt::format("Source browser_source '{}' mise à jour ({}x{})", SOURCE_PROGRAMME, c.l, c.h));
    else {
      spdlog::warn("[OBS] Auto-config : échec mise à jour source '{}' : {}", SOURCE_PROGRAMME, r.error().texte());
      actions.push_back(std::string("Échec mise à jour source '") + SOURCE_PROGRAMME + "' : " + r.error());
    }
  }

  if (present) {
    json d8 = {{"sceneName", SCENE_PROGRAMME}};
    // Starts true so that an unreadable item list changes nothing: OBS allows several items of one
    // source in a scene, and adding blindly could show it twice.
    bool dedans = true;
    if (auto li = co_await requete(obs, "GetSceneItemList", std::move(d8)); li && li->is_object())
      if (auto it = li->find("sceneItems"); it != li->end() && it->is_array()) {
        dedans = false;
        for (const auto& i : *it)
          if (i.is_object() && i.value("sourceName", json()) == SOURCE_PROGRAMME) dedans = true;
      }
    // The input exists but outside the program scene: put it there.
    if (!dedans) {
      json d9 = {{"sceneName", SCENE_PROGRAMME}, {"sourceName", SOURCE_PROGRAMME}, {"sceneItemEnabled", true}};
      (void)co_await requete(obs, "CreateSceneItem", std::move(d9));
    }
  }

  // Read again so that the report gives the scenes as OBS now has them, including one just
  // created. A failure here returns an error, yet the changes above stay in OBS.
  auto fin = co_await requete(obs, "GetSceneList");
  if (!fin) co_return erreur(fin.error());
  auto finales = obs::lire_reponse("GetSceneList final", *fin, obs::lire_reponse_scenes);
  if (!finales) co_return erreur(finales.error());
  spdlog::info("[OBS] Auto-config terminée : {} action(s)", actions.size());

  // A kept capture has no address to set. For the others only these keys are merged in, leaving
  // size and CSS as they are, and the result reaches the log but not the report.
  if (suite != Suite::garder) {
    json rafraichir = {{"url", url}, {"reroute_audio", true}, {"shutdown", false}};
    json d10 = {{"inputName", SOURCE_PROGRAMME}, {"inputSettings", rafraichir}, {"overlay", true}};
    if (auto r = co_await requete(obs, "SetInputSettings", std::move(d10)))
      spdlog::info("[OBS] Auto-config : browser source rafraîchi (SetInputSettings)");
    else
      spdlog::warn("[OBS] Auto-config : refresh browser source échoué : {}", r.error().texte());
  }

  // OBS numbers scenes from the bottom of its list: top first, as OBS shows them.
  std::stable_sort(finales->scenes.begin(), finales->scenes.end(),
                   [](const auto& a, const auto& b) { return a.sceneIndex > b.sceneIndex; });
  // With Fin at index 0, Jeu at 1 and Intro at 2, the list reads Intro, Jeu, Fin.
  json liste = json::array();
  for (const auto& s : finales->scenes) liste.push_back(s.sceneName);
  // The actions include steps that failed, so a successful result means the run reached its end,
  // not that each step worked.
  json resultat = {{"action", "configure"},
                   {"actions", actions},
                   {"scenes", liste},
                   {"sceneActive", finales->currentProgramSceneName}};
  co_return resultat;
}

// The run in progress and those waiting for its outcome.
struct Course {
  // Guards the fields below. It is held only for short reads and writes, never across a
  // suspension, since a coroutine may resume on another thread.
  std::mutex m;
  bool en_cours = false;
  std::uint64_t numero = 0;  // of the last finished run
  // Empty until a first run finishes, then overwritten by each later one.
  std::optional<Resultat> dernier;
};
Course& course() {
  static Course c;
  return c;
}

}  // namespace

asio::awaitable<Resultat> configurer(obs::ObsClient& obs, std::string url) {
  auto& c = course();
  // Number of the run to wait for, 0 meaning that this caller does the run. With 3 runs finished,
  // the one under way will be number 4, so the caller waits for 4; numero + 1 is at least 1, so
  // the two meanings do not collide.
  std::uint64_t attendu = 0;
  {
    std::lock_guard l(c.m);
    if (c.en_cours)
      attendu = c.numero + 1;
    else
      c.en_cours = true;
  }
  if (attendu != 0) {
    // A run is under way: its outcome is ours too (two runs at once would
    // race each other's removals and creations in OBS).
    for (;;) {
      co_await patienter(20ms);
      std::lock_guard l(c.m);
      // At least, not equal: another run may start and finish between two polls, and its newer
      // outcome then serves as well.
      if (c.numero >= attendu && c.dernier) co_return *c.dernier;
    }
  }
  Resultat r = erreur("Auto-config interrompue");
  // An exception becomes an error result so that the lines after it still run; otherwise en_cours
  // would stay true and later callers would wait for an outcome that never comes.
  try {
    r = co_await executer(obs, std::move(url));
  } catch (const std::exception& e) {
    r = erreur(std::string("Auto-config interrompue : ") + e.what());
  }
  // Result, number and flag change under one lock: a waiter that sees the new number finds its
  // result, and a new caller cannot see the run as over while the number is still the old one.
  std::lock_guard l(c.m);
  c.dernier = r;
  ++c.numero;
  c.en_cours = false;
  co_return r;
}

// The address is read when the command arrives. If another run is already under way, that run's
// address is the one OBS receives.
asio::awaitable<Resultat> obs_auto_configurer(obs::ObsClient& obs, serveur::ServeurDiffusion& serveur) {
  co_return co_await configurer(obs, serveur.url_diffusion());
}

}  // namespace kivo::features::auto_config
