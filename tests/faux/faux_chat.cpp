/*
 * Runs a TLS WebSocket server on one background thread that speaks enough Twitch IRC for a client
 * to log in, join and talk. servir reads and records frames, then cuts them into lines for
 * traiter_ligne, whose replies go through pousser into a queue per connection that ecrivain
 * empties. Test threads change settings and read records under the mutex m, and reach open
 * connections only by posting work to the io thread. New records notify the condition variable on
 * which the attendre_ methods sleep.
 */
#include "faux/faux_chat.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "commun/client_http.h"
#include "commun/encodage.h"
#include "commun/points_acces.h"

namespace kivo::faux {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
// Errors come back as values instead of exceptions, so a dropped connection still reaches the
// closing steps at the end of servir.
constexpr auto en_tuple = asio::as_tuple(asio::use_awaitable);

// All seven numerics, 001 to 376, form one string and so leave in one frame; the client has to
// split it.
std::string bienvenue(const std::string& n) {
  return ":tmi.twitch.tv 001 " + n + " :Welcome, GLHF!\r\n:tmi.twitch.tv 002 " + n +
         " :Your host is tmi.twitch.tv\r\n:tmi.twitch.tv 003 " + n + " :This server is rather new\r\n:tmi.twitch.tv 004 " +
         n + " :-\r\n:tmi.twitch.tv 375 " + n + " :-\r\n:tmi.twitch.tv 372 " + n +
         " :You are in a maze of twisty passages, all alike.\r\n:tmi.twitch.tv 376 " + n + " :>\r\n";
}

}  // namespace

// Settings and records, from m down to script, are shared with the test threads and touched under
// m. The Connexion objects belong to the io thread and need no lock.
struct FauxChat::Etat {
  struct Connexion {
    Connexion(tcp::socket s, ssl::context& ctx) : ws(std::move(s), ctx) {}
    websocket::stream<ssl::stream<tcp::socket>> ws;
    // Pauses, closes and drops wait in the same queue as frames, which keeps a script in its
    // order.
    std::deque<ActionChat> sortie;
    // True while an ecrivain runs for this connection; there must never be two, since Beast allows
    // one write at a time.
    bool ecriture = false;
    bool ouverte = true;
    // Place of this attempt in tentatives. An index stays valid when the vector grows, where a
    // reference would not.
    std::size_t index = 0;
    std::size_t privmsgs = 0;
    std::string pass;
    std::string nick;
    // The CAP ACK was held back and is still owed, to be sent with the answer to NICK.
    bool cap_retenu = false;
  };

  ssl::context tls{ssl::context::tls_server};
  asio::io_context contexte;
  // Built from contexte, which must therefore stay declared before it.
  tcp::acceptor accepteur{contexte};
  std::thread fil;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::vector<TentativeChat> tentatives;
  std::vector<std::string> privmsgs;
  std::optional<std::string> jeton;
  std::string notice = "Login authentication failed";
  bool refus_avec_cap = false;
  bool silence = false;
  std::optional<std::size_t> couper_apres;
  std::vector<ActionChat> script;
  // io thread only.
  std::vector<std::weak_ptr<Connexion>> connexions;

  // Io thread only. The first push starts a writer; pushes made while it runs only lengthen the
  // queue. Once the connection is no longer open, the action is dropped.
  void pousser(const std::shared_ptr<Connexion>& c, ActionChat a) {
    if (!c->ouverte) return;
    c->sortie.push_back(std::move(a));
    if (!c->ecriture) {
      c->ecriture = true;
      asio::co_spawn(contexte, ecrivain(c), asio::detached);
    }
  }
  void envoyer(const std::shared_ptr<Connexion>& c, std::string texte) { pousser(c, ActionChat::texte(std::move(texte))); }

  // Closes the TCP socket under the TLS and WebSocket layers, so the client gets no Close frame.
  // The pending read then fails, which lets servir finish and mark the attempt as over.
  static void couper(Connexion& c) {
    c.ouverte = false;
    c.sortie.clear();
    boost::system::error_code ec;
    beast::get_lowest_layer(c.ws).close(ec);
  }

