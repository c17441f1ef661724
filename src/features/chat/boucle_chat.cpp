/*
 * Keeps one Twitch chat link alive: it opens a secure WebSocket, logs in over IRC, hands received
 * lines to the line handler and sends queued text, then waits and tries again after a loss.
 * Commands and received frames meet in one mailbox, which the session empties while it is
 * connected and the wait between sessions empties otherwise. Text moves from the mailbox to a send
 * queue that outlives the session, and leaves it once the server has accepted the login. A stop
 * sets a flag, cuts the socket and wakes the mailbox, so code resumed after a wait tests that flag
 * before it looks at the result.
 */
#include "features/chat/boucle_chat.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>

#include "commun/client_http.h"
#include "commun/points_acces.h"
#include "coquille/contexte.h"
#include "execution/runtime.h"
#include "features/chat/lignes_irc.h"
#include "obs/adresse.h"

namespace kivo::features::chat {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Horloge = std::chrono::steady_clock;

// Awaited operations hand their error back as a value instead of throwing, which lets the caller
// test for a stop or an expired limit before it reads the error.
constexpr auto en_tuple = asio::as_tuple(asio::use_awaitable);

// The server name of our keepalive PING (Twitch answers "PONG :tmi.twitch.tv").
constexpr const char* SERVEUR_CHAT = "tmi.twitch.tv";
// How long a Close frame may wait for the server's answer.
constexpr std::chrono::seconds DELAI_FERMETURE{2};

// Shared by all loops of the process, hence atomic: each loop runs on its own strand, and strands
// may run on different threads.
std::atomic<std::size_t> EN_COURS{0};
std::atomic<std::size_t> PIC{0};

std::int64_t maintenant_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json etat(std::string_view e) { return etat_connexion_json(e); }

}  // namespace

// Everything one session needs on the network, built afresh for each attempt because a closed TLS
// stream cannot be reused. It is held by shared_ptr: the frame reader and the timer's handler may
// still hold it after the session has returned.
struct BoucleChat::Connexion {
  explicit Connexion(Brin brin) : resolveur(brin), ws(brin, ctx), garde(brin) {}

