#pragma once
// Lifecycle commands: quit, restart, erase every piece of user data, and
// refresh the broadcast output (preview window and OBS browser source).
#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"
#include "obs/client.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::app {

namespace asio = boost::asio;

// The program's browser source in OBS.
inline constexpr const char* SOURCE_NAVIGATEUR_OBS = "KIVO";

asio::awaitable<Resultat> app_quitter(coquille::Application& app);
// Never answers: the process ends.
asio::awaitable<Resultat> app_redemarrer(coquille::Application& app);
// Succeeds only when everything it removes is gone; otherwise the error
// names what remains. The vault, its salt and its key go first; the settings
// and the media folder only once they are gone.
asio::awaitable<Resultat> reinitialiser_toutes_donnees(coquille::Application& app);
// Always null: failures are only logged.
asio::awaitable<Resultat> diffusion_rafraichir(coquille::Application& app, obs::ObsClient& obs, serveur::ServeurDiffusion& serveur);

}  // namespace kivo::features::app
