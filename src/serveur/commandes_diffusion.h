#pragma once
// The commands that feed the broadcast page and report its addresses. Each
// push carries the whole state of its kind; none of them fails or logs. A
// push takes its number from the dispatcher, so that a call started late on
// the runtime can never replace the state of a later call.
#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "commandes.h"
#include "etat_application.h"

namespace kivo::features::diffusion {

namespace asio = boost::asio;

asio::awaitable<Resultat> pousser_snapshot_diffusion(EtatApplication& etat, commandes::NumeroArrivee numero, json snapshot);
asio::awaitable<Resultat> pousser_overlays_diffusion(EtatApplication& etat, commandes::NumeroArrivee numero, json overlays);
asio::awaitable<Resultat> pousser_chat_diffusion(EtatApplication& etat, commandes::NumeroArrivee numero, json chat);
asio::awaitable<Resultat> pousser_input_viewer_diffusion(EtatApplication& etat, commandes::NumeroArrivee numero, json etat_input);
asio::awaitable<Resultat> pousser_animation_brask(EtatApplication& etat, json animation);

asio::awaitable<Resultat> url_medias(EtatApplication& etat);
asio::awaitable<Resultat> port_diffusion(EtatApplication& etat);
asio::awaitable<Resultat> url_diffusion(EtatApplication& etat);

}  // namespace kivo::features::diffusion
