#pragma once
// The process's Twitch chat client (one for the life of the process): its
// connect and disconnect, serialised by one lock so that two reconnection
// loops never run at once, the text sent to the channel, the connected flag
// and the avatar cache that outlives every session.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/chat/avatars.h"
#include "features/chat/boite.h"
#include "features/chat/boucle_chat.h"
#include "features/chat/reglages.h"

namespace kivo::features::chat {

class TwitchChatClient {
 public:
  explicit TwitchChatClient(ReglagesChat reglages = {});

  // Stops what ran, reads the tokens, starts the avatar task and the
  // reconnection loop; returns once they are started.
  asio::awaitable<Ou<void>> connecter(coquille::Application& app);
  // Never fails; stopping nothing is fine.
  asio::awaitable<void> deconnecter();
  // "Chat non connecté" before any connect, "Canal chat fermé" once the loop
  // has ended by itself.
  Ou<void> envoyer_message(std::string texte);
  bool est_connecte() const { return connecte_->load(); }

  const std::shared_ptr<CacheAvatars>& cache_avatars() const { return cache_; }

 private:
  asio::awaitable<void> arreter_taches();

  ReglagesChat reglages_;
  VerrouAsync verrou_;
  mutable std::mutex m_;
  std::shared_ptr<BoucleChat> boucle_;
  std::shared_ptr<TacheAvatars> avatars_;
  std::shared_ptr<std::atomic<bool>> connecte_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CacheAvatars> cache_ = std::make_shared<CacheAvatars>();
};

// The one holder of the chat clients, found by the chat commands.
class ChatManager {
 public:
  static constexpr std::string_view NOM_SERVICE = "ChatManager";

  explicit ChatManager(ReglagesChat reglages = {}) : twitch_(std::move(reglages)) {}
  TwitchChatClient& twitch() { return twitch_; }

 private:
  TwitchChatClient twitch_;
};

}  // namespace kivo::features::chat
