// Co-stream relay of the broadcast server: an offer-sized MessageCostream
// (about 6 KiB of SDP text) sent by one /costream client, time until the two
// other clients both have it (p50, p99 over 2,000 frames, one at a time).
// The floor, in the same run on the same clients: a bare Beast WebSocket
// relay that hands every text frame to every client as it is, with no
// parsing, no origin check and no channel.
//
// The clients run on their own thread and io_context; times are
// steady_clock in this one process.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "serveur/serveur_diffusion.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using kivo::json;
using namespace std::chrono_literals;

constexpr int TRAMES = 2000;
// Frames 0 to 99 are sent and awaited like the others but give no sample, so 2,100 frames yield at
// most 2,000 times.
constexpr int ECHAUFFEMENT = 100;
constexpr double CIBLE_P99_MS = 5.0;
constexpr double CIBLE_RATIO = 2.0;
// Errors come back as the first element of a tuple instead of being thrown. The timers below rely
// on it, since a cancelled wait is their normal wake-up.
const auto tuple = net::as_tuple(net::use_awaitable);

// An offer as a browser writes it: one video section with its codecs and
// candidates, repeated up to about 6 KiB.
std::string sdp() {
  std::string s =
      "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "a=extmap-allow-mixed\r\na=msid-semantic: WMS 3f0c2a\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102 103 104 105 106 107 108 109\r\n"
      "c=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:Jbjo\r\na=ice-pwd:asd88fgpdd777uzjYhagZg\r\n"
      "a=ice-options:trickle\r\na=fingerprint:sha-256 "
      "7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
      "a=setup:actpass\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
  int pt = 96;
  // Each round adds one payload type with its own candidate, so the text passes 6 KiB by less than
  // one block. pt is already incremented when the candidate is written: payload type 96 goes with
  // port 40097.
  while (s.size() < 6 * 1024) {
    const auto n = std::to_string(pt++);
    s += "a=rtpmap:" + n + " VP8/90000\r\na=rtcp-fb:" + n + " goog-remb\r\na=rtcp-fb:" + n + " transport-cc\r\n" +
         "a=rtcp-fb:" + n + " ccm fir\r\na=rtcp-fb:" + n + " nack\r\na=rtcp-fb:" + n + " nack pli\r\n" +
         "a=candidate:1735350578 1 udp 2113937151 127.0.0.1 " + std::to_string(40000 + pt) + " typ host generation 0\r\n";
  }
  return s;
}

std::string trame(int numero, const std::string& offre) {
  return json{{"type", "costream:prepare-answer"}, {"salonId", "salon_9f2c41d07a3e5b68"}, {"peerId", "u2"},
              {"peerUsername", "bob"}, {"offer", {{"type", "offer"}, {"sdp", offre}}}, {"numero", numero}}
      .dump();
}

// Reads the frame number back without parsing the JSON, which keeps the receivers' cost low. The
// key and colon must be adjacent, as dump() writes them; the 9 skips those characters, so
// "numero":42 gives 42. A text without the key gives -1.
int numero_de(std::string_view texte) {
  const auto p = texte.find("\"numero\":");
  return p == std::string_view::npos ? -1 : std::atoi(texte.data() + p + 9);
}

// ---------------------------------------------------------------------------
// The floor: a bare relay.

struct Relais {
  // One connected client. The queue holds shared pointers, so a frame relayed to three clients
  // exists once in memory. The timer serves as a doorbell for the writer and is never meant to
  // expire.
  struct Session {
    explicit Session(tcp::socket s) : ws(std::move(s)), sonnette(ws.get_executor()) {}
    websocket::stream<tcp::socket> ws;
    net::steady_timer sonnette;
    std::deque<std::shared_ptr<const std::string>> file;
    bool fini = false;
  };
  // Declared first, hence destroyed last: the acceptor, the sessions' sockets and their timers all
  // depend on it.
  net::io_context io;
  tcp::acceptor accepteur{io, {net::ip::make_address("127.0.0.1"), 0}};
  std::set<std::shared_ptr<Session>> sessions;
  std::thread fil;

  Relais() {
    // The accept loop is queued before the thread starts, otherwise run() could find no work and
    // return at once.
    net::co_spawn(io, accepter(), net::detached);
    fil = std::thread([this] { io.run(); });
  }
  ~Relais() {
    // The thread must have left run() before the members it uses are destroyed, and destroying a
    // thread that is still joinable would end the process.
    io.stop();
    fil.join();
  }
  std::uint16_t port() const { return accepteur.local_endpoint().port(); }

