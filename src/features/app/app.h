#pragma once
// Lifecycle commands: quit, restart, erase every piece of user data, and
// refresh the broadcast output (preview window and OBS browser source).
#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "etat_application.h"

namespace kivo::features::app {

namespace asio = boost::asio;

// The program's browser source in OBS.
inline constexpr const char* SOURCE_NAVIGATEUR_OBS = "KIVO";

asio::awaitable<Resultat> app_quitter(EtatApplication& etat);
// Never answers: the process ends.
asio::awaitable<Resultat> app_redemarrer(EtatApplication& etat);
// Succeeds only when everything it removes is gone; otherwise the error
// names what remains. The vault, its salt and its key go first; the settings
// and the media folder only once they are gone.
asio::awaitable<Resultat> reinitialiser_toutes_donnees(EtatApplication& etat);
// Always null: failures are only logged.
asio::awaitable<Resultat> diffusion_rafraichir(EtatApplication& etat);

}  // namespace kivo::features::app