  // Closes the socket: every pending operation on it ends at once.
  void couper() {
    error_code ec;
    // During name resolution there is no open socket to close, so the resolver is cancelled as
    // well. The close error is dropped, which makes a second call harmless.
    resolveur.cancel();
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  // The next operations must end before `delai`, or the socket is cut.
  void armer_garde(std::chrono::milliseconds delai, std::shared_ptr<Connexion> soi) {
    // Setting a new expiry cancels the wait already pending, whose handler then gets an error and
    // returns. Arming again therefore replaces the previous limit.
    garde.expires_after(delai);
    garde.async_wait([soi = std::move(soi)](error_code ec) {
      if (ec) return;
      // Set before the cut, so that the coroutine woken by the aborted operation can tell an
      // expired limit from a network error.
      soi->expiree = true;
      soi->couper();
    });
  }

  // Must stay declared before `ws`, which is built from a reference to it; members are initialised
  // in declaration order.
  ssl::context ctx{ssl::context::tls_client};
  tcp::resolver resolveur;
  websocket::stream<ssl::stream<beast::tcp_stream>> ws;
  asio::steady_timer garde;
  bool expiree = false;
};

namespace {

// Reads frames until the socket ends; each goes to the loop's mailbox tagged
// with its session, so that a late one from an older session is dropped.
asio::awaitable<void> lire_trames(std::shared_ptr<BoucleChat::Connexion> c, std::shared_ptr<Boite<EntreeChat>> boite,
                                  std::uint64_t session) {
  beast::flat_buffer tampon;
  while (true) {
    auto [ec, n] = co_await c->ws.async_read(tampon, en_tuple);
    EntreeChat e;
    e.session = session;
    if (ec) {
      // `closed` means a Close frame was exchanged, while the next two errors mean the stream
      // ended without one. Either way this is the reader's last entry, and the session decides
      // what follows.
      if (ec == websocket::error::closed)
        e.type = EntreeChat::Type::fermee;
      else if (ec == asio::error::eof || ec == ssl::error::stream_truncated)
        e.type = EntreeChat::Type::flux_fini;
      else
        e.type = EntreeChat::Type::erreur_lecture;
      e.donnees = ec.message();
      boite->poster(std::move(e));
      co_return;
    }
    // Describes the message just read, so it is asked before the next read starts.
    e.type = c->ws.got_text() ? EntreeChat::Type::texte : EntreeChat::Type::binaire;
    e.donnees = beast::buffers_to_string(tampon.data());
    // Without this the next frame would be appended to this one and both would be posted again.
    tampon.consume(tampon.size());
    boite->poster(std::move(e));
  }
}

}  // namespace

std::shared_ptr<BoucleChat> BoucleChat::lancer(coquille::Application& app, TokensTwitch tokens, Liens liens,
                                               const ReglagesChat& reglages) {
  auto b = std::make_shared<BoucleChat>(app, std::move(tokens), std::move(liens), reglages);
  // Both lambdas hold `b`, so the loop object lives until its end handler has run, even if the
  // client has let go of it. The mailbox closes before the end is signalled, so whoever waited in
  // arreter() finds it closed. After an exception the last lines of executer() have not run, hence
  // the flag is lowered here.
  lancer_tache(b->brin_, [b]() { return b->executer(); }, "Boucle de connexion arrêtée", [b](bool exception) {
    if (exception) b->liens_.connecte->store(false);
    b->boite_->fermer();
    b->fin_.signaler();
  });
  return b;
}

BoucleChat::BoucleChat(coquille::Application& app, TokensTwitch tokens, Liens liens, const ReglagesChat& reglages)
    : app_(app),
      tokens_(std::move(tokens)),
      liens_(std::move(liens)),
      reglages_(reglages),
      brin_(asio::make_strand(execution::runtime())),
      boite_(std::make_shared<Boite<EntreeChat>>(brin_)),
      fin_(execution::runtime()) {}

// The entry keeps session number 0, which no session uses since numbering starts at 1. Commands
// are handled before the session number is compared, so they are not taken for stale frames.
bool BoucleChat::envoyer(std::string texte) {
  EntreeChat e;
  e.type = EntreeChat::Type::message;
  e.donnees = std::move(texte);
  return boite_->poster(std::move(e));
}

void BoucleChat::demander_deconnexion() {
  EntreeChat e;
  e.type = EntreeChat::Type::deconnecter;
  boite_->poster(std::move(e));
}

asio::awaitable<void> BoucleChat::arreter() {
  // The flag goes up first, so that whatever the cut or the wake-up resumes already sees it. The
  // cut is posted because `connexion_` belongs to the strand, while this coroutine may run
  // elsewhere.
  arret_ = true;
  asio::post(brin_, [soi = shared_from_this()] { soi->couper_connexion(); });
  boite_->reveiller();
  co_await fin_.attendre();
}

std::size_t BoucleChat::en_cours() { return EN_COURS.load(); }
std::size_t BoucleChat::pic() { return PIC.load(); }
// Restarts from the loops running now, not from zero, so the peak is not set below the current
// count.
void BoucleChat::remettre_pic() { PIC = EN_COURS.load(); }

void BoucleChat::couper_connexion() {
  // Null between two sessions, when there is nothing to cut.
  if (connexion_) connexion_->couper();
}

void BoucleChat::noter_refuses() {
  if (auto n = file_.prendre_refuses(); n > 0)
    spdlog::warn("[Chat/Twitch] File d'envoi pleine : {} message(s) abandonné(s)", n);
}

// Goes through resolution, TCP, TLS and the WebSocket upgrade. After each step the tests come in
// the same order: stop, expired limit, then the step's own error. The first two work by cutting
// the socket, so testing the error first would report a bare cancellation instead of the real
// reason.
asio::awaitable<Ou<void>> BoucleChat::ouvrir(std::shared_ptr<Connexion> c) {
  auto adresse = obs::analyser_adresse(points_acces::actuels().twitch_chat);
  if (!adresse) co_return erreur("adresse invalide (" + adresse.error().texte() + ")");
  error_code ec;
  // The test endpoints' CA replaces the system's, as for the HTTP client.
  if (const auto ca = http::fichier_ca(); !ca.empty()) {
    c->ctx.load_verify_file(ca.string(), ec);
    if (ec) co_return erreur("fichier d'autorité illisible (" + ca.string() + ") : " + ec.message());
  } else {
    c->ctx.set_default_verify_paths(ec);
    if (ec) co_return erreur("magasin de certificats système illisible : " + ec.message());
  }
  c->ctx.set_verify_mode(ssl::verify_peer);

  // Resolution, TCP, TLS and the upgrade share one limit.
  c->armer_garde(reglages_.delai_ouverture, c);
  // The limit is in milliseconds and shown in seconds without useless zeros: 10000 gives "10 s"
  // and 2500 gives "2.5 s".
  const std::string texte_delai =
      fmt::format("délai de {:g} s dépassé", static_cast<double>(reglages_.delai_ouverture.count()) / 1000.0);
  auto delai_depasse = [&] { return erreur(texte_delai); };
  auto [ec_r, points] = co_await c->resolveur.async_resolve(adresse->hote, std::to_string(adresse->port), en_tuple);
  if (interrompu()) co_return erreur("arrêt demandé");
  if (c->expiree) co_return delai_depasse();
  if (ec_r) co_return erreur(ec_r.message());
  auto [ec_c, point] = co_await beast::get_lowest_layer(c->ws).async_connect(points, en_tuple);
  if (interrompu()) co_return erreur("arrêt demandé");
  if (c->expiree) co_return delai_depasse();
  if (ec_c) co_return erreur(ec_c.message());
  error_code ignore;
  // Chat lines are small, so they are sent at once instead of being held back to be grouped. A
  // failure here costs only latency and is ignored.
  beast::get_lowest_layer(c->ws).socket().set_option(tcp::no_delay(true), ignore);

  auto& tls = c->ws.next_layer();
  // Used as a test: `ec` is set when the host is a name and clear when it is a literal IP address.
  // The TLS server name extension takes names only, so it is skipped for an address.
  asio::ip::make_address(adresse->hote, ec);
  if (ec) SSL_set_tlsext_host_name(tls.native_handle(), adresse->hote.c_str());
  tls.set_verify_mode(ssl::verify_peer);
  // Checking the chain alone would accept a valid certificate issued for another host; this also
  // ties it to the host asked for.
  tls.set_verify_callback(ssl::host_name_verification(adresse->hote));
  auto [ec_t] = co_await tls.async_handshake(ssl::stream_base::client, en_tuple);
  if (interrompu()) co_return erreur("arrêt demandé");
  if (c->expiree) co_return delai_depasse();
  if (ec_t) co_return erreur("TLS : " + ec_t.message());

  // Beast's own timers are turned off: `garde` already limits the handshake, and the session sends
  // its own IRC PING.
  websocket::stream_base::timeout delais{};
  delais.handshake_timeout = websocket::stream_base::none();
  delais.idle_timeout = websocket::stream_base::none();
  delais.keep_alive_pings = false;
  c->ws.set_option(delais);
  c->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, coquille::NOM_PRODUIT); }));
  // A larger message makes the read fail, and the session then ends as on any read error.
  c->ws.read_message_max(reglages_.taille_max_trame);
  c->ws.auto_fragment(false);
  // An IPv6 literal needs brackets to keep its colons apart from the port's: "::1" with port 443
  // becomes "[::1]:443".
  std::string hote = adresse->hote.find(':') != std::string::npos ? "[" + adresse->hote + "]" : adresse->hote;
  hote += ":" + std::to_string(adresse->port);
  auto [ec_h] = co_await c->ws.async_handshake(hote, adresse->cible, en_tuple);
  if (interrompu()) co_return erreur("arrêt demandé");
  if (c->expiree) co_return delai_depasse();
  if (ec_h) co_return erreur(ec_h.message());
  // Left running, the timer would cut the working session once the opening limit had passed.
  c->garde.cancel();
  co_return Ou<void>{};
}

