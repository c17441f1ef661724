#pragma once
// Users and clips over Helix: avatars of many users, one user by login, a
// channel's clips. Records keep Twitch's field names.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"

namespace kivo::features::twitch {

namespace asio = boost::asio;

// Helix's largest "id" list per /users call.
inline constexpr std::size_t IDS_PAR_APPEL = 100;

// [AvatarUtilisateur {id, login, display_name, profile_image_url}], asked
// 100 ids at a time; duplicates and empty ids are asked once or not at all.
asio::awaitable<Resultat> twitch_get_avatars(coquille::Application& app, std::string access_token,
                                             std::vector<std::string> user_ids);
// UserInfoTwitch {id, login, display_name, type, broadcaster_type,
// description, profile_image_url, offline_image_url, view_count,
// created_at}; an error when no user has that login.
asio::awaitable<Resultat> twitch_get_user_info(coquille::Application& app, std::string access_token,
                                               std::string login);
// [ClipTwitch {id, url, embed_url, broadcaster_id, broadcaster_name,
// creator_name, title, view_count, created_at, thumbnail_url, duration}].
asio::awaitable<Resultat> twitch_get_clips(coquille::Application& app, std::string access_token,
                                           std::string broadcaster_id, std::optional<std::int64_t> first);

// A Twitch login: 1 to 25 letters, digits or underscores (case ignored).
bool login_valide(const std::string& login);

}  // namespace kivo::features::twitch
