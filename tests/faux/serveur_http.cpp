/*
 * Answers HTTP requests from a table of handlers, with coroutines on one io_context run by its own
 * thread. Each connection loops in a session: parse a request, record it, find its handler, then
 * send the reply normally or in one of the deliberately broken ways. Handlers run on the server's
 * thread, so one that blocks holds up the other connections. Routes and recorded requests are
 * shared with the caller's thread under a mutex, and the endless-body counter is atomic.
 */
#include "serveur_http.h"

#include "certificat_test.h"
#include "ecoute_locale.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kivo::faux {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// The size test comes first because std::equal reads b for as long as a lasts. The casts keep
// negative chars out of std::tolower, where they are undefined behaviour.
bool egal_sans_casse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

// The first match wins when a header is repeated. An absent header gives nullopt, an empty one an
// empty string.
std::optional<std::string> RequeteRecue::entete(std::string_view nom) const {
  for (const auto& [n, v] : entetes)
    if (egal_sans_casse(n, nom)) return v;
  return std::nullopt;
}

ReponseFaux ReponseFaux::texte(std::string corps, int statut) {
  ReponseFaux r;
  r.statut = statut;
  r.corps = std::move(corps);
  r.entetes.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

ReponseFaux ReponseFaux::json(std::string corps, int statut) {
  ReponseFaux r;
  r.statut = statut;
  r.corps = std::move(corps);
  r.entetes.emplace_back("Content-Type", "application/json");
  return r;
}

struct ServeurHttpFaux::Etat {
  std::unique_ptr<asio::ssl::context> tls;  // outlives the sessions the io_context destroys
  asio::io_context contexte;
  tcp::acceptor accepteur{contexte};
  std::thread fil;
  mutable std::mutex verrou;
  std::map<std::pair<std::string, std::string>, Gestionnaire> routes;
  std::vector<RequeteRecue> recues;
  std::atomic<std::size_t> octets_infinis{0};
  std::size_t connexions = 0;  // on the server's thread only
  std::uint16_t port = 0;

  // An exact method beats "*", and an empty result means 404. The handler is returned as a copy so
  // that it runs without the lock: it may call route() or requetes() itself, and replacing the
  // route meanwhile does not destroy it.
  Gestionnaire trouver(const std::string& methode, const std::string& chemin) {
    std::lock_guard l(verrou);
    if (auto it = routes.find({methode, chemin}); it != routes.end()) return it->second;
    if (auto it = routes.find({"*", chemin}); it != routes.end()) return it->second;
    return {};
  }

  template <class Flux>
  asio::awaitable<void> session(Flux& socket) {
    // Taken once before the loop, so requests on the same kept-alive connection share one number.
    const std::size_t connexion = ++connexions;
    // Lives across requests: bytes read past the end of one belong to the next. The parser, in
    // contrast, has to be new for each message.
    beast::flat_buffer tampon;
    for (;;) {
      http::request_parser<http::string_body> lecteur;
      // Raises Beast's default request limit to 64 MiB. A larger body makes the read fail, which
      // ends the session without a reply.
      lecteur.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(socket, tampon, lecteur, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return;
      auto& req = lecteur.get();

      RequeteRecue recue;
      recue.methode = std::string(req.method_string());
      recue.cible = std::string(req.target());
      // "/a?b=1" gives chemin "/a" and requete "b=1". Without "?", q is npos and substr keeps the
      // whole target.
      const auto q = recue.cible.find('?');
      recue.chemin = recue.cible.substr(0, q);
      if (q != std::string::npos) recue.requete = recue.cible.substr(q + 1);
      for (const auto& champ : req) recue.entetes.emplace_back(std::string(champ.name_string()), std::string(champ.value()));
      recue.corps = req.body();
      recue.connexion = connexion;
      recue.recue_a = std::chrono::steady_clock::now();
      {
        // Recorded before the handler runs, so requests that end in a 404 or in silence are listed
        // too.
        std::lock_guard l(verrou);
        recues.push_back(recue);
      }

      ReponseFaux rep;
      if (auto g = trouver(recue.methode, recue.chemin)) {
        rep = g(recue);
      } else {
        rep = ReponseFaux::texte("introuvable", 404);
      }

      // Only this session sleeps; the thread goes on serving the others. This delay comes before
      // whichever reply shape follows, and sans_reponse overrides attente. When several shapes are
      // set, the order of the tests below decides: corps_infini, then coupe, then attente_corps.
      if (rep.attente.count() > 0 || rep.sans_reponse) {
        asio::steady_timer minuteur(contexte);
        minuteur.expires_after(rep.sans_reponse ? std::chrono::hours(1) : rep.attente);
        auto [e] = co_await minuteur.async_wait(asio::as_tuple(asio::use_awaitable));
        if (e || rep.sans_reponse) co_return;
      }

      if (rep.corps_infini) {
        std::string tete = "HTTP/1.1 " + std::to_string(rep.statut) + " OK\r\nTransfer-Encoding: chunked\r\n";
        for (const auto& [k, v] : rep.entetes) tete += k + ": " + v + "\r\n";
        tete += "\r\n";
        auto [e1, n1] = co_await asio::async_write(socket, asio::buffer(tete), asio::as_tuple(asio::use_awaitable));
        (void)n1;
        if (e1) co_return;
        // One chunk: the size in hexadecimal (4000 is 16384 bytes), the data, then CRLF. The
        // zero-size chunk that would end the body is never sent, so the loop stops on a write
        // error or when the server shuts down.
        const std::string bloc = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
        for (;;) {
          auto [e, m] = co_await asio::async_write(socket, asio::buffer(bloc), asio::as_tuple(asio::use_awaitable));
          if (e) co_return;
          // Counts body bytes without the chunk framing, and only once the whole chunk is written.
          octets_infinis += 0x4000;
          (void)m;
        }
      }
      if (rep.coupe) {
        std::string tete = "HTTP/1.1 " + std::to_string(rep.statut) + " OK\r\nContent-Length: " +
                           std::to_string(rep.longueur_annoncee.value_or(rep.corps.size())) + "\r\n";
        for (const auto& [k, v] : rep.entetes) tete += k + ": " + v + "\r\n";
        // With a 10-byte body, 10 is announced (or longueur_annoncee) and 5 bytes are sent; an odd
        // size rounds down. Ending the session then leaves the client short of the announced
        // length.
        tete += "\r\n" + rep.corps.substr(0, rep.corps.size() / 2);
        auto [e, n] = co_await asio::async_write(socket, asio::buffer(tete), asio::as_tuple(asio::use_awaitable));
        (void)e;
        (void)n;
        co_return;
      }

      // The announced length is the real one, so the body arrives late but complete.
      if (rep.attente_corps.count() > 0) {
        // The headers now, the body later: a page that answers at once but
        // is slow to send its content.
        std::string tete = "HTTP/1.1 " + std::to_string(rep.statut) + " OK\r\nContent-Length: " +
                           std::to_string(rep.corps.size()) + "\r\nConnection: close\r\n";
        for (const auto& [k, v] : rep.entetes) tete += k + ": " + v + "\r\n";
        tete += "\r\n";
        auto [e1, n1] = co_await asio::async_write(socket, asio::buffer(tete), asio::as_tuple(asio::use_awaitable));
        (void)n1;
        if (e1) co_return;
        asio::steady_timer minuteur(contexte);
        minuteur.expires_after(rep.attente_corps);
        auto [e] = co_await minuteur.async_wait(asio::as_tuple(asio::use_awaitable));
        if (e) co_return;
        auto [e2, n2] = co_await asio::async_write(socket, asio::buffer(rep.corps), asio::as_tuple(asio::use_awaitable));
        (void)e2;
        (void)n2;
        co_return;
      }

      http::response<http::string_body> reponse{static_cast<http::status>(rep.statut), req.version()};
      // set() replaces, so a header name given twice keeps its last value here, whereas the
      // hand-written heads above send both.
      for (const auto& [k, v] : rep.entetes) reponse.set(k, v);
      reponse.body() = std::move(rep.corps);
      reponse.keep_alive(req.keep_alive());
      // Has to follow the body assignment, since it derives Content-Length from the body.
      reponse.prepare_payload();
      auto [e2, n2] = co_await http::async_write(socket, reponse, asio::as_tuple(asio::use_awaitable));
      (void)n2;
      if (e2 || !req.keep_alive()) co_return;
    }
  }

};

ServeurHttpFaux::ServeurHttpFaux() : etat_(std::make_shared<Etat>()) { ouvrir(nullptr); }

ServeurHttpFaux::ServeurHttpFaux(const CertificatTest& certificat) : etat_(std::make_shared<Etat>()) {
  ouvrir(&certificat);
}

// The TLS context must exist before the accept loop receives its pointer; null means plain HTTP.
// Listening before the thread starts makes port() valid once the constructor returns, and a
// failure to listen throws with no thread to join.
void ServeurHttpFaux::ouvrir(const CertificatTest* certificat) {
  if (certificat != nullptr) etat_->tls = contexte_tls(*certificat);
  etat_->port = ecouter_local(etat_->accepteur, 0, "ServeurHttpFaux");
  auto* e = etat_.get();
  asio::co_spawn(e->contexte,
                 accepter_connexions(e->accepteur, e->tls.get(), [e](auto& flux) { return e->session(flux); }),
                 asio::detached);
  etat_->fil = std::thread([e = etat_.get()] { e->contexte.run(); });
}

ServeurHttpFaux::~ServeurHttpFaux() {
  // Pending waits, such as the hour of silence, are dropped, but a handler already running is
  // waited for by the join.
  etat_->contexte.stop();
  if (etat_->fil.joinable()) etat_->fil.join();
}

// Can be called while the server runs; the same method and path again replaces the earlier
// handler.
void ServeurHttpFaux::route(std::string methode, std::string chemin, Gestionnaire g) {
  std::lock_guard l(etat_->verrou);
  etat_->routes[{std::move(methode), std::move(chemin)}] = std::move(g);
}

std::uint16_t ServeurHttpFaux::port() const { return etat_->port; }

// The path is appended as given, so an empty one yields a base address without a trailing slash.
std::string ServeurHttpFaux::url(std::string_view chemin) const {
  return (etat_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + std::string(chemin);
}

std::vector<RequeteRecue> ServeurHttpFaux::requetes() const {
  std::lock_guard l(etat_->verrou);
  return etat_->recues;
}

std::size_t ServeurHttpFaux::octets_infinis_envoyes() const { return etat_->octets_infinis.load(); }

}  // namespace kivo::faux
