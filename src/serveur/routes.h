#pragma once
// The broadcast server's routing: host and origin checks, the front end,
// /medias, POST /etat, and the WebSocket upgrades it hands back.
#include "serveur/ecoute_contexte.h"
#include "serveur/ecriture.h"

namespace kivo::serveur::reseau {

// Everything but the WebSocket sessions themselves.
Reponse traiter(Contexte& ctx, ServeurDiffusion& serveur, const Requete& req);

}  // namespace kivo::serveur::reseau
