/*
 * Accepts connections for the broadcast server and carries their HTTP traffic. An accept loop on
 * the acceptor's strand gives each new socket a strand of its own and starts a session coroutine
 * there. The session reads a request, lets traiter build the reply, writes it, and loops while the
 * connection is kept alive. A reply that asks for a WebSocket takes the native socket out of the
 * session and hands it to another thread's io_context. The shared Contexte holds the acceptor, the
 * stop flag and the open connections, so that arreter can end both the loop and the sessions.
 */
#include "serveur/reseau.h"

#include <array>
#include <memory>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "serveur/connexion.h"
#include "serveur/ecoute_contexte.h"
#include "serveur/ecriture.h"
#include "serveur/routes.h"
#include "serveur/websockets.h"

namespace kivo::serveur::reseau {

namespace {

// ---------------------------------------------------------------------------
// One connection: HTTP requests until it closes or becomes a WebSocket.

// After an early error reply (413 while the body is still coming), closing at
// once would reset the connection and the client might never read the reply:
// stop sending, then read and drop what is still on its way, for a while.
asio::awaitable<void> vider_avant_fermeture(Connexion& c) {
  beast::error_code ec;
  c.socket->shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  std::array<char, 16 * 1024> poubelle;
  std::size_t total = 0;
  // Set once for the whole drain, not before each read, so a client that trickles bytes does not
  // renew it.
  c.delai(5s);
  // LIMITE_CORPS is 5 MiB, so the drain stops after 10 MiB, give or take one 16 KiB buffer.
  while (total < 2 * LIMITE_CORPS && !c.fini) {
    auto [e, n] = co_await c.socket->async_read_some(asio::buffer(poubelle), en_tuple);
    if (e) break;
    total += n;
  }
}

// The socket leaves this strand of the shared runtime for a dedicated thread,
// where its WebSocket session runs; this HTTP connection ends here.
void passer_en_websocket(const std::shared_ptr<Contexte>& ctx, const std::shared_ptr<ServeurDiffusion>& serveur,
                         Connexion& c, Requete req, Websocket genre) {
  beast::error_code ec;
  // From here the descriptor belongs to no socket object: it must reach the new socket or be
  // closed by hand.
  const auto natif = c.socket->release(ec);
  c.socket.reset();
  if (ec) return;
  auto fil = ctx->fils.choisir(genre);
  tcp::socket socket(fil->contexte());
  socket.assign(tcp::v4(), natif, ec);
  // A failed assign leaves the descriptor without an owner, hence the explicit close.
  if (ec) {
    ::close(natif);
    return;
  }
  // The upgrade request has already been read off the socket, so it travels along for the
  // handshake.
  asio::co_spawn(fil->contexte(), session_ws(ctx, serveur, fil, std::move(socket), std::move(req), genre),
                 asio::detached);
}

asio::awaitable<void> session(std::shared_ptr<Contexte> ctx, tcp::socket socket) {
  // The context refers to the server weakly; this strong reference keeps the server alive as long
  // as the session runs.
  auto serveur = ctx->serveur.lock();
  if (!serveur) co_return;
  auto c = std::make_shared<Connexion>(std::move(socket));
  // Registered before the first read, so that tout_fermer can reach the connection while it waits;
  // without a registration nothing is served.
  const Suivi suivi(ctx->connexions, c);
  if (!suivi) co_return;

  // Outlives the loop because a read may take in the start of the next pipelined request, which
  // the next parser must find here.
  beast::flat_buffer tampon;
  for (;;) {
    http::request_parser<http::string_body> parseur;
    parseur.header_limit(LIMITE_ENTETES);
    parseur.body_limit(LIMITE_CORPS);
    c->delai(DELAI_HTTP);
    auto [ec, n] = co_await http::async_read(*c->socket, tampon, parseur, en_tuple);
    if (c->fini) co_return;
    // Both size limits are tested first: they share the HTTP error category and would otherwise be
    // answered with 400. In that same category, end_of_stream and partial_message mean the peer
    // closed, so they get no reply.
    if (ec) {
      Reponse r;
      r.entete.version(11);
      if (ec == http::error::body_limit)
        texte(r, http::status::payload_too_large, "Corps trop volumineux (5 Mio au plus)");
      else if (ec == http::error::header_limit)
        texte(r, http::status::request_header_fields_too_large, "En-têtes trop volumineux");
      else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message)
        texte(r, http::status::bad_request, "Requête HTTP invalide");
      else
        break;  // the client left or timed out
      if (co_await ecrire(*c, r, false)) co_await vider_avant_fermeture(*c);
      co_return;
    }
    Requete req = parseur.release();
    Reponse r = traiter(*ctx, *serveur, req);
    if (r.ws != Websocket::aucun) {
      passer_en_websocket(ctx, serveur, *c, std::move(req), r.ws);
      co_return;
    }
    const bool garder = req.keep_alive() && !r.fermer;
    // An HTTP/1.0 client assumes the connection closes unless the reply says otherwise; from 1.1
    // on, keeping it is the default.
    if (garder && req.version() < 11) r.entete.set(http::field::connection, "keep-alive");
    if (!co_await ecrire(*c, r, garder) || !garder) break;
  }
  if (c->socket) {
    beast::error_code ignore;
    c->socket->shutdown(tcp::socket::shutdown_send, ignore);
  }
}

bool erreur_passagere(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

asio::awaitable<void> accepter(std::shared_ptr<Contexte> ctx) {
  asio::steady_timer pause(ctx->accepteur.get_executor());
  for (;;) {
    // The executor given here becomes the new socket's own: one strand per connection, so its
    // handlers do not run concurrently even on a runtime with several threads.
    auto [ec, socket] = co_await ctx->accepteur.async_accept(
        asio::any_io_executor(asio::make_strand(execution::runtime())), en_tuple);
    // Tested before ec: a connection accepted while stopping is dropped, its socket closing on
    // destruction.
    if (ctx->arrete) break;
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      if (ec == asio::error::connection_aborted) continue;
      if (erreur_passagere(ec)) {
        // Out of descriptors: wait a little instead of spinning.
        spdlog::warn("[Serveur] Connexion refusée faute de ressources : {}", ec.message());
        pause.expires_after(100ms);
        co_await pause.async_wait(en_tuple);
        continue;
      }
      spdlog::error("[Serveur] Erreur serveur de diffusion : {} (os error {})", ec.message(), ec.value());
      co_return;
    }
    beast::error_code ignore;
    socket.set_option(tcp::no_delay(true), ignore);
    // Fetched beforehand because argument evaluation order is unspecified: the move into session
    // could come before a get_executor in the same call.
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(ctx, std::move(socket)), asio::detached);
  }
  if (ctx->arrete) spdlog::info("[Serveur] Arrêt demandé, fermeture gracieuse");
}

}  // namespace

std::shared_ptr<Ecoute> Ecoute::lancer(const std::shared_ptr<ServeurDiffusion>& serveur, tcp::acceptor accepteur,
                                       std::uint16_t port, std::optional<std::filesystem::path> front_disque) {
  auto ctx = std::make_shared<Contexte>(serveur, std::move(accepteur), port, std::move(front_disque));
  // The coroutine shares ownership of the context, which therefore outlives the returned Ecoute if
  // need be.
  asio::co_spawn(ctx->accepteur.get_executor(), accepter(ctx), asio::detached);
  return std::make_shared<Ecoute>(ctx);
}

void Ecoute::arreter() {
  // The flag goes up before the acceptor closes, so the loop sees it on waking; later calls find
  // it set and do nothing.
  if (ctx_->arrete.exchange(true)) return;
  // Posted because the accept loop uses the acceptor on this strand and an acceptor does not bear
  // concurrent use. Closing it ends the pending async_accept.
  asio::post(ctx_->accepteur.get_executor(), [ctx = ctx_] {
    beast::error_code ignore;
    ctx->accepteur.close(ignore);
  });
  ctx_->connexions.tout_fermer();
}

}  // namespace kivo::serveur::reseau
