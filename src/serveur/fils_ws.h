#pragma once
// Where the WebSocket pages of one listening server run: on the runtime's
// dedicated threads, away from the HTTP requests and the commands of the
// shared workers. A new /etat page goes to the thread with the fewest of
// them, the gamepad reader's (contexte_relais) first, so that the one page
// most setups have is written by the thread that read the gamepad; /costream
// ones all share the first, so that a relayed frame goes out to the others
// on the thread that read it.
//
// A publication wakes each thread once, however many of its pages are
// subscribed, and that thread starts its pages' writes itself: one hand-off
// from the publisher to the page's socket.
#include <atomic>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "serveur/connexion.h"
#include "serveur/ecriture.h"

namespace kivo::serveur::reseau {

// One dedicated thread and the WebSocket pages that run on it.
class FilWs : public std::enable_shared_from_this<FilWs> {
 public:
  explicit FilWs(asio::io_context& contexte) : contexte_(contexte) {}

  asio::io_context& contexte() { return contexte_; }
  bool ici() const { return contexte_.get_executor().running_in_this_thread(); }

  // From any thread: every page of this thread looks again at what is due,
  // in one handler, however many times this is called before it runs.
  void signaler();

  // On this thread. A page that joined is woken with the others until it leaves.
  void rejoindre(std::shared_ptr<Connexion> c);
  void quitter(const Connexion* c);

  // The /etat pages running here, from the start of their session to its end.
  std::atomic<int> pages_etat{0};

 private:
  asio::io_context& contexte_;
  std::atomic<bool> signale_{false};
  std::vector<std::shared_ptr<Connexion>> pages_;  // touched on this thread only
};

// Where a source that relays to the /etat pages runs best: the thread their
// first page is given.
asio::io_context& contexte_relais();

class FilsWs {
 public:
  // One per dedicated context of the runtime.
  FilsWs();
  // The thread a new page of `genre` runs on.
  std::shared_ptr<FilWs> choisir(Websocket genre);

 private:
  std::vector<std::shared_ptr<FilWs>> fils_;
};

}  // namespace kivo::serveur::reseau
