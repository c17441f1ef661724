/*
 * Relays bytes between each client and one fixed local port, with coroutines on a single
 * io_context run by one thread. The constructor listens, queues the accept loop and only then
 * starts the thread. Each accepted socket goes through a tunnel that reads the request head,
 * records its first line, dials the target and copies both ways. The recorded lines are shared
 * with the caller's thread under a mutex.
 */
#include "faux/proxy_connect.h"

#include "faux/ecoute_locale.h"

#include <array>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kivo::faux {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

struct ProxyConnect::Etat {
  asio::io_context contexte;
  tcp::acceptor accepteur{contexte};
  std::thread fil;
  std::uint16_t port = 0;
  std::uint16_t cible = 0;
  mutable std::mutex verrou;
  std::vector<std::string> lignes;

  static asio::awaitable<void> copier(tcp::socket& de, tcp::socket& vers) {
    std::array<char, 16384> tampon;
    for (;;) {
      auto [e, n] = co_await de.async_read_some(asio::buffer(tampon), asio::as_tuple(asio::use_awaitable));
      if (e) break;
      auto [e2, m] = co_await asio::async_write(vers, asio::buffer(tampon.data(), n), asio::as_tuple(asio::use_awaitable));
      (void)m;
      if (e2) break;
    }
    // Passes the end of data on as a half-close: the peer sees EOF while the opposite copy can
    // still carry its reply.
    boost::system::error_code ignore;
    vers.shutdown(tcp::socket::shutdown_send, ignore);
  }

  asio::awaitable<void> tunnel(tcp::socket client) {
    asio::streambuf tete;
    auto [e, n] = co_await asio::async_read_until(client, tete, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    if (e) co_return;
    std::string texte(asio::buffers_begin(tete.data()), asio::buffers_begin(tete.data()) + static_cast<std::ptrdiff_t>(n));
    tete.consume(n);
    {
      // Kept before the method is checked, so a refused GET is listed too. The inner scope frees
      // the lock before the next co_await.
      std::lock_guard l(verrou);
      lignes.push_back(texte.substr(0, texte.find("\r\n")));
    }
    if (!texte.starts_with("CONNECT ")) {
      const std::string refus = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      co_await asio::async_write(client, asio::buffer(refus), asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    tcp::socket serveur(contexte);
    auto [e2] = co_await serveur.async_connect({asio::ip::make_address("127.0.0.1"), cible}, asio::as_tuple(asio::use_awaitable));
    if (e2) co_return;
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    auto [e3, m] = co_await asio::async_write(client, asio::buffer(ok), asio::as_tuple(asio::use_awaitable));
    (void)m;
    if (e3) co_return;
    // Both copies borrow sockets owned by this coroutine, so it must wait for the two of them.
    // Errors come back as values, so one copy ending does not cancel the other.
    co_await (copier(client, serveur) && copier(serveur, client));
  }

};

ProxyConnect::ProxyConnect(std::uint16_t port_cible) : etat_(std::make_shared<Etat>()) {
  etat_->cible = port_cible;
  etat_->port = ecouter_local(etat_->accepteur, 0, "ProxyConnect");
  auto* e = etat_.get();
  asio::co_spawn(e->contexte,
                 accepter_connexions(e->accepteur, nullptr, [e](tcp::socket& s) { return e->tunnel(std::move(s)); }),
                 asio::detached);
  etat_->fil = std::thread([e = etat_.get()] { e->contexte.run(); });
}

ProxyConnect::~ProxyConnect() {
  // stop() abandons open tunnels instead of waiting for them. The join must come before etat_ is
  // released, since the thread uses it through a raw pointer.
  etat_->contexte.stop();
  if (etat_->fil.joinable()) etat_->fil.join();
}

std::string ProxyConnect::url() const { return "http://127.0.0.1:" + std::to_string(etat_->port); }

std::vector<std::string> ProxyConnect::demandes() const {
  std::lock_guard l(etat_->verrou);
  return etat_->lignes;
}

}  // namespace kivo::faux
