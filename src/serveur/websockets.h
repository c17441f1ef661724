#pragma once
// The /etat and /costream WebSocket sessions: the replay of the stored
// state, then everything published, Pings, and (/costream) the client's
// messages relayed to the others.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "serveur/connexion.h"
#include "serveur/ecoute_contexte.h"
#include "serveur/ecriture.h"
#include "serveur/fils_ws.h"

namespace kivo::serveur::reseau {

// Takes the connection over from its HTTP session, on `fil`'s thread, with
// the upgrade request still to answer.
asio::awaitable<void> session_ws(std::shared_ptr<Contexte> ctx, std::shared_ptr<ServeurDiffusion> serveur,
                                 std::shared_ptr<FilWs> fil, tcp::socket socket, Requete req, Websocket genre);

}  // namespace kivo::serveur::reseau
