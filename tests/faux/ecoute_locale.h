#pragma once
// What the fake servers share: listening on 127.0.0.1, the TLS context of a
// test certificate, and the accept loop that hands each connection (after
// its TLS handshake, with a context) to a session.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "faux/certificat_test.h"

namespace kivo::faux {

// Opens `accepteur` on 127.0.0.1 (`port` 0: a free one) and gives the port.
inline std::uint16_t ecouter_local(boost::asio::ip::tcp::acceptor& accepteur, std::uint16_t port, const std::string& qui) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint adresse(asio::ip::make_address("127.0.0.1"), port);
  accepteur.open(adresse.protocol(), ec);
  if (!ec && port != 0) accepteur.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) accepteur.bind(adresse, ec);
  if (!ec) accepteur.listen(asio::socket_base::max_listen_connections, ec);
  std::uint16_t choisi = 0;
  if (!ec) choisi = accepteur.local_endpoint(ec).port();
  if (ec) throw std::runtime_error(qui + " : impossible d'écouter sur 127.0.0.1 : " + ec.message());
  return choisi;
}

inline std::unique_ptr<boost::asio::ssl::context> contexte_tls(const CertificatTest& c) {
  namespace ssl = boost::asio::ssl;
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
  tls->use_certificate_chain(boost::asio::buffer(c.certificat_pem));
  tls->use_private_key(boost::asio::buffer(c.cle_pem), ssl::context::pem);
  return tls;
}

// One connection: `session(flux)`, `flux` being the socket itself or, with
// `tls` (and a session that takes one), its TLS stream after the handshake.
template <class Session>
boost::asio::awaitable<void> servir_connexion(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                                              Session session) {
  namespace asio = boost::asio;
  using Flux = asio::ssl::stream<asio::ip::tcp::socket>;
  if constexpr (std::is_invocable_v<Session, Flux&>) {
    if (tls != nullptr) {
      Flux flux(std::move(socket), *tls);
      auto [ec] = co_await flux.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      co_await session(flux);
      co_return;
    }
  }
  co_await session(socket);
}

// Accepts until the acceptor closes, each connection served on its own.
template <class Session>
boost::asio::awaitable<void> accepter_connexions(boost::asio::ip::tcp::acceptor& accepteur,
                                                 boost::asio::ssl::context* tls, Session session) {
  namespace asio = boost::asio;
  for (;;) {
    auto [ec, socket] = co_await accepteur.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // A TLS answer goes out as several records: without this, Nagle holds the
    // last one for the client's delayed ACK (40 ms per answer on loopback).
    boost::system::error_code ignore;
    socket.set_option(asio::ip::tcp::no_delay(true), ignore);
    asio::co_spawn(accepteur.get_executor(), servir_connexion(std::move(socket), tls, session), asio::detached);
  }
}

}  // namespace kivo::faux
