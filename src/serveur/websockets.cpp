#include "serveur/websockets.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <spdlog/spdlog.h>

#include "commun/json_strict.h"
#include "serveur/canal.h"

namespace kivo::serveur::reseau {

namespace {

asio::awaitable<void> lire_ws(std::shared_ptr<Connexion> c, std::shared_ptr<ServeurDiffusion> serveur, bool relais) {
  beast::flat_buffer tampon;
  // Pings from the client are answered by the stream itself, with their payload.
  for (;;) {
    auto [ec, n] = co_await c->ws->async_read(tampon, en_tuple);
    if (ec) break;
    c->signe_de_vie();
    if (relais && c->ws->got_text()) {
      const auto d = tampon.cdata();
      auto valeur = json_strict::analyser(std::string_view(static_cast<const char*>(d.data()), d.size()));
      if (valeur) serveur->canal_costream().publier(Publication{std::move(*valeur), {}, {}, 0});
    }
    tampon.consume(tampon.size());
    if (tampon.capacity() > 64 * 1024) tampon.shrink_to_fit();
  }
  c->fini = true;
  c->reveiller();
}

// The end of the writer: its session may go on to close.
void terminer_ecriture(Connexion& c) {
  c.ecriture_finie = true;
  c.fin_ecriture->try_send(beast::error_code{});
}

// On the strand: sends the next message published after `c->curseur`, else
// the Ping the watchdog asks for, unless a write is already under way (its
// completion comes back here). Called straight from a publication's wake-up,
// so that an idle client's frame leaves on the thread that noticed it,
// without waking a parked coroutine first.
void pomper(const std::shared_ptr<Connexion>& c, Canal& canal) {
  if (c->ecriture_en_cours || c->ecriture_finie) return;
  if (c->fini) return terminer_ecriture(*c);
  // After a lag the read starts at the oldest message still held.
  auto lot = canal.lire(c->curseur, 1);
  if (!lot.messages.empty()) {
    MessagePartage m = std::move(lot.messages.front());
    const auto tampon = asio::buffer(m->texte);
    c->ecriture_en_cours = true;
    c->ws->async_write(tampon, [c, m = std::move(m), &canal](beast::error_code ec, std::size_t) {
      c->ecriture_en_cours = false;
      if (ec) return terminer_ecriture(*c);
      c->curseur = m->sequence;
      pomper(c, canal);
    });
    return;
  }
  if (c->ping_du) {
    c->ping_du = false;
    c->ecriture_en_cours = true;
    c->ws->async_ping({}, [c, &canal](beast::error_code ec) {
      c->ecriture_en_cours = false;
      if (ec) return terminer_ecriture(*c);
      pomper(c, canal);
    });
  }
}

}  // namespace

asio::awaitable<void> session_ws(std::shared_ptr<Contexte> ctx, std::shared_ptr<ServeurDiffusion> serveur,
                                 std::shared_ptr<FilWs> fil, tcp::socket socket, Requete req, Websocket genre) {
  struct Place {
    FilWs& fil;
    bool etat;
    ~Place() {
      if (etat) --fil.pages_etat;
    }
  } place{*fil, genre == Websocket::etat};
  if (place.etat) ++fil->pages_etat;
  auto c = std::make_shared<Connexion>(std::move(socket));
  const Suivi suivi(ctx->connexions, c);
  if (!suivi) co_return;
  c->ws.emplace(std::move(*c->socket));
  c->socket.reset();
  auto& ws = *c->ws;
  websocket::stream_base::timeout delais{};
  delais.handshake_timeout = std::chrono::seconds(30);
  // Idleness is the watchdog's: the stream's own idle timer would be
  // cancelled and armed again on every frame read, a timer completion per
  // co-stream frame. Whatever arrives, Pongs included, pushes the
  // connection's deadline later, which costs nothing.
  delais.idle_timeout = websocket::stream_base::none();
  delais.keep_alive_pings = false;
  ws.set_option(delais);
  ws.control_callback([c = c.get()](websocket::frame_type, beast::string_view) { c->signe_de_vie(); });
  ws.read_message_max(LIMITE_CORPS);
  ws.auto_fragment(false);
  ws.text(true);
  {
    auto [ec] = co_await ws.async_accept(req, en_tuple);
    if (ec || c->fini) co_return;
  }
  c->inactivite_max = ctx->options.inactivite_max;
  c->signe_de_vie();

  const bool etat = genre == Websocket::etat;
  Canal& canal = etat ? serveur->canal_etat() : serveur->canal_costream();
  c->fin_ecriture.emplace(c->executeur, 1);
  std::weak_ptr<Connexion> faible = c;
  // Called from any thread. On this page's own thread (a /costream frame or
  // a gamepad state read here) the write starts right there; elsewhere the
  // thread is woken once for all its pages.
  auto abonnement = canal.abonner([faible, f = fil] {
    if (!f->ici()) return f->signaler();
    if (auto cx = faible.lock()) cx->reveiller();
  });
  struct Desabonnement {
    Canal& canal;
    std::uint64_t id;
    ~Desabonnement() { canal.desabonner(id); }
  } desabonnement{canal, abonnement.id};

  if (etat) {
    // The stored state: the snapshot always, overlays and chat once pushed.
    for (std::size_t i = 0; i < abonnement.rejeu.size(); ++i) {
      const auto& m = abonnement.rejeu[i];
      if (i > 0 && m->valeur.is_null()) continue;
      auto [ec, n] = co_await ws.async_write(asio::buffer(m->texte), en_tuple);
      if (ec || c->fini) co_return;
    }
  } else {
    spdlog::info("[Serveur] Client WebSocket /costream connecté");
  }
  abonnement.rejeu.clear();

  asio::co_spawn(c->executeur, lire_ws(c, serveur, !etat), asio::detached);
  // The first Ping one interval after the replay.
  c->intervalle_ping = ctx->options.intervalle_ping;
  if (c->intervalle_ping.count() > 0) {
    c->prochain_ping = std::chrono::steady_clock::now() + c->intervalle_ping;
    c->chien.cancel();
  }
  c->curseur = abonnement.curseur;
  c->reveil = [faible, &canal] {
    if (auto cx = faible.lock()) pomper(cx, canal);
  };
  fil->rejoindre(c);
  struct Depart {
    FilWs& fil;
    const Connexion* c;
    ~Depart() { fil.quitter(c); }
  } depart{*fil, c.get()};
  pomper(c, canal);
  co_await c->fin_ecriture->async_receive(en_tuple);
  spdlog::info("[Serveur] Client WebSocket {} déconnecté", etat ? "/etat" : "/costream");
  c->fermer();
}

}  // namespace kivo::serveur::reseau
