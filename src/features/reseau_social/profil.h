#pragma once
// A user's profile, the signed-in user's own changes, and the avatar upload.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::features::reseau_social {

namespace asio = boost::asio;

asio::awaitable<Resultat> kivo_profil(std::string apiBase, std::string token, std::optional<std::string> userId);
asio::awaitable<Resultat> kivo_maj_profil(std::string apiBase, std::string token, std::optional<std::string> bio,
                                          std::optional<std::string> couleurAccent, std::optional<bool> visible);
// `base64Data`: the picture's bytes in standard Base64, checked before anything is sent.
asio::awaitable<Resultat> kivo_upload_avatar(std::string apiBase, std::string token, std::string base64Data);

}  // namespace kivo::features::reseau_social
