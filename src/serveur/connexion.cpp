#include "serveur/connexion.h"

#include <algorithm>

namespace kivo::serveur::reseau {

// Closes the connection once its deadline has passed, and asks the WebSocket
// writer for a Ping when one is due (ticks missed meanwhile go out back to
// back, one per turn).
asio::awaitable<void> surveiller(std::shared_ptr<Connexion> c) {
  while (!c->fini) {
    c->chien.expires_at(std::min(c->echeance, c->prochain_ping));
    co_await c->chien.async_wait(en_tuple);
    if (c->fini) break;
    const auto maintenant = std::chrono::steady_clock::now();
    if (maintenant >= c->echeance) {
      c->fermer();
      break;
    }
    if (maintenant >= c->prochain_ping) {
      c->prochain_ping += c->intervalle_ping;
      c->ping_du = true;
      c->reveiller();
    }
  }
}


}  // namespace kivo::serveur::reseau
