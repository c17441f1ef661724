#pragma once
// Twitch's IRC lines: the tags, the parsed line, the chat records sent to the
// pages, and what one received line does (events, avatar requests, the
// PONG to send, whether the server accepted or refused the login).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"

namespace kivo::features::chat {

inline constexpr const char* EVENEMENT_MESSAGE = "chat:message";
inline constexpr const char* EVENEMENT_PRESENCE = "chat:presence";
inline constexpr const char* EVENEMENT_AVATAR = "chat:avatar";
inline constexpr const char* EVENEMENT_CONNEXION = "chat:connexion";
// What moderators removed (one message, one user's messages, the whole chat).
inline constexpr const char* EVENEMENT_MODERATION = "chat:moderation";

inline constexpr const char* TEXTE_AUTH_ECHOUEE = "Authentification IRC échouée — reconnectez-vous à Twitch";

using Tags = std::map<std::string, std::string, std::less<>>;

struct MessageIrc {
  std::string prefix;
  std::string command;
  std::vector<std::string> params;
  std::optional<std::string> trailing;
};

struct BadgeChat {
  std::string type;
  std::string version;
};

struct EmoteChat {
  std::string id;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string url;
};

struct MessageChat {
  std::string id;
  std::string user_id;
  std::string login;
  std::string display_name;
  std::string couleur;
  std::string texte;
  std::vector<BadgeChat> badges;
  std::vector<EmoteChat> emotes;
  std::int64_t timestamp = 0;
};

json vers_json(const MessageChat& m);
json presence_json(const MessageChat& m);
json etat_connexion_json(std::string_view etat);

// What the line handler needs from the running session, so that it can be
// driven without a socket.
struct ContexteLigne {
  std::function<void(std::string_view nom, const json& charge)> emettre;
  // Whether the avatar cache already holds this user id (any value).
  std::function<bool(const std::string& user_id)> avatar_connu;
  // Queues a user id for the avatar lookup (dropped when nothing listens).
  std::function<void(const std::string& user_id)> demander_avatar;
  // Milliseconds since the Unix epoch, for messages without "tmi-sent-ts".
  std::function<std::int64_t()> maintenant_ms;
};

struct IssueLigne {
  bool login_refuse = false;
  // 001 or GLOBALUSERSTATE: the server took PASS/NICK.
  bool login_accepte = false;
  // A line to send back (PONG), line end included.
  std::optional<std::string> reponse;
};

Tags parser_tags(std::string_view texte);
MessageIrc parser_message_irc(std::string_view texte);
std::optional<BadgeChat> parser_badges(std::string_view entree);
// Emote ids other than letters, digits, "_" and "-" give no emote: the id
// goes into an address.
std::vector<EmoteChat> parser_emotes(std::string_view tag);
std::optional<MessageChat> construire_message_chat(const Tags& tags, std::string_view prefix,
                                                   const std::optional<std::string>& trailing,
                                                   const std::function<std::int64_t()>& maintenant_ms);

IssueLigne traiter_ligne_irc(std::string_view ligne, const ContexteLigne& ctx);

}  // namespace kivo::features::chat
