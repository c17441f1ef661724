#pragma once
// A reply of the broadcast server, and writing it to its connection: the
// header, then the body from memory or straight from a file (sendfile).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "serveur/cache_front.h"
#include "serveur/chemins.h"
#include "serveur/connexion.h"
#include "serveur/http_commun.h"

namespace kivo::serveur::reseau {

enum class Websocket { aucun, etat, costream };

struct Reponse {
  http::response_header<> entete;
  std::string corps;                              // a small body of our own
  std::shared_ptr<const Ressource> ressource;     // or a front-end file from the cache
  std::optional<FichierOuvert> fichier;           // or a file on disk (sendfile)
  std::uint64_t debut = 0, longueur = 0;          // the part of the resource or file to send
  bool sans_corps = false;                        // HEAD, 304
  bool fermer = false;
  Websocket ws = Websocket::aucun;
};

// A short text/plain reply.
void texte(Reponse& r, http::status s, std::string corps);

// Writes `r`; false when the connection failed or ended meanwhile.
// `garder`: keep the connection open afterwards.
asio::awaitable<bool> ecrire(Connexion& c, Reponse& r, bool garder);

}  // namespace kivo::serveur::reseau
