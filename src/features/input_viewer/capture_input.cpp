#include "features/input_viewer/capture_input.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "execution/contextes_dedies.h"
#include "execution/runtime.h"
#include "features/input_viewer/suivi_manettes.h"

namespace kivo::features::input_viewer {

namespace asio = boost::asio;

namespace {

using Horloge = std::chrono::steady_clock;
// At most one cycle (and so one state sent) per this period.
constexpr auto PERIODE = std::chrono::milliseconds(16);

}  // namespace

// One generation's gamepad reader, run by its handlers on one context. Its
// source's descriptors sit in an epoll set of its own, which the context
// watches as one descriptor: the source opens and closes them as pads come
// and go (a closed number may come back at once for another pad), and
// adding each one again on every turn is what keeps the set right.
class CaptureInput::Lecteur : public std::enable_shared_from_this<Lecteur> {
 public:
  Lecteur(CaptureInput& capture, std::uint64_t generation, Emetteur emettre, asio::io_context& contexte)
      : vie_(capture), capture_(capture), generation_(generation), emettre_(std::move(emettre)), contexte_(contexte),
        attente_(contexte), minuterie_(contexte) {}

  asio::io_context& contexte() { return contexte_; }
  std::shared_future<void> fin() { return vie_.fin.get_future().share(); }

  // On the context, with the source opened on the blocking pool.
  void lancer(Ou<std::unique_ptr<SourceManettes>> source) {
    if (!courant()) return;
    if (!source) {
      spdlog::error("[InputViewer] La bibliothèque manette n'a pas pu s'initialiser : {}", source.error());
      return;
    }
    source_ = std::move(*source);
    const int ensemble = ::epoll_create1(EPOLL_CLOEXEC);
    if (ensemble < 0) {
      spdlog::error("[InputViewer] Attente des manettes impossible : {}", std::strerror(errno));
      return;
    }
    attente_.assign(ensemble);
    suivi_.emplace([this](const EventManette& e) { emettre(e); }, source_->source_mappage());
    dernier_cycle_ = Horloge::now() - PERIODE;
    tour();
  }

  // On the context: the stop. The pending waits end, and the reader with them.
  void fermer() {
    ferme_ = true;
    // A stop may come before the source has opened: the epoll set is not
    // assigned yet, and the throwing cancel would leave the handler there.
    boost::system::error_code pas_ouvert;
    attente_.cancel(pas_ouvert);
    minuterie_.cancel();
  }

 private:
  // Counts the reader among the living from its creation, and tells the
  // next start when everything it held is gone (a member destroyed last).
  struct Vie {
    CaptureInput& c;
    std::promise<void> fin;
    explicit Vie(CaptureInput& capture) : c(capture) {
      const int vivants = ++c.lecteurs_vivants_;
      for (int m = c.max_lecteurs_.load(); vivants > m && !c.max_lecteurs_.compare_exchange_weak(m, vivants);) {
      }
    }
    ~Vie() {
      --c.lecteurs_vivants_;
      fin.set_value();
    }
  };

  bool courant() const { return !ferme_ && capture_.courante(generation_); }

  void emettre(const EventManette& e) {
    try {
      const json etat = en_json(e);
      // The broadcast pages first: posting the event wakes the main loop,
      // which on a busy machine may take the core from this thread.
      capture_.relayer(generation_, etat);
      emettre_("input-viewer:manette", etat);
    } catch (const std::exception& ex) {
      spdlog::debug("[InputViewer] Émission impossible : {}", ex.what());
    }
  }

  // Reads what is ready, runs a cycle when one is due (at once when the last
  // was more than a period ago), and waits again.
  void tour() {
    if (!courant()) return;
    if (source_->lire(evenements_)) a_traiter_ = true;
    if (a_traiter_ && Horloge::now() - dernier_cycle_ >= PERIODE) {
      suivi_->cycle(evenements_, source_->connectees());
      evenements_.clear();
      a_traiter_ = false;
      dernier_cycle_ = Horloge::now();
    }
    if (!courant() || !surveiller()) return;
    if (!attente_armee_) {
      attente_armee_ = true;
      attente_.async_wait(asio::posix::stream_descriptor::wait_read, [soi = shared_from_this()](auto ec) {
        soi->attente_armee_ = false;
        if (!ec) soi->tour();
      });
    }
    if (a_traiter_ && !minuterie_armee_) {
      minuterie_armee_ = true;
      minuterie_.expires_at(dernier_cycle_ + PERIODE);
      minuterie_.async_wait([soi = shared_from_this()](auto ec) {
        soi->minuterie_armee_ = false;
        if (!ec) soi->tour();
      });
    }
  }

