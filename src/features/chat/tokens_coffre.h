#pragma once
// The chat's read of the Twitch tokens that the sign-in keeps in the vault
// (record "tokens" of client "twitch_client"): only the access token and the
// login are taken.
#include <cstddef>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/chaine_secrete.h"
#include "commun/resultat.h"
#include "coquille/application.h"

namespace kivo::features::chat {

namespace asio = boost::asio;

struct TokensTwitch {
  ChaineSecrete access_token;
  std::string login;
};

// The record's bytes: UTF-8 JSON object with both keys, each once.
Ou<TokensTwitch> decoder_tokens(std::span<const unsigned char> octets);
// Empty token, then empty login, then anything that would not fit a login line.
Ou<void> verifier_tokens(const TokensTwitch& t);
// Opens the vault, reads the record, forgets the vault; writes nothing.
asio::awaitable<Ou<TokensTwitch>> lire_tokens_coffre(coquille::Application& app);

}  // namespace kivo::features::chat
