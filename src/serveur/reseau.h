#pragma once
// The serving side of ServeurDiffusion: the accept loop, one coroutine per
// connection, HTTP keep-alive on its own strand of the shared runtime; a
// connection that becomes a WebSocket moves to a dedicated thread
// (fils_ws.h).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace kivo::serveur {
class ServeurDiffusion;
}

namespace kivo::serveur::reseau {

class Ecoute {
 public:
  struct Contexte;

  // Starts serving on `accepteur` (bound and listening, on a strand of the
  // runtime). `front_disque`: the development folder served instead of the
  // embedded front end.
  static std::shared_ptr<Ecoute> lancer(const std::shared_ptr<ServeurDiffusion>& serveur,
                                        boost::asio::ip::tcp::acceptor accepteur, std::uint16_t port,
                                        std::optional<std::filesystem::path> front_disque);
  // Stops accepting and closes every open connection. Returns at once.
  void arreter();

  explicit Ecoute(std::shared_ptr<Contexte> c) : ctx_(std::move(c)) {}

 private:
  std::shared_ptr<Contexte> ctx_;
};

}  // namespace kivo::serveur::reseau
