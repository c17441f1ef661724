#pragma once
// Applications captured inside a dashboard widget: one OBS window capture
// per widget in the program scene, at the bottom of its stack, over the
// widget scaled to OBS's canvas. On Linux no application is listed and none
// can be started from here; the captures are made with OBS's Linux window
// capture, whose window the user picks in OBS.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::lancement_apps {

namespace asio = boost::asio;

asio::awaitable<Resultat> lister_applications_windows();
asio::awaitable<Resultat> lancer_application(std::string chemin);

// `type_capture` is "window_capture" or "game_capture" (answered as given);
// OBS on Linux has one window capture for both.
asio::awaitable<Resultat> creer_capture_pour_widget(obs::ObsClient& obs, std::string nom_source,
                                                    std::string type_capture, double x, double y, double largeur,
                                                    double hauteur);
asio::awaitable<Resultat> mettre_a_jour_capture_widget(obs::ObsClient& obs, std::string nom_source, double x, double y,
                                                       double largeur, double hauteur);
asio::awaitable<Resultat> supprimer_capture_widget(obs::ObsClient& obs, std::string nom_source);

}  // namespace kivo::features::lancement_apps
