/*
 * Spreads WebSocket pages over the dedicated contexts and wakes them from any thread through one
 * posted handler. The page list has no lock, which is why joining, leaving and the wake-up loop
 * must all run on the page's own thread.
 */
#include "serveur/fils_ws.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "execution/contextes_dedies.h"

namespace kivo::serveur::reseau {

void FilWs::signaler() {
  // A previous value of true means a handler is already waiting and will cover this call.
  if (signale_.exchange(true)) return;
  asio::post(contexte_, [soi = shared_from_this()] {
    // Cleared before the pages are woken: a signal that arrives during the loop posts a new
    // handler instead of being lost.
    soi->signale_ = false;
    // A copy: a page that ends meanwhile leaves the list.
    const auto pages = soi->pages_;
    for (const auto& c : pages) c->reveiller();
  });
}

void FilWs::rejoindre(std::shared_ptr<Connexion> c) { pages_.push_back(std::move(c)); }

void FilWs::quitter(const Connexion* c) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [c](const auto& p) { return p.get() == c; });
  if (it == pages_.end()) return;
  *it = std::move(pages_.back());
  pages_.pop_back();
}

FilsWs::FilsWs() {
  const auto n = execution::nombre_contextes_dedies();
  for (std::size_t i = 0; i < n; ++i) fils_.push_back(std::make_shared<FilWs>(execution::contexte_dedie(i)));
}

asio::io_context& contexte_relais() { return execution::contexte_dedie(execution::nombre_contextes_dedies() - 1); }

std::shared_ptr<FilWs> FilsWs::choisir(Websocket genre) {
  if (genre == Websocket::costream) return fils_.front();
  // From the last (the gamepad reader's) down: the first of the least loaded.
  auto choisi = fils_.back();
  // The strict comparison leaves ties to the later thread: loads 1, 0, 0 pick the last, loads 2,
  // 0, 1 the middle one.
  for (auto it = fils_.rbegin(); it != fils_.rend(); ++it)
    if ((*it)->pages_etat.load() < choisi->pages_etat.load()) choisi = *it;
  return choisi;
}

}  // namespace kivo::serveur::reseau
