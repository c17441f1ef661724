// Fan-out of the broadcast server: one push of a 50-widget snapshot to 200
// connected /etat clients, time until the last client has it (p50, p99 over
// 1,000 pushes), and the server's memory per idle connected client.
//
// The clients run in a child process (this same executable, "--clients"), so
// that neither their CPU nor their memory is counted as the server's. Times
// are CLOCK_MONOTONIC, shared by both processes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "serveur/serveur_diffusion.h"

// Measures memory first and latency second, each against a fresh child that opens its WebSocket
// clients and reports over pipes. main pushes version 0, spawns idle clients and divides the
// growth of heap and RSS by their number. It then spawns reading clients, stamps each push in
// depart, and closes the child's stdin so that the child prints, per version, how many clients got
// it and when the last did. The version number inside the snapshot is what joins the two sides.
// Results are printed and turned into the exit code.
extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using kivo::json;
using namespace std::chrono_literals;

constexpr int CLIENTS = 200;
// Sizes Arrivees in the child and depart in the parent; versions run from 1 to this value on both
// sides.
constexpr int PUSHS = 1000;
constexpr int INACTIFS = 1000;
constexpr double CIBLE_P99_MS = 5.0;
constexpr double CIBLE_OCTETS_PAR_CLIENT = 64 * 1024;

std::int64_t maintenant_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // The cast comes before the product so that it is computed in 64 bits: 12 s and 345 ns give
  // 12,000,000,345.
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Only the version differs between two calls, so pushes carry practically the same load.
json snapshot(int version) {
  json widgets = json::array();
  for (int i = 0; i < 50; ++i)
    widgets.push_back({{"id", "widget-" + std::to_string(i)},
                       {"type", i % 3 == 0 ? "chat" : i % 3 == 1 ? "image" : "camera"},
                       {"x", 10 * i},
                       {"y", 7 * i},
                       {"largeur", 320},
                       {"hauteur", 180},
                       {"visible", true},
                       {"options",
                        {{"opacite", 0.9},
                         {"bordure", "#ffcc00"},
                         {"url", "http://127.0.0.1:4321/medias/0123456789abcdef0123456789abcdef.png"},
                         {"police", "Inter"},
                         {"taille", 18}}}});
  return json{{"version", version}, {"widgets", std::move(widgets)}, {"fond", nullptr}, {"cadreWidget", nullptr}};
}

// ---------------------------------------------------------------------------
// Child: the clients.

int version_de(std::string_view texte) {
  const auto p = texte.find("\"version\":");
  // The searched key is 10 characters long, so parsing starts right after the colon and stops at
  // the first non-digit. Without the key the result is -1, which the caller's range test discards.
  return p == std::string_view::npos ? -1 : std::atoi(texte.data() + p + 10);
}

// Indexed directly by version, hence n + 1 slots with slot 0 unused. Atomics cannot be moved, so
// the vectors get their final size here and never grow.
struct Arrivees {
  std::vector<std::atomic<std::int64_t>> derniere;
  std::vector<std::atomic<int>> nombre;
  explicit Arrivees(int n) : derniere(n + 1), nombre(n + 1) {}
};

// Errors come back as values through as_tuple, so a failed connection just ends its own coroutine.
// It then never counts in connectes, and enfant reports failure once its deadline passes.
net::awaitable<void> client(tcp::endpoint ep, Arrivees* a, std::atomic<int>* connectes, bool lire) {
  websocket::stream<beast::tcp_stream> ws(co_await net::this_coro::executor);
  auto tuple = net::as_tuple(net::use_awaitable);
  auto [e1] = co_await beast::get_lowest_layer(ws).async_connect(ep, tuple);
  if (e1) co_return;
  beast::get_lowest_layer(ws).expires_never();
  auto [e2] = co_await ws.async_handshake("127.0.0.1:" + std::to_string(ep.port()), "/etat", tuple);
  if (e2) co_return;
  beast::flat_buffer b;
  auto [e3, n3] = co_await ws.async_read(b, tuple);  // the replayed snapshot
  if (e3) co_return;
  // Counted only after a first message, so the server must already hold a snapshot to replay
  // before clients are launched.
  ++*connectes;
  b.clear();
  for (;;) {
    auto [e, n] = co_await ws.async_read(b, tuple);
    if (e) co_return;
    if (lire) {
      const auto d = b.cdata();
      const int v = version_de(std::string_view(static_cast<const char*>(d.data()), d.size()));
      if (v > 0 && v <= PUSHS) {
        const auto t = maintenant_ns();
        auto& dernier = a->derniere[v];
        auto courant = dernier.load();
        // Keeps the latest time across the four threads. A failed exchange reloads courant, so
        // with 500 stored and 700 and 600 competing, 700 remains in either order.
        while (courant < t && !dernier.compare_exchange_weak(courant, t)) {
        }
        ++a->nombre[v];
      }
    }
    b.clear();
  }
}

