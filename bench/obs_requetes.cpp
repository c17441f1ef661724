// OBS request round trips: 2,000 GetVersion one after the other, then blocks
// of 1,000 with 64 in flight, against the same real OBS Studio (started here
// by scripts/obs-demarrer.sh), through two clients: ours and obs-websocket-js
// on Node. Both stay connected the whole run and get the same warm-up (100
// sequential, one block of each kind, unmeasured); the 64-in-flight blocks
// then alternate, each round starting with the other client, so that both see
// the same minutes of the machine. One block lasts
// 50-200 ms: a single one per client measured a scheduling hiccup as often as
// throughput, and on a loaded machine one client's blocks differ up to 3
// times within a run (OBS's own threads get the cores or not): many short
// blocks, each next to the other client's, give a median that holds from one
// run to the next.
// Prints the three sets of figures and the ratios:
//   latency:    our median / the bare blocking client's (target: at most 1.15)
//               and / obs-websocket-js's median (target: at most 0.8)
//   throughput: the median of our blocks' requests per second / the median of
//               its (target: at least 2.14, the figure recorded on a quiet
//               machine when it was set)
// The sequential blocks alternate too, with the floor's (rounds of one block
// each, the three clients in turn); each client's figure is the median of its
// blocks' medians. Measured apart, the floor ran a minute after ours, and one
// burst of load on either side moved the ratio by 20 %.
// KIVO_BENCH_OBS_BLOCS: the number of 64-in-flight blocks per client (15);
// KIVO_BENCH_OBS_BLOCS_SEQ: the number of sequential ones (3).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <istream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <spdlog/spdlog.h>

#include "commun/processus.h"
#include "coquille/application.h"
#include "execution/runtime.h"
#include "obs/client.h"
#include "features/obs_connexion/evenements_page.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using kivo::json;
using Horloge = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr int N = 2000;
constexpr int EN_VOL = 64;
constexpr int N_EN_VOL = 1000;  // per 64-in-flight block
constexpr int BLOCS = 15;
constexpr int BLOCS_SEQ = 3;

// The client needs a shell to emit its events to; nothing listens here.
class ApplicationMuette final : public kivo::coquille::Application {
 public:
  ApplicationMuette() : magasins_(fs::temp_directory_path()) {}
  const kivo::coquille::Dossiers& dossiers() const override { return dossiers_; }
  kivo::coquille::Magasins& magasins() override { return magasins_; }
  void emettre(std::string_view nom, const json& charge) override {
    if (nom == "obs:connexion" && charge.value("etat", "") == "connecte") connecte = true;
  }
  bool fenetre_existe(std::string_view) override { return false; }
  boost::asio::awaitable<kivo::Ou<void>> creer_fenetre(kivo::coquille::NouvelleFenetre) override {
    co_return kivo::Ou<void>();
  }
  boost::asio::awaitable<kivo::Ou<void>> fermer_fenetre(std::string) override { co_return kivo::Ou<void>(); }
  boost::asio::awaitable<kivo::Ou<void>> focaliser_fenetre(std::string) override { co_return kivo::Ou<void>(); }
  bool evaluer_script(std::string_view, std::string) override { return false; }
  void quitter(int) override {}
  [[noreturn]] void redemarrer() override { std::abort(); }
  std::atomic<bool> connecte{false};

 private:
  kivo::coquille::Dossiers dossiers_;
  kivo::coquille::Magasins magasins_;
};

struct Mesure {
  double mediane_us = 0, p99_us = 0, total_us = 0, par_seconde = 0;
};

double centile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * p))];
}

Mesure mesurer(std::vector<double> durees, double total_us) {
  return {centile(durees, 0.5), centile(durees, 0.99), total_us, durees.size() * 1e6 / total_us};
}

