/*
 * Owns the broadcast server's life cycle and the state it publishes. demarrer prepares the media
 * folder, binds a loopback port, if need be after stopping a stale copy of this program, and hands
 * the acceptor to reseau::Ecoute; arreter undoes this and may run at the same time from another
 * thread. The pushes do not depend on the listener: they go into the etat_ channel, which keeps
 * one value per slot and uses arrival numbers to drop late ones. Gamepad states and the
 * dashboard's input-viewer pushes overlap, so both go through verrou_manette_, which covers the
 * substitution, the comparison and the publication together.
 */
#include "serveur/serveur_diffusion.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "serveur/port.h"
#include "serveur/fils_ws.h"
#include "serveur/reseau.h"

namespace kivo::serveur {

using tcp = asio::ip::tcp;

namespace {

// The kinds of /etat publication ordered by arrival.
enum GenreEtat : std::size_t { GENRE_SNAPSHOT, GENRE_OVERLAYS, GENRE_CHAT, GENRE_INPUT_VIEWER, NB_GENRES };

// Fills the snapshot slot from construction on, so that a page connecting before the first push
// gets an empty but well-formed state.
json snapshot_initial() {
  return json{{"fond", nullptr}, {"widgets", json::array()}, {"cadreWidget", nullptr}, {"version", 0}};
}

std::string texte_systeme(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string texte_erreur(const boost::system::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Every missing component with mode 0755 (before the umask): the media
// folder is served, nobody else needs to write into it.
Ou<void> creer_dossier(const std::filesystem::path& dossier) {
  // Grows by one component per turn: for /a/b it skips "/", then creates /a and /a/b. A relative
  // path works the same way from the current directory.
  std::filesystem::path courant;
  for (const auto& partie : dossier) {
    courant /= partie;
    if (courant.empty() || courant == courant.root_path()) continue;
    if (::mkdir(courant.c_str(), 0755) == 0) continue;
    // Saved at once, since the stat call below may overwrite errno.
    const int e = errno;
    struct stat st {};
    // An existing entry is accepted only if it is a directory; stat follows links, so a link to
    // one passes. A plain file in the way is reported as ENOTDIR, clearer than "exists".
    if (e == EEXIST && ::stat(courant.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return erreur(texte_systeme(e == EEXIST ? ENOTDIR : e));
  }
  return {};
}

// Can be called again on the same acceptor, which demarrer does while waiting for the port: it
// closes and reopens it each time. On success the acceptor is listening, on failure it is closed.
// Port 0 lets the system choose.
boost::system::error_code ecouter(tcp::acceptor& a, std::uint16_t port) {
  boost::system::error_code ec;
  if (a.is_open()) a.close(ec);
  ec.clear();
  a.open(tcp::v4(), ec);
  if (ec) return ec;
  // A port held only by closed connections (TIME_WAIT) still binds.
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (!ec) a.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) {
    // A separate error code, so that closing does not overwrite the error being returned.
    boost::system::error_code ignore;
    a.close(ignore);
  }
  return ec;
}

}  // namespace

// The three initial values of etat_ follow the order of EmplacementEtat, since the slots are
// addressed by index; NB_GENRES (4) is larger because input-viewer pushes are ordered but not
// stored. costream_ has neither slots nor kinds.
ServeurDiffusion::ServeurDiffusion(std::optional<std::filesystem::path> dossier_front,
                                   std::filesystem::path dossier_medias, OptionsServeur options)
    : dossier_front_(std::move(dossier_front)),
      dossier_medias_(std::move(dossier_medias)),
      options_(std::move(options)),
      etat_({snapshot_initial(), nullptr, nullptr}, NB_GENRES),
      costream_({}, 0) {}

std::shared_ptr<ServeurDiffusion> ServeurDiffusion::nouveau(std::optional<std::filesystem::path> dossier_front,
                                                            std::filesystem::path dossier_medias) {
  return nouveau(std::move(dossier_front), std::move(dossier_medias), OptionsServeur{});
}

std::shared_ptr<ServeurDiffusion> ServeurDiffusion::nouveau(std::optional<std::filesystem::path> dossier_front,
                                                            std::filesystem::path dossier_medias,
                                                            OptionsServeur options) {
  // Uses new because std::make_shared cannot reach the private constructor. Ownership by
  // shared_ptr is required: demarrer calls shared_from_this.
  return std::shared_ptr<ServeurDiffusion>(
      new ServeurDiffusion(std::move(dossier_front), std::move(dossier_medias), std::move(options)));
}

ServeurDiffusion::~ServeurDiffusion() { arreter(); }

// The coroutine works through `this`, so the caller must keep the server alive until it completes.
// No exit before the bind leaves a listener behind, and after a failed start demarrer can be
// called again unless the server was stopped.
asio::awaitable<Ou<std::uint16_t>> ServeurDiffusion::demarrer() {
  if (auto p = port()) co_return *p;
  if (arrete_) co_return erreur("Impossible de démarrer le serveur de diffusion : il a été arrêté");
  // exchange lets a single caller in; Fin lowers the flag again on each way out, errors included.
  if (demarrage_.exchange(true)) co_return erreur("Démarrage du serveur de diffusion déjà en cours");
  struct Fin {
    std::atomic<bool>& drapeau;
    ~Fin() { drapeau = false; }
  } fin{demarrage_};

  if (auto r = creer_dossier(dossier_medias_); !r)
    co_return erreur("Impossible de créer le dossier médias : " + r.error());

  const std::uint16_t prefere = options_.port_prefere;
  // On a strand because the accept loop and the close posted by Ecoute::arreter both use this
  // acceptor.
  tcp::acceptor accepteur(asio::any_io_executor(asio::make_strand(execution::runtime())));
  auto ec = ecouter(accepteur, prefere);
  if (!ec) {
    spdlog::info("[Serveur] Bindé sur le port préféré {}", prefere);
  } else {
    spdlog::warn("[Serveur] Port {} occupé ({}), tentative de libération...", prefere, texte_erreur(ec));
    const auto delai = options_.delai_lsof;
    // lsof may block for up to delai, so it runs through en_bloquant and not on this coroutine's
    // thread. The captures are copies.
    auto pid = co_await execution::en_bloquant([prefere, delai] { return trouver_pid_sur_port(prefere, delai); });
    if (pid && est_notre_executable(*pid)) {
      spdlog::info("[Serveur] Tuage du processus PID {} sur le port {}", *pid, prefere);
      tuer_processus(*pid);
      // The port frees as soon as the old copy is gone; wait at most 500 ms for it.
      asio::steady_timer t(co_await asio::this_coro::executor);
      // Ten turns of 50 ms, trying to bind after each: a port freed after 120 ms is taken on the
      // third turn, at about 150 ms. If none succeeds, ec keeps the last error for the fallback
      // below.
      for (int i = 0; i < 10; ++i) {
        t.expires_after(std::chrono::milliseconds(50));
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!(ec = ecouter(accepteur, prefere))) break;
      }
    } else {
      if (pid) spdlog::info("[Serveur] Port {} tenu par un autre programme (PID {}) : il n'est pas touché", prefere, *pid);
      // One more try even though nothing was stopped: the holder may have left while lsof was
      // running.
      ec = ecouter(accepteur, prefere);
    }
    if (!ec) {
      spdlog::info("[Serveur] Bindé sur le port préféré {} (après libération)", prefere);
    } else {
      spdlog::warn("[Serveur] Port {} toujours occupé ({}), fallback sur port libre", prefere, texte_erreur(ec));
      // Port 0 asks the system for a free port; the start gives up only if that fails as well.
      if ((ec = ecouter(accepteur, 0)))
        co_return erreur("Impossible de binder le serveur de diffusion : " + texte_erreur(ec));
    }
  }

  boost::system::error_code ec_adresse;
  // The real port has to be read back: after the fallback, the requested one was 0.
  const auto adresse = accepteur.local_endpoint(ec_adresse);
  if (ec_adresse) {
    boost::system::error_code ignore;
    accepteur.close(ignore);
    co_return erreur("Adresse locale illisible : " + texte_erreur(ec_adresse));
  }
  const std::uint16_t port_ecoute = adresse.port();

  std::optional<std::filesystem::path> front_disque;
  if (dossier_front_) {
    std::error_code e;
    // A configured folder that is missing or is not a directory leaves front_disque empty, and the
    // embedded files are served. The error_code overload avoids an exception.
    if (std::filesystem::is_directory(*dossier_front_, e)) front_disque = dossier_front_;
  }

  {
    // Published before the accept loop starts, so port() already answers when the first request
    // comes in.
    std::lock_guard l(verrou_port_);
    port_ = port_ecoute;
  }
  auto ecoute = reseau::Ecoute::lancer(shared_from_this(), std::move(accepteur), port_ecoute, std::move(front_disque));
  {
    std::lock_guard l(verrou_ecoute_);
    // Stored before arrete_ is read, while arreter sets arrete_ before it takes ecoute_. Whatever
    // the interleaving, at least one side sees the other, so a listener cannot survive a
    // concurrent stop.
    ecoute_ = ecoute;
  }
  if (arrete_) {
    // Stopped while starting: the stop did not see this listener yet.
    arreter();
    co_return erreur("Impossible de démarrer le serveur de diffusion : il a été arrêté");
  }
  spdlog::info("[Serveur] Diffusion démarrée sur http://127.0.0.1:{}", port_ecoute);
  co_return port_ecoute;
}

// May be called repeatedly and from the destructor: the listener is moved out under the lock, so a
// second call finds none. It is stopped after the lock is released. arrete_ is not lowered again,
// which makes the stop final.
void ServeurDiffusion::arreter() {
  arrete_ = true;
  std::shared_ptr<reseau::Ecoute> ecoute;
  {
    std::lock_guard l(verrou_ecoute_);
    ecoute = std::move(ecoute_);
  }
  if (ecoute) ecoute->arreter();
  std::lock_guard l(verrou_port_);
  port_.reset();
}

std::optional<std::uint16_t> ServeurDiffusion::port() const {
  std::lock_guard l(verrou_port_);
  return port_;
}

std::string ServeurDiffusion::url_diffusion() const {
  const auto p = port();
  const std::string base = p ? "http://127.0.0.1:" + std::to_string(*p) : std::string();
  return base + "/diffusion.html?role=diffusion&wsPort=" + std::to_string(p.value_or(0));
}

std::optional<std::string> ServeurDiffusion::url_medias() const {
  const auto p = port();
  if (!p) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(*p) + "/medias";
}

void ServeurDiffusion::pousser_snapshot(json snapshot, std::uint64_t numero) {
  // The slot says where the value is kept for pages that connect later, the kind says which
  // arrival numbers it is compared with. The other stored pushes follow the same pattern.
  etat_.publier({std::move(snapshot), EMPLACEMENT_SNAPSHOT, GENRE_SNAPSHOT, numero});
}

void ServeurDiffusion::pousser_overlays(json message, std::uint64_t numero) {
  etat_.publier({std::move(message), EMPLACEMENT_OVERLAYS, GENRE_OVERLAYS, numero});
}

void ServeurDiffusion::pousser_chat(json message, std::uint64_t numero) {
  etat_.publier({std::move(message), EMPLACEMENT_CHAT, GENRE_CHAT, numero});
}

namespace {

// The gamepad member of an input-viewer push, when it has one.
json* membre_manette(json& message) {
  // The result points into `message` and holds only until that is moved or changed. A message of
  // another shape gives null, and the callers then leave it as it is.
  if (!message.is_object()) return nullptr;
  auto it = message.find("__inputViewer");
  if (it == message.end() || !it->is_object()) return nullptr;
  auto m = it->find("etatManette");
  return m == it->end() ? nullptr : &*m;
}

}  // namespace

void ServeurDiffusion::pousser_input_viewer(json message, std::uint64_t numero) {
  std::lock_guard l(verrou_manette_);
  // Done before the comparison below, so that what is compared is what the pages would receive. A
  // push without the gamepad member gets none added.
  if (json* m = membre_manette(message); m && etat_manette_) *m = *etat_manette_;
  // Pages that came after the last push have not seen it: they get this one.
  const auto abonnements = etat_.abonnements_faits();
  // Both conditions are needed: if 3 subscriptions were counted at the last send and there are 4
  // now, an identical push still goes out for the newcomer.
  if (input_viewer_envoye_ && abonnements == abonnements_avant_envoi_ && *input_viewer_envoye_ == message) {
    // Still counted as sent, so that an older push arriving late stays out.
    etat_.noter(GENRE_INPUT_VIEWER, numero);
    return;
  }
  json copie = message;
  // Remembered only when publier accepts it: a push refused as too old did not reach the pages and
  // must not become the reference. The copy is needed because the original is moved away.
  if (etat_.publier({std::move(message), std::nullopt, GENRE_INPUT_VIEWER, numero})) {
    input_viewer_envoye_ = std::move(copie);
    // This count was read before publishing, so a page that subscribes in between looks new next
    // time; at worst it gets one push twice, but it does not miss one.
    abonnements_avant_envoi_ = abonnements;
  }
}

void ServeurDiffusion::relayer_etat_manette(json etat) {
  json message = json::object();
  message["__inputViewer"] = json::object({{"etatManette", etat}});
  std::lock_guard l(verrou_manette_);
  // Keeps the remembered push equal to what the pages now hold. When the dashboard later echoes
  // this press and the rest is unchanged, pousser_input_viewer finds both equal and sends nothing.
  if (input_viewer_envoye_)
    if (json* m = membre_manette(*input_viewer_envoye_)) *m = etat;
  etat_manette_ = std::move(etat);
  // Not ordered against the dashboard's pushes: those now carry this state.
  etat_.publier({std::move(message), std::nullopt, std::nullopt, 0});
}

// Clears only the held state; the remembered last push stays, since the connected pages still show
// it.
void ServeurDiffusion::oublier_etat_manette() {
  std::lock_guard l(verrou_manette_);
  etat_manette_.reset();
}

asio::io_context& ServeurDiffusion::contexte_relais() { return reseau::contexte_relais(); }

// With no slot and no kind, the message is neither stored for later pages nor compared by arrival
// number, so it cannot be dropped as late.
void ServeurDiffusion::envoyer_etat(json message) { etat_.publier({std::move(message), std::nullopt, std::nullopt, 0}); }

json ServeurDiffusion::snapshot() const { return etat_.valeur(EMPLACEMENT_SNAPSHOT); }
json ServeurDiffusion::overlays() const { return etat_.valeur(EMPLACEMENT_OVERLAYS); }
json ServeurDiffusion::chat() const { return etat_.valeur(EMPLACEMENT_CHAT); }

}  // namespace kivo::serveur
