#include "serveur/connexion.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace kivo::serveur::reseau {

namespace {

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

}  // namespace

Suivi::Suivi(Connexions& registre, const std::shared_ptr<Connexion>& c) : registre_(registre), c_(*c) {
  std::weak_ptr<Connexion> faible = c;
  id_ = registre_.ajouter([faible, ex = c->executeur] {
    asio::post(ex, [faible] {
      if (auto cx = faible.lock()) cx->fermer();
    });
  });
  if (id_) asio::co_spawn(c->executeur, surveiller(c), asio::detached);
}

// However the session ends, the watchdog goes with it.
Suivi::~Suivi() {
  if (id_) registre_.retirer(*id_);
  c_.fini = true;
  c_.chien.cancel();
}

}  // namespace kivo::serveur::reseau
