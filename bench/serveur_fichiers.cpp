// Static files of the broadcast server against nginx on the same files, in
// the same run, measured with wrk (64 connections): a 50 KB script of the
// front end and a 2 MB range of a video in the media folder. nginx gets as
// many worker processes as the runtime has worker threads.
//
// Needs nginx and wrk (scripts/installer-dependances.sh installs both).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "commun/processus.h"
#include "execution/runtime.h"
#include "serveur/serveur_diffusion.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fast-paths work keeps static files within 5 % of nginx.
constexpr double CIBLE = 0.95;

std::string aleatoire(std::size_t n, unsigned graine, bool texte) {
  std::mt19937 rng(graine);
  std::string s(n, '\0');
  const char* js = "const abcdefghijklmnopqrstuvwxyz = () => { return 42; };\n";
  for (std::size_t i = 0; i < n; ++i)
    s[i] = texte ? js[(i + rng() % 3) % 56] : static_cast<char>(rng() & 0xff);
  return s;
}

void ecrire(const fs::path& p, const std::string& contenu) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contenu;
}

std::uint16_t port_libre() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

std::optional<double> wrk(const std::string& url, std::optional<std::string> plage, int secondes) {
  kivo::processus::Commande c;
  c.programme = "wrk";
  // wrk 4.1 sends "Host: 127.0.0.1" without the port, which the server
  // rightly refuses: give it the Host a browser sends.
  const auto hote = url.substr(7, url.find('/', 7) - 7);
  c.arguments = {"-t4", "-c64", "-d" + std::to_string(secondes) + "s", "-H", "Host: " + hote, url};
  if (plage) c.arguments.insert(c.arguments.begin(), {"-H", "Range: " + *plage});
  c.delai = std::chrono::seconds(secondes + 30);
  auto r = kivo::processus::executer(c);
  if (!r || r->code != 0) {
    std::fprintf(stderr, "wrk a échoué : %s\n", r ? r->erreurs.c_str() : r.error().c_str());
    return std::nullopt;
  }
  const auto p = r->sortie.find("Requests/sec:");
  if (p == std::string::npos) return std::nullopt;
  // Non-2xx answers would make the comparison meaningless.
  if (r->sortie.find("Non-2xx") != std::string::npos) {
    std::fprintf(stderr, "réponses non 2xx sur %s :\n%s\n", url.c_str(), r->sortie.c_str());
    return std::nullopt;
  }
  return std::atof(r->sortie.c_str() + p + 13);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  spdlog::set_level(spdlog::level::warn);
  for (const char* outil : {"nginx", "wrk"}) {
    if (!kivo::processus::trouver_programme(outil) && !fs::exists(std::string("/usr/sbin/") + outil)) {
      std::fprintf(stderr, "%s introuvable : lancez scripts/installer-dependances.sh\n", outil);
      return 1;
    }
  }
  char modele[] = "/tmp/kivo-bench-fichiers-XXXXXX";
  const fs::path d = ::mkdtemp(modele);
  // nginx's workers run as another user when started by root: let them read.
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec);

  // The same bytes for both servers.
  const std::string script = aleatoire(50 * 1024, 1, true);
  const std::string video = aleatoire(4 * 1024 * 1024, 2, false);
  ecrire(d / "racine" / "assets" / "app.js", script);
  ecrire(d / "racine" / "medias" / "video.mp4", video);

  // Our server: the script from an embedded table, the video from the media folder.
  std::vector<unsigned char> compresse(BrotliEncoderMaxCompressedSize(script.size()));
  std::size_t taille = compresse.size();
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, script.size(),
                        reinterpret_cast<const uint8_t*>(script.data()), &taille, compresse.data());
  compresse.resize(taille);
  const std::vector<kivo::embarque::Entree> table{
      {"/assets/app.js", compresse, script.size()}, {"/index.html", compresse, script.size()}};
  kivo::serveur::OptionsServeur o;
  o.port_prefere = 0;
  o.fichiers_front = table;
  auto serveur = kivo::serveur::ServeurDiffusion::nouveau(std::nullopt, d / "racine" / "medias", o);
  auto port = kivo::execution::attendre(serveur->demarrer());
  if (!port) {
    std::fprintf(stderr, "démarrage : %s\n", port.error().c_str());
    return 1;
  }

  // nginx, as many workers as our runtime has threads.
  const unsigned ouvriers = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
  const auto port_nginx = port_libre();
  ecrire(d / "nginx.conf",
         "worker_processes " + std::to_string(ouvriers) + ";\n"
         "daemon off;\nmaster_process on;\npid " + (d / "nginx.pid").string() + ";\n"
         "error_log " + (d / "erreurs.log").string() + " warn;\n"
         "events { worker_connections 1024; }\n"
         "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
         "  types { application/javascript js; video/mp4 mp4; }\n"
         "  client_body_temp_path " + (d / "t1").string() + "; proxy_temp_path " + (d / "t2").string() + ";\n"
         "  fastcgi_temp_path " + (d / "t3").string() + "; uwsgi_temp_path " + (d / "t4").string() + ";\n"
         "  scgi_temp_path " + (d / "t5").string() + ";\n"
         "  server { listen 127.0.0.1:" + std::to_string(port_nginx) + "; root " + (d / "racine").string() + "; }\n}\n");
  const std::string nginx = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
  const std::string conf = (d / "nginx.conf").string(), prefixe = d.string();
  const char* argv[] = {nginx.c_str(), "-c", conf.c_str(), "-p", prefixe.c_str(), nullptr};
  pid_t pid_nginx = -1;
  if (posix_spawnp(&pid_nginx, nginx.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "nginx n'a pas pu démarrer\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);

  const std::string nous = "http://127.0.0.1:" + std::to_string(*port);
  const std::string eux = "http://127.0.0.1:" + std::to_string(port_nginx);
  const std::string plage = "bytes=0-" + std::to_string(2 * 1024 * 1024 - 1);
  const int secondes = 10;
  struct Mesure {
    const char* nom;
    std::string chemin;
    std::optional<std::string> plage;
  };
  const std::vector<Mesure> mesures{{"script de 50 Ko", "/assets/app.js", std::nullopt},
                                    {"plage de 2 Mo d'une vidéo", "/medias/video.mp4", plage}};
  bool ok = true;
  std::printf("Fichiers statiques, wrk -t4 -c64 -d%ds, nginx à %u workers (autant que nos fils d'exécution)\n", secondes,
              ouvriers);
  for (const auto& m : mesures) {
    wrk(nous + m.chemin, m.plage, 1);  // warm-up (the cache, the page cache)
    wrk(eux + m.chemin, m.plage, 1);
    auto a = wrk(nous + m.chemin, m.plage, secondes);
    auto b = wrk(eux + m.chemin, m.plage, secondes);
    if (!a || !b) {
      ok = false;
      continue;
    }
    const double ratio = *a / *b;
    std::printf("  %-28s KIVO %10.0f req/s   nginx %10.0f req/s   ratio %.2f (cible >= %.2f)\n", m.nom, *a, *b, ratio,
                CIBLE);
    ok = ok && ratio >= CIBLE;
  }

  ::kill(pid_nginx, SIGQUIT);
  ::waitpid(pid_nginx, nullptr, 0);
  serveur->arreter();
  kivo::execution::arreter_runtime();
  fs::remove_all(d);
  return ok ? 0 : 2;
}
