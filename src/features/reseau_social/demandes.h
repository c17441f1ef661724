#pragma once
// Friend requests: the two lists, and sending, accepting, rejecting and withdrawing one.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::features::reseau_social {

namespace asio = boost::asio;

// [received, sent].
asio::awaitable<Resultat> kivo_lister_demandes(std::string apiBase, std::string token);
asio::awaitable<Resultat> kivo_envoyer_demande(std::string apiBase, std::string token, std::string toUserId);
asio::awaitable<Resultat> kivo_accepter_demande(std::string apiBase, std::string token, std::int64_t requestId);
asio::awaitable<Resultat> kivo_refuser_demande(std::string apiBase, std::string token, std::int64_t requestId);
asio::awaitable<Resultat> kivo_annuler_demande(std::string apiBase, std::string token, std::int64_t requestId);

}  // namespace kivo::features::reseau_social
