#include "serveur/reseau.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include "commun/json_strict.h"
#include "commun/fichiers_embarques.h"
#include "execution/runtime.h"
#include "serveur/chemins.h"
#include "serveur/origines.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::serveur::reseau {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto en_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto DELAI_HTTP = 30s;
constexpr std::size_t LIMITE_ENTETES = 16 * 1024;

std::string_view vue(beast::string_view s) { return {s.data(), s.size()}; }

bool commence_par(std::string_view texte, std::string_view prefixe) {
  return texte.size() >= prefixe.size() &&
         std::equal(prefixe.begin(), prefixe.end(), texte.begin(),
                    [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

// ---------------------------------------------------------------------------
// Open connections, so that the stop can close them all.
class Connexions {
 public:
  std::optional<std::uint64_t> ajouter(std::function<void()> fermer) {
    std::lock_guard l(verrou_);
    if (ferme_) return std::nullopt;
    const auto id = prochain_++;
    ouvertes_.emplace(id, std::move(fermer));
    return id;
  }
  void retirer(std::uint64_t id) {
    std::function<void()> f;
    std::lock_guard l(verrou_);
    if (auto it = ouvertes_.find(id); it != ouvertes_.end()) {
      f = std::move(it->second);
      ouvertes_.erase(it);
    }
  }
  void tout_fermer() {
    std::unordered_map<std::uint64_t, std::function<void()>> a_fermer;
    {
      std::lock_guard l(verrou_);
      ferme_ = true;
      a_fermer.swap(ouvertes_);
    }
    for (auto& [id, fermer] : a_fermer) fermer();
  }

 private:
  std::mutex verrou_;
  bool ferme_ = false;
  std::uint64_t prochain_ = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> ouvertes_;
};

// ---------------------------------------------------------------------------
// The embedded front end, decompressed once per file: the bundle cannot change
// while the process runs, and decompressing on every request would cost more
// than serving it.
struct Ressource {
  Descripteur fd;       // a memory file, so that it goes out with sendfile like a file on disk
  std::string octets;   // only when no memory file could be made
  std::uint64_t taille = 0;
  std::string type;
  std::string etag;
};

// An entity tag for bytes that cannot change while the process runs.
std::string etiquette(std::string_view octets) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : octets) h = (h ^ c) * 1099511628211ull;
  char texte[40];
  std::snprintf(texte, sizeof texte, "\"%zx-%016llx\"", octets.size(), static_cast<unsigned long long>(h));
  return texte;
}

Descripteur fichier_memoire(std::string_view octets) {
  Descripteur fd(::memfd_create("kivo-front", MFD_CLOEXEC));
  if (!fd) return {};
  std::size_t ecrit = 0;
  while (ecrit < octets.size()) {
    const auto n = ::write(fd.get(), octets.data() + ecrit, octets.size() - ecrit);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    ecrit += static_cast<std::size_t>(n);
  }
  return fd;
}

class CacheFront {
 public:
  std::shared_ptr<const Ressource> obtenir(std::span<const embarque::Entree> table, std::string_view chemin) {
    const std::string cle(chemin);
    {
      std::shared_lock l(verrou_);
      if (auto it = par_requete_.find(cle); it != par_requete_.end()) return it->second;
    }
    auto f = embarque::servir(table, chemin);
    if (!f) return nullptr;
    std::unique_lock l(verrou_);
    auto& entree = par_entree_[f->chemin];
    if (!entree) {
      auto r = std::make_shared<Ressource>();
      r->etag = etiquette(f->octets);
      r->taille = f->octets.size();
      r->fd = fichier_memoire(f->octets);
      if (!r->fd) r->octets = std::move(f->octets);
      r->type = std::move(f->type_mime);
      entree = std::move(r);
    }
    // Page routes of the front end all fall back to index.html: bound the keys.
    if (par_requete_.size() >= 1024) par_requete_.clear();
    par_requete_[cle] = entree;
    return entree;
  }

 private:
  std::shared_mutex verrou_;
  std::unordered_map<std::string, std::shared_ptr<const Ressource>> par_requete_;
  std::unordered_map<std::string, std::shared_ptr<const Ressource>> par_entree_;
};

// ---------------------------------------------------------------------------
// One accepted connection, touched only on its own strand (except the atomic
// wake-up flag). Its time limit is a plain deadline that a watchdog checks
// lazily: arming a timer around every read and write would cost more than
// serving a small file.
struct Connexion {
  explicit Connexion(tcp::socket s) : executeur(s.get_executor()), chien(executeur) {
    // Non-blocking once and for all (each change is a system call): writes
    // are tried at once, and sendfile never blocks a worker.
    beast::error_code ignore;
    s.non_blocking(true, ignore);
    socket.emplace(std::move(s));
  }

  asio::any_io_executor executeur;
  std::optional<tcp::socket> socket;
  std::optional<websocket::stream<tcp::socket>> ws;
  asio::steady_timer chien;
  std::chrono::steady_clock::time_point echeance = std::chrono::steady_clock::time_point::max();
  // The WebSocket writer sleeps on this doorbell: waking it costs no timer.
  std::optional<asio::experimental::channel<void(beast::error_code)>> sonnette;
  std::atomic<bool> reveil_en_attente{false};
  bool nouveau = false;  // something was published since the writer last looked
  bool fini = false;
  // WebSocket keep-alive, clocked by the watchdog.
  std::chrono::milliseconds intervalle_ping{0};
  std::chrono::steady_clock::time_point prochain_ping = std::chrono::steady_clock::time_point::max();
  bool ping_du = false;

  // Later deadlines cost nothing (the watchdog re-arms when it wakes); an
  // earlier one wakes it now.
  void delai(std::chrono::steady_clock::duration d) {
    const auto e = std::chrono::steady_clock::now() + d;
    const bool plus_tot = e < echeance;
    echeance = e;
    if (plus_tot) chien.cancel();
  }
  void sans_delai() { echeance = std::chrono::steady_clock::time_point::max(); }
  void reveiller() {
    nouveau = true;
    if (sonnette) sonnette->try_send(beast::error_code{});
  }
  void fermer() {
    fini = true;
    reveiller();
    chien.cancel();
    beast::error_code ignore;
    if (ws)
      ws->next_layer().close(ignore);
    else if (socket)
      socket->close(ignore);
  }
};

// Closes the connection once its deadline has passed, and asks the WebSocket
// writer for a Ping when one is due (ticks missed meanwhile go out back to
// back, one per turn).
asio::awaitable<void> surveiller(std::shared_ptr<Connexion> c) {
  while (!c->fini) {
    c->chien.expires_at(std::min(c->echeance, c->prochain_ping));
    co_await c->chien.async_wait(en_tuple);
    if (c->fini) break;
    const auto maintenant = std::chrono::steady_clock::now();
    if (maintenant >= c->echeance) {
      c->fermer();
      break;
    }
    if (maintenant >= c->prochain_ping) {
      c->prochain_ping += c->intervalle_ping;
      c->ping_du = true;
      c->reveiller();
    }
  }
}

enum class Websocket { aucun, etat, costream };

struct Reponse {
  http::response_header<> entete;
  std::string corps;                              // a small body of our own
  std::shared_ptr<const Ressource> ressource;     // or a front-end file from the cache
  std::optional<FichierOuvert> fichier;           // or a file on disk (sendfile)
  std::uint64_t debut = 0, longueur = 0;          // the part of the resource or file to send
  bool sans_corps = false;                        // HEAD, 304
  bool fermer = false;
  Websocket ws = Websocket::aucun;
};

}  // namespace

