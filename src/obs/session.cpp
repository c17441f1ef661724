/*
 * Carries one connection to OBS from name resolution to the closed socket, over plain TCP or TLS.
 * The handshake is a straight sequence bounded by a watchdog timer; after it a reader, a delayed
 * "connecte" announcement and a time-out sweep run together, and the reader's end brings the other
 * two to theirs. Requests come from other threads through a frame queue whose wake-up hops onto
 * the task's strand, where the writer sends them one by one. Replies go back through the table of
 * waiting requests in Etat, events to its subscribers.
 */
#include "obs/client_interne.h"

#include <boost/asio/bind_allocator.hpp>

#include <spdlog/spdlog.h>

#include "commun/encodage.h"
#include "commun/json_strict.h"
#include "coquille/contexte.h"
#include "obs/recyclage.h"

namespace kivo::obs::interne {

namespace {


// A Close frame may carry no code, which Beast reports as `none`; otherwise the text reads like
// "code=1000, reason=".
std::string description_close(const websocket::close_reason& r) {
  if (r.code == websocket::close_code::none) return "sans raison";
  return "code=" + std::to_string(r.code) + ", reason=" + std::string(r.reason.data(), r.reason.size());
}

// Errors meaning that the peer went away or fell silent. During the handshake they become
// Genre::injoignable, which the reconnection loop retries without an "erreur" signal. The time-out
// is the one raised by the WebSocket stream's idle limit.
bool fin_de_flux(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == ssl::error::stream_truncated ||
         ec == beast::error::timeout;
}

// One connection attempt and, if it succeeds, the life of that connection; a new object is made
// for each attempt. Its state has no lock because it is touched on the task's strand. Callbacks
// hold `self`, so the object outlives any timer or write still pending.
template <class Flux>
class SessionWs final : public Session {
 public:
  SessionWs(std::shared_ptr<Etat> e, std::shared_ptr<Tache> t, AdresseWs adresse, ChaineSecrete mdp,
            std::unique_ptr<ssl::context> ctx)
      : e_(std::move(e)),
        t_(std::move(t)),
        adresse_(std::move(adresse)),
        mdp_(std::move(mdp)),
        ctx_(std::move(ctx)),
        ws_(construire()),
        resolveur_(t_->brin),
        garde_(t_->brin),
        fermeture_forcee_(t_->brin),
        annonce_(t_->brin),
        balayage_(t_->brin) {}

  // An error means that the connection was never established. Once servir has run the result is a
  // success, even if the connection broke: the caller then logs a lost connection.
  asio::awaitable<Ou<void>> executer() override {
    auto r = co_await etablir();
    // Without this the handshake watchdog would close the established connection when its delay
    // ran out.
    garde_.cancel();
    if (!r) {
      fermer_brutalement();
      co_return erreur(r.error());
    }
    co_await servir();
    co_return Ou<void>{};
  }

  void arreter() override {
    // Outside the serving phase there is no Close frame to send. Cancelling the resolver and
    // closing the socket makes the pending step fail, and etablir then returns the stop as its
    // reason.
    if (phase_ != Phase::service) {
      resolveur_.cancel();
      fermer_brutalement();
      return;
    }
    // Serving: the writer sends the Close frame; OBS answers it at once, but
    // a peer that does not must not hold the task.
    pomper();
    // Cuts the pause short: annoncer wakes, sees the stop and ends without signalling "connecte".
    annonce_.cancel();
    // If the reader ends within the 250 ms, servir cancels this timer and the handler does
    // nothing.
    fermeture_forcee_.expires_after(std::chrono::milliseconds(250));
    fermeture_forcee_.async_wait([self = shared_from_this(), this](error_code ec) {
      if (!ec) fermer_brutalement();
    });
  }

 private:
  enum class Phase { connexion, poignee, service, fin };
  enum class Expiration { aucune, connexion, poignee };
  static constexpr bool avec_tls = !std::is_same_v<Flux, websocket::stream<beast::tcp_stream>>;