  // Brings the epoll set in line with the source's descriptors.
  bool surveiller() {
    const int ensemble = attente_.native_handle();
    auto fds = source_->descripteurs();
    for (int fd : surveilles_)
      if (std::find(fds.begin(), fds.end(), fd) == fds.end()) ::epoll_ctl(ensemble, EPOLL_CTL_DEL, fd, nullptr);
    for (int fd : fds) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      if (::epoll_ctl(ensemble, EPOLL_CTL_ADD, fd, &ev) != 0 && errno != EEXIST) {
        spdlog::error("[InputViewer] Attente des manettes impossible : {}", std::strerror(errno));
        return false;
      }
    }
    surveilles_ = std::move(fds);
    return true;
  }

  Vie vie_;
  CaptureInput& capture_;
  const std::uint64_t generation_;
  const Emetteur emettre_;
  asio::io_context& contexte_;
  std::unique_ptr<SourceManettes> source_;
  std::optional<SuiviManettes> suivi_;
  asio::posix::stream_descriptor attente_;  // the epoll set
  asio::steady_timer minuterie_;            // the next cycle, when one waits
  bool attente_armee_ = false, minuterie_armee_ = false;
  bool ferme_ = false;
  std::vector<int> surveilles_;
  std::vector<EvenementSource> evenements_;
  bool a_traiter_ = true;  // the pads present at start are reported at once
  Horloge::time_point dernier_cycle_;
};

CaptureInput::CaptureInput(FabriqueSource fabrique, Relais relais)
    : fabrique_(std::move(fabrique)), relais_(std::move(relais)) {}

CaptureInput::~CaptureInput() { arreter_et_attendre(); }

void CaptureInput::reveiller() {
  std::shared_ptr<Lecteur> lecteur;
  {
    std::lock_guard l(m_threads_);
    lecteur = lecteur_.lock();
  }
  if (lecteur) asio::post(lecteur->contexte(), [lecteur] { lecteur->fermer(); });
  { std::lock_guard l(m_clavier_); }
  cv_clavier_.notify_all();
}

void CaptureInput::attendre_anciens() {
  std::lock_guard l(m_threads_);
  if (thread_clavier_.joinable()) thread_clavier_.join();
  if (fin_lecteur_.valid()) fin_lecteur_.wait();
}

void CaptureInput::demarrer(Emetteur emettre) {
  if (active_.load()) return;
  // The readers of the previous generation were told by its stop: they end
  // within a turn of their context.
  attendre_anciens();
  std::uint64_t generation;
  {
    std::lock_guard l(m_clavier_);
    generation = ++generation_;
  }
  active_ = true;
  spdlog::info("[InputViewer] Démarrage capture globale");
  std::lock_guard l(m_threads_);
  // A thread that cannot start leaves the capture off.
  const auto renoncer = [this](const std::system_error& e) {
    spdlog::error("[InputViewer] Impossible de démarrer la capture : {}", e.what());
    active_ = false;
    {
      std::lock_guard lc(m_clavier_);
      ++generation_;
    }
    cv_clavier_.notify_all();
  };
  try {
    thread_clavier_ = std::thread([this, generation] { lecteur_clavier(generation); });
  } catch (const std::system_error& e) {
    renoncer(e);
    return;
  }
  auto& contexte = relais_.contexte ? relais_.contexte() : execution::contexte_dedie(0);
  auto lecteur = std::make_shared<Lecteur>(*this, generation, std::move(emettre), contexte);
  // Opening the source enumerates and opens devices: not on the context. Nor
  // on the shared blocking pool: behind calls that never return there (a
  // keyring prompt), a stop, and so the exit hook, would wait for ever. A
  // short thread of its own holds the reader until it hands the source over,
  // so the wait for the reader's end covers it.
  try {
    std::thread([this, lecteur] {
      auto source = fabrique_();
      asio::post(lecteur->contexte(), [lecteur, source = std::move(source)]() mutable { lecteur->lancer(std::move(source)); });
    }).detach();
  } catch (const std::system_error& e) {
    renoncer(e);
    return;
  }
  lecteur_ = lecteur;
  fin_lecteur_ = lecteur->fin();
}

void CaptureInput::arreter() {
  if (!active_.exchange(false)) return;
  spdlog::info("[InputViewer] Arrêt capture globale");
  {
    std::lock_guard l(m_clavier_);
    ++generation_;
  }
  reveiller();
  // After the generation changed: a reader still relaying finishes first,
  // and none relays afterwards.
  std::lock_guard l(m_relais_);
  if (relais_.oublier) relais_.oublier();
}

void CaptureInput::relayer(std::uint64_t generation, const json& etat) {
  std::lock_guard l(m_relais_);
  if (relais_.relayer && courante(generation)) relais_.relayer(etat);
}

void CaptureInput::arreter_et_attendre() {
  arreter();
  attendre_anciens();
}

void CaptureInput::lecteur_clavier(std::uint64_t generation) {
  spdlog::info("[InputViewer] Poll clavier démarré (aucune source de touches sur ce système)");
  std::unique_lock l(m_clavier_);
  cv_clavier_.wait(l, [&] { return !courante(generation); });
  l.unlock();
  spdlog::info("[InputViewer] Poll clavier arrêté");
}

}  // namespace kivo::features::input_viewer
