/*
 * Sends one OBS request per function and turns the reply into the result the caller gets. Both
 * take the same path: a failed request or a reply that its reader rejects ends the coroutine with
 * that error, and only a decoded reply is converted. No state is kept between calls.
 */
#include "features/sources/sources.h"

#include <spdlog/spdlog.h>

#include "obs/client.h"
#include "obs/sorties.h"

namespace kivo::features::sources {

asio::awaitable<Resultat> obs_lister_sources_scene(obs::ObsClient& obs, std::string nom_scene) {
  // The name is copied, not moved, because the log line after the reply still needs it.
  json donnees = {{"sceneName", nom_scene}};
  auto r = co_await obs.envoyer_requete(std::string("GetSceneItemList"), std::move(donnees));
  if (!r) co_return erreur(r.error());
  auto rep = obs::lire_reponse("GetSceneItemList", *r, obs::lire_reponse_scene_items);
  if (!rep) co_return erreur(rep.error());
  json liste = json::array();
  for (auto& item : rep->sceneItems)
    liste.push_back(obs::vers_json(obs::SourceApercu{std::move(item.sourceName), std::move(item.sourceKind),
                                                     item.sceneItemIndex}));
  spdlog::info("[OBS] Sources de '{}' : {} source(s)", nom_scene, liste.size());
  // A scene without items gives an empty array, not an error.
  co_return liste;
}

asio::awaitable<Resultat> obs_capturer_source(obs::ObsClient& obs, std::string nom_source) {
  json donnees = {{"sourceName", std::move(nom_source)}, {"imageFormat", "png"}, {"imageWidth", 320}, {"imageHeight", 180}};
  auto r = co_await obs.envoyer_requete(std::string("GetSourceScreenshot"), std::move(donnees));
  if (!r) co_return erreur(r.error());
  auto rep = obs::lire_reponse("GetSourceScreenshot", *r, obs::lire_reponse_screenshot);
  if (!rep) co_return erreur(rep.error());
  co_return std::move(rep->imageData);
}

}  // namespace kivo::features::sources
