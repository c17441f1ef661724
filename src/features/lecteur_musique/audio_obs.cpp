/*
 * Finds or creates the OBS input that carries the music and sets its volume. Configuration takes
 * the caller's input name if there is one; otherwise it looks for the music input by name, and
 * failing that picks the best kind OBS offers and creates it. Each step asks OBS afresh, and the
 * first failed request that matters ends the command with its error. The list of accepted kinds
 * serves three ends: choosing a kind, checking an existing input and filtering the listing.
 */
#include "features/lecteur_musique/audio_obs.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "obs/client.h"

namespace kivo::features::lecteur_musique {

namespace {

bool accepte(std::string_view genre) {
  const auto& g = genres_audio_acceptes();
  return std::find(g.begin(), g.end(), genre) != g.end();
}

// The input of that name in OBS's list, if any.
std::optional<json> trouver_entree(const json& liste, std::string_view nom) {
  // The shape is tested before the loop, so an unexpected answer reads as "no such input" instead
  // of throwing on a JSON access.
  if (!liste.is_object() || !liste.contains("inputs") || !liste["inputs"].is_array()) return std::nullopt;
  for (const auto& e : liste["inputs"])
    if (e.is_object() && e.value("inputName", "") == nom) return e;
  return std::nullopt;
}

// Puts an existing input into the program's scene unless it is there already.
asio::awaitable<Ou<void>> placer_dans_scene(obs::ObsClient& obs, std::string nom) {
  json q = json::object();
  q["sceneName"] = SCENE_PROGRAMME;
  q["sourceName"] = nom;
  auto present = co_await obs.envoyer_requete(std::string("GetSceneItemId"), std::move(q));
  // Any successful answer means the scene already holds the input; adding it again would make a
  // second item for the same source. Every failure is taken as "not there", and if the real cause
  // was something else, the creation request below reports its own error.
  if (present) co_return Ou<void>{};
  json c = json::object();
  c["sceneName"] = SCENE_PROGRAMME;
  c["sourceName"] = nom;
  c["sceneItemEnabled"] = true;
  auto cree = co_await obs.envoyer_requete(std::string("CreateSceneItem"), std::move(c));
  if (!cree) co_return erreur(cree.error());
  co_return Ou<void>{};
}

// The name of the music input, created when OBS has none.
asio::awaitable<Ou<std::string>> assurer_source(obs::ObsClient& obs) {
  const std::string nom(NOM_SOURCE_MUSIQUE);
  auto liste = co_await obs.envoyer_requete(std::string("GetInputList"), json::object());
  if (!liste) co_return erreur(liste.error());
  // Pressing the button again must not make a second input.
  if (auto existante = trouver_entree(*liste, nom)) {
    const std::string genre = existante->value("inputKind", "");
    // OBS input names are unique, so an input of another kind under this name blocks creation. It
    // is left alone and the user is told to rename or delete it.
    if (!accepte(genre))
      co_return erreur("Une source « " + nom + " » d'un autre type (" + genre +
                       ") existe déjà dans OBS : renommez-la ou supprimez-la, puis recommencez");
    // The input may exist while its item was removed from the scene, so finding it in the list is
    // not enough.
    auto place = co_await placer_dans_scene(obs, nom);
    if (!place) co_return erreur(place.error());
    spdlog::info("[LecteurMusique] Source {} existante réutilisée ({})", nom, genre);
    co_return nom;
  }

  auto genres = co_await obs.envoyer_requete(std::string("GetInputKindList"), json::object());
  if (!genres) co_return erreur(genres.error());
  const auto genre = choisir_genre(*genres);
  if (!genre) co_return erreur("OBS ne propose aucune capture audio utilisable pour la musique");
  if (capture_de_sortie_entiere(*genre)) {
    // Capturing a whole output alongside OBS's own desktop audio would put
    // the music on stream twice.
    auto speciales = co_await obs.envoyer_requete(std::string("GetSpecialInputs"), json::object());
    if (!speciales) co_return erreur(speciales.error());
    // This check runs only for whole-output kinds and before creation, so a refusal leaves nothing
    // to undo. An application capture skips it.
    if (auto bureau = audio_du_bureau(*speciales))
      co_return erreur("La musique passe déjà dans le stream par « " + *bureau +
                       " » (audio du bureau d'OBS) : aucune source ajoutée, pour ne pas l'entendre deux fois");
  }

  // CreateInput makes the input and its scene item together, so this path does not need
  // placer_dans_scene.
  json q = json::object();
  q["sceneName"] = SCENE_PROGRAMME;
  q["inputName"] = nom;
  q["inputKind"] = *genre;
  q["inputSettings"] = reglages_pour(*genre);
  q["sceneItemEnabled"] = true;
  auto cree = co_await obs.envoyer_requete(std::string("CreateInput"), std::move(q));
  if (!cree) co_return erreur(cree.error());
  spdlog::info("[LecteurMusique] Source {} créée", *genre);
  co_return nom;
}

}  // namespace

bool capture_de_sortie_entiere(std::string_view genre) {
  return genre == "wasapi_output_capture" || genre == "pulse_output_capture";
}

std::optional<std::string> audio_du_bureau(const json& speciales) {
  if (!speciales.is_object()) return std::nullopt;
  // The first non-empty name wins, desktop1 before desktop2. An unused slot may be null, hence the
  // string test before reading it.
  for (const char* cle : {"desktop1", "desktop2"})
    if (auto it = speciales.find(cle); it != speciales.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  return std::nullopt;
}

const std::vector<std::string_view>& genres_audio_acceptes() {
  // The order is the preference order used by choisir_genre. Any whole-output kind added here must
  // also be added to capture_de_sortie_entiere, or the double-sound check will be skipped for it.
  static const std::vector<std::string_view> g{"application_audio_capture", "wasapi_process_output_capture",
                                               "pipewire_audio_application_capture", "wasapi_output_capture",
                                               "pulse_output_capture"};
  return g;
}

std::optional<std::string> choisir_genre(const json& reponse) {
  if (!reponse.is_object() || !reponse.contains("inputKinds") || !reponse["inputKinds"].is_array()) return std::nullopt;
  const auto& offerts = reponse["inputKinds"];
  // Our preferences form the outer loop, so OBS's own order does not matter: offered
  // pulse_output_capture then pipewire_audio_application_capture, it returns the PipeWire one.
  for (const auto& g : genres_audio_acceptes())
    for (const auto& o : offerts)
      if (o.is_string() && o.get<std::string>() == g) return std::string(g);
  return std::nullopt;
}

// Kinds other than application_audio_capture get an empty object, which leaves OBS's defaults in
// place.
json reglages_pour(std::string_view genre) {
  json r = json::object();
  // Our own sound: the WebKit web process plays it under the program's name.
  if (genre == "application_audio_capture") r["application"] = "tarvo-core";
  return r;
}

asio::awaitable<Resultat> lecteur_musique_configurer_audio(obs::ObsClient& obs, double volume,
                                                           std::optional<std::string> source_id) {
  // The multiplier is held between silence and unchanged level: 1.7 becomes 1.0 and -0.2 becomes
  // 0.0.
  const double v = std::clamp(volume, 0.0, 1.0);
  std::string nom;
  // A non-empty id is used directly as the input name, with no lookup or creation; if it is wrong,
  // the volume request returns the error. An empty id counts as none.
  if (source_id && !source_id->empty()) {
    nom = *source_id;
  } else {
    auto s = co_await assurer_source(obs);
    if (!s) co_return erreur(s.error());
    nom = *s;
  }
  json q = json::object();
  q["inputName"] = nom;
  q["inputVolumeMul"] = v;
  auto r = co_await obs.envoyer_requete(std::string("SetInputVolume"), std::move(q));
  if (!r) co_return erreur(r.error());
  spdlog::info("[LecteurMusique] Audio configuré : source='{}', volume={}", nom, v);
  // The name goes back to the caller, who may not have supplied it.
  co_return json(nom);
}

asio::awaitable<Resultat> lecteur_musique_lister_sources_audio(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetInputList"), json::object());
  if (!r) co_return erreur(r.error());
  json garde = json::array();
  // An answer without an input array gives an empty list, not an error. Entries that pass are
  // returned whole, as OBS sent them.
  if (r->is_object() && r->contains("inputs") && (*r)["inputs"].is_array())
    for (const auto& e : (*r)["inputs"])
      if (e.is_object() && e.contains("inputKind") && e["inputKind"].is_string() &&
          accepte(e["inputKind"].get<std::string>()))
        garde.push_back(e);
  spdlog::info("[LecteurMusique] {} source(s) audio trouvée(s)", garde.size());
  co_return garde;
}

// Sends no request and answers null.
asio::awaitable<Resultat> lecteur_musique_restaurer_audio(obs::ObsClient&) {
  spdlog::info("[LecteurMusique] Audio restauré (no-op pour l'instant)");
  co_return json(nullptr);
}

}  // namespace kivo::features::lecteur_musique
