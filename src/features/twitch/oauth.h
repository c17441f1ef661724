#pragma once
// Twitch sign-in without a client secret: the device-code flow, the token
// poll, refresh, validation and revocation. The pages keep the tokens (in the
// vault); the process only carries them to Twitch.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"

namespace kivo::features::twitch {

namespace asio = boost::asio;

// ReponseDeviceCode {device_code, user_code, verification_uri, expires_in,
// interval}. A verification address that is not https on the activation
// page's host is replaced by the activation page.
asio::awaitable<Resultat> twitch_demarrer_device_flow(coquille::Application& app);
// ReponseToken {access_token, refresh_token, expires_in, scope, token_type},
// or "en_attente", "ralentir", "code_expire", "rate_limite".
asio::awaitable<Resultat> twitch_poller_token(coquille::Application& app, std::string device_code);
// ReponseToken with the new pair (Twitch's refresh tokens of a public client
// are single-use), or "token_invalide" when Twitch refuses the refresh token.
asio::awaitable<Resultat> twitch_refresh_token(coquille::Application& app, std::string refresh_token);
// ReponseValidate {client_id, login, user_id, scopes, expires_in}, or
// "token_invalide" (refused, or issued to another client id).
asio::awaitable<Resultat> twitch_valider_token(coquille::Application& app, std::string access_token);
// Null once Twitch no longer honours the token.
asio::awaitable<Resultat> twitch_revoquer_token(coquille::Application& app, std::string access_token);

}  // namespace kivo::features::twitch
