#include "faux/faux_obs.h"

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>


#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "commun/encodage.h"

namespace kivo::faux {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {
constexpr auto en_tuple = asio::as_tuple(asio::use_awaitable);

// Hashes twice: the password and salt first, then the base64 text of that result, not its raw
// bytes, followed by the challenge.
std::string reponse_attendue(const std::string& mdp, const std::string& salt, const std::string& challenge) {
  auto secret = encodage::sha256_base64(mdp + salt);
  return encodage::sha256_base64(secret + challenge);
}

// Used until a test sets its own handler: GetVersion succeeds and any other request fails with
// 204.
ReponseObsFaux par_defaut(const std::string& type, const json&) {
  if (type == "GetVersion")
    return ReponseObsFaux::ok({{"obsVersion", "29.0.2"}, {"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}});
  return ReponseObsFaux::echec(204, "Your request type is not valid.");
}

// One client connection, on the server's thread.
struct Connexion {
  virtual ~Connexion() = default;
  virtual void envoyer(std::string texte, bool binaire) = 0;
  virtual void fermer(std::uint16_t code, std::string raison) = 0;
  virtual void couper() = 0;
  virtual void ping() = 0;
  // Set only after the normal op 2 answer; evenement skips clients without it.
  bool identifiee = false;
};
}  // namespace

ReponseObsFaux ReponseObsFaux::ok(json donnees) {
  ReponseObsFaux r;
  r.donnees = std::move(donnees);
  return r;
}

ReponseObsFaux ReponseObsFaux::echec(std::uint32_t code, std::string commentaire) {
  ReponseObsFaux r;
  r.succes = false;
  r.code = code;
  r.commentaire = std::move(commentaire);
  return r;
}

struct ServeurObsFaux::Etat : std::enable_shared_from_this<Etat> {
  // The io_context lives outside: its suspended coroutines hold this record,
  // and destroying it is what releases them.
  explicit Etat(asio::io_context& i) : io(i), garde(i.get_executor()) {}
  asio::io_context& io;
  // Keeps run() from returning when nothing is pending, as when listening is suspended with no
  // client connected.
  asio::executor_work_guard<asio::io_context::executor_type> garde;
  // Emptied by suspendre_ecoute and built anew by ecouter.
  std::optional<tcp::acceptor> accepteur;
  std::unique_ptr<ssl::context> ctx;
  std::uint16_t port = 0;
  std::thread fil;

  mutable std::mutex m;
  ScenarioPoignee scenario;
  GestionnaireObs gestionnaire = par_defaut;
  std::vector<json> requetes, identifies;
  std::vector<std::string> textes;
  // Atomic, so the getters read them without taking m. They count since the start and never go
  // down.
  std::atomic<int> connexions{0}, identifiees{0}, fermetures{0};
  std::vector<std::weak_ptr<Connexion>> clients;  // io thread only

  // Called on the constructing thread before the io thread exists, and later on the io thread
  // itself. The port obtained is written back: asked for 0 and given 50123, a later call binds
  // 50123 again, so clients can reconnect to the same URL.
  void ecouter() {
    accepteur.emplace(io);
    tcp::endpoint point(asio::ip::make_address("127.0.0.1"), port);
    accepteur->open(point.protocol());
    accepteur->set_option(asio::socket_base::reuse_address(true));
    accepteur->bind(point);
    accepteur->listen();
    port = accepteur->local_endpoint().port();
    asio::co_spawn(io, accepter(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> accepter(std::shared_ptr<Etat> e);
  template <class Flux>
  static asio::awaitable<void> servir(std::shared_ptr<Etat> e, std::shared_ptr<Flux> ws);

  // Io thread only. Forgets the connections that are gone, then holds each remaining one alive
  // while f uses it.
  void pour_chaque(const std::function<void(Connexion&)>& f) {
    std::erase_if(clients, [](auto& w) { return w.expired(); });
    for (auto& w : clients)
      if (auto c = w.lock()) f(*c);
  }
};

namespace {

// Gives clear and TLS streams one interface, so that both kinds fit in the same client list.
template <class Flux>
struct ConnexionWs final : Connexion, std::enable_shared_from_this<ConnexionWs<Flux>> {
  explicit ConnexionWs(std::shared_ptr<Flux> w) : ws(std::move(w)) {}

  struct Element {
    enum { texte, binaire, fermeture, ping } genre;
    std::string contenu;
    // Used by a fermeture only, with contenu as its reason.
    std::uint16_t code = 0;
  };
  std::shared_ptr<Flux> ws;
  std::deque<Element> file;
  // True from the start of an operation until its completion handler runs.
  bool en_cours = false;

  void envoyer(std::string texte, bool binaire) override {
    file.push_back({binaire ? Element::binaire : Element::texte, std::move(texte)});
    pomper();
  }
  void fermer(std::uint16_t code, std::string raison) override {
    file.push_back({Element::fermeture, std::move(raison), code});
    pomper();
  }
  void ping() override {
    file.push_back({Element::ping, {}});
    pomper();
  }
  // Skips the queue and closes the TCP socket without a Close frame. Pending operations then fail,
  // which empties the queue and ends servir.
  void couper() override {
    error_code ec;
    beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(*ws).socket().close(ec);
  }

  // Starts the front element unless one is already in flight. The element stays in the queue until
  // it completes, because the write reads its text in place; adding to the back of a deque leaves
  // that reference valid.
  void pomper() {
    if (en_cours || file.empty()) return;
    en_cours = true;
    // Held by the completion handler, so the connection outlives servir if an operation is still
    // pending.
    auto self = this->shared_from_this();
    auto& el = file.front();
    // Removes the finished element and starts the next. An error discards the rest, since the
    // stream can no longer send it. The size defaults to 0 because only writes report one.
    auto suite = [self](error_code ec, std::size_t = 0) {
      self->file.pop_front();
      self->en_cours = false;
      if (ec) {
        self->file.clear();
        return;
      }
      self->pomper();
    };
    switch (el.genre) {
      case Element::texte:
      case Element::binaire:
        ws->binary(el.genre == Element::binaire);
        ws->async_write(asio::buffer(el.contenu), suite);
        break;
      case Element::fermeture:
      {
        websocket::close_reason raison;
        raison.code = el.code;
        raison.reason = el.contenu;
        ws->async_close(raison, [suite](error_code ec) { suite(ec); });
      }
        break;
      case Element::ping:
        ws->async_ping({}, [suite](error_code ec) { suite(ec); });
        break;
    }
  }
};

}  // namespace

asio::awaitable<void> ServeurObsFaux::Etat::accepter(std::shared_ptr<Etat> e) {
  for (;;) {
    // Tested on each turn, since suspendre_ecoute may have removed the acceptor between two
    // accepts.
    if (!e->accepteur || !e->accepteur->is_open()) co_return;
    auto [ec, socket] = co_await e->accepteur->async_accept(en_tuple);
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true));
    // The two stream types differ only by the TLS layer, so servir is a template on them.
    if (e->ctx) {
      using Flux = websocket::stream<ssl::stream<beast::tcp_stream>>;
      auto ws = std::make_shared<Flux>(beast::tcp_stream(std::move(socket)), *e->ctx);
      asio::co_spawn(e->io, servir<Flux>(e, ws), asio::detached);
    } else {
      using Flux = websocket::stream<beast::tcp_stream>;
      auto ws = std::make_shared<Flux>(beast::tcp_stream(std::move(socket)));
      asio::co_spawn(e->io, servir<Flux>(e, ws), asio::detached);
    }
  }
}

template <class Flux>
asio::awaitable<void> ServeurObsFaux::Etat::servir(std::shared_ptr<Etat> e, std::shared_ptr<Flux> ws) {
  // Left out at compile time for the clear stream, which has no handshake to call.
  if constexpr (!std::is_same_v<Flux, websocket::stream<beast::tcp_stream>>) {
    auto [ec] = co_await ws->next_layer().async_handshake(ssl::stream_base::server, en_tuple);
    if (ec) co_return;
  }
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // Adds the subprotocol to the handshake response, so it has to be set before async_accept.
  ws->set_option(websocket::stream_base::decorator([](websocket::response_type& r) {
    r.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
  }));
  ws->control_callback([e](websocket::frame_type type, beast::string_view) {
    if (type == websocket::frame_type::close) ++e->fermetures;
  });
  {
    auto [ec] = co_await ws->async_accept(en_tuple);
    if (ec) co_return;
  }
  // Counted only after both handshakes: a client that fails TLS or the upgrade does not appear.
  ++e->connexions;
  auto c = std::make_shared<ConnexionWs<Flux>>(ws);
  e->clients.push_back(c);

  // Copied once per connection: a scenario set later applies to the next clients, not to this one.
  ScenarioPoignee s;
  {
    std::lock_guard l(e->m);
    s = e->scenario;
  }

  beast::flat_buffer tampon;
  // Gives the next message, or nothing once the connection fails or closes. Binary messages are
  // returned too, but only text ones are recorded. The buffer is emptied first because a read
  // appends to it.
  auto lire = [&]() -> asio::awaitable<std::optional<std::string>> {
    tampon.consume(tampon.size());
    auto [ec, n] = co_await ws->async_read(tampon, en_tuple);
    if (ec) co_return std::nullopt;
    std::string t = beast::buffers_to_string(tampon.data());
    if (ws->got_text()) {
      std::lock_guard l(e->m);
      e->textes.push_back(t);
    }
    co_return t;
  };

  // A silent scenario skips both the Hello and the Identify, but the request loop below still
  // runs.
  if (!s.muet) {
    // Comes before the Hello and does not replace it.
    if (s.hello_binaire) c->envoyer("\x01\x02", true);
    if (s.hello_brut) {
      c->envoyer(*s.hello_brut, false);
    } else {
      json d = {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}};
      // Sent only when a password is set; its absence tells the client that no authentication is
      // needed.
      if (s.mot_de_passe) d["authentication"] = {{"challenge", s.challenge}, {"salt", s.salt}};
      c->envoyer(json{{"op", 0}, {"d", d}}.dump(), false);
    }
    auto identify = co_await lire();
    if (!identify) co_return;
    json m = json::parse(*identify, nullptr, false);
    {
      std::lock_guard l(e->m);
      // Recorded before being judged, so a test also sees the refused ones.
      e->identifies.push_back(m);
    }
    bool accepte = m.is_object() && m.value("op", -1) == 1;
    // With a password, an op 1 whose answer is missing or wrong closes with 4009. A first message
    // with any other op closes with 4007, password or not.
    if (accepte && s.mot_de_passe) {
      const json& d = m["d"];
      accepte = d.is_object() && d.contains("authentication") && d["authentication"].is_string() &&
                d["authentication"].get<std::string>() == reponse_attendue(*s.mot_de_passe, s.salt, s.challenge);
      if (!accepte) {
        c->fermer(4009, "Authentication failed.");
      }
    } else if (!accepte) {
      c->fermer(4007, "Your payload's opcode is not valid.");
    }
    // Only the last branch identifies the client. After a raw answer or a close, it gets no events
    // and identifiees does not move.
    if (accepte) {
      if (s.reponse_identify_brute) {
        c->envoyer(*s.reponse_identify_brute, false);
      } else if (s.fermer_apres_identify) {
        c->fermer(s.fermer_apres_identify->first, s.fermer_apres_identify->second);
      } else {
        c->envoyer(R"({"op":2,"d":{"negotiatedRpcVersion":1}})", false);
        c->identifiee = true;
        ++e->identifiees;
      }
    }
  }

  for (;;) {
    auto t = co_await lire();
    if (!t) break;
    json m = json::parse(*t, nullptr, false);
    // Anything but a well-formed op 6 is skipped without an answer or a record in requetes.
    if (!m.is_object() || m.value("op", -1) != 6 || !m.contains("d") || !m["d"].is_object()) continue;
    {
      std::lock_guard l(e->m);
      e->requetes.push_back(m);
    }
    const json& d = m["d"];
    std::string type = d.value("requestType", "");
    std::string id = d.value("requestId", "");
    json donnees = d.contains("requestData") ? d["requestData"] : json(nullptr);
    // Read again for each request, so a new handler applies at once to open connections. It is
    // copied and then called without the lock, so it may use the getters. It runs on the io
    // thread: it must not block, nor call suspendre_ecoute or reprendre_ecoute, which wait for
    // that same thread.
    GestionnaireObs g;
    {
      std::lock_guard l(e->m);
      g = e->gestionnaire;
    }
    ReponseObsFaux r = g(type, donnees);
    // The request has been recorded all the same, so a test can check a timeout on the client's
    // side.
    if (r.sans_reponse) continue;
    std::string texte;
    if (r.brut) {
      texte = *r.brut;
    } else {
      json statut = {{"result", r.succes}, {"code", r.code}};
      if (r.commentaire) statut["comment"] = *r.commentaire;
      // The client's own requestId goes back with the answer, which lets it match answers that
      // arrive out of order.
      json rd = {{"requestType", type}, {"requestId", id}, {"requestStatus", statut}};
      if (!r.donnees.is_null()) rd["responseData"] = r.donnees;
      texte = json{{"op", 7}, {"d", rd}}.dump();
    }
    if (r.attente.count() == 0) {
      c->envoyer(std::move(texte), false);
    } else {
      // The loop goes on reading meanwhile, so an answer delayed by 200 ms can arrive after that
      // of a later request. The handler holds the timer, which would otherwise be destroyed and
      // cancelled here, but only a weak pointer to the connection, so a delay does not keep a
      // finished one alive.
      auto minuterie = std::make_shared<asio::steady_timer>(e->io, r.attente);
      std::weak_ptr<ConnexionWs<Flux>> faible = c;
      minuterie->async_wait([minuterie, faible, texte = std::move(texte)](error_code ec) mutable {
        if (ec) return;
        if (auto cc = faible.lock()) cc->envoyer(std::move(texte), false);
      });
    }
  }
}

ServeurObsFaux::ServeurObsFaux(ScenarioPoignee scenario, std::optional<OptionsTls> tls, std::uint16_t port)
    : io_(std::make_unique<asio::io_context>()), etat_(std::make_shared<Etat>(*io_)) {
  etat_->scenario = std::move(scenario);
  etat_->port = port;
  if (tls) {
    etat_->ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    etat_->ctx->use_certificate_chain(asio::buffer(tls->certificat_pem));
    etat_->ctx->use_private_key(asio::buffer(tls->cle_pem), ssl::context::pem);
  }
  // Listening starts before the thread does, so a busy port is reported to the caller and port()
  // is right as soon as the constructor returns.
  try {
    etat_->ecouter();
  } catch (const std::exception& ex) {
    throw std::runtime_error(std::string("faux OBS : écoute sur 127.0.0.1 impossible : ") + ex.what());
  }
  etat_->fil = std::thread([e = etat_] { e->io.run(); });
}

// stop() may take effect before the posted task has run, so the guard, the acceptor and the list
// are cleared again once the thread has ended.
ServeurObsFaux::~ServeurObsFaux() {
  asio::post(etat_->io, [e = etat_] {
    error_code ec;
    if (e->accepteur) e->accepteur->close(ec);
    e->pour_chaque([](Connexion& c) { c.couper(); });
    e->garde.reset();
  });
  io_->stop();
  if (etat_->fil.joinable()) etat_->fil.join();
  etat_->garde.reset();
  etat_->accepteur.reset();
  etat_->clients.clear();
  // Goes last: the acceptor and the guard refer to the context, and destroying it frees the
  // suspended coroutines, which still use the state.
  io_.reset();
}

std::uint16_t ServeurObsFaux::port() const { return etat_->port; }
std::string ServeurObsFaux::url() const {
  return std::string(etat_->ctx ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(etat_->port);
}

void ServeurObsFaux::scenario(ScenarioPoignee s) {
  std::lock_guard l(etat_->m);
  etat_->scenario = std::move(s);
}

void ServeurObsFaux::gestionnaire(GestionnaireObs g) {
  std::lock_guard l(etat_->m);
  etat_->gestionnaire = std::move(g);
}

// Null data leaves "eventData" out. The call returns before the event is sent, and clients not yet
// identified miss it.
void ServeurObsFaux::evenement(const std::string& type, json donnees) {
  json d = {{"eventType", type}, {"eventIntent", 1}};
  if (!donnees.is_null()) d["eventData"] = std::move(donnees);
  std::string texte = json{{"op", 5}, {"d", d}}.dump();
  asio::post(etat_->io, [e = etat_, texte] {
    e->pour_chaque([&](Connexion& c) {
      if (c.identifiee) c.envoyer(texte, false);
    });
  });
}

// Reaches every connected client, identified or not, unlike evenement.
void ServeurObsFaux::envoyer_brut(std::string texte, bool binaire) {
  asio::post(etat_->io, [e = etat_, texte = std::move(texte), binaire] {
    e->pour_chaque([&](Connexion& c) { c.envoyer(texte, binaire); });
  });
}

void ServeurObsFaux::ping() {
  asio::post(etat_->io, [e = etat_] { e->pour_chaque([](Connexion& c) { c.ping(); }); });
}

void ServeurObsFaux::fermer(std::uint16_t code, std::string raison) {
  asio::post(etat_->io, [e = etat_, code, raison = std::move(raison)] {
    e->pour_chaque([&](Connexion& c) { c.fermer(code, raison); });
  });
}

void ServeurObsFaux::couper() {
  asio::post(etat_->io, [e = etat_] { e->pour_chaque([](Connexion& c) { c.couper(); }); });
}

// Returns once the port is closed, so a connection tried afterwards finds no listener; clients
// already connected stay. The wait also keeps the local promise alive for the posted task.
void ServeurObsFaux::suspendre_ecoute() {
  std::promise<void> fait;
  asio::post(etat_->io, [e = etat_, &fait] {
    error_code ec;
    if (e->accepteur) e->accepteur->close(ec);
    e->accepteur.reset();
    fait.set_value();
  });
  fait.get_future().wait();
}

// Listens again on the port held before, and returns once clients can connect.
void ServeurObsFaux::reprendre_ecoute() {
  std::promise<void> fait;
  asio::post(etat_->io, [e = etat_, &fait] {
    e->ecouter();
    fait.set_value();
  });
  fait.get_future().wait();
}

std::vector<json> ServeurObsFaux::requetes() const {
  std::lock_guard l(etat_->m);
  return etat_->requetes;
}
std::vector<json> ServeurObsFaux::identifies() const {
  std::lock_guard l(etat_->m);
  return etat_->identifies;
}
std::vector<std::string> ServeurObsFaux::textes_recus() const {
  std::lock_guard l(etat_->m);
  return etat_->textes;
}
int ServeurObsFaux::connexions() const { return etat_->connexions; }
int ServeurObsFaux::identifiees() const { return etat_->identifiees; }
int ServeurObsFaux::fermetures_recues() const { return etat_->fermetures; }

// Tests the condition every 2 ms on the calling thread, without holding m, so it may use the
// getters. It is tested before the clock, so one already met succeeds even with a delay of 0.
bool ServeurObsFaux::attendre(const std::function<bool()>& condition, std::chrono::milliseconds delai) {
  auto limite = std::chrono::steady_clock::now() + delai;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kivo::faux
