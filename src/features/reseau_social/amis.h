#pragma once
// Finding people, the friend list, the online list and presence reports.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::features::reseau_social {

namespace asio = boost::asio;

asio::awaitable<Resultat> kivo_rechercher(std::string apiBase, std::string token, std::string q);
asio::awaitable<Resultat> kivo_lister_amis(std::string apiBase, std::string token);
asio::awaitable<Resultat> kivo_supprimer_ami(std::string apiBase, std::string token, std::int64_t friendshipId);
asio::awaitable<Resultat> kivo_lister_en_ligne(std::string apiBase, std::string token);
// `connectionType` none: "desktop".
asio::awaitable<Resultat> kivo_presence(std::string apiBase, std::string token, std::optional<std::string> connectionType);

}  // namespace kivo::features::reseau_social