  Flux construire() {
    if constexpr (avec_tls)
      return Flux(t_->brin, *ctx_);
    else
      return Flux(t_->brin);
  }

  // Closes the TCP socket itself, with no Close frame or TLS shutdown, so that pending reads and
  // writes complete with an error. The close error is ignored because there is nothing left to do
  // with it.
  void fermer_brutalement() {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  // One timer serves both stages: setting a new expiry cancels the previous wait, whose handler
  // gets an error and returns. Arming it for the handshake therefore also ends the connection
  // stage's limit.
  void armer_garde(std::chrono::milliseconds d, Expiration quoi) {
    garde_.expires_after(d);
    garde_.async_wait([self = shared_from_this(), this, quoi](error_code ec) {
      if (ec) return;
      // Recorded before the socket is closed, so that the step woken by the failure can tell a
      // time-out from a network error.
      expiration_ = quoi;
      resolveur_.cancel();
      fermer_brutalement();
    });
  }

  Erreur injoignable() const {
    return Erreur("Impossible de joindre OBS sur " + adresse_.texte +
                      ". Vérifiez qu'OBS est lancé et que le WebSocket est activé (Outils → Paramètres du serveur "
                      "WebSocket).",
                  Genre::injoignable);
  }
  std::string texte_delai_poignee() const {
    return "Timeout : OBS n'a pas terminé la connexion en " + en_secondes(e_->reglages.delai_poignee) +
           "s (pas de Hello ou d'Identified). Vérifiez que ce port est bien celui du serveur WebSocket d'OBS.";
  }

  // The error text of a failed step once the stop signal or the watchdog may
  // have closed the socket under it.
  std::optional<Erreur> cause_imposee() const {
    // The stop comes first: if the watchdog has fired as well, the user's disconnection is still
    // the reason given.
    if (t_->arret) return Erreur("Déconnexion demandée");
    if (expiration_ == Expiration::connexion) return injoignable();
    if (expiration_ == Expiration::poignee) return Erreur(texte_delai_poignee());
    return std::nullopt;
  }

  // Takes the connection to Identified, or returns the text to show. The order is fixed: TCP, TLS
  // if needed, HTTP upgrade, Hello, Identify, Identified. Each failed wait first asks whether a
  // stop or the watchdog caused it, as the raw error code would only speak of a closed or
  // cancelled operation.
  asio::awaitable<Ou<void>> etablir() {
    spdlog::info("[OBS] Étape 1/4 : connexion TCP/WebSocket...");
    if (!adresse_.websocket())
      co_return erreur("Adresse non prise en charge : « " + adresse_.schema + ":// » (ws:// ou wss:// attendu)");
    if (t_->arret) co_return erreur("Déconnexion demandée");

    // TCP (and TLS), bounded: an address that drops packets would otherwise
    // hold the attempt for minutes.
    armer_garde(e_->reglages.delai_connexion, Expiration::connexion);
    auto [ec_r, points] =
        co_await resolveur_.async_resolve(adresse_.hote, std::to_string(adresse_.port), en_tuple);
    if (!ec_r) {
      // The resolver may give several addresses, such as IPv6 and IPv4 for one name; they are
      // tried in turn until one accepts. The watchdog covers the resolution and all these tries
      // together.
      auto [ec_c, _] = co_await beast::get_lowest_layer(ws_).async_connect(points, en_tuple);
      ec_r = ec_c;
    }
    if (ec_r) {
      if (t_->arret) co_return erreur("Déconnexion demandée");
      spdlog::error("[OBS] Connexion WebSocket échouée : {}",
                    expiration_ == Expiration::connexion ? std::string("délai dépassé") : ec_r.message());
      co_return erreur(injoignable());
    }
    error_code ignore;
    // Turns off Nagle's algorithm, which could hold back small request frames. A failure only
    // costs latency, so it is ignored.
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignore);

    if constexpr (avec_tls) {
      auto& flux_tls = ws_.next_layer();
      error_code ip_ec;
      asio::ip::make_address(adresse_.hote, ip_ec);
      if (ip_ec) SSL_set_tlsext_host_name(flux_tls.native_handle(), adresse_.hote.c_str());
      // Both checks must be set before the handshake: the chain must lead to an authority in the
      // context, and the certificate must match the host asked for.
      flux_tls.set_verify_mode(ssl::verify_peer);
      flux_tls.set_verify_callback(ssl::host_name_verification(adresse_.hote));
      auto [ec_t] = co_await flux_tls.async_handshake(ssl::stream_base::client, en_tuple);
      if (ec_t) {
        if (auto c = cause_imposee()) co_return erreur(*c);
        spdlog::error("[OBS] Négociation TLS échouée : {}", ec_t.message());
        co_return erreur("Connexion TLS à " + adresse_.texte + " refusée : certificat ou nom d'hôte non vérifié (" +
                         ec_t.message() + ")");
      }
    }

    // From the upgrade to Identified, one watchdog: a server that accepts the
    // connection and never speaks must not leave the attempt pending.
    phase_ = Phase::poignee;
    armer_garde(e_->reglages.delai_poignee, Expiration::poignee);
    // The TCP stream's own timer is turned off, since the WebSocket stream has its own time-outs
    // and the two must not be mixed.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout delais{};
    // garde_ already bounds the handshake. After it, an idle peer is pinged, and one that stays
    // silent for the whole idle limit makes the pending read fail with a time-out.
    delais.handshake_timeout = websocket::stream_base::none();
    delais.idle_timeout = e_->reglages.delai_inactivite;
    delais.keep_alive_pings = true;
    ws_.set_option(delais);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, coquille::NOM_PRODUIT); }));
    // Caps one incoming message at 16 MiB (16777216 bytes); a larger one fails the read and so
    // ends the connection.
    ws_.read_message_max(16 * 1024 * 1024);
    // Each message leaves as a single frame instead of being split to the write buffer's size.
    ws_.auto_fragment(false);
    // The frames' masks need no secrecy towards OBS: the fast generator will do.
    ws_.secure_prng(false);
    ws_.control_callback([](websocket::frame_type type, beast::string_view) {
      if (type == websocket::frame_type::ping)
        spdlog::debug("[OBS] Ping reçu pendant handshake");
      else if (type == websocket::frame_type::pong)
        spdlog::warn("[OBS] Message non géré");
    });

    // An IPv6 literal needs brackets in the Host header, or its colons would run into the port:
    // "::1" with port 4455 gives "[::1]:4455". The stored host stays bare, as address parsing and
    // certificate checks use it.
    std::string hote = adresse_.hote.find(':') != std::string::npos ? "[" + adresse_.hote + "]" : adresse_.hote;
    hote += ":" + std::to_string(adresse_.port);
    auto [ec_h] = co_await ws_.async_handshake(hote, adresse_.cible, en_tuple);
    if (ec_h) {
      if (auto c = cause_imposee()) co_return erreur(*c);
      // A peer that hangs up here counts as unreachable and is retried quietly. Any other error,
      // such as a plain HTTP answer, means that something else listens on this port, and the user
      // is told.
      if (fin_de_flux(ec_h)) {
        spdlog::error("[OBS] Connexion WebSocket échouée : {}", ec_h.message());
        co_return erreur(injoignable());
      }
      spdlog::error("[OBS] Mise à niveau WebSocket refusée : {}", ec_h.message());
      co_return erreur("Le serveur " + adresse_.texte + " a refusé la connexion WebSocket (" + ec_h.message() +
                       "). Est-ce bien le serveur WebSocket d'OBS ?");
    }
    spdlog::info("[OBS] Étape 1/4 : WebSocket connecté ✓");
    spdlog::info("[OBS] Étape 2/4 : attente du Hello...");

    auto hello = co_await attendre_message();
    if (!hello) co_return erreur(hello.error());
    spdlog::info("[OBS] Hello reçu (op={})", hello->op);
    auto donnees = lire_hello(hello->d);
    if (!donnees) {
      spdlog::error("[OBS] Hello invalide : {}", donnees.error());
      co_return erreur("Hello invalide : " + donnees.error());
    }
    // The Hello carries a salt and a challenge only if the server wants a password.
    const bool auth_requise = donnees->authentication.has_value();
    spdlog::info("[OBS] Authentification requise : {}", auth_requise);
    spdlog::info("[OBS] Étape 3/4 : identification...");

    std::string reponse_auth;
    if (auth_requise) {
      if (mdp_.vide())
        co_return erreur(
            "OBS requiert un mot de passe. Dans OBS : Outils → Paramètres du serveur WebSocket → cochez 'Activer "
            "l'authentification' pour voir le Server Secret, ou décochez-la pour désactiver l'auth.");
      reponse_auth = calculer_auth(mdp_, donnees->authentication->salt, donnees->authentication->challenge);
    } else if (!mdp_.vide()) {
      spdlog::warn("[OBS] Mot de passe fourni mais OBS n'en requiert pas");
    }
    // The password has no further use in this session. The reconnection loop takes a fresh copy
    // from the stored target for the next attempt.
    mdp_.effacer();

    // Built by hand so that the text holding the authentication answer is one string that can be
    // wiped. The final "}}" closes `d` and then the envelope, with or without the authentication
    // field.
    std::string identify = R"({"op":1,"d":{"rpcVersion":1,"eventSubscriptions":65535)";
    if (auth_requise) identify += R"(,"authentication":")" + reponse_auth + "\"";
    identify += "}}";
    effacer_chaine(reponse_auth);
    spdlog::info("[OBS] Envoi Identify (op={}, auth={})", op::identify, auth_requise ? "oui [REDACTÉ]" : "non");
    auto [ec_i, n_i] = co_await ws_.async_write(asio::buffer(identify), en_tuple);
    // The write reads this string until it completes, so it can be wiped only now; doing it before
    // the error test covers a failed write too.
    effacer_chaine(identify);
    if (ec_i) {
      if (auto c = cause_imposee()) co_return erreur(*c);
      co_return erreur("Envoi identifiant échoué : " + ec_i.message());
    }

    spdlog::info("[OBS] Étape 4/4 : attente de Identified...");
    auto reponse = co_await attendre_message();
    if (!reponse) co_return erreur(reponse.error());
    spdlog::info("[OBS] Réponse reçue (op={})", reponse->op);
    if (reponse->op != op::identified) {
      std::string texte =
          reponse->op == op::hello
              ? std::string("OBS a renvoyé un Hello — l'identification a été rejetée. Vérifiez le mot de passe "
                            "(Server Secret).")
              : "Réponse inattendue (op " + std::to_string(reponse->op) + "), attendu op 2 (Identified). Données : " +
                    extrait(json_strict::texte_json(reponse->d));
      spdlog::error("[OBS] Identification échouée : {}", texte);
      co_return erreur(texte);
    }
    spdlog::info("[OBS] Identifié avec succès ✓");
    // The callback's messages speak of the handshake; from here on control frames are handled by
    // Beast without being logged.
    ws_.control_callback();
    co_return Ou<void>{};
  }

  // One message of the handshake.
  asio::awaitable<Ou<ReponseObs>> attendre_message() {
    // Loops only past binary messages, each read into a fresh buffer; a text message or an error
    // ends the wait. The watchdog armed by etablir bounds it, however many binary messages arrive.
    for (;;) {
      beast::flat_buffer tampon;
      auto [ec, n] = co_await ws_.async_read(tampon, en_tuple);
      if (ec) {
        if (auto c = cause_imposee()) co_return erreur(*c);
        // A Close frame gives the server's own reason, which is passed on to the user; a stream
        // that just ends gives none and is classed as unreachable.
        if (ec == websocket::error::closed) {
          auto d = description_close(ws_.reason());
          spdlog::error("[OBS] Close frame reçu : {}", d);
          co_return erreur("OBS a fermé la connexion (" + d + ")");
        }
        if (fin_de_flux(ec)) {
          spdlog::error("[OBS] Flux fermé (None)");
          co_return erreur(Genre::injoignable, "Connexion fermée par OBS");
        }
        spdlog::error("[OBS] Erreur WebSocket : {}", ec.message());
        co_return erreur("Erreur WebSocket : " + ec.message());
      }
      if (!ws_.got_text()) {
        spdlog::warn("[OBS] Message binaire reçu : {} octets (inattendu)", n);
        continue;
      }
      std::string_view texte(static_cast<const char*>(tampon.data().data()), tampon.size());
      spdlog::info("[OBS] Message texte reçu : {} octets", texte.size());
      auto m = lire_trame(texte);
      if (!m) co_return erreur("Message OBS invalide : " + m.error() + " — texte : " + extrait(texte));
      co_return std::move(*m);
    }
  }

  // Opens the link for requests, serves until the three coroutines have all finished, then closes
  // the socket and the link. Joined with &&, they must each end by themselves: the reader sets
  // termine_ and wakes the other two.
  asio::awaitable<void> servir() {
    // The queue is shared with Etat and held by this session; a strong pointer in its callback
    // would form a cycle and keep the session alive. A wake-up that comes after the session's end
    // finds nothing to lock.
    std::weak_ptr<Session> faible = shared_from_this();
    file_ = std::make_shared<FileTrames>([faible, brin = t_->brin] {
      asio::dispatch(brin, [faible] {
        if (auto s = faible.lock()) static_cast<SessionWs&>(*s).pomper();
      });
    });
    if (!e_->ouvrir_lien(*t_, file_)) co_return;
    // Set before the first pomper: from here a stop goes through the Close frame instead of
    // cutting the socket.
    phase_ = Phase::service;
    // A stop that came during the handshake closed the socket; one that came
    // in between is seen by the writer at once.
    pomper();

    // All three run on the task's strand, on the connection's one thread: the
    // group's cancellation never races a completion on another thread.
    co_await (lire() && annoncer() && balayer());

    phase_ = Phase::fin;
    fermeture_forcee_.cancel();
    fermer_brutalement();
    // The end of an established connection.
    e_->fermer_lien(t_.get(), file_.get());
  }

  // "connecte" once the pause after Identified is over, if the connection still stands.
  asio::awaitable<void> annoncer() {
    // If the reader ended first, its cancel found no wait to cut; starting one now would hold up
    // the session's end for the whole pause.
    if (!termine_) {
      annonce_.expires_after(e_->reglages.pause_identifie);
      co_await annonce_.async_wait(en_tuple);
    }
    if (termine_ || t_->arret || t_->abandon) co_return;
    e_->signaler({"connecte", std::nullopt});
  }

  // The requests' time-outs, checked a few times per time-out period.
  asio::awaitable<void> balayer() {
    // A twentieth of the time-out, kept between 5 and 250 ms: 2 s gives 100 ms, 10 s would give
    // 500 and is cut to 250. A request may thus expire about one step late.
    const auto pas = std::clamp(e_->reglages.delai_requete / 20, std::chrono::milliseconds(5),
                                std::chrono::milliseconds(250));
    while (!termine_) {
      balayage_.expires_after(pas);
      co_await balayage_.async_wait(en_tuple);
      if (termine_ || t_->abandon) break;
      e_->expirer_requetes(std::chrono::steady_clock::now());
    }
  }

  // The only reader once the connection serves. Any read error ends it, and with it the session.
  asio::awaitable<void> lire() {
    beast::flat_buffer tampon;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(tampon, en_tuple);
      if (ec) {
        // Tested first so that a requested stop is not logged as a failure, whatever error the
        // read returns.
        if (t_->arret) {
          // Our own Close frame was answered, or the socket was closed for the stop.
        } else if (ec == websocket::error::closed) {
          spdlog::warn("[OBS] Close frame reçu : {}", description_close(ws_.reason()));
        } else if (fin_de_flux(ec)) {
          spdlog::info("[OBS] Connexion fermée par OBS");
        } else {
          spdlog::error("[OBS] Erreur WebSocket : {}", ec.message());
        }
        break;
      }
      if (ws_.got_text()) {
        traiter_message(std::string_view(static_cast<const char*>(tampon.data().data()), tampon.size()));
      }
      // Only after the message is handled, since the text passed on is a view into this buffer.
      // Reusing the buffer keeps its memory for the next message.
      tampon.consume(tampon.size());
    }
    // Set before the cancels: the woken coroutines test it to know that they must end.
    termine_ = true;
    annonce_.cancel();
    balayage_.cancel();
    file_->fermer();
  }

 public:
  // The writer (strand only): one frame at a time, then the next queued one;
  // the Close frame once stopped and drained.
  void pomper() {
    // A WebSocket stream allows one pending write, and the Close frame counts as one. A call that
    // finds a write under way can return, as that write's completion calls pomper again. file_ is
    // null until servir creates it.
    if (ecriture_en_cours_ || termine_ || close_envoye_ || !file_) return;
    const bool ouverte = file_->prendre(lot_);
    if (lot_.empty()) {
      if (!ouverte) return;
      // Reached only with nothing left to send, so requests queued before the stop still go out
      // ahead of the Close frame.
      if (t_->arret) {
        spdlog::info("[OBS] Déconnexion demandée");
        close_envoye_ = true;
        ecriture_en_cours_ = true;
        ws_.async_close(websocket::close_reason{}, [self = shared_from_this(), this](error_code) {
          // Completion means that the closing exchange is over or has failed; the socket can go
          // either way.
          ecriture_en_cours_ = false;
          fermer_brutalement();
        });
      }
      return;
    }
    // Also protects lot_: its front string is the buffer being sent and must stay in place until
    // the handler pops it.
    ecriture_en_cours_ = true;
    // The write's operation is too large for Asio's recycling: see recyclage.h.
    ws_.async_write(asio::buffer(lot_.front()),
                    asio::bind_allocator(AllocateurRecycle<void>{}, [self = shared_from_this(), this](error_code ec,
                                                                                                       std::size_t) {
      ecriture_en_cours_ = false;
      lot_.pop_front();
      if (ec) {
        if (!termine_ && !t_->arret) spdlog::error("[OBS] Erreur envoi message : {}", ec.message());
        // The frames not yet sent are dropped. Closing the socket makes the pending read fail, so
        // the reader ends the session.
        lot_.clear();
        fermer_brutalement();
        return;
      }
      pomper();
    }));
  }

 private:
  void traiter_message(std::string_view texte) {
    // A reply to a waiting request goes to its waiter, found by a quick look
    // at its id: while others are in flight, reading it in full is the
    // waiter's work, on its own thread, so that this thread only moves
    // frames; a lone waiter resumes here (see EmplacementReponse::completer).
    if (auto id = identifiant_reponse(texte)) {
      // The slot is taken out of the table under the lock, so a second reply with the same id
      // finds no waiter. It is completed after the lock is released, because a waiter may resume
      // inside completer.
      std::shared_ptr<EmplacementReponse> attente;
      bool seule = false;
      {
        std::lock_guard l(e_->m_attente);
        auto it = e_->requetes_en_attente.find(std::string(*id));
        if (it != e_->requetes_en_attente.end()) {
          attente = std::move(it->second);
          e_->requetes_en_attente.erase(it);
          // The count only picks the route, so a relaxed read is enough. With one request in
          // flight the frame may be parsed here; with two, its text is copied for the waiter,
          // because the read buffer is reused once this method returns.
          seule = e_->requetes_en_cours.load(std::memory_order_relaxed) == 1;
        }
      }
      if (attente) {
        // A lone waiter that resumes here reads its reply here anyway: read
        // where it lies in the buffer, it costs no copy of the frame.
        if (seule && attente->reprise_sur_place)
          attente->completer(error_code{}, ReponseRecue{{}, lire_trame(texte)}, true);
        else
          attente->completer(error_code{}, ReponseRecue{std::string(texte), std::nullopt});
        return;
      }
    }
    auto m = lire_trame(texte);
    // A frame that cannot be read is skipped and the connection goes on.
    if (!m) return;
    if (m->op == op::request_response) {
      // No waiter (it timed out, or the id was never ours): dropped.
      auto r = lire_reponse_requete(m->d);
      if (r)
        spdlog::debug("[OBS] Réponse requête {} (id={}) : result={}", r->requestType, r->requestId,
                      r->requestStatus.result);
    } else if (m->op == op::event) {
      // Events still arriving after the task is abandoned no longer reach the subscribers.
      if (t_->abandon) return;
      traiter_evenement(m->d, *e_);
    } else {
      spdlog::debug("[OBS] Message OBS op {} ignoré", m->op);
    }
  }

  std::shared_ptr<Etat> e_;
  std::shared_ptr<Tache> t_;
  AdresseWs adresse_;
  ChaineSecrete mdp_;
  // Null without TLS. Declared before ws_, which construire builds from it and from t_: members
  // are initialised in declaration order and destroyed in reverse.
  std::unique_ptr<ssl::context> ctx_;
  Flux ws_;
  tcp::resolver resolveur_;
  // Watchdog of the handshake stages; expiration_ keeps which one ran out.
  asio::steady_timer garde_;
  asio::steady_timer fermeture_forcee_;
  asio::steady_timer annonce_;
  Phase phase_ = Phase::connexion;
  Expiration expiration_ = Expiration::aucune;
  asio::steady_timer balayage_;
  std::shared_ptr<FileTrames> file_;
  std::deque<std::string> lot_;  // frames taken from the queue, being written
  // True during a frame's write and during the Close exchange.
  bool ecriture_en_cours_ = false;
  bool close_envoye_ = false;
  bool termine_ = false;  // the reader has ended (strand only)
};