struct Ecoute::Contexte {
  Contexte(const std::shared_ptr<ServeurDiffusion>& s, tcp::acceptor a, std::uint16_t p,
           std::optional<std::filesystem::path> disque)
      : serveur(s),
        accepteur(std::move(a)),
        port(p),
        origines(origines_autorisees(p)),
        front_disque(std::move(disque)),
        medias(s->dossier_medias()),
        table(s->options().fichiers_front.empty() ? embarque::table() : s->options().fichiers_front),
        options(s->options()) {}

  std::weak_ptr<ServeurDiffusion> serveur;
  tcp::acceptor accepteur;
  const std::uint16_t port;
  const std::vector<std::string> origines;
  const std::optional<std::filesystem::path> front_disque;
  const std::filesystem::path medias;
  const std::span<const embarque::Entree> table;
  const OptionsServeur options;
  std::atomic<bool> arrete{false};
  Connexions connexions;
  CacheFront cache;
};

namespace {

using Contexte = Ecoute::Contexte;
using Requete = http::request<http::string_body>;

// ---------------------------------------------------------------------------
// Replies.

void texte(Reponse& r, http::status s, std::string corps) {
  r.entete.result(s);
  r.entete.set(http::field::content_type, "text/plain; charset=utf-8");
  r.corps = std::move(corps);
  r.longueur = r.corps.size();
}

void methode_refusee(Reponse& r, std::string_view permises) {
  texte(r, http::status::method_not_allowed, "Méthode non autorisée");
  r.entete.set(http::field::allow, permises);
}

struct Plage {
  std::uint64_t debut = 0, longueur = 0;
};

std::optional<std::uint64_t> nombre(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

enum class ResultatPlage { entier, partiel, insatisfiable };

// One "bytes=" range; several ranges or a malformed header serve the whole.
ResultatPlage lire_plage(std::string_view valeur, std::uint64_t taille, Plage& p) {
  if (!commence_par(valeur, "bytes=")) return ResultatPlage::entier;
  valeur.remove_prefix(6);
  while (!valeur.empty() && valeur.front() == ' ') valeur.remove_prefix(1);
  while (!valeur.empty() && valeur.back() == ' ') valeur.remove_suffix(1);
  if (valeur.find(',') != std::string_view::npos) return ResultatPlage::entier;
  const auto tiret = valeur.find('-');
  if (tiret == std::string_view::npos) return ResultatPlage::entier;
  const auto a = valeur.substr(0, tiret), b = valeur.substr(tiret + 1);
  if (a.empty()) {  // the last n bytes
    auto n = nombre(b);
    if (!n) return ResultatPlage::entier;
    if (*n == 0 || taille == 0) return ResultatPlage::insatisfiable;
    p.longueur = std::min(*n, taille);
    p.debut = taille - p.longueur;
    return ResultatPlage::partiel;
  }
  auto debut = nombre(a);
  if (!debut) return ResultatPlage::entier;
  std::uint64_t fin = taille == 0 ? 0 : taille - 1;
  if (!b.empty()) {
    auto f = nombre(b);
    if (!f || *f < *debut) return ResultatPlage::entier;
    fin = std::min(fin, *f);
  }
  if (*debut >= taille) return ResultatPlage::insatisfiable;
  p.debut = *debut;
  p.longueur = fin - *debut + 1;
  return ResultatPlage::partiel;
}

bool etag_correspond(std::string_view liste, std::string_view etag) {
  if (liste == "*") return true;
  std::size_t i = 0;
  while (i < liste.size()) {
    auto fin = liste.find(',', i);
    if (fin == std::string_view::npos) fin = liste.size();
    auto e = liste.substr(i, fin - i);
    while (!e.empty() && e.front() == ' ') e.remove_prefix(1);
    while (!e.empty() && e.back() == ' ') e.remove_suffix(1);
    if (e.starts_with("W/")) e.remove_prefix(2);
    if (e == etag) return true;
    i = fin + 1;
  }
  return false;
}

// Status, length and range of a body of `taille` bytes, with conditional and
// range requests honoured.
void preparer_corps(Reponse& r, const Requete& req, std::uint64_t taille, const std::string& etag) {
  r.entete.set(http::field::etag, etag);
  r.entete.set(http::field::accept_ranges, "bytes");
  if (auto inm = req.find(http::field::if_none_match); inm != req.end() && etag_correspond(vue(inm->value()), etag)) {
    r.entete.result(http::status::not_modified);
    r.sans_corps = true;
    r.longueur = 0;
    return;
  }
  r.entete.result(http::status::ok);
  r.debut = 0;
  r.longueur = taille;
  auto range = req.find(http::field::range);
  if (range == req.end()) return;
  if (auto ir = req.find(http::field::if_range); ir != req.end() && vue(ir->value()) != etag) return;
  Plage p;
  switch (lire_plage(vue(range->value()), taille, p)) {
    case ResultatPlage::entier:
      return;
    case ResultatPlage::insatisfiable:
      r.entete.result(http::status::range_not_satisfiable);
      r.entete.set(http::field::content_range, "bytes */" + std::to_string(taille));
      r.longueur = 0;
      r.fichier.reset();
      r.ressource.reset();
      return;
    case ResultatPlage::partiel:
      r.entete.result(http::status::partial_content);
      r.entete.set(http::field::content_range, "bytes " + std::to_string(p.debut) + "-" +
                                                   std::to_string(p.debut + p.longueur - 1) + "/" +
                                                   std::to_string(taille));
      r.debut = p.debut;
      r.longueur = p.longueur;
      return;
  }
}

void servir_fichier(Reponse& r, const Requete& req, FichierOuvert f, const std::string& type) {
  const std::string etag = "\"" + std::to_string(f.taille) + "-" + std::to_string(f.modification.tv_sec) + "." +
                           std::to_string(f.modification.tv_nsec) + "\"";
  r.entete.set(http::field::content_type, type);
  const auto taille = f.taille;
  r.fichier = std::move(f);
  preparer_corps(r, req, taille, etag);
}

void servir_ressource(Reponse& r, const Requete& req, std::shared_ptr<const Ressource> res) {
  r.entete.set(http::field::content_type, res->type);
  const auto taille = res->taille;
  const auto etag = res->etag;
  r.ressource = std::move(res);
  preparer_corps(r, req, taille, etag);
}

bool type_media_autorise(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/");
}

void route_medias(const Contexte& ctx, Reponse& r, const Requete& req, std::string_view sous_chemin) {
  auto relatif = chemin_relatif(sous_chemin);
  std::optional<FichierOuvert> f;
  if (relatif) f = ouvrir_sous(ctx.medias, *relatif);
  if (!f) {
    texte(r, http::status::not_found, "Fichier introuvable");
    return;
  }
  const std::string type = embarque::type_mime(*relatif);
  if (!type_media_autorise(type)) {
    spdlog::warn("[Serveur] MIME non autorisé servi sur /medias : {}", type);
    texte(r, http::status::forbidden, "Type de fichier non autorisé");
    return;
  }
  // Files of the media folder may come from the Internet: even opened
  // directly, an SVG or a page-like file must not run as our origin.
  r.entete.set("Content-Security-Policy",
               "sandbox; default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'");
  servir_fichier(r, req, std::move(*f), type);
}

void route_front(Contexte& ctx, Reponse& r, const Requete& req, std::string_view chemin) {
  if (ctx.front_disque) {
    for (const auto& c : candidats_front(chemin)) {
      if (auto f = ouvrir_sous(*ctx.front_disque, c)) {
        servir_fichier(r, req, std::move(*f), embarque::type_mime(c));
        break;
      }
    }
    if (!r.fichier && r.entete.result() != http::status::not_modified) {
      r.entete.result(http::status::not_found);
      r.longueur = 0;
      return;
    }
  } else {
    auto res = ctx.cache.obtenir(ctx.table, chemin);
    if (!res) {
      r.entete.result(http::status::not_found);
      r.longueur = 0;
      return;
    }
    servir_ressource(r, req, std::move(res));
  }
  r.entete.set("Content-Security-Policy", embarque::POLITIQUE_CONTENU);  // as on kivo://
  if (auto t = r.entete.find(http::field::content_type); t != r.entete.end() && vue(t->value()).starts_with("text/html"))
    r.entete.set(http::field::cache_control, "no-cache, no-store, must-revalidate");
}

bool type_json(std::string_view type) {
  const auto fin = type.find(';');
  auto base = type.substr(0, fin);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string bas(base);
  std::transform(bas.begin(), bas.end(), bas.begin(), [](unsigned char c) { return std::tolower(c); });
  return bas == "application/json" || (bas.starts_with("application/") && bas.ends_with("+json"));
}

void route_post_etat(ServeurDiffusion& serveur, Reponse& r, const Requete& req, bool origine_etrangere) {
  if (origine_etrangere) {
    texte(r, http::status::forbidden, "Origine non autorisée");
    return;
  }
  auto type = req.find(http::field::content_type);
  if (type == req.end() || !type_json(vue(type->value()))) {
    texte(r, http::status::unsupported_media_type, "Corps JSON attendu (Content-Type: application/json)");
    return;
  }
  auto valeur = json_strict::analyser(req.body());
  if (!valeur) {
    texte(r, http::status::bad_request, "Corps JSON invalide : " + valeur.error());
    return;
  }
  serveur.pousser_snapshot(std::move(*valeur));
  r.entete.result(http::status::ok);
  r.longueur = 0;
}

// Everything but the WebSocket sessions themselves.
Reponse traiter(Contexte& ctx, ServeurDiffusion& serveur, const Requete& req) {
  Reponse r;
  r.entete.version(11);
  r.entete.set("X-Content-Type-Options", "nosniff");
  r.entete.set(http::field::vary, "Origin");

  // Host first: a page on another name (DNS rebinding) reaches nothing.
  auto hote = req.find(http::field::host);
  if (hote == req.end()) {
    texte(r, http::status::bad_request, "En-tête Host manquant");
    r.fermer = true;
    return r;
  }
  if (!hote_autorise(vue(hote->value()), ctx.port)) {
    texte(r, http::status::forbidden, "Hôte non autorisé");
    r.fermer = true;
    return r;
  }

  const auto origine_champ = req.find(http::field::origin);
  const bool a_origine = origine_champ != req.end();
  const std::string_view origine = a_origine ? vue(origine_champ->value()) : std::string_view{};
  const bool origine_ok = a_origine && origine_autorisee(ctx.origines, origine);
  if (origine_ok) r.entete.set(http::field::access_control_allow_origin, origine);

  const std::string_view cible = vue(req.target());
  const std::string_view chemin = cible.substr(0, cible.find('?'));
  const auto methode = req.method();

  if (methode == http::verb::options) {
    // Preflight: answered here, whatever the path.
    r.entete.result(http::status::ok);
    r.entete.set(http::field::access_control_allow_methods, "GET,POST");
    r.entete.set(http::field::access_control_allow_headers, "content-type");
    r.longueur = 0;
    return r;
  }
  if (!chemin.starts_with('/')) {
    texte(r, http::status::bad_request, "Chemin de requête invalide");
    return r;
  }

  if (chemin == "/etat" || chemin == "/costream") {
    const bool etat = chemin == "/etat";
    if (methode == http::verb::get) {
      if (!websocket::is_upgrade(req)) {
        texte(r, http::status::bad_request, "Connexion WebSocket attendue");
        return r;
      }
      // Only our own pages (or clients that send no Origin) may follow the
      // live state or inject co-stream signalling.
      if (a_origine && !origine_ok) {
        texte(r, http::status::forbidden, "Origine non autorisée");
        r.fermer = true;
        return r;
      }
      r.ws = etat ? Websocket::etat : Websocket::costream;
      return r;
    }
    if (etat && methode == http::verb::post) {
      route_post_etat(serveur, r, req, a_origine && !origine_ok);
      return r;
    }
    methode_refusee(r, etat ? "GET, POST" : "GET");
    return r;
  }

  const bool lecture = methode == http::verb::get || methode == http::verb::head;
  if (chemin == "/medias" || chemin.starts_with("/medias/")) {
    if (!lecture) {
      methode_refusee(r, "GET, HEAD");
      return r;
    }
    route_medias(ctx, r, req, chemin.substr(7));
  } else {
    if (!lecture) {
      methode_refusee(r, "GET, HEAD");
      return r;
    }
    route_front(ctx, r, req, cible);
  }
  if (methode == http::verb::head) r.sans_corps = true;
  return r;
}

std::string texte_entete(const http::response_header<>& h) {
  std::string s;
  s.reserve(256);
  s += "HTTP/1.1 ";
  s += std::to_string(h.result_int());
  s += ' ';
  s += vue(http::obsolete_reason(h.result()));
  s += "\r\n";
  for (const auto& champ : h) {
    s += vue(champ.name_string());
    s += ": ";
    s += vue(champ.value());
    s += "\r\n";
  }
  s += "\r\n";
  return s;
}

// sendfile straight from the page cache to the socket, without copies.
asio::awaitable<bool> envoyer_fichier(Connexion& c, int fd, std::uint64_t debut, std::uint64_t longueur) {
  auto& socket = *c.socket;
  off_t position = static_cast<off_t>(debut);
  std::uint64_t reste = longueur;
  while (reste > 0) {
    const auto n = ::sendfile(socket.native_handle(), fd, &position, std::min<std::uint64_t>(reste, 1 << 22));
    if (n > 0) {
      reste -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) co_return false;  // the file shrank meanwhile
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return false;
    // A reader that stalls past the deadline gets its connection closed.
    c.delai(DELAI_HTTP);
    auto [e] = co_await socket.async_wait(tcp::socket::wait_write, en_tuple);
    if (e || c.fini) co_return false;
  }
  co_return true;
}

// Writes everything, trying a plain non-blocking send first: a reply that
// fits in the socket's buffer (nearly all of them) then costs no round trip
// through the runtime. `plus` tells the kernel that more follows at once
// (the file after its header), so that both leave in the same packets.
template <class Tampons>
asio::awaitable<bool> envoyer(Connexion& c, const Tampons& tampons, bool plus) {
  auto& socket = *c.socket;
  beast::error_code ec;
  const auto total = asio::buffer_size(tampons);
  const int drapeaux = plus ? MSG_MORE : 0;
  std::size_t n = socket.send(tampons, static_cast<asio::socket_base::message_flags>(drapeaux), ec);
  if (!ec && n == total) co_return true;
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  if (ec) n = 0;
  beast::buffers_suffix<Tampons> reste(tampons);
  reste.consume(n);
  auto [e, m] = co_await asio::async_write(socket, reste, en_tuple);
  co_return !e;
}

asio::awaitable<bool> ecrire(Connexion& c, Reponse& r, bool garder) {
  if (!garder) r.entete.set(http::field::connection, "close");
  if (r.entete.result() != http::status::not_modified)
    r.entete.set(http::field::content_length, std::to_string(r.longueur));
  const std::string entete = texte_entete(r.entete);
  c.delai(DELAI_HTTP);
  const bool corps = !r.sans_corps && r.longueur > 0;
  int fd = -1;
  if (corps && r.fichier) fd = r.fichier->fd.get();
  if (corps && r.ressource && r.ressource->fd) fd = r.ressource->fd.get();
  if (!corps || fd >= 0) {
    const std::array<asio::const_buffer, 1> tete{asio::buffer(entete)};
    if (!co_await envoyer(c, tete, corps)) co_return false;
    if (!corps) co_return true;
    co_return co_await envoyer_fichier(c, fd, r.debut, r.longueur);
  }
  const std::string_view contenu = r.ressource ? std::string_view(r.ressource->octets).substr(r.debut, r.longueur)
                                               : std::string_view(r.corps);
  const std::array<asio::const_buffer, 2> tampons{asio::buffer(entete), asio::buffer(contenu.data(), contenu.size())};
  co_return co_await envoyer(c, tampons, false);
}

// ---------------------------------------------------------------------------
// WebSockets.

asio::awaitable<void> lire_ws(std::shared_ptr<Connexion> c, std::shared_ptr<ServeurDiffusion> serveur, bool relais) {
  beast::flat_buffer tampon;
  // Pings from the client are answered by the stream itself, with their payload.
  for (;;) {
    auto [ec, n] = co_await c->ws->async_read(tampon, en_tuple);
    if (ec) break;
    if (relais && c->ws->got_text()) {
      const auto d = tampon.cdata();
      auto valeur = json_strict::analyser(std::string_view(static_cast<const char*>(d.data()), d.size()));
      if (valeur) serveur->canal_costream().publier(Publication{std::move(*valeur), {}, {}, 0});
    }
    tampon.consume(tampon.size());
    if (tampon.capacity() > 64 * 1024) tampon.shrink_to_fit();
  }
  c->fini = true;
  c->reveiller();
}

// Sends everything published after `curseur`, and the Pings the watchdog asks for.
asio::awaitable<void> ecrire_ws(std::shared_ptr<Connexion> c, Canal& canal, std::uint64_t curseur) {
  auto& ws = *c->ws;
  for (;;) {
    if (c->fini) co_return;
    c->nouveau = false;
    auto lot = canal.lire(curseur);
    if (!lot.messages.empty()) {
      // After a lag the lot starts at the oldest message still held.
      for (const auto& m : lot.messages) {
        auto [ec, n] = co_await ws.async_write(asio::buffer(m->texte), en_tuple);
        if (ec || c->fini) co_return;
        curseur = m->sequence;
      }
      continue;
    }
    if (c->ping_du) {
      c->ping_du = false;
      auto [ec] = co_await ws.async_ping({}, en_tuple);
      if (ec) co_return;
      continue;
    }
    if (c->nouveau) continue;
    co_await c->sonnette->async_receive(en_tuple);
  }
}

asio::awaitable<void> session_ws(std::shared_ptr<Contexte> ctx, std::shared_ptr<ServeurDiffusion> serveur,
                                 std::shared_ptr<Connexion> c, Requete req, Websocket genre) {
  c->ws.emplace(std::move(*c->socket));
  c->socket.reset();
  c->sans_delai();  // the stream's own time-outs take over
  auto& ws = *c->ws;
  websocket::stream_base::timeout delais{};
  delais.handshake_timeout = std::chrono::seconds(30);
  delais.idle_timeout = ctx->options.inactivite_max;
  delais.keep_alive_pings = false;
  ws.set_option(delais);
  ws.read_message_max(LIMITE_CORPS);
  ws.auto_fragment(false);
  ws.text(true);
  {
    auto [ec] = co_await ws.async_accept(req, en_tuple);
    if (ec || c->fini) co_return;
  }

  const bool etat = genre == Websocket::etat;
  Canal& canal = etat ? serveur->canal_etat() : serveur->canal_costream();
  c->sonnette.emplace(c->executeur, 1);
  std::weak_ptr<Connexion> faible = c;
  // Called from a runtime worker: the connection's strand runs the wake-up
  // right there when it is idle, else right after its current work.
  auto abonnement = canal.abonner([faible, ex = c->executeur] {
    auto cx = faible.lock();
    if (!cx || cx->reveil_en_attente.exchange(true)) return;
    asio::dispatch(ex, [cx] {
      cx->reveil_en_attente = false;
      cx->reveiller();
    });
  });
  struct Desabonnement {
    Canal& canal;
    std::uint64_t id;
    ~Desabonnement() { canal.desabonner(id); }
  } desabonnement{canal, abonnement.id};

  if (etat) {
    // The stored state: the snapshot always, overlays and chat once pushed.
    for (std::size_t i = 0; i < abonnement.rejeu.size(); ++i) {
      const auto& m = abonnement.rejeu[i];
      if (i > 0 && m->valeur.is_null()) continue;
      auto [ec, n] = co_await ws.async_write(asio::buffer(m->texte), en_tuple);
      if (ec || c->fini) co_return;
    }
  } else {
    spdlog::info("[Serveur] Client WebSocket /costream connecté");
  }
  abonnement.rejeu.clear();

  asio::co_spawn(c->executeur, lire_ws(c, serveur, !etat), asio::detached);
  // The first Ping one interval after the replay.
  c->intervalle_ping = ctx->options.intervalle_ping;
  if (c->intervalle_ping.count() > 0) {
    c->prochain_ping = std::chrono::steady_clock::now() + c->intervalle_ping;
    c->chien.cancel();
  }
  co_await ecrire_ws(c, canal, abonnement.curseur);
  spdlog::info("[Serveur] Client WebSocket {} déconnecté", etat ? "/etat" : "/costream");
  c->fermer();
}

// ---------------------------------------------------------------------------
// One connection: HTTP requests until it closes or becomes a WebSocket.

// After an early error reply (413 while the body is still coming), closing at
// once would reset the connection and the client might never read the reply:
// stop sending, then read and drop what is still on its way, for a while.
asio::awaitable<void> vider_avant_fermeture(Connexion& c) {
  beast::error_code ec;
  c.socket->shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  std::array<char, 16 * 1024> poubelle;
  std::size_t total = 0;
  c.delai(5s);
  while (total < 2 * LIMITE_CORPS && !c.fini) {
    auto [e, n] = co_await c.socket->async_read_some(asio::buffer(poubelle), en_tuple);
    if (e) break;
    total += n;
  }
}

asio::awaitable<void> session(std::shared_ptr<Contexte> ctx, tcp::socket socket) {
  auto serveur = ctx->serveur.lock();
  if (!serveur) co_return;
  auto c = std::make_shared<Connexion>(std::move(socket));
  std::weak_ptr<Connexion> faible = c;
  const auto id = ctx->connexions.ajouter([faible, ex = c->executeur] {
    asio::post(ex, [faible] {
      if (auto cx = faible.lock()) cx->fermer();
    });
  });
  if (!id) co_return;
  struct Retrait {
    Connexions& connexions;
    std::uint64_t id;
    ~Retrait() { connexions.retirer(id); }
  } retrait{ctx->connexions, *id};
  // However the session ends, the watchdog goes with it.
  struct Fin {
    Connexion& c;
    ~Fin() {
      c.fini = true;
      c.chien.cancel();
    }
  } fin{*c};
  asio::co_spawn(c->executeur, surveiller(c), asio::detached);

  beast::flat_buffer tampon;
  for (;;) {
    http::request_parser<http::string_body> parseur;
    parseur.header_limit(LIMITE_ENTETES);
    parseur.body_limit(LIMITE_CORPS);
    c->delai(DELAI_HTTP);
    auto [ec, n] = co_await http::async_read(*c->socket, tampon, parseur, en_tuple);
    if (c->fini) co_return;
    if (ec) {
      Reponse r;
      r.entete.version(11);
      if (ec == http::error::body_limit)
        texte(r, http::status::payload_too_large, "Corps trop volumineux (5 Mio au plus)");
      else if (ec == http::error::header_limit)
        texte(r, http::status::request_header_fields_too_large, "En-têtes trop volumineux");
      else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message)
        texte(r, http::status::bad_request, "Requête HTTP invalide");
      else
        break;  // the client left or timed out
      if (co_await ecrire(*c, r, false)) co_await vider_avant_fermeture(*c);
      co_return;
    }
    Requete req = parseur.release();
    Reponse r = traiter(*ctx, *serveur, req);
    if (r.ws != Websocket::aucun) {
      co_await session_ws(ctx, serveur, c, std::move(req), r.ws);
      co_return;
    }
    const bool garder = req.keep_alive() && !r.fermer;
    if (garder && req.version() < 11) r.entete.set(http::field::connection, "keep-alive");
    if (!co_await ecrire(*c, r, garder) || !garder) break;
  }
  if (c->socket) {
    beast::error_code ignore;
    c->socket->shutdown(tcp::socket::shutdown_send, ignore);
  }
}

bool erreur_passagere(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

asio::awaitable<void> accepter(std::shared_ptr<Contexte> ctx) {
  asio::steady_timer pause(ctx->accepteur.get_executor());
  for (;;) {
    auto [ec, socket] = co_await ctx->accepteur.async_accept(
        asio::any_io_executor(asio::make_strand(execution::runtime())), en_tuple);
    if (ctx->arrete) break;
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      if (ec == asio::error::connection_aborted) continue;
      if (erreur_passagere(ec)) {
        // Out of descriptors: wait a little instead of spinning.
        spdlog::warn("[Serveur] Connexion refusée faute de ressources : {}", ec.message());
        pause.expires_after(100ms);
        co_await pause.async_wait(en_tuple);
        continue;
      }
      spdlog::error("[Serveur] Erreur serveur de diffusion : {} (os error {})", ec.message(), ec.value());
      co_return;
    }
    beast::error_code ignore;
    socket.set_option(tcp::no_delay(true), ignore);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(ctx, std::move(socket)), asio::detached);
  }
  if (ctx->arrete) spdlog::info("[Serveur] Arrêt demandé, fermeture gracieuse");
}

}  // namespace

std::shared_ptr<Ecoute> Ecoute::lancer(const std::shared_ptr<ServeurDiffusion>& serveur, tcp::acceptor accepteur,
                                       std::uint16_t port, std::optional<std::filesystem::path> front_disque) {
  auto ctx = std::make_shared<Contexte>(serveur, std::move(accepteur), port, std::move(front_disque));
  asio::co_spawn(ctx->accepteur.get_executor(), accepter(ctx), asio::detached);
  return std::make_shared<Ecoute>(ctx);
}

void Ecoute::arreter() {
  if (ctx_->arrete.exchange(true)) return;
  asio::post(ctx_->accepteur.get_executor(), [ctx = ctx_] {
    beast::error_code ignore;
    ctx->accepteur.close(ignore);
  });
  ctx_->connexions.tout_fermer();
}

}  // namespace kivo::serveur::reseau
