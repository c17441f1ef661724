/*
 * Starts a real server on a temporary folder and talks to it over loopback with synchronous Beast
 * clients. ServeurTest builds the front-end table and the media path, starts the server and
 * publishes the port that the clients need. A plain request opens its own connection and returns a
 * flat copy of the response, while ClientWs keeps one WebSocket and drives its private io_context
 * only inside a read. Control frames are therefore counted only while a test reads.
 */
#pragma once
// What the broadcast-server tests share: a running server over a temporary
// media folder and a small front-end table, and plain blocking clients
// (HTTP with any Host or none, WebSocket with any Origin) that give up after
// a few seconds instead of hanging the suite.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "execution/runtime.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::test {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class DossierTemporaire {
 public:
  DossierTemporaire() {
    std::random_device rd;
    // The process id and a random number keep test processes running in parallel out of each
    // other's folders.
    chemin_ = std::filesystem::temp_directory_path() /
              ("kivo-serveur-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(chemin_);
  }
  ~DossierTemporaire() {
    // The error_code overload reports a failed removal through e instead of throwing out of the
    // destructor.
    std::error_code e;
    std::filesystem::remove_all(chemin_, e);
  }
  const std::filesystem::path& chemin() const { return chemin_; }

 private:
  std::filesystem::path chemin_;
};

inline void ecrire_fichier(const std::filesystem::path& p, const std::string& contenu) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << contenu;
}

// A front-end table like the generated one, built at run time.
class TableFront {
 public:
  void ajouter(std::string chemin, std::string contenu) {
    auto e = std::make_unique<Element>();
    e->chemin = std::move(chemin);
    // taille goes in as the buffer's capacity and comes back as the number of bytes written, hence
    // the second resize. The uncompressed length is kept apart: 20 for "export const x = 1;\n".
    std::size_t taille = BrotliEncoderMaxCompressedSize(contenu.size()) + 16;
    e->compresse.resize(taille);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, contenu.size(),
                          reinterpret_cast<const uint8_t*>(contenu.data()), &taille, e->compresse.data());
    e->compresse.resize(taille);
    e->taille = contenu.size();
    elements_.push_back(std::move(e));
    // Rebuilt on every addition, so a span taken from entrees() earlier must not be used
    // afterwards.
    entrees_.clear();
    for (const auto& el : elements_) entrees_.push_back({el->chemin, el->compresse, el->taille});
  }
  std::span<const embarque::Entree> entrees() const { return entrees_; }

 private:
  struct Element {
    std::string chemin;
    std::vector<unsigned char> compresse;
    std::size_t taille = 0;
  };
  // Held by pointer so that each Element keeps its address when the vector grows.
  std::vector<std::unique_ptr<Element>> elements_;
  std::vector<embarque::Entree> entrees_;
};