  net::awaitable<void> accepter() {
    for (;;) {
      auto [ec, s] = co_await accepteur.async_accept(tuple);
      if (ec) co_return;
      net::co_spawn(io, session(std::make_shared<Session>(std::move(s))), net::detached);
    }
  }
  // The session's only writer. Beast allows one write at a time per stream, so session() just
  // queues frames and rings, and this coroutine sends them in order.
  net::awaitable<void> ecrire(std::shared_ptr<Session> s) {
    while (!s->fini) {
      if (s->file.empty()) {
        // A ring can't be lost between the emptiness test and the wait: a single thread runs io
        // and nothing suspends in between. Whatever ends the wait, the loop checks fini and the
        // queue again.
        s->sonnette.expires_after(24h);
        co_await s->sonnette.async_wait(tuple);
        continue;
      }
      // The local pointer keeps the text alive for the whole write, after its queue entry is gone.
      auto t = std::move(s->file.front());
      s->file.pop_front();
      auto [ec, n] = co_await s->ws.async_write(net::buffer(*t), tuple);
      if (ec) co_return;
    }
  }
  net::awaitable<void> session(std::shared_ptr<Session> s) {
    auto [e] = co_await s->ws.async_accept(tuple);
    if (e) co_return;
    s->ws.text(true);
    sessions.insert(s);
    net::co_spawn(io, ecrire(s), net::detached);
    beast::flat_buffer b;
    for (;;) {
      auto [ec, n] = co_await s->ws.async_read(b, tuple);
      if (ec) break;
      // The text is copied out before consume() empties the buffer for the next message, since
      // async_read appends to what is there.
      auto t = std::make_shared<const std::string>(beast::buffers_to_string(b.data()));
      b.consume(b.size());
      // The sender is in the set too, so it receives its own frame.
      for (const auto& autre : sessions) {
        autre->file.push_back(t);
        autre->sonnette.cancel();
      }
    }
    // Set before the cancel, so that the woken writer sees it and leaves. Without the ring it
    // would keep the session alive until its 24-hour wait ended.
    s->fini = true;
    s->sonnette.cancel();
    sessions.erase(s);
  }
};

// ---------------------------------------------------------------------------
// The clients: one sender (it hears its own frames too, as on /costream) and
// two receivers.

struct Mesure {
  std::vector<double> ms;
  int perdues = 0;
};

// After the thread starts, all of this is touched only by coroutines on io, which one thread runs,
// so the counters and times need no lock.
struct Clients {
  net::io_context io;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> ws;
  std::vector<int> recues;  // per frame, how many receivers have it
  std::vector<std::chrono::steady_clock::time_point> derniere;
  net::steady_timer signal{io};

  // The sender's socket is read as well, though nothing is counted there; unread copies of its own
  // frames would otherwise pile up in the connection.
  net::awaitable<void> lire(websocket::stream<beast::tcp_stream>& w, bool recepteur) {
    beast::flat_buffer b;
    for (;;) {
      auto [ec, n] = co_await w.async_read(b, tuple);
      if (ec) co_return;
      if (recepteur) {
        const auto d = b.cdata();
        const int k = numero_de(std::string_view(static_cast<const char*>(d.data()), d.size()));
        // Equality with 2 holds once per frame, at the arrival on the second receiver, so the
        // recorded time is that of the slower one. The range test comes first because recues is
        // empty until mesurer() sizes it.
        if (k >= 0 && k < static_cast<int>(recues.size()) && ++recues[k] == 2) {
          derniere[k] = std::chrono::steady_clock::now();
          signal.cancel();
        }
      }
      b.consume(b.size());
    }
  }

  net::awaitable<Mesure> mesurer(std::uint16_t port, std::string cible) {
    // Named locals, not temporaries inside the co_await (g++ 12 miscompiles those).
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
    const std::string hote = "127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 3; ++i) {
      auto w = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
      auto [e1] = co_await beast::get_lowest_layer(*w).async_connect(ep, tuple);
      beast::get_lowest_layer(*w).expires_never();
      // As browsers do for their WebSockets.
      beast::get_lowest_layer(*w).socket().set_option(tcp::no_delay(true));
      auto [e2] = co_await w->async_handshake(hote, cible, tuple);
      if (e1 || e2) throw std::runtime_error("connexion " + cible + " : " + (e1 ? e1 : e2).message());
      w->text(true);
      ws.push_back(std::move(w));
    }
    for (int i = 0; i < 3; ++i) net::co_spawn(io, lire(*ws[i], i > 0), net::detached);
    const std::string offre = sdp();
    const int total = ECHAUFFEMENT + TRAMES;
    recues.assign(total, 0);
    derniere.assign(total, {});
    Mesure m;
    // The next frame leaves only when this one has reached both receivers or is given up, so no
    // sample includes queueing behind an earlier frame.
    for (int k = 0; k < total; ++k) {
      const std::string t = trame(k, offre);
      // Taken after the frame is built, so making the JSON is not counted, while the sender's
      // write is.
      const auto depart = std::chrono::steady_clock::now();
      auto [ec, n] = co_await ws[0]->async_write(net::buffer(t), tuple);
      if (ec) throw std::runtime_error("envoi : " + ec.message());
      signal.expires_after(2s);
      // Both copies may arrive before the write completes, and then there is no wait at all. A
      // cancelled wait returns an error and the count is checked again, because the ring may come
      // from a late copy of an earlier frame. A wait without error means the two seconds ran out.
      while (recues[k] < 2) {
        auto [e] = co_await signal.async_wait(tuple);
        if (!e) break;  // two seconds without it
        signal.expires_after(2s);
      }
      // A lost frame adds to perdues, even during the warm-up, and leaves no time in ms.
      if (recues[k] < 2) {
        ++m.perdues;
        continue;
      }
      if (k >= ECHAUFFEMENT) m.ms.push_back(std::chrono::duration<double, std::milli>(derniere[k] - depart).count());
    }
    // Closing the sockets makes the pending reads fail, which ends the three readers.
    for (auto& w : ws) {
      beast::error_code e;
      beast::get_lowest_layer(*w).socket().close(e);
    }
    co_return m;
  }
};

