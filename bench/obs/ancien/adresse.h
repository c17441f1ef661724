#pragma once
// Frozen copy, for bench_obs_requetes only: the OBS client and the JSON reader
// it used, as they stood on main at a3b5d05 (when the request path's targets
// were set), renamed into kivo::ancien. Never linked into the product.
// The address of an OBS WebSocket server, parsed and written in its normalised
// form (lower-case scheme and host, default port dropped, "/" for an empty
// path), as a browser's URL parser would.
#include <cstdint>
#include <string>
#include <string_view>

#include "commun/resultat.h"

namespace kivo::ancien::obs {

struct AdresseWs {
  std::string schema;  // "ws", "wss", or any other scheme that parses
  std::string hote;    // without the IPv6 brackets
  std::uint16_t port = 0;  // the explicit port, else the scheme's default (0 when it has none)
  std::string cible;   // path and query sent in the upgrade request ("/" at least)
  std::string texte;   // the whole normalised address

  bool tls() const { return schema == "wss"; }
  bool websocket() const { return schema == "ws" || schema == "wss"; }
};

// The error is the parser's reason (the caller adds "URL invalide : ").
Ou<AdresseWs> analyser_adresse(std::string_view texte);

}  // namespace kivo::ancien::obs