// The frame is not copied, so the caller must keep it alive until the await returns. A WebSocket
// stream takes one write at a time, which holds because the session's coroutine does all the
// writing and the reader only reads.
asio::awaitable<Ou<void>> BoucleChat::ecrire(Connexion& c, const std::string& trame) {
  auto [ec, n] = co_await c.ws.async_write(asio::buffer(trame), en_tuple);
  if (ec) co_return erreur(ec.message());
  co_return Ou<void>{};
}

// To be called after the login has been accepted. The text leaves the queue before its write, so
// each way out must either report it through `sur_ecrit` or put it back.
asio::awaitable<bool> BoucleChat::vider_file(Connexion& c) {
  noter_refuses();
  while (!file_.vide()) {
    std::string texte = file_.retirer();
    auto ligne = ligne_privmsg(tokens_.login, texte);
    auto [ec, n] = co_await c.ws.async_write(asio::buffer(ligne), en_tuple);
    if (ec == asio::error::operation_aborted) {
      // The stream reports its own close this way, also when the frame had
      // already gone out whole just before the link dropped: the channel may
      // have it, so it is never sent twice.
      spdlog::warn("[Chat/Twitch] Envoi PRIVMSG interrompu par la coupure, non renvoyé (peut-être reçu)");
      if (reglages_.sur_ecrit) reglages_.sur_ecrit(texte);
      co_return false;
    }
    if (ec) {
      spdlog::warn("[Chat/Twitch] Envoi PRIVMSG échoué : {}", ec.message());
      // Goes out first after the next accepted login.
      file_.remettre_devant(std::move(texte));
      co_return false;
    }
    if (reglages_.sur_ecrit) reglages_.sur_ecrit(texte);
  }
  co_return true;
}

