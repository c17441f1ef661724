#pragma once
// The chat as a service (one ChatManager, disconnected on exit between OBS
// and the broadcast server) and the four chat commands of the pages.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/cycle_services.h"
#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/chat/client_chat.h"

namespace kivo::features::chat {

Service service();

// `plateforme`: absent, empty or "twitch" (spaces around ignored) is Twitch.
asio::awaitable<Resultat> chat_connecter(coquille::Application& app, ChatManager& chat,
                                         std::optional<std::string> plateforme);
asio::awaitable<Resultat> chat_deconnecter(ChatManager& chat, std::optional<std::string> plateforme);
asio::awaitable<Resultat> chat_est_connecte(ChatManager& chat, std::optional<std::string> plateforme);
// `plateforme`: absent is Twitch; otherwise exactly "twitch".
asio::awaitable<Resultat> chat_envoyer_message(ChatManager& chat, std::string message,
                                               std::optional<std::string> plateforme);

}  // namespace kivo::features::chat