double micro(Horloge::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

template <class Client>
Mesure nos_mesures_en_vol(Client& client, int n = N);

// Client: our ObsClient.
template <class Client>
Mesure nos_mesures_sequentielles(Client& client, int echauffement = 100) {
  auto sequentiel = [&]() -> asio::awaitable<Mesure> {
    for (int i = 0; i < echauffement; ++i) (void)co_await client.envoyer_requete(std::string("GetVersion"));
    std::vector<double> d;
    d.reserve(N);
    auto debut = Horloge::now();
    for (int i = 0; i < N; ++i) {
      auto t = Horloge::now();
      auto r = co_await client.envoyer_requete(std::string("GetVersion"));
      if (!r) throw std::runtime_error(r.error());
      d.push_back(micro(Horloge::now() - t));
    }
    co_return mesurer(std::move(d), micro(Horloge::now() - debut));
  };
  return kivo::execution::attendre(sequentiel());
}

template <class Client>
Mesure nos_mesures_en_vol(Client& client, int n) {
  std::atomic<int> restantes{n};
  std::mutex m;
  std::vector<double> d;
  d.reserve(n);
  auto appelant = [&]() -> asio::awaitable<void> {
    while (restantes.fetch_sub(1) > 0) {
      auto t = Horloge::now();
      auto r = co_await client.envoyer_requete(std::string("GetVersion"));
      if (!r) throw std::runtime_error(r.error());
      std::lock_guard l(m);
      d.push_back(micro(Horloge::now() - t));
    }
  };
  auto debut = Horloge::now();
  std::vector<std::future<void>> f;
  for (int i = 0; i < EN_VOL; ++i) f.push_back(asio::co_spawn(kivo::execution::runtime(), appelant, asio::use_future));
  for (auto& x : f) x.get();
  return mesurer(std::move(d), micro(Horloge::now() - debut));
}

// OBS's own floor: the same round trips through the plainest client there is
// (one thread, blocking calls, no request matching). What no client can beat.
// Connected for the whole run, like the others, so that its blocks alternate
// with theirs.
class Plancher {
 public:
  Plancher(const std::string& port, const std::string& mdp) : ws_(io_) {
    tcp::resolver resolveur(io_);
    asio::connect(ws_.next_layer(), resolveur.resolve("127.0.0.1", port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + port, "/");
    ws_.read(b_);
    auto hello = json::parse(beast::buffers_to_string(b_.data()));
    b_.consume(b_.size());
    json identify = {{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 0}}}};
    if (hello["d"].contains("authentication")) {
      const auto& a = hello["d"]["authentication"];
      identify["d"]["authentication"] = kivo::obs::calculer_auth(
          kivo::ChaineSecrete(mdp), a["salt"].get<std::string>(), a["challenge"].get<std::string>());
    }
    ws_.text(true);
    ws_.write(asio::buffer(identify.dump()));
    ws_.read(b_);
    b_.consume(b_.size());
  }
  ~Plancher() {
    boost::system::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

  Mesure bloc(int echauffement = 0) {
    std::vector<double> d;
    d.reserve(N);
    auto debut = Horloge::now();
    for (int i = 0; i < N + echauffement; ++i) {
      if (i == echauffement) debut = Horloge::now();
      auto t = Horloge::now();
      ws_.write(asio::buffer(R"({"op":6,"d":{"requestType":"GetVersion","requestId":"p)" + std::to_string(numero_++) +
                             R"("}})"));
      ws_.read(b_);
      b_.consume(b_.size());
      if (i >= echauffement) d.push_back(micro(Horloge::now() - t));
    }
    return mesurer(std::move(d), micro(Horloge::now() - debut));
  }

 private:
  using tcp = asio::ip::tcp;
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer b_;
  std::uint64_t numero_ = 0;
};

Mesure lire_mesure(const json& j) {
  return {j.value("mediane_us", 0.0), j.value("p99_us", 0.0), j.value("total_us", 0.0),
          j.value("par_seconde", 0.0)};
}