asio::awaitable<void> BoucleChat::fermer(std::shared_ptr<Connexion> c) {
  // The close waits for the server's own Close frame; a silent server would otherwise hold the
  // session here. The result is ignored because the session ends in both cases.
  c->armer_garde(std::chrono::duration_cast<std::chrono::milliseconds>(DELAI_FERMETURE), c);
  websocket::close_reason sans_code;
  co_await c->ws.async_close(sans_code, en_tuple);
}

// The result steers executer(): with neither field set the link was merely lost and is retried, an
// error is reported and retried unless it demands a new sign-in, and `fin` ends the loop.
asio::awaitable<BoucleChat::IssueSession> BoucleChat::session() {
  IssueSession issue;
  if (interrompu()) co_return issue;
  const std::uint64_t numero = ++numero_session_;
  auto c = std::make_shared<Connexion>(brin_);
  connexion_ = c;
  // Whatever way the session ends: the socket goes, the flag drops.
  struct Nettoyage {
    BoucleChat* b;
    std::shared_ptr<Connexion> c;
    // Runs on every exit, exceptions included. Cutting the socket also ends the detached reader,
    // whose last entry carries this session's number and is ignored by the next one.
    ~Nettoyage() {
      c->garde.cancel();
      c->couper();
      b->connexion_.reset();
      b->liens_.connecte->store(false);
    }
  } nettoyage{this, c};

  auto o = co_await ouvrir(c);
  // A stop is tested before the error, so that a deliberate cut is not reported as a failed
  // connection.
  if (interrompu()) co_return issue;
  if (!o) {
    issue.erreur = Erreur("Connexion WebSocket IRC échouée : " + o.error().texte());
    co_return issue;
  }
  spdlog::info("[Chat/Twitch] WebSocket connecté à {}", points_acces::actuels().twitch_chat);
  // Started before the login lines are written, so that replies gather in the mailbox meanwhile.
  // It shares the strand with the session, and thus the stream is never touched by two threads at
  // once.
  asio::co_spawn(brin_, lire_trames(c, boite_, numero), asio::detached);

  {
    // Requested ahead of the login so that messages arrive with their tags, from which the user
    // id, colour, badges and emotes are read.
    const std::string cap = "CAP REQ :twitch.tv/tags twitch.tv/commands\r\n";
    auto w = co_await ecrire(*c, cap);
    if (!w) issue.erreur = Erreur("Envoi CAP : " + w.error().texte());
  }
  if (!issue.erreur) {
    std::string pass = "PASS oauth:" + std::string(tokens_.access_token.vue()) + "\r\n";
    auto w = co_await ecrire(*c, pass);
    // The buffer is wiped whether or not the write succeeded, but not before it has ended, since
    // the write reads from it.
    effacer_chaine(pass);
    if (!w) issue.erreur = Erreur("Envoi PASS : " + w.error().texte());
  }
  if (!issue.erreur) {
    const std::string nick = "NICK " + tokens_.login + "\r\n";
    auto w = co_await ecrire(*c, nick);
    if (!w) issue.erreur = Erreur("Envoi NICK : " + w.error().texte());
  }
  if (!issue.erreur) {
    // The channel joined is that of the signed-in account, whose login is also its channel name.
    const std::string join = "JOIN #" + tokens_.login + "\r\n";
    auto w = co_await ecrire(*c, join);
    if (!w) issue.erreur = Erreur("Envoi JOIN : " + w.error().texte());
  }
  if (interrompu() || issue.erreur) co_return issue;

  ContexteLigne ctx;
  ctx.emettre = [this](std::string_view nom, const json& charge) { app_.emettre(nom, charge); };
  ctx.avatar_connu = [cache = liens_.cache](const std::string& id) { return cache->contient(id); };
  // There may be no avatar task, in which case the lookup is skipped and messages still go
  // through.
  ctx.demander_avatar = [av = liens_.avatars](const std::string& id) {
    if (av) av->demander(id);
  };
  ctx.maintenant_ms = maintenant_ms;

  TamponLignes tampon;
  bool accepte = false;
  const auto echeance_login = Horloge::now() + reglages_.delai_login;
  auto prochain_ping = Horloge::now() + reglages_.periode_keepalive;
  auto interrompre = [this] { return interrompu(); };

  while (true) {
    // Until the login is accepted the nearer deadline counts. With a login limit of 10 s and a
    // keepalive of 60 s, the first wait ends at 10 s; once accepted, only the 60 s count.
    const auto echeance = accepte ? prochain_ping : std::min(echeance_login, prochain_ping);
    auto e = co_await boite_->prendre(echeance, interrompre);
    if (interrompu()) co_return issue;
    if (!e) {
      const auto maintenant = Horloge::now();
      if (!accepte && maintenant >= echeance_login) {
        issue.erreur = Erreur("Connexion IRC : aucune réponse au login en " +
                              std::to_string(reglages_.delai_login.count() / 1000) + " s");
        co_return issue;
      }
      if (maintenant >= prochain_ping) {
        const std::string ping = std::string("PING :") + SERVEUR_CHAT + "\r\n";
        auto w = co_await ecrire(*c, ping);
        if (!w) {
          spdlog::warn("[Chat/Twitch] Envoi PING échoué : {}", w.error().texte());
          co_return issue;
        }
        // Counted from now rather than from the missed deadline, so a late wake-up does not cause
        // several PINGs in a row.
        prochain_ping = maintenant + reglages_.periode_keepalive;
      }
      continue;
    }
    using T = EntreeChat::Type;
    if (e->type == T::message) {
      // Kept in order until the server has taken the login.
      if (!file_.ajouter(std::move(e->donnees))) continue;
      // Before acceptance the text just stays in `file_`; the drain that follows the login sends
      // it.
      if (accepte && !co_await vider_file(*c)) co_return issue;
      continue;
    }
    if (e->type == T::deconnecter) {
      spdlog::info("[Chat/Twitch] Déconnexion demandée — fermeture WebSocket");
      co_await fermer(c);
      issue.fin = true;
      co_return issue;
    }
    // A reader from an earlier session may still have posted its end; taking it for ours would
    // drop a healthy link.
    if (e->session != numero) continue;
    if (e->type == T::fermee) {
      spdlog::info("[Chat/Twitch] Connexion fermée par le serveur");
      co_return issue;
    }
    if (e->type == T::flux_fini) {
      spdlog::info("[Chat/Twitch] Flux WebSocket terminé");
      co_return issue;
    }
    if (e->type == T::erreur_lecture) {
      spdlog::warn("[Chat/Twitch] Erreur WebSocket : {}", e->donnees);
      co_return issue;
    }
    std::vector<std::string> lignes;
    if (e->type == T::texte) {
      // `tampon` lives as long as the session, not the frame. When a binary frame yields nothing,
      // `lignes` stays empty and the loop below does nothing.
      lignes = tampon.ajouter_texte(e->donnees);
    } else if (auto l = tampon.ajouter_binaire(e->donnees)) {
      lignes = std::move(*l);
    }
    for (const auto& ligne : lignes) {
      auto r = traiter_ligne_irc(ligne, ctx);
      if (r.reponse) {
        auto w = co_await ecrire(*c, *r.reponse);
        if (!w) {
          spdlog::warn("[Chat/Twitch] Envoi PONG échoué : {}", w.error().texte());
          co_return issue;
        }
      }
      if (r.login_refuse) {
        co_await fermer(c);
        // This kind of error makes executer() stop instead of retrying with a token the server has
        // refused.
        issue.erreur = Erreur(TEXTE_AUTH_ECHOUEE, Genre::reconnexion_requise);
        co_return issue;
      }
      // More than one kind of line can signal acceptance, so `accepte` keeps the event and the
      // first drain to once per session. The flag is raised before the event, so a page that asks
      // on receiving it is told yes.
      if (r.login_accepte && !accepte) {
        accepte = true;
        liens_.connecte->store(true);
        app_.emettre(EVENEMENT_CONNEXION, etat("connecte"));
        spdlog::info("[Chat/Twitch] Connecté au channel #{}", tokens_.login);
        if (!co_await vider_file(*c)) co_return issue;
      }
    }
  }
}

