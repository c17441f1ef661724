#pragma once
// Account and session: sign up, sign in, check a saved token, sign out.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::features::reseau_social {

namespace asio = boost::asio;

asio::awaitable<Resultat> kivo_inscrire(std::string apiBase, std::string username, std::string password);
asio::awaitable<Resultat> kivo_connecter(std::string apiBase, std::string username, std::string password);
// A 401 or 403 fails with the kind reconnexion_requise: the saved sign-in is refused.
asio::awaitable<Resultat> kivo_verifier_token(std::string apiBase, std::string token);
asio::awaitable<Resultat> kivo_deconnecter(std::string apiBase, std::string token);

}  // namespace kivo::features::reseau_social
