#pragma once
// The one list of permissions asked at sign-in, and the check of a token's grant.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::features::twitch {

// Twitch scope names: chat, channel editing, and the community features
// (followers, subscriptions, moderators, VIPs, bans, bits).
inline constexpr std::array<std::string_view, 11> SCOPES = {
    "chat:read",
    "chat:edit",
    "channel:manage:broadcast",
    "moderator:read:followers",
    "channel:read:subscriptions",
    "moderation:read",
    "channel:manage:moderators",
    "channel:read:vips",
    "channel:manage:vips",
    "moderator:manage:banned_users",
    "bits:read",
};

// SCOPES joined by spaces, as the device request sends them.
std::string scopes_demandes();
// The scopes of SCOPES that `accordes` lacks, in SCOPES's order.
std::vector<std::string> scopes_manquants(const std::vector<std::string>& accordes);

boost::asio::awaitable<Resultat> twitch_scopes_manquants(std::vector<std::string> scopes_token);

}  // namespace kivo::features::twitch