asio::awaitable<bool> BoucleChat::attendre_reprise(std::chrono::seconds delai) {
  if (reglages_.sur_attente) reglages_.sur_attente(delai);
  // `seconde_reprise` is the real length of one announced second: a wait of 4 with 10 ms per
  // second lasts 40 ms. The deadline is fixed before the loop, so incoming messages do not prolong
  // the wait.
  const auto echeance = Horloge::now() + delai.count() * reglages_.seconde_reprise;
  auto interrompre = [this] { return interrompu(); };
  while (true) {
    auto e = co_await boite_->prendre(echeance, interrompre);
    if (interrompu()) co_return false;
    // Nothing taken and no stop means the deadline has passed, so the next attempt may start. Late
    // frames of the previous session match no test below and are discarded.
    if (!e) co_return true;
    if (e->type == EntreeChat::Type::deconnecter) co_return false;
    // The wait goes on; the text goes out after the next accepted login.
    if (e->type == EntreeChat::Type::message) file_.ajouter(std::move(e->donnees));
  }
}

asio::awaitable<void> BoucleChat::executer() {
  const auto n = ++EN_COURS;
  // Raises the peak without a lock. A failed exchange reloads `p`: with n = 3 and PIC = 2 it
  // stores 3, but if another loop has stored 4 meanwhile, 3 > 4 is false and the loop ends.
  for (auto p = PIC.load(); n > p && !PIC.compare_exchange_weak(p, n);) {
  }
  // A destructor keeps the count right when the coroutine leaves by an exception.
  struct Compte {
    ~Compte() { --EN_COURS; }
  } compte;

  DelaiReconnexion delai;
  bool premiere = true;
  bool fini = false;
  while (!fini && !interrompu()) {
    std::optional<Erreur> echec;
    // The first turn uses the tokens given to the constructor, which the client has just checked.
    if (!premiere) {
      // Tokens last a few hours and the sign-in refreshes them in the vault.
      auto t = co_await reglages_.lire_tokens(app_);
      if (interrompu()) break;
      // Folds a failed read and a failed check into one result. An error that demands a new
      // sign-in ends the loop; any other counts as a failed attempt and is retried after the wait.
      Ou<void> v = t ? verifier_tokens(*t) : Ou<void>(std::unexpected(t.error()));
      if (!v && v.error().genre == Genre::reconnexion_requise) {
        spdlog::error("[Chat/Twitch] Arrêt définitif : {}", v.error().texte());
        json charge = etat("erreur");
        charge["message"] = v.error().texte();
        app_.emettre(EVENEMENT_CONNEXION, charge);
        break;
      }
      if (v)
        tokens_ = std::move(*t);
      else
        echec = v.error();
    }
    premiere = false;
    if (!echec) {
      app_.emettre(EVENEMENT_CONNEXION, etat("en_cours"));
      auto issue = co_await session();
      if (interrompu()) break;
      if (issue.fin) break;
      if (issue.erreur && issue.erreur->genre == Genre::reconnexion_requise) {
        // The line handler has told the pages why.
        spdlog::error("[Chat/Twitch] Erreur connexion : {} — reconnexion dans {}s", issue.erreur->texte(),
                      delai.actuel().count());
        spdlog::error(
            "[Chat/Twitch] Arrêt définitif — reconnectez-vous à Twitch pour obtenir un token avec le scope chat:read");
        break;
      }
      // May be empty: a plain loss is only logged, and the pages next see "en_cours" when the
      // following attempt starts.
      echec = issue.erreur;
      if (!echec) spdlog::info("[Chat/Twitch] Connexion perdue — reconnexion dans {}s", delai.actuel().count());
    }
    if (echec) {
      spdlog::error("[Chat/Twitch] Erreur connexion : {} — reconnexion dans {}s", echec->texte(),
                    delai.actuel().count());
      app_.emettre(EVENEMENT_CONNEXION, etat("erreur"));
    }
    if (!co_await attendre_reprise(delai.actuel())) fini = true;
    delai.doubler();
  }

  // Closed before counting, so that no text can slip in afterwards and be lost without being
  // counted. What remains is the send queue plus the messages still in the mailbox.
  boite_->fermer();
  std::size_t restants = file_.taille();
  for (const auto& e : boite_->vider())
    if (e.type == EntreeChat::Type::message) ++restants;
  noter_refuses();
  if (restants > 0) spdlog::warn("[Chat/Twitch] {} message(s) non envoyé(s) abandonné(s)", restants);
  // After a stop no event is sent here; the client that asked for it lowers the flag itself.
  if (!interrompu()) {
    liens_.connecte->store(false);
    app_.emettre(EVENEMENT_CONNEXION, etat("deconnecte"));
  }
}

}  // namespace kivo::features::chat