inline void delai_socket(tcp::socket& s, std::chrono::milliseconds d) {
  timeval tv{};
  // Splits the delay into whole seconds and leftover microseconds: 1500 ms gives 1 and 500000. The
  // kernel reads zero in both as no time limit.
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct ReponseTest {
  unsigned statut = 0;
  bhttp::fields entetes;
  std::string corps;
  // An absent header and an empty one both give an empty string; a() tells them apart.
  std::string entete(bhttp::field f) const {
    auto it = entetes.find(f);
    return it == entetes.end() ? std::string() : std::string(it->value());
  }
  std::string entete(const char* nom) const {
    auto it = entetes.find(nom);
    return it == entetes.end() ? std::string() : std::string(it->value());
  }
  bool a(const char* nom) const { return entetes.find(nom) != entetes.end(); }
};

struct RequeteTest {
  bhttp::verb methode = bhttp::verb::get;
  std::string cible = "/";
  std::optional<std::string> hote;  // none: "127.0.0.1:<port>"; "" : no Host at all
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;
};

// One request on a fresh connection; status 0 when the exchange failed.
inline ReponseTest requete(std::uint16_t port, const RequeteTest& q) {
  ReponseTest r;
  try {
    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    delai_socket(s, std::chrono::seconds(10));
    bhttp::request<bhttp::string_body> req{q.methode, q.cible, 11};
    const std::string hote = q.hote.value_or("127.0.0.1:" + std::to_string(port));
    if (!hote.empty()) req.set(bhttp::field::host, hote);
    // set replaces, so a Host listed here wins over hote, and a repeated name keeps its last
    // value.
    for (const auto& [n, v] : q.entetes) req.set(n, v);
    // A POST goes through here even without a body, so that it carries Content-Length: 0.
    if (!q.corps.empty() || q.methode == bhttp::verb::post) {
      req.body() = q.corps;
      req.prepare_payload();
    }
    req.keep_alive(false);
    bhttp::write(s, req);
    beast::flat_buffer b;
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(64 * 1024 * 1024);
    // A HEAD response may announce a length with no body behind it; without skip the parser would
    // wait for those bytes.
    if (q.methode == bhttp::verb::head) p.skip(true);
    bhttp::read(s, b, p);
    auto res = p.release();
    r.statut = res.result_int();
    // insert, unlike set, keeps repeated headers such as two Set-Cookie lines.
    for (const auto& f : res) r.entetes.insert(f.name_string(), f.value());
    r.corps = std::move(res.body());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "requête " << q.cible << " : " << e.what();
  }
  return r;
}

inline ReponseTest get(std::uint16_t port, std::string cible, std::vector<std::pair<std::string, std::string>> e = {}) {
  RequeteTest q;
  q.cible = std::move(cible);
  q.entetes = std::move(e);
  return requete(port, q);
}

// A blocking WebSocket client. Reads give up after `delai` (10 s unless
// changed): the stream is then closed and every later read gives none.
class ClientWs {
 public:
  // Throws beast::system_error when connecting or the handshake fails; the foreign-origin test
  // relies on catching upgrade_declined.
  ClientWs(std::uint16_t port, std::string chemin = "/etat", std::optional<std::string> origine = std::nullopt,
           int tampon_reception = 0)
      : ws_(io_) {
    auto& s = ws_.next_layer();
    s.open(tcp::v4());
    // Set between open and connect, since the receive window is negotiated while connecting. A
    // small buffer makes a client that stops reading stall its server sooner.
    if (tampon_reception > 0) s.set_option(net::socket_base::receive_buffer_size(tampon_reception));
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([origine](websocket::request_type& req) {
      if (origine) req.set(bhttp::field::origin, *origine);
    }));
    // Beast calls this from within a read, so pings and pongs move only during lire().
    ws_.control_callback([this](websocket::frame_type t, beast::string_view charge) {
      if (t == websocket::frame_type::pong) pongs.emplace_back(charge);
      if (t == websocket::frame_type::ping) ++pings;
    });
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake("127.0.0.1:" + std::to_string(port), chemin);
  }

  // The next text message, or none on error or time-out.
  std::optional<std::string> lire() {
    if (casse_) return std::nullopt;
    beast::flat_buffer b;
    beast::error_code ec;
    bool fini = false;
    ws_.async_read(b, [&](beast::error_code e, std::size_t) {
      ec = e;
      fini = true;
    });
    // The previous run left the context stopped; without restart, run_for would return at once.
    io_.restart();
    io_.run_for(delai_);
    if (!fini) {
      beast::error_code ignore;
      // Closing aborts the pending read, and the run below lets its handler finish. That handler
      // refers to b, ec and fini, so it must complete before this function returns.
      ws_.next_layer().close(ignore);
      io_.restart();
      io_.run();
      casse_ = true;
      return std::nullopt;
    }
    if (ec) {
      casse_ = true;
      return std::nullopt;
    }
    return beast::buffers_to_string(b.data());
  }
  void ecrire(const std::string& texte) { ws_.write(net::buffer(texte)); }
  // Only sends: the matching pong shows up in pongs during a later lire().
  void ping(const std::string& charge) { ws_.ping(websocket::ping_data(charge.c_str())); }
  void delai(std::chrono::milliseconds d) { delai_ = d; }
  int descripteur() { return ws_.next_layer().native_handle(); }
  void fermer() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

  std::vector<std::string> pongs;
  int pings = 0;

 private:
  // Declared before ws_, which uses it and so must be destroyed first.
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::chrono::milliseconds delai_{10000};
  bool casse_ = false;
};

// A server started on a system-chosen port over a temporary media folder.
struct ServeurTest {
  explicit ServeurTest(std::optional<std::filesystem::path> dossier_front = std::nullopt,
                       serveur::OptionsServeur options = {}) {
    table.ajouter("/index.html", "<!doctype html><title>tableau</title>");
    table.ajouter("/diffusion.html", "<!doctype html><title>diffusion</title>");
    table.ajouter("/assets/app.js", "export const x = 1;\n");
    // Overrides whatever the caller put in the options; the port obtained is read back from
    // demarrer().
    options.port_prefere = 0;
    // A table supplied by the caller is kept. The default one is taken only now, after its last
    // addition.
    if (options.fichiers_front.empty()) options.fichiers_front = table.entrees();
    medias = dossier.chemin() / "donnees" / "medias";
    serveur = serveur::ServeurDiffusion::nouveau(std::move(dossier_front), medias, options);
    auto r = execution::attendre(serveur->demarrer());
    if (!r) ADD_FAILURE() << "démarrage : " << r.error();
    port = r.value_or(0);
  }
  // Also runs after a test that already called arreter() itself, so a second call must stay
  // harmless.
  ~ServeurTest() { serveur->arreter(); }

  // Members are destroyed in reverse order: the server reference goes before the table and the
  // folder it was given.
  DossierTemporaire dossier;
  TableFront table;
  std::filesystem::path medias;
  std::shared_ptr<serveur::ServeurDiffusion> serveur;
  std::uint16_t port = 0;
};

// Polls `condition` for up to `delai`.
template <class F>
bool attendre_que(F condition, std::chrono::milliseconds delai = std::chrono::seconds(5)) {
  const auto fin = std::chrono::steady_clock::now() + delai;
  while (std::chrono::steady_clock::now() < fin) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check, for a condition that came true during the final sleep; with a zero delay it is
  // the only one.
  return condition();
}

}  // namespace kivo::test
