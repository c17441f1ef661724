#pragma once
// The fixed outside addresses the process talks to (Twitch OAuth and Helix,
// Twitch's chat, Openverse) and Twitch's public client id, in one record
// with the production values. Only the command-line option naming a JSON
// file replaces it (tests aim the dashboard at their fakes that way); it is
// read once at start-up, before any command runs, and never changes after.
#include <filesystem>
#include <string>
#include <string_view>

#include "commun/resultat.h"

namespace kivo::points_acces {

struct PointsAcces {
  std::string twitch_oauth = "https://id.twitch.tv/oauth2";       // /device, /token, /validate, /revoke
  std::string twitch_helix = "https://api.twitch.tv/helix";       // /users, /channels, ...
  std::string twitch_activation = "https://www.twitch.tv/activate";  // where the user types the code
  std::string twitch_chat = "wss://irc-ws.chat.twitch.tv:443";
  std::string openverse = "https://api.openverse.org/v1";
  std::string twitch_client_id = "q7d2mzv0cw4tn8yrj1hxk5bp3fa6el";  // public client: no secret
};

// The record in force (the production values until `remplacer` ran).
PointsAcces actuels();

// Reads a JSON object whose keys are the field names above (each optional,
// unknown keys refused); addresses must be https (wss for the chat). The
// record is left untouched on error.
Ou<PointsAcces> lire_fichier(const std::filesystem::path& fichier);
Ou<PointsAcces> depuis_json(std::string_view texte);

// Start-up only (and tests): replaces the record in force.
void remplacer(PointsAcces p);

}  // namespace kivo::points_acces