  // The shared_ptr is taken by value to keep the connection alive while the writer is suspended.
  asio::awaitable<void> ecrivain(std::shared_ptr<Connexion> c) {
    while (!c->sortie.empty() && c->ouverte) {
      // Moved out before any wait: the data must outlive the write, while pousser or couper may
      // change the queue in the meantime.
      ActionChat a = std::move(c->sortie.front());
      c->sortie.pop_front();
      if (a.type == ActionChat::Type::couper) {
        couper(*c);
        break;
      }
      if (a.type == ActionChat::Type::pause) {
        // Holds back this connection's queue only; the io thread goes on reading and serving the
        // others.
        asio::steady_timer t(contexte, a.duree);
        co_await t.async_wait(en_tuple);
        continue;
      }
      if (a.type == ActionChat::Type::fermer) {
        websocket::close_reason r(websocket::close_code::normal);
        co_await c->ws.async_close(r, en_tuple);
        c->ouverte = false;
        break;
      }
      // The stream remembers its message type, so it is set again before each write.
      c->ws.binary(a.type == ActionChat::Type::binaire);
      auto [ec, n] = co_await c->ws.async_write(asio::buffer(a.donnees), en_tuple);
      if (ec) {
        c->ouverte = false;
        break;
      }
    }
    // Nothing suspends between the loop's last test and this line, so an action cannot slip in
    // unseen; the next pousser starts a new writer.
    c->ecriture = false;
  }

  // Takes one line without its "\r\n" and picks the answer by its prefix. Other commands get no
  // answer.
  void traiter_ligne(const std::shared_ptr<Connexion>& c, std::string_view ligne) {
    if (ligne.starts_with("CAP REQ ")) {
      bool retenir;
      {
        std::lock_guard l(m);
        retenir = refus_avec_cap;
      }
      // The ACK names the same two capabilities whatever the client asked for.
      if (retenir)
        c->cap_retenu = true;
      else
        envoyer(c, ":tmi.twitch.tv CAP * ACK :twitch.tv/tags twitch.tv/commands\r\n");
    } else if (ligne.starts_with("PASS ")) {
      c->pass = std::string(ligne.substr(5));
    } else if (ligne.starts_with("NICK ")) {
      // The login is decided here, so PASS has to come first: without it, pass is empty and the
      // login is refused.
      c->nick = std::string(ligne.substr(5));
      std::optional<std::string> attendu;
      std::string motif;
      std::vector<ActionChat> apres;
      {
        // Copied together, so that one login sees one set of settings even if a test changes them
        // meanwhile.
        std::lock_guard l(m);
        attendu = jeton;
        motif = notice;
        apres = script;
      }
      std::string cap = c->cap_retenu ? ":tmi.twitch.tv CAP * ACK :twitch.tv/tags twitch.tv/commands\r\n" : "";
      // With "abc" expected, "PASS oauth:abc" is accepted, "PASS oauth:xyz" gets the configured
      // notice, and "PASS abc" gets this text whatever the configured notice is.
      if (!c->pass.starts_with("oauth:")) motif = "Improperly formatted auth";
      if (!c->pass.starts_with("oauth:") || (attendu && c->pass != "oauth:" + *attendu)) {
        // Twitch refuses, then hangs up.
        envoyer(c, cap + ":tmi.twitch.tv NOTICE * :" + motif + "\r\n");
        // Queued behind the NOTICE, this leaves the client 200 ms to read it before the drop.
        pousser(c, ActionChat::pause(std::chrono::milliseconds(200)));
        pousser(c, ActionChat::couper());
        return;
      }
      envoyer(c, cap + bienvenue(c->nick));
      envoyer(c, "@badge-info=;badges=;color=#9146FF;display-name=" + c->nick +
                     ";emote-sets=0,300374282;user-id=141981764;user-type= :tmi.twitch.tv GLOBALUSERSTATE\r\n");
      {
        std::lock_guard l(m);
        // Set once the welcome is queued, not once it is sent: attendre_login can return before
        // the client has read it.
        tentatives[c->index].login_accepte = true;
      }
      cv.notify_all();
      for (auto& a : apres) pousser(c, std::move(a));
    } else if (ligne.starts_with("JOIN #")) {
      const std::string canal(ligne.substr(6));
      const std::string& n = c->nick;
      // The JOIN echo, the name list and its end share one frame; USERSTATE and ROOMSTATE follow
      // in a second.
      envoyer(c, ":" + n + "!" + n + "@" + n + ".tmi.twitch.tv JOIN #" + canal + "\r\n:" + n + ".tmi.twitch.tv 353 " + n +
                     " = #" + canal + " :" + n + "\r\n:" + n + ".tmi.twitch.tv 366 " + n + " #" + canal +
                     " :End of /NAMES list\r\n");
      envoyer(c, "@badge-info=;badges=broadcaster/1;color=#9146FF;display-name=" + n +
                     ";emote-sets=0;mod=0;subscriber=0;user-type= :tmi.twitch.tv USERSTATE #" + canal +
                     "\r\n@emote-only=0;followers-only=-1;r9k=0;room-id=141981764;slow=0;subs-only=0 :tmi.twitch.tv "
                     "ROOMSTATE #" +
                     canal + "\r\n");
    } else if (ligne.starts_with("PING")) {
      // Gives back what follows the first colon: "PING :abc" is answered with "PONG tmi.twitch.tv
      // :abc". Without a colon, the server name takes its place.
      auto deux_points = ligne.find(':');
      envoyer(c, ":tmi.twitch.tv PONG tmi.twitch.tv :" +
                     std::string(deux_points == std::string_view::npos ? "tmi.twitch.tv" : ligne.substr(deux_points + 1)) +
                     "\r\n");
    } else if (ligne.starts_with("PRIVMSG #")) {
      // The first " :" starts the text, so later ones stay in it: "PRIVMSG #x :a : b" records "a :
      // b". Without one, an empty text is recorded.
      auto sep = ligne.find(" :");
      std::string texte = sep == std::string_view::npos ? std::string{} : std::string(ligne.substr(sep + 2));
      std::optional<std::size_t> limite;
      {
        std::lock_guard l(m);
        privmsgs.push_back(std::move(texte));
        limite = couper_apres;
      }
      cv.notify_all();
      // With a limit of 2, the first message brings the count to 1 and the second drops the
      // connection, after being recorded. The count moves only while a limit is set.
      if (limite && ++c->privmsgs >= *limite) couper(*c);
    }
  }

