#include "serveur/ecriture.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/write.hpp>

namespace kivo::serveur::reseau {

void texte(Reponse& r, http::status s, std::string corps) {
  r.entete.result(s);
  r.entete.set(http::field::content_type, "text/plain; charset=utf-8");
  r.corps = std::move(corps);
  r.longueur = r.corps.size();
}

namespace {

std::string texte_entete(const http::response_header<>& h) {
  std::string s;
  s.reserve(256);
  s += "HTTP/1.1 ";
  s += std::to_string(h.result_int());
  s += ' ';
  s += vue(http::obsolete_reason(h.result()));
  s += "\r\n";
  for (const auto& champ : h) {
    s += vue(champ.name_string());
    s += ": ";
    s += vue(champ.value());
    s += "\r\n";
  }
  s += "\r\n";
  return s;
}

// sendfile straight from the page cache to the socket, without copies.
asio::awaitable<bool> envoyer_fichier(Connexion& c, int fd, std::uint64_t debut, std::uint64_t longueur) {
  auto& socket = *c.socket;
  off_t position = static_cast<off_t>(debut);
  std::uint64_t reste = longueur;
  while (reste > 0) {
    const auto n = ::sendfile(socket.native_handle(), fd, &position, std::min<std::uint64_t>(reste, 1 << 22));
    if (n > 0) {
      reste -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) co_return false;  // the file shrank meanwhile
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return false;
    // A reader that stalls past the deadline gets its connection closed.
    c.delai(DELAI_HTTP);
    auto [e] = co_await socket.async_wait(tcp::socket::wait_write, en_tuple);
    if (e || c.fini) co_return false;
  }
  co_return true;
}

// Writes everything, trying a plain non-blocking send first: a reply that
// fits in the socket's buffer (nearly all of them) then costs no round trip
// through the runtime. `plus` tells the kernel that more follows at once
// (the file after its header), so that both leave in the same packets.
template <class Tampons>
asio::awaitable<bool> envoyer(Connexion& c, const Tampons& tampons, bool plus) {
  auto& socket = *c.socket;
  beast::error_code ec;
  const auto total = asio::buffer_size(tampons);
  const int drapeaux = plus ? MSG_MORE : 0;
  std::size_t n = socket.send(tampons, static_cast<asio::socket_base::message_flags>(drapeaux), ec);
  if (!ec && n == total) co_return true;
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  if (ec) n = 0;
  beast::buffers_suffix<Tampons> reste(tampons);
  reste.consume(n);
  auto [e, m] = co_await asio::async_write(socket, reste, en_tuple);
  co_return !e;
}

}  // namespace

asio::awaitable<bool> ecrire(Connexion& c, Reponse& r, bool garder) {
  if (!garder) r.entete.set(http::field::connection, "close");
  if (r.entete.result() != http::status::not_modified)
    r.entete.set(http::field::content_length, std::to_string(r.longueur));
  const std::string entete = texte_entete(r.entete);
  c.delai(DELAI_HTTP);
  const bool corps = !r.sans_corps && r.longueur > 0;
  int fd = -1;
  if (corps && r.fichier) fd = r.fichier->fd.get();
  if (corps && r.ressource && r.ressource->fd) fd = r.ressource->fd.get();
  if (!corps || fd >= 0) {
    const std::array<asio::const_buffer, 1> tete{asio::buffer(entete)};
    if (!co_await envoyer(c, tete, corps)) co_return false;
    if (!corps) co_return true;
    co_return co_await envoyer_fichier(c, fd, r.debut, r.longueur);
  }
  const std::string_view contenu = r.ressource ? std::string_view(r.ressource->octets).substr(r.debut, r.longueur)
                                               : std::string_view(r.corps);
  const std::array<asio::const_buffer, 2> tampons{asio::buffer(entete), asio::buffer(contenu.data(), contenu.size())};
  co_return co_await envoyer(c, tampons, false);
}

}  // namespace kivo::serveur::reseau
