/*
 * Starts and stops the avatar task and the reconnection loop as a pair, and passes outgoing text
 * to the loop. Two locks share the work: `verrou_` is held across a whole connect or disconnect,
 * while `m_` guards just the two pointers, so sending does not wait for a slow connect.
 */
#include "features/chat/client_chat.h"

#include "execution/runtime.h"

namespace kivo::features::chat {

TwitchChatClient::TwitchChatClient(ReglagesChat reglages)
    : reglages_(std::move(reglages)), verrou_(execution::runtime()) {}

asio::awaitable<void> TwitchChatClient::arreter_taches() {
  std::shared_ptr<BoucleChat> boucle;
  std::shared_ptr<TacheAvatars> avatars;
  {
    std::lock_guard l(m_);
    // Taken out under the lock and stopped outside it, since a std::mutex must not be held across
    // a co_await.
    boucle = std::exchange(boucle_, nullptr);
    avatars = std::exchange(avatars_, nullptr);
  }
  if (boucle) {
    boucle->demander_deconnexion();
    co_await boucle->arreter();
  }
  // A lookup under way may take its 10 s: the stop does not wait for it.
  if (avatars) avatars->arreter();
  connecte_->store(false);
}

asio::awaitable<Ou<void>> TwitchChatClient::connecter(coquille::Application& app) {
  auto garde = co_await verrou_.prendre();
  co_await arreter_taches();
  auto tokens = co_await reglages_.lire_tokens(app);
  if (!tokens) co_return erreur(tokens.error());
  if (auto v = verifier_tokens(*tokens); !v) co_return erreur(v.error());

  // Takes its own copy of the token, because the next step moves `tokens` into the loop.
  auto avatars = TacheAvatars::lancer(app, tokens->access_token.copie(), cache_, reglages_);
  BoucleChat::Liens liens{connecte_, cache_, avatars};
  auto boucle = BoucleChat::lancer(app, std::move(*tokens), std::move(liens), reglages_);
  std::lock_guard l(m_);
  avatars_ = std::move(avatars);
  boucle_ = std::move(boucle);
  co_return Ou<void>{};
}

asio::awaitable<void> TwitchChatClient::deconnecter() {
  auto garde = co_await verrou_.prendre();
  co_await arreter_taches();
}

Ou<void> TwitchChatClient::envoyer_message(std::string texte) {
  std::lock_guard l(m_);
  if (!boucle_) return erreur("Chat non connecté");
  if (!boucle_->envoyer(std::move(texte))) return erreur("Canal chat fermé");
  return {};
}

}  // namespace kivo::features::chat