// obs-websocket-js on Node, driven block by block over a loopback socket: it
// connects and warms up, then runs each block the bench asks for.
class PairJs {
 public:
  PairJs(const fs::path& racine, const std::string& url, const std::string& mdp)
      : accepteur_(io_, {asio::ip::make_address("127.0.0.1"), 0}), pilote_(io_) {
    kivo::processus::Commande c;
    c.programme = "node";
    c.arguments = {(racine / "bench" / "obs" / "pair_obs_websocket_js.mjs").string(), url, mdp, std::to_string(N),
                   std::to_string(EN_VOL), std::to_string(accepteur_.local_endpoint().port())};
    c.delai = 170s;
    noeud_ = std::async(std::launch::async, [c] { return kivo::processus::executer(c); });
    // Non-blocking accept: a Node that fails before connecting must not hold the bench.
    accepteur_.non_blocking(true);
    for (;;) {
      boost::system::error_code ec;
      accepteur_.accept(pilote_, ec);
      if (!ec) break;
      if (ec != asio::error::would_block && ec != asio::error::try_again) throw std::runtime_error(ec.message());
      if (noeud_.wait_for(10ms) == std::future_status::ready) throw std::runtime_error("obs-websocket-js : " + sortie());
    }
    pilote_.set_option(asio::ip::tcp::no_delay(true));
  }
  ~PairJs() {
    boost::system::error_code ec;
    asio::write(pilote_, asio::buffer(std::string("fin\n")), ec);
    pilote_.close(ec);
    if (noeud_.valid()) noeud_.wait();
  }

  // `genre`: "sequentiel" or "en_vol", then the block's count when not N.
  Mesure bloc(const std::string& genre) {
    boost::system::error_code ec;
    asio::write(pilote_, asio::buffer(genre + "\n"), ec);
    if (!ec) asio::read_until(pilote_, tampon_, '\n', ec);
    if (ec) {
      pilote_.close();
      throw std::runtime_error("obs-websocket-js : " + sortie());
    }
    std::string ligne;
    std::istream flux(&tampon_);
    std::getline(flux, ligne);
    return lire_mesure(json::parse(ligne));
  }