using SessionSimple = SessionWs<websocket::stream<beast::tcp_stream>>;
using SessionTls = SessionWs<websocket::stream<ssl::stream<beast::tcp_stream>>>;

}  // namespace

// The context alone selects the stream type: with one the session speaks TLS, with null plain TCP.
// The caller must therefore build a context for a TLS address.
std::shared_ptr<Session> nouvelle_session(std::shared_ptr<Etat> e, std::shared_ptr<Tache> t, AdresseWs adresse,
                                          ChaineSecrete mdp, std::unique_ptr<ssl::context> ctx) {
  if (ctx) return std::make_shared<SessionTls>(std::move(e), std::move(t), std::move(adresse), std::move(mdp), std::move(ctx));
  return std::make_shared<SessionSimple>(std::move(e), std::move(t), std::move(adresse), std::move(mdp), nullptr);
}

// Failures come back as text instead of exceptions, and the reconnection loop reports them as a
// failed attempt.
Ou<std::unique_ptr<ssl::context>> contexte_tls(const Reglages& r) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return erreur("magasin de certificats système illisible : " + ec.message());
  // Added to the system's authorities, not put in their place, so a private authority and public
  // ones are both accepted.
  if (r.fichier_ca) {
    ctx->load_verify_file(r.fichier_ca->string(), ec);
    if (ec) return erreur("fichier d'autorité illisible (" + r.fichier_ca->string() + ") : " + ec.message());
  }
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

}  // namespace kivo::obs::interne
