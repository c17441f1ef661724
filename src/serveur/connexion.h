#pragma once
// One accepted connection of the broadcast server and its watchdog.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>

#include "serveur/connexions.h"
#include "serveur/http_commun.h"

namespace kivo::serveur::reseau {

// One accepted connection, touched only on its own strand (HTTP) or its own
// dedicated thread (WebSocket). Its time limit is a plain deadline that a watchdog checks
// lazily: arming a timer around every read and write would cost more than
// serving a small file.
struct Connexion {
  explicit Connexion(tcp::socket s) : executeur(s.get_executor()), chien(executeur) {
    // Non-blocking once and for all (each change is a system call): writes
    // are tried at once, and sendfile never blocks a worker.
    beast::error_code ignore;
    s.non_blocking(true, ignore);
    socket.emplace(std::move(s));
  }

  asio::any_io_executor executeur;
  std::optional<tcp::socket> socket;
  std::optional<websocket::stream<tcp::socket>> ws;
  asio::steady_timer chien;
  std::chrono::steady_clock::time_point echeance = std::chrono::steady_clock::time_point::max();
  // The WebSocket writer (websockets.cpp): no coroutine sleeps between
  // frames; a wake-up on the strand starts the next write itself when none
  // is under way, and its session waits on `fin_ecriture` for the end.
  std::function<void()> reveil;
  std::uint64_t curseur = 0;  // the last sequence of the channel already sent
  bool ecriture_en_cours = false;
  bool ecriture_finie = false;
  std::optional<asio::experimental::channel<void(beast::error_code)>> fin_ecriture;
  bool fini = false;
  // WebSocket keep-alive, clocked by the watchdog.
  std::chrono::milliseconds intervalle_ping{0};
  std::chrono::steady_clock::time_point prochain_ping = std::chrono::steady_clock::time_point::max();
  bool ping_du = false;
  // A WebSocket client from which nothing arrives for this long is closed.
  std::chrono::milliseconds inactivite_max{0};

  // Later deadlines cost nothing (the watchdog re-arms when it wakes); an
  // earlier one wakes it now.
  void delai(std::chrono::steady_clock::duration d) {
    const auto e = std::chrono::steady_clock::now() + d;
    const bool plus_tot = e < echeance;
    echeance = e;
    if (plus_tot) chien.cancel();
  }
  // Something arrived from the WebSocket client.
  void signe_de_vie() {
    if (inactivite_max.count() > 0) delai(inactivite_max);
  }
  // On the strand: the WebSocket writer looks again at what is due.
  void reveiller() {
    if (reveil) reveil();
  }
  void fermer() {
    fini = true;
    reveiller();
    chien.cancel();
    beast::error_code ignore;
    if (ws)
      ws->next_layer().close(ignore);
    else if (socket)
      socket->close(ignore);
  }
};

// An open connection as its server knows it, from its creation to the end of
// its session: listed for the stop, which closes it, and watched.
class Suivi {
 public:
  Suivi(Connexions& registre, const std::shared_ptr<Connexion>& c);
  ~Suivi();
  Suivi(const Suivi&) = delete;
  Suivi& operator=(const Suivi&) = delete;
  // False when the server was already stopping: the session ends at once.
  explicit operator bool() const { return id_.has_value(); }

 private:
  Connexions& registre_;
  Connexion& c_;
  std::optional<std::uint64_t> id_;
};

}  // namespace kivo::serveur::reseau