 private:
  std::string sortie() {
    auto p = noeud_.get();
    return p ? "code " + std::to_string(p->code) + " : " + p->erreurs + p->sortie : p.error();
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor accepteur_;
  asio::ip::tcp::socket pilote_;
  asio::streambuf tampon_;
  std::future<kivo::Ou<kivo::processus::Sortie>> noeud_;
};

double mediane(std::vector<double> v) { return centile(std::move(v), 0.5); }

// The block whose throughput is the median one: its figures stand for the client's.
Mesure bloc_median(std::vector<Mesure> blocs) {
  std::sort(blocs.begin(), blocs.end(), [](const Mesure& a, const Mesure& b) { return a.par_seconde < b.par_seconde; });
  return blocs[blocs.size() / 2];
}

// The block whose median latency is the median one.
Mesure bloc_mediane(std::vector<Mesure> blocs) {
  std::sort(blocs.begin(), blocs.end(), [](const Mesure& a, const Mesure& b) { return a.mediane_us < b.mediane_us; });
  return blocs[blocs.size() / 2];
}

std::string medianes(const std::vector<Mesure>& blocs) {
  std::string s;
  for (const auto& b : blocs) s += (s.empty() ? "" : " ") + std::to_string(static_cast<int>(b.mediane_us));
  return s;
}

std::string debits(const std::vector<Mesure>& blocs) {
  std::string s;
  for (const auto& b : blocs) s += (s.empty() ? "" : " ") + std::to_string(static_cast<int>(b.par_seconde));
  return s;
}

void afficher(const char* qui, const char* quoi, const Mesure& m) {
  std::printf("%-18s %-22s médiane %8.1f µs   p99 %8.1f µs   total %8.1f ms   %8.0f req/s\n", qui, quoi, m.mediane_us,
              m.p99_us, m.total_us / 1000, m.par_seconde);
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  // KIVO_BENCH_OBS_URL and KIVO_BENCH_OBS_MDP: an OBS already running, one
  // client only (for profiling), KIVO_BENCH_OBS_TOURS times (1 by default):
  // KIVO_BENCH_OBS_EN_VOL_SEUL=1: the 64-in-flight runs only;
  // KIVO_BENCH_OBS_SEQUENTIEL_SEUL=1: the sequential ones only.
  if (const char* url = std::getenv("KIVO_BENCH_OBS_URL")) {
    const char* mdp_env = std::getenv("KIVO_BENCH_OBS_MDP");
    const std::string mdp = mdp_env ? mdp_env : "";
    auto tourner = [&](auto& client, const char* qui) {
      const char* tours = std::getenv("KIVO_BENCH_OBS_TOURS");
      const bool en_vol_seul = std::getenv("KIVO_BENCH_OBS_EN_VOL_SEUL") != nullptr;
      const bool sequentiel_seul = std::getenv("KIVO_BENCH_OBS_SEQUENTIEL_SEUL") != nullptr;
      for (int t = tours ? std::max(1, std::atoi(tours)) : 1; t > 0; --t) {
        if (!sequentiel_seul) afficher(qui, "64 en vol", nos_mesures_en_vol(client));
        if (!en_vol_seul) afficher(qui, "séquentiel", nos_mesures_sequentielles(client));
      }
      kivo::execution::attendre(client.deconnecter());
    };
    ApplicationMuette app;
    auto client = kivo::obs::ObsClient::nouveau();
    auto relais = kivo::features::obs_connexion::relier(*client, app);
    (void)kivo::execution::attendre(client->connecter(url, kivo::ChaineSecrete(mdp)));
    for (int i = 0; i < 300 && !app.connecte; ++i) std::this_thread::sleep_for(50ms);
    tourner(*client, "KIVO (C++)");
    kivo::execution::arreter_runtime();
    return 0;
  }
  const char* env = std::getenv("KIVO_SOURCE_DIR");
  const fs::path racine = env ? fs::path(env) : fs::current_path();
  const fs::path dossier = fs::temp_directory_path() / ("kivo-bench-obs-" + std::to_string(::getpid()));

  kivo::processus::Commande demarrage;
  demarrage.programme = (racine / "scripts" / "obs-demarrer.sh").string();
  demarrage.arguments = {dossier.string()};
  demarrage.delai = 90s;
  auto d = kivo::processus::executer(demarrage);
  auto arreter = [&] {
    kivo::processus::Commande c;
    c.programme = (racine / "scripts" / "obs-arreter.sh").string();
    c.arguments = {dossier.string(), "--effacer"};
    (void)kivo::processus::executer(c);
  };
  if (!d || d->code != 0) {
    std::fprintf(stderr, "bench_obs_requetes : OBS Studio n'a pas démarré : %s\n",
                 d ? (d->erreurs + d->sortie).c_str() : d.error().c_str());
    arreter();
    return 1;
  }
  std::string port, mdp;
  std::istringstream lignes(d->sortie);
  for (std::string l; std::getline(lignes, l);) {
    if (l.starts_with("PORT=")) port = l.substr(5);
    if (l.starts_with("MOT_DE_PASSE=")) mdp = l.substr(13);
  }
  const std::string url = "ws://127.0.0.1:" + port;

  int code = 0;
  try {
    ApplicationMuette app;
    auto client = kivo::obs::ObsClient::nouveau();
    auto relais = kivo::features::obs_connexion::relier(*client, app);
    auto c = kivo::execution::attendre(client->connecter(url, kivo::ChaineSecrete(mdp)));
    if (!c) throw std::runtime_error(c.error());
    for (int i = 0; i < 300 && !app.connecte; ++i) std::this_thread::sleep_for(50ms);
    if (!app.connecte) throw std::runtime_error("pas de connexion à OBS");
    const char* blocs_env = std::getenv("KIVO_BENCH_OBS_BLOCS");
    const int blocs = blocs_env ? std::max(1, std::atoi(blocs_env)) : BLOCS;
    const char* blocs_seq_env = std::getenv("KIVO_BENCH_OBS_BLOCS_SEQ");
    const int blocs_seq = blocs_seq_env ? std::max(1, std::atoi(blocs_seq_env)) : BLOCS_SEQ;
    Plancher sol_client(port, mdp);

    // The same warm-up for every client (PairJs does its own before connecting back).
    (void)nos_mesures_sequentielles(*client);
    (void)nos_mesures_en_vol(*client);
    PairJs js(racine, url, mdp);

    (void)sol_client.bloc(100);
    std::vector<Mesure> seq_blocs, js_seq_blocs, sol_blocs;
    std::vector<double> ratios_seq;
    for (int b = 0; b < blocs_seq; ++b) {
      // Each round starts with another client and runs the others in turn.
      for (int k = 0; k < 3; ++k) {
        const int qui = (b + k) % 3;
        if (qui == 0) seq_blocs.push_back(nos_mesures_sequentielles(*client, 0));
        if (qui == 1) sol_blocs.push_back(sol_client.bloc());
        if (qui == 2) js_seq_blocs.push_back(js.bloc("sequentiel"));
      }
      ratios_seq.push_back(seq_blocs.back().mediane_us / sol_blocs.back().mediane_us);
    }
    const Mesure seq = bloc_mediane(seq_blocs), js_seq = bloc_mediane(js_seq_blocs), sol = bloc_mediane(sol_blocs);

    std::vector<Mesure> nos_blocs, js_blocs;
    std::vector<double> ratios_blocs;
    for (int b = 0; b < blocs; ++b) {
      // Each round starts with the other client: neither always runs first.
      for (int k = 0; k < 2; ++k) {
        if ((b + k) % 2 == 0) nos_blocs.push_back(nos_mesures_en_vol(*client, N_EN_VOL));
        else js_blocs.push_back(js.bloc("en_vol " + std::to_string(N_EN_VOL)));
      }
      ratios_blocs.push_back(nos_blocs.back().par_seconde / js_blocs.back().par_seconde);
    }
    const Mesure par = bloc_median(nos_blocs), js_par = bloc_median(js_blocs);

    kivo::execution::attendre(client->deconnecter());

    std::printf("%d GetVersion contre OBS Studio réel (%s)\n", N, url.c_str());
    afficher("KIVO (C++)", "séquentiel (médian)", seq);
    afficher("obs-websocket-js", "séquentiel (médian)", js_seq);
    afficher("plancher d'OBS", "séquentiel, bloquant", sol);
    std::printf("séquentiel, %d blocs de %d chacun, alternés (médiane par bloc, µs) :\n", blocs_seq, N);
    std::printf("  KIVO (C++)       %s\n", medianes(seq_blocs).c_str());
    std::printf("  obs-websocket-js %s\n", medianes(js_seq_blocs).c_str());
    std::printf("  plancher d'OBS   %s\n", medianes(sol_blocs).c_str());
    std::printf("  ratio par tour, KIVO / plancher : min %.2f  médiane %.2f  max %.2f\n",
                *std::min_element(ratios_seq.begin(), ratios_seq.end()), mediane(ratios_seq),
                *std::max_element(ratios_seq.begin(), ratios_seq.end()));
    std::printf("64 en vol, %d blocs de %d chacun, alternés (req/s par bloc) :\n", blocs, N_EN_VOL);
    std::printf("  KIVO (C++)       %s\n", debits(nos_blocs).c_str());
    std::printf("  obs-websocket-js %s\n", debits(js_blocs).c_str());
    auto etendue = [](const char* quoi, const std::vector<double>& r) {
      std::printf("  ratio par tour, %s : min %.2f  quartile %.2f  médiane %.2f  quartile %.2f  max %.2f\n", quoi,
                  *std::min_element(r.begin(), r.end()), centile(r, 0.25), mediane(r), centile(r, 0.75),
                  *std::max_element(r.begin(), r.end()));
    };
    etendue("KIVO / obs-websocket-js", ratios_blocs);
    afficher("KIVO (C++)", "64 en vol (médian)", par);
    afficher("obs-websocket-js", "64 en vol (médian)", js_par);
    const double ratio_latence = seq.mediane_us / js_seq.mediane_us;
    const double ratio_debit = par.par_seconde / js_par.par_seconde;
    const double ratio_plancher = seq.mediane_us / sol.mediane_us;
    std::printf("ratio latence médiane (KIVO / plancher bloquant) : %.2f (objectif <= 1.15) %s\n", ratio_plancher,
                ratio_plancher <= 1.15 ? "OK" : "MANQUÉ");
    std::printf("ratio latence médiane (KIVO / obs-websocket-js) : %.2f (objectif <= 0.80) %s\n", ratio_latence,
                ratio_latence <= 0.8 ? "OK" : "MANQUÉ");
    std::printf("ratio débit 64 en vol, médianes des blocs (KIVO / obs-websocket-js) : %.2f (objectif >= 2.14) %s\n",
                ratio_debit,
                ratio_debit >= 2.14 ? "OK" : "MANQUÉ");
    std::printf("plancher d'OBS / obs-websocket-js (latence médiane) : %.2f : la part d'OBS lui-même dans la latence\n",
                sol.mediane_us / js_seq.mediane_us);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_obs_requetes : %s\n", e.what());
    code = 1;
  }
  arreter();
  kivo::execution::arreter_runtime();
  return code;
}