  // The attempt is recorded before the TLS handshake, so a client that rejects the certificate
  // still counts as one.
  asio::awaitable<void> servir(tcp::socket socket) {
    auto c = std::make_shared<Connexion>(std::move(socket), tls);
    {
      std::lock_guard l(m);
      c->index = tentatives.size();
      TentativeChat t;
      t.debut = std::chrono::steady_clock::now();
      tentatives.push_back(std::move(t));
    }
    cv.notify_all();
    auto [ec_t] = co_await c->ws.next_layer().async_handshake(ssl::stream_base::server, en_tuple);
    if (!ec_t) {
      auto [ec_a] = co_await c->ws.async_accept(en_tuple);
      if (!ec_a) {
        // Listed only after both handshakes, so jouer cannot write to a half-open connection. The
        // list holds weak pointers; this coroutine and the writer own the connection.
        connexions.push_back(c);
        beast::flat_buffer tampon;
        while (c->ouverte) {
          auto [ec, n] = co_await c->ws.async_read(tampon, en_tuple);
          if (ec) break;
          std::string trame = beast::buffers_to_string(tampon.data());
          tampon.consume(tampon.size());
          bool muet;
          {
            std::lock_guard l(m);
            // Recorded even under silence, which stops the answers but not the reading.
            tentatives[c->index].trames.push_back(trame);
            muet = silence;
          }
          cv.notify_all();
          if (muet) continue;
          std::string_view reste = trame;
          // One frame may hold several lines: "PASS x\r\nNICK y\r\n" makes two calls. A last piece
          // without "\r\n" is handled as a full line, and a line that drops the connection ends
          // the loop.
          while (!reste.empty() && c->ouverte) {
            auto fin = reste.find("\r\n");
            traiter_ligne(c, reste.substr(0, fin));
            if (fin == std::string_view::npos) break;
            reste.remove_prefix(fin + 2);
          }
        }
      }
    }
    c->ouverte = false;
    {
      std::lock_guard l(m);
      tentatives[c->index].finie = true;
    }
    cv.notify_all();
  }

  asio::awaitable<void> accepter() {
    while (true) {
      auto [ec, s] = co_await accepteur.async_accept(en_tuple);
      if (ec) co_return;
      asio::co_spawn(contexte, servir(std::move(s)), asio::detached);
    }
  }

  // The predicate runs with m held, so it must read the fields directly: the public getters would
  // lock m again and deadlock. On timeout, its final value is returned.
  template <class P>
  bool attendre(std::chrono::milliseconds limite, P p) const {
    std::unique_lock l(m);
    return cv.wait_for(l, limite, [&] { return p(); });
  }
};

FauxChat::FauxChat(std::optional<std::filesystem::path> base_points_acces, std::vector<std::filesystem::path> autres_ca)
    : etat_(std::make_shared<Etat>()), certificat_(CertificatTest::generer()) {
  auto& e = *etat_;
  e.tls.use_certificate_chain(asio::buffer(certificat_.certificat_pem));
  e.tls.use_private_key(asio::buffer(certificat_.cle_pem), ssl::context::pem);
  // Port 0 lets the system choose a free one, which url() reads back from the acceptor.
  tcp::endpoint point(asio::ip::make_address("127.0.0.1"), 0);
  e.accepteur.open(point.protocol());
  e.accepteur.set_option(tcp::acceptor::reuse_address(true));
  e.accepteur.bind(point);
  e.accepteur.listen();
  // Spawned before the thread starts: with no work pending, run() would return at once.
  asio::co_spawn(e.contexte, e.accepter(), asio::detached);
  e.fil = std::thread([etat = etat_] { etat->contexte.run(); });

  json points = json::object();
  if (base_points_acces) {
    std::ifstream f(*base_points_acces);
    points = json::parse(f, nullptr, false);
    if (!points.is_object()) throw std::runtime_error("fichier de points d'accès illisible : " + base_points_acces->string());
  }
  points["twitch_chat"] = url();
  const std::string suffixe = encodage::hex(encodage::octets_aleatoires(6));
  fichier_ = std::filesystem::temp_directory_path() / ("faux-chat-" + suffixe + ".json");
  std::ofstream(fichier_) << points.dump();
  // With no other CA, the certificate's own file serves as the bundle. It belongs to certificat_,
  // hence the path comparison in the destructor before removing anything.
  if (autres_ca.empty()) {
    fichier_ca_ = certificat_.fichier;
  } else {
    fichier_ca_ = std::filesystem::temp_directory_path() / ("faux-chat-ca-" + suffixe + ".pem");
    std::ofstream ca(fichier_ca_);
    ca << certificat_.certificat_pem;
    for (const auto& autre : autres_ca) ca << std::ifstream(autre).rdbuf();
  }
}

