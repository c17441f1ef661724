// Reliability: a thousand /etat clients connect and drop at random (cleanly,
// abruptly, after stalling) while pushes run; a few stalled readers never
// read at all. The server keeps serving, every client still connected ends
// with the latest state, and nothing crashes or leaks (run under ASan).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "outils.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;
constexpr auto tuple = net::as_tuple(net::use_awaitable);

struct Compteurs {
  std::atomic<int> connexions{0};
  std::atomic<int> echecs_connexion{0};
  std::atomic<int> termines{0};
};

net::awaitable<void> ephemere(tcp::endpoint ep, unsigned graine, Compteurs& c) {
  std::mt19937 rng(graine);
  websocket::stream<beast::tcp_stream> ws(co_await net::this_coro::executor);
  beast::get_lowest_layer(ws).expires_after(10s);
  auto [e1] = co_await beast::get_lowest_layer(ws).async_connect(ep, tuple);
  beast::error_code e2 = e1;
  if (!e1) std::tie(e2) = co_await ws.async_handshake("127.0.0.1:" + std::to_string(ep.port()), "/etat", tuple);
  if (e2) {
    ++c.echecs_connexion;
    ++c.termines;
    co_return;
  }
  ++c.connexions;
  beast::flat_buffer b;
  const int lectures = static_cast<int>(rng() % 30);
  for (int i = 0; i < lectures; ++i) {
    auto [e, n] = co_await ws.async_read(b, tuple);
    if (e) break;
    b.consume(b.size());
  }
  switch (rng() % 3) {
    case 0: {  // a clean close
      auto [e] = co_await ws.async_close(websocket::close_code::normal, tuple);
      (void)e;
      break;
    }
    case 1:  // the page vanishes
      beast::get_lowest_layer(ws).close();
      break;
    default: {  // stalls without reading, then vanishes
      net::steady_timer t(co_await net::this_coro::executor);
      t.expires_after(std::chrono::milliseconds(rng() % 200));
      co_await t.async_wait(tuple);
      beast::get_lowest_layer(ws).close();
    }
  }
  ++c.termines;
}

struct Fidele {
  std::atomic<int> dernier{-1};
  std::atomic<bool> desordre{false};
  std::atomic<bool> ferme{false};
};

net::awaitable<void> fidele(tcp::endpoint ep, Fidele& f) {
  websocket::stream<beast::tcp_stream> ws(co_await net::this_coro::executor);
  auto [e1] = co_await beast::get_lowest_layer(ws).async_connect(ep, tuple);
  if (e1) co_return;
  beast::get_lowest_layer(ws).expires_never();
  auto [e2] = co_await ws.async_handshake("127.0.0.1:" + std::to_string(ep.port()), "/etat", tuple);
  if (e2) co_return;
  beast::flat_buffer b;
  for (;;) {
    auto [e, n] = co_await ws.async_read(b, tuple);
    if (e) break;
    // {"version":N,"widgets":[...]}: the number comes first, no need to parse.
    const auto texte = beast::buffers_to_string(b.data());
    b.consume(b.size());
    const auto p = texte.find("\"version\":");
    if (p == std::string::npos) continue;
    const int v = std::atoi(texte.c_str() + p + 10);
    if (v <= f.dernier && v != 0) f.desordre = true;
    f.dernier = v;
  }
  f.ferme = true;
}

TEST(Fiabilite, MilleClientsQuiVontEtViennentPendantLesPushs) {
  ServeurTest s;
  const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), s.port);

  net::io_context io;
  auto garde = net::make_work_guard(io);
  std::vector<std::thread> fils;
  for (int i = 0; i < 4; ++i) fils.emplace_back([&] { io.run(); });

  constexpr int FIDELES = 20;
  std::vector<Fidele> fideles(FIDELES);
  for (auto& f : fideles) net::co_spawn(io, fidele(ep, f), net::detached);
  // Stalled readers with tiny buffers: they never read.
  std::vector<std::unique_ptr<ClientWs>> bloques;
  for (int i = 0; i < 3; ++i) bloques.push_back(std::make_unique<ClientWs>(s.port, "/etat", std::nullopt, 4096));
  ASSERT_TRUE(attendre_que([&] { return s.serveur->canal_etat().abonnes() >= FIDELES + 3; }));

  std::atomic<bool> pousser{true};
  std::atomic<int> version{0};
  std::thread pousseur([&] {
    const std::string charge(2048, 'w');
    while (pousser) {
      s.serveur->pousser_snapshot(json{{"version", ++version}, {"widgets", json::array({charge})}});
      std::this_thread::sleep_for(1ms);
    }
  });

  constexpr int TOTAL = 1000, EN_VOL = 100;
  Compteurs c;
  std::mt19937 rng(1234);
  const auto limite = std::chrono::steady_clock::now() + 60s;
  for (int lances = 0; lances < TOTAL;) {
    if (lances - c.termines < EN_VOL) {
      net::co_spawn(io, ephemere(ep, rng(), c), net::detached);
      ++lances;
    } else {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_LT(std::chrono::steady_clock::now(), limite) << "trop lent";
  }
  ASSERT_TRUE(attendre_que([&] { return c.termines == TOTAL; }, 30s)) << c.termines;
  // HTTP still answers while the pushes go on.
  EXPECT_EQ(get(s.port, "/").statut, 200u);

  pousser = false;
  pousseur.join();
  const int finale = version + 1;
  s.serveur->pousser_snapshot(json{{"version", finale}, {"widgets", json::array()}});
  // Every client still connected ends with the latest state, soon, whatever
  // the stalled ones do.
  for (auto& f : fideles) {
    EXPECT_TRUE(attendre_que([&] { return f.dernier == finale; }, 15s)) << f.dernier << " / " << finale;
    EXPECT_FALSE(f.desordre);
    EXPECT_FALSE(f.ferme);
  }
  EXPECT_GE(c.connexions + c.echecs_connexion, TOTAL);
  EXPECT_EQ(c.echecs_connexion, 0);
  // Dropped clients are gone from the channel.
  EXPECT_TRUE(attendre_que([&] { return s.serveur->canal_etat().abonnes() == FIDELES + 3; }, 10s))
      << s.serveur->canal_etat().abonnes();

  s.serveur->arreter();
  bloques.clear();
  garde.reset();
  for (auto& f : fils) f.join();
}

}  // namespace
}  // namespace kivo::test
