// The broadcast refresh: the preview window reloads and OBS's browser source
// is pointed at the current broadcast address again.
#include <string>

#include <spdlog/spdlog.h>

#include "coquille/application.h"
#include "features/app/app.h"
#include "features/fenetre_diffusion/fenetre_diffusion.h"
#include "obs/client.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::app {

asio::awaitable<Resultat> diffusion_rafraichir(coquille::Application& app, obs::ObsClient& obs, serveur::ServeurDiffusion& serveur) {
  spdlog::info("[Diffusion] Rafraîchissement demandé");
  // The reload's outcome is dropped and a closed window is skipped, so the OBS half below runs in
  // both cases.
  if (app.fenetre_existe(fenetre_diffusion::LABEL))
    (void)app.evaluer_script(fenetre_diffusion::LABEL, "location.reload();");

  const std::string url = serveur.url_diffusion();
  // With overlay set, OBS merges these three keys into the source's settings, so its width, height
  // and CSS stay as they are.
  json donnees = {
      {"inputName", SOURCE_NAVIGATEUR_OBS},
      {"inputSettings", {{"url", url}, {"reroute_audio", true}, {"shutdown", false}}},
      {"overlay", true},
  };
  // Named like the body above: g++ 12 destroys a brace-built temporary twice inside a co_await
  // expression, so both arguments exist before it.
  std::string type = "SetInputSettings";
  auto r = co_await obs.envoyer_requete(std::move(type), std::move(donnees));
  if (r)
    spdlog::info("[Diffusion] Browser source OBS rafraîchi (SetInputSettings)");
  else
    spdlog::warn("[Diffusion] Refresh browser source échoué (OBS non connecté ?) : {}", r.error());
  co_return nullptr;
}

}  // namespace kivo::features::app