// The acceptor and the connections are closed on their own thread. The short sleep gives that task
// time to run before stop(), and the files go once the thread has ended.
FauxChat::~FauxChat() {
  auto e = etat_;
  asio::post(e->contexte, [e] {
    boost::system::error_code ec;
    e->accepteur.close(ec);
    for (auto& w : e->connexions)
      if (auto c = w.lock()) Etat::couper(*c);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  e->contexte.stop();
  if (e->fil.joinable()) e->fil.join();
  std::error_code ec;
  std::filesystem::remove(fichier_, ec);
  if (fichier_ca_ != certificat_.fichier) std::filesystem::remove(fichier_ca_, ec);
}

const std::filesystem::path& FauxChat::fichier_points_acces() const { return fichier_; }
const std::filesystem::path& FauxChat::fichier_ca() const { return fichier_ca_; }
std::string FauxChat::url() const { return "wss://127.0.0.1:" + std::to_string(etat_->accepteur.local_endpoint().port()); }

void FauxChat::appliquer() const {
  auto p = points_acces::actuels();
  p.twitch_chat = url();
  points_acces::remplacer(std::move(p));
  http::definir_fichier_ca(fichier_ca_);
}

void FauxChat::jeton_attendu(std::optional<std::string> jeton) {
  std::lock_guard l(etat_->m);
  etat_->jeton = std::move(jeton);
}
void FauxChat::notice_refus(std::string notice) {
  std::lock_guard l(etat_->m);
  etat_->notice = std::move(notice);
}
void FauxChat::refus_avec_cap(bool avec) {
  std::lock_guard l(etat_->m);
  etat_->refus_avec_cap = avec;
}
// Takes effect from the next frame, on open connections too. What jouer pushes still goes out.
void FauxChat::silence(bool s) {
  std::lock_guard l(etat_->m);
  etat_->silence = s;
}
void FauxChat::couper_apres_privmsg(std::optional<std::size_t> n) {
  std::lock_guard l(etat_->m);
  etat_->couper_apres = n;
}
void FauxChat::script_apres_login(std::vector<ActionChat> actions) {
  std::lock_guard l(etat_->m);
  etat_->script = std::move(actions);
}

// Returns before anything is played. Each connection gets its own copy of the actions, so a pause
// on one does not delay another; with no open connection, nothing is kept for later.
void FauxChat::jouer(std::vector<ActionChat> actions) {
  auto e = etat_;
  asio::post(e->contexte, [e, actions = std::move(actions)] {
    for (auto& w : e->connexions)
      if (auto c = w.lock())
        for (const auto& a : actions) e->pousser(c, a);
  });
}

std::vector<TentativeChat> FauxChat::tentatives() const {
  std::lock_guard l(etat_->m);
  return etat_->tentatives;
}
std::size_t FauxChat::nombre_tentatives() const {
  std::lock_guard l(etat_->m);
  return etat_->tentatives.size();
}
std::vector<std::string> FauxChat::privmsgs() const {
  std::lock_guard l(etat_->m);
  return etat_->privmsgs;
}
bool FauxChat::attendre_tentatives(std::size_t n, std::chrono::milliseconds limite) const {
  return etat_->attendre(limite, [&] { return etat_->tentatives.size() >= n; });
}
bool FauxChat::attendre_privmsgs(std::size_t n, std::chrono::milliseconds limite) const {
  return etat_->attendre(limite, [&] { return etat_->privmsgs.size() >= n; });
}
// Counts every accepted login since the start, including those of finished connections.
bool FauxChat::attendre_login(std::size_t n, std::chrono::milliseconds limite) const {
  return etat_->attendre(limite, [&] {
    std::size_t k = 0;
    for (const auto& t : etat_->tentatives) k += t.login_accepte ? 1 : 0;
    return k >= n;
  });
}

}  // namespace kivo::faux