int enfant(std::uint16_t port, int n, bool lire) {
  net::io_context io;
  Arrivees a(PUSHS);
  std::atomic<int> connectes{0};
  const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
  // Spawned before the threads start, because run() returns at once when the context has no work.
  for (int i = 0; i < n; ++i) net::co_spawn(io, client(ep, &a, &connectes, lire), net::detached);
  std::vector<std::thread> fils;
  for (int i = 0; i < 4; ++i) fils.emplace_back([&] { io.run(); });
  const auto limite = std::chrono::steady_clock::now() + 60s;
  while (connectes < n && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(1ms);
  std::printf(connectes == n ? "prets\n" : "echec\n");
  // Stdout is a pipe and therefore buffered; without the flush the parent would wait for this line
  // while the child waits on stdin.
  std::fflush(stdout);
  // Until the parent closes our stdin.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  if (lire)
    for (int v = 1; v <= PUSHS; ++v)
      std::printf("%d %d %lld\n", v, a.nombre[v].load(), static_cast<long long>(a.derniere[v].load()));
  std::fflush(stdout);
  // Leaves without running destructors: the threads are still joinable and their destructors would
  // call terminate. _Exit need not flush stdio, hence the flush just before.
  std::_Exit(0);
}

// ---------------------------------------------------------------------------
// Parent: the server and the measures.

struct Enfant {
  pid_t pid = -1;
  FILE* sortie = nullptr;
  int entree = -1;
};

// Returns only once all n clients have received their first message; otherwise it ends the whole
// benchmark with code 1.
Enfant lancer_enfant(std::uint16_t port, int n, bool lire) {
  int vers_enfant[2], depuis_enfant[2];
  if (::pipe(vers_enfant) != 0 || ::pipe(depuis_enfant) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, vers_enfant[0], 0);
  posix_spawn_file_actions_adddup2(&fa, depuis_enfant[1], 1);
  // The child must not keep the write end of its own stdin, or its read would never see end of
  // file. The parent likewise closes its copy of the child's output end, so that reading the
  // results can end.
  posix_spawn_file_actions_addclose(&fa, vers_enfant[1]);
  posix_spawn_file_actions_addclose(&fa, depuis_enfant[0]);
  const std::string p = std::to_string(port), nombre = std::to_string(n);
  // Five entries before the null, matching the argc == 5 test in main.
  const char* argv[] = {"bench_serveur_diffusion", "--clients", p.c_str(), nombre.c_str(), lire ? "1" : "0", nullptr};
  Enfant e;
  if (posix_spawn(&e.pid, "/proc/self/exe", &fa, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(vers_enfant[0]);
  ::close(depuis_enfant[1]);
  e.entree = vers_enfant[1];
  e.sortie = ::fdopen(depuis_enfant[0], "r");
  char ligne[64];
  if (!std::fgets(ligne, sizeof ligne, e.sortie) || std::strncmp(ligne, "prets", 5) != 0) {
    std::fprintf(stderr, "les clients n'ont pas pu se connecter\n");
    std::exit(1);
  }
  return e;
}

// Counts bytes allocated and not yet freed, so pages malloc retains show up only in rss().
std::size_t tas_utilise() { return mallinfo2().uordblks; }

std::size_t rss() {
  long pages = 0, residentes = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  // The second field is the resident page count: 5,000 pages of 4,096 bytes give 20,480,000. A
  // failed read yields 0.
  if (f == nullptr || std::fscanf(f, "%ld %ld", &pages, &residentes) != 2) residentes = 0;
  if (f) std::fclose(f);
  return static_cast<std::size_t>(residentes) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Needs a non-empty vector, which main checks. With 1,000 values, q = 0.99 gives 0.99 * 999 =
// 989.01, so sorted index 989, without interpolation.
double centile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--clients")
    return enfant(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]) != 0);

  std::signal(SIGPIPE, SIG_IGN);
  spdlog::set_level(spdlog::level::warn);
  char modele[] = "/tmp/kivo-bench-diffusion-XXXXXX";
  const std::string dossier = ::mkdtemp(modele);
  kivo::serveur::OptionsServeur o;
  o.port_prefere = 0;
  auto serveur = kivo::serveur::ServeurDiffusion::nouveau(std::nullopt, dossier + "/medias", o);
  auto port = kivo::execution::attendre(serveur->demarrer());
  if (!port) {
    std::fprintf(stderr, "démarrage : %s\n", port.error().c_str());
    return 1;
  }

  // --- Memory per idle client.
  serveur->pousser_snapshot(snapshot(0));
  std::this_thread::sleep_for(200ms);
  // Taken after the first push has settled, so the stored snapshot is not charged to the clients.
  const auto tas_avant = tas_utilise();
  const auto rss_avant = rss();
  auto inactifs = lancer_enfant(*port, INACTIFS, false);
  std::this_thread::sleep_for(500ms);
  const double tas_par_client = double(tas_utilise() - tas_avant) / INACTIFS;
  const double rss_par_client = double(rss() - rss_avant) / INACTIFS;
  ::close(inactifs.entree);
  ::waitpid(inactifs.pid, nullptr, 0);
  // The loop after this waits for the idle subscribers to be gone, so they add nothing to the
  // fan-out times.
  std::fclose(inactifs.sortie);
  while (serveur->canal_etat().abonnes() > 0) std::this_thread::sleep_for(10ms);

  // --- Fan-out latency.
  auto lecteurs = lancer_enfant(*port, CLIENTS, true);
  std::vector<std::int64_t> depart(PUSHS + 1);
  std::vector<json> snapshots;
  // Built ahead so that constructing the JSON does not disturb the paced loop.
  for (int v = 1; v <= PUSHS; ++v) snapshots.push_back(snapshot(v));
  for (int v = 1; v <= PUSHS; ++v) {
    // Stamped before the call, so the work done inside pousser_snapshot counts as latency.
    depart[v] = maintenant_ns();
    serveur->pousser_snapshot(std::move(snapshots[v - 1]));
    std::this_thread::sleep_for(5ms);
  }
  // Lets the last messages arrive before the child is told to print its counts.
  std::this_thread::sleep_for(500ms);
  ::close(lecteurs.entree);
  std::vector<double> ms;
  int incomplets = 0;
  int v = 0, n = 0;
  long long t = 0;
  while (std::fscanf(lecteurs.sortie, "%d %d %lld", &v, &n, &t) == 3) {
    if (v < 1 || v > PUSHS) continue;
    // With fewer than 200 receipts the stored time is not that of the last client, so the push is
    // left out of the percentiles and fails the run instead.
    if (n < CLIENTS) {
      ++incomplets;
      continue;
    }
    // A gap of 2,500,000 ns becomes 2.5 ms.
    ms.push_back(double(t - depart[v]) / 1e6);
  }
  ::waitpid(lecteurs.pid, nullptr, 0);
  serveur->arreter();
  kivo::execution::arreter_runtime();
  std::filesystem::remove_all(dossier);

  const double p50 = ms.empty() ? 0 : centile(ms, 0.50), p99 = ms.empty() ? 0 : centile(ms, 0.99);
  std::printf("Diffusion : snapshot de 50 widgets (%zu octets) vers %d clients /etat, %d pushs\n",
              kivo::serveur::texte_json(snapshot(1)).size(), CLIENTS, PUSHS);
  std::printf("  dernier client servi : p50 %.3f ms, p99 %.3f ms (cible p99 < %.1f ms, ratio %.2f)\n", p50, p99,
              CIBLE_P99_MS, p99 / CIBLE_P99_MS);
  if (incomplets) std::printf("  pushs non reçus par tous : %d\n", incomplets);
  std::printf("Mémoire par client inactif (%d clients) : tas %.1f Kio, RSS %.1f Kio (cible < 64 Kio, ratio %.2f)\n",
              INACTIFS, tas_par_client / 1024, rss_par_client / 1024,
              std::max(tas_par_client, rss_par_client) / CIBLE_OCTETS_PAR_CLIENT);
  // The worse of heap and RSS must meet the target. A missed target or an incomplete push gives 2,
  // while setup failures give 1.
  return (p99 < CIBLE_P99_MS && std::max(tas_par_client, rss_par_client) < CIBLE_OCTETS_PAR_CLIENT && !incomplets) ? 0
                                                                                                                  : 2;
}