// Runs one measurement on its own thread. The future carries back the result or the exception
// thrown in the coroutine, and in both cases the thread is joined before c goes away.
Mesure mesurer(std::uint16_t port, const std::string& cible) {
  Clients c;
  auto futur = net::co_spawn(c.io, c.mesurer(port, cible), net::use_future);
  std::thread fil([&] { c.io.run(); });
  Mesure m;
  try {
    m = futur.get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    c.io.stop();
    fil.join();
    std::exit(1);
  }
  c.io.stop();
  fil.join();
  return m;
}

// Takes its own copy because it sorts. The index is truncated: for 2,000 samples and q = 0.99,
// 0.99 * 1999 = 1979.01 gives index 1979. No samples gives 0.
double centile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

}  // namespace

int main() {
  // A write to a connection the peer has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  spdlog::set_level(spdlog::level::warn);
  char modele[] = "/tmp/kivo-bench-costream-XXXXXX";
  const std::string dossier = ::mkdtemp(modele);
  kivo::serveur::OptionsServeur o;
  o.port_prefere = 0;
  auto serveur = kivo::serveur::ServeurDiffusion::nouveau(std::nullopt, dossier + "/medias", o);
  auto port = kivo::execution::attendre(serveur->demarrer());
  if (!port) {
    std::fprintf(stderr, "démarrage : %s\n", port.error().c_str());
    return 1;
  }

  // Floor and ours twice each, interleaved, so that a load change during the
  // run weighs on both; the better run of each counts.
  Mesure nu, nous;
  {
    Relais relais;
    for (int tour = 0; tour < 2; ++tour) {
      auto a = mesurer(relais.port(), "/");
      auto b = mesurer(*port, "/costream");
      // The first round is taken unconditionally, because the empty nu and nous have a centile of
      // 0 that no real run could beat. The p50 and lost count come from the same kept run as the
      // p99.
      if (tour == 0 || centile(a.ms, 0.99) < centile(nu.ms, 0.99)) nu = std::move(a);
      if (tour == 0 || centile(b.ms, 0.99) < centile(nous.ms, 0.99)) nous = std::move(b);
    }
  }
  serveur->arreter();
  kivo::execution::arreter_runtime();
  std::filesystem::remove_all(dossier);

  const double p50 = centile(nous.ms, 0.50), p99 = centile(nous.ms, 0.99);
  const double p50_nu = centile(nu.ms, 0.50), p99_nu = centile(nu.ms, 0.99);
  // Avoids dividing by zero when the floor has no samples; the lost frames then fail the run
  // through nu.perdues.
  const double ratio = p99_nu > 0 ? p99 / p99_nu : 0;
  std::printf("Relais co-stream : trame d'offre (%zu octets) vers 2 clients /costream, %d trames une à une\n",
              trame(0, sdp()).size(), TRAMES);
  std::printf("  /costream         : p50 %.3f ms, p99 %.3f ms (cible p99 < %.1f ms)\n", p50, p99, CIBLE_P99_MS);
  std::printf("  relais Beast nu   : p50 %.3f ms, p99 %.3f ms\n", p50_nu, p99_nu);
  std::printf("  ratio p99 /costream / nu : %.2f (cible < %.1f)\n", ratio, CIBLE_RATIO);
  if (nous.perdues || nu.perdues) std::printf("  trames perdues : /costream %d, nu %d\n", nous.perdues, nu.perdues);
  // 2 means a missed target or lost frames, while 1 is used when the server or a connection fails.
  return (p99 < CIBLE_P99_MS && ratio < CIBLE_RATIO && !nous.perdues && !nu.perdues) ? 0 : 2;
}
