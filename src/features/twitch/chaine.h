#pragma once
// The channel and stream commands over Helix: channel information (read and
// edit), category search, the live stream. Records keep Twitch's field names.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"

namespace kivo::features::twitch {

namespace asio = boost::asio;

// Twitch's editor limits.
inline constexpr std::size_t TITRE_MAX = 140;
inline constexpr std::size_t TAGS_MAX = 10;
inline constexpr std::size_t TAG_LONGUEUR_MAX = 25;
inline constexpr int CATEGORIES_MAX = 20;

// ChannelInfo {broadcaster_id, broadcaster_login, broadcaster_name,
// broadcaster_language, game_id, game_name, title, delay, tags}.
asio::awaitable<Resultat> twitch_get_channel_info(coquille::Application& app, std::string access_token,
                                                  std::string broadcaster_id);
// Checks the editor's limits first; null once Twitch took the change.
asio::awaitable<Resultat> twitch_modify_channel_info(coquille::Application& app, std::string access_token,
                                                     std::string broadcaster_id, std::string titre,
                                                     std::string game_id, std::string langue,
                                                     std::vector<std::string> tags);
// At most 20 Categorie {id, name, box_art_url}; the art address carries
// "{width}x{height}" in place of Twitch's fixed size.
asio::awaitable<Resultat> twitch_search_categories(coquille::Application& app, std::string access_token,
                                                   std::string query);
// The live StreamInfo, or null when the channel is offline.
asio::awaitable<Resultat> twitch_get_stream_info(coquille::Application& app, std::string access_token,
                                                 std::string broadcaster_id);

// The editor's checks, French text of the first fault (tests use them directly).
Ou<void> verifier_edition(const std::string& titre, const std::string& langue, const std::vector<std::string>& tags);
// "…-52x72.jpg" -> "…-{width}x{height}.jpg"; other addresses unchanged.
std::string gabarit_box_art(const std::string& url);

}  // namespace kivo::features::twitch
