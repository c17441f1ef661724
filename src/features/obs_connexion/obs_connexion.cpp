#include "features/obs_connexion/obs_connexion.h"

#include <algorithm>

#include "commun/chaine_secrete.h"
#include "execution/runtime.h"
#include "features/obs_connexion/evenements_page.h"
#include "obs/client.h"
#include "obs/sorties.h"

namespace kivo::features::obs_connexion {

Service service() {
  Service s;
  s.nom = "le client OBS";
  // The relay to the pages stays until the process ends: the exit hook's
  // disconnection is still reported to the pages.
  auto relais = std::make_shared<std::shared_ptr<void>>();
  s.demarrer = [relais](Services& services) -> Ou<void> {
    auto app = services.obtenir<coquille::Application>();
    if (!app) return erreur("objet partagé Application non enregistré");
    auto client = obs::ObsClient::nouveau();
    *relais = relier(*client, *app);
    services.enregistrer<obs::ObsClient>(client);
    return {};
  };
  s.arreter = [](Services& services) {
    if (auto client = services.obtenir<obs::ObsClient>()) execution::attendre(client->deconnecter());
  };
  return s;
}

asio::awaitable<Resultat> obs_connecter(obs::ObsClient& obs, std::string url, std::string mot_de_passe) {
  // The secret moves into a wiped holder at once; the argument's copy is wiped by it.
  ChaineSecrete mdp(std::move(mot_de_passe));
  auto r = co_await obs.connecter(std::move(url), std::move(mdp));
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}

asio::awaitable<Resultat> obs_deconnecter(obs::ObsClient& obs) {
  co_await obs.deconnecter();
  co_return nullptr;
}

asio::awaitable<Resultat> obs_lister_scenes(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetSceneList"));
  if (!r) co_return erreur(r.error());
  auto rep = obs::lire_reponse("GetSceneList", *r, obs::lire_reponse_scenes);
  if (!rep) co_return erreur(rep.error());
  // obs-websocket numbers scenes from the bottom of OBS's Scenes list
  // (sceneIndex 0 is the last one shown): list them top first, as the
  // streamer sees them in OBS.
  std::stable_sort(rep->scenes.begin(), rep->scenes.end(),
                   [](const auto& a, const auto& b) { return a.sceneIndex > b.sceneIndex; });
  obs::ListeScenes l;
  l.scenes.reserve(rep->scenes.size());
  for (auto& s : rep->scenes) l.scenes.push_back(std::move(s.sceneName));
  l.sceneActive = std::move(rep->currentProgramSceneName);
  co_return obs::vers_json(l);
}

asio::awaitable<Resultat> obs_changer_scene(obs::ObsClient& obs, std::string nom_scene) {
  json donnees = {{"sceneName", std::move(nom_scene)}};
  auto r = co_await obs.envoyer_requete(std::string("SetCurrentProgramScene"), std::move(donnees));
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}

}  // namespace kivo::features::obs_connexion
