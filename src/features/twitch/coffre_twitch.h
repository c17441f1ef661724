#pragma once
// The Twitch vault's password hand-over and its reset.
#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"

namespace kivo::features::twitch {

namespace asio = boost::asio;

// The snapshot in the data folder and its salt in the local data folder.
inline constexpr const char* FICHIER_COFFRE = "twitch.hold";
inline constexpr const char* FICHIER_SEL = "salt.txt";
inline constexpr const char* CLIENT_COFFRE = "twitch_client";

// The vault password (created on first use), as text.
asio::awaitable<Resultat> twitch_obtenir_cle_coffre();
// Deletes the snapshot that could not be decrypted, so that the page can
// create it anew; the open vault of this process is forgotten first.
asio::awaitable<Resultat> twitch_reinitialiser_stronghold(coquille::Application& app);

}  // namespace kivo::features::twitch
