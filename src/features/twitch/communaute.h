#pragma once
// The community commands over Helix: followers and subscriptions one page
// per call (the page follows the cursor), bits leaderboard, moderators, VIPs
// and bans read to the end of their lists, and the moderation changes
// (moderator, VIP, ban or timeout, unban). Records keep Twitch's field names.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"

namespace kivo::features::twitch {

namespace asio = boost::asio;

// Twitch's limits on a ban: a timeout lasts 1 s to 2 weeks; a reason is at
// most 500 characters.
inline constexpr std::int64_t TIMEOUT_MAX_SECONDES = 1'209'600;
inline constexpr std::size_t RAISON_BAN_MAX = 500;

// ReponseFollowers {total, data: [{user_id, user_login, user_name,
// followed_at}], cursor (null at the end)}. Without moderator:read:followers
// Twitch gives the total and no records.
asio::awaitable<Resultat> twitch_get_followers(coquille::Application& app, std::string access_token,
                                               std::string broadcaster_id, std::optional<std::int64_t> first,
                                               std::optional<std::string> after);
// ReponseSubscriptions {total, points, data: [{user_id, user_login,
// user_name, tier, is_gift, gifter_id, gifter_login, gifter_name}], cursor}.
asio::awaitable<Resultat> twitch_get_subscriptions(coquille::Application& app, std::string access_token,
                                                   std::string broadcaster_id, std::optional<std::int64_t> first,
                                                   std::optional<std::string> after);
// The same page when it was read ahead and is already in, answered where the
// call is decoded; nullopt otherwise (the call then goes to the above).
std::optional<Resultat> twitch_followers_prets(std::string access_token, std::string broadcaster_id,
                                               std::optional<std::int64_t> first, std::optional<std::string> after);
std::optional<Resultat> twitch_subscriptions_pretes(std::string access_token, std::string broadcaster_id,
                                                    std::optional<std::int64_t> first,
                                                    std::optional<std::string> after);
// ReponseBitsLeaderboard {total, data: [{user_id, user_login, user_name,
// rank, score}], date_range}. The leaderboard has no cursor: `after` is
// accepted and never sent.
asio::awaitable<Resultat> twitch_get_bits_leaderboard(coquille::Application& app, std::string access_token,
                                                      std::optional<std::string> period,
                                                      std::optional<std::int64_t> count,
                                                      std::optional<std::string> after);

// Whole lists: [{user_id, user_login, user_name}] (bans add reason,
// created_at, expires_at, moderator_id, moderator_login, moderator_name).
asio::awaitable<Resultat> twitch_get_moderateurs(coquille::Application& app, std::string access_token,
                                                 std::string broadcaster_id);
asio::awaitable<Resultat> twitch_get_vips(coquille::Application& app, std::string access_token,
                                          std::string broadcaster_id);
asio::awaitable<Resultat> twitch_get_bannis(coquille::Application& app, std::string access_token,
                                            std::string broadcaster_id);

// Changes: null once Twitch accepted them.
asio::awaitable<Resultat> twitch_ajouter_moderateur(coquille::Application& app, std::string access_token,
                                                    std::string broadcaster_id, std::string user_id);
asio::awaitable<Resultat> twitch_retirer_moderateur(coquille::Application& app, std::string access_token,
                                                    std::string broadcaster_id, std::string user_id);
asio::awaitable<Resultat> twitch_ajouter_vip(coquille::Application& app, std::string access_token,
                                             std::string broadcaster_id, std::string user_id);
asio::awaitable<Resultat> twitch_retirer_vip(coquille::Application& app, std::string access_token,
                                             std::string broadcaster_id, std::string user_id);
// A ban without `duration`, a timeout with it.
asio::awaitable<Resultat> twitch_bannir_utilisateur(coquille::Application& app, std::string access_token,
                                                    std::string broadcaster_id, std::string moderator_id,
                                                    std::string user_id, std::string reason,
                                                    std::optional<std::int64_t> duration);
asio::awaitable<Resultat> twitch_debannir_utilisateur(coquille::Application& app, std::string access_token,
                                                      std::string broadcaster_id, std::string moderator_id,
                                                      std::string user_id);

// The checks of a ban or timeout, French text of the first fault.
Ou<void> verifier_ban(const std::string& user_id, const std::string& reason, std::optional<std::int64_t> duration);

}  // namespace kivo::features::twitch
