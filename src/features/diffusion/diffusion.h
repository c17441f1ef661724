#pragma once
// The broadcast server's feature: the server as a service (started by the
// setup hook, stopped last on exit), and the commands that feed the
// broadcast page and report its addresses. Each push carries the whole state
// of its kind; none of them fails or logs. A push takes its number from the
// dispatcher, so that a call started late on the runtime can never replace
// the state of a later call.
#include <boost/asio/awaitable.hpp>

#include "commandes.h"
#include "commun/cycle_services.h"
#include "commun/resultat.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::diffusion {

namespace asio = boost::asio;

// Needs the Application (its data folder). The server is registered whether
// or not it starts listening: its commands then report a missing port.
Service service();

asio::awaitable<Resultat> pousser_snapshot_diffusion(serveur::ServeurDiffusion& s, commandes::NumeroArrivee numero, json snapshot);
asio::awaitable<Resultat> pousser_overlays_diffusion(serveur::ServeurDiffusion& s, commandes::NumeroArrivee numero, json overlays);
asio::awaitable<Resultat> pousser_chat_diffusion(serveur::ServeurDiffusion& s, commandes::NumeroArrivee numero, json chat);
asio::awaitable<Resultat> pousser_input_viewer_diffusion(serveur::ServeurDiffusion& s, commandes::NumeroArrivee numero, json etat_input);
asio::awaitable<Resultat> pousser_animation_brask(serveur::ServeurDiffusion& s, json animation);

asio::awaitable<Resultat> url_medias(serveur::ServeurDiffusion& s);
asio::awaitable<Resultat> port_diffusion(serveur::ServeurDiffusion& s);
asio::awaitable<Resultat> url_diffusion(serveur::ServeurDiffusion& s);

}  // namespace kivo::features::diffusion
