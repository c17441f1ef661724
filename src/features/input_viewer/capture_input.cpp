#include "features/input_viewer/capture_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "features/input_viewer/suivi_manettes.h"

namespace kivo::features::input_viewer {

namespace {

using Horloge = std::chrono::steady_clock;
// At most one cycle (and so one state sent) per this period.
constexpr auto PERIODE = std::chrono::milliseconds(16);

}  // namespace

CaptureInput::CaptureInput(FabriqueSource fabrique, Relais relais)
    : fabrique_(std::move(fabrique)), relais_(std::move(relais)) {
  reveil_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CaptureInput::~CaptureInput() {
  arreter_et_attendre();
  if (reveil_ >= 0) ::close(reveil_);
}

void CaptureInput::reveiller() {
  if (reveil_ >= 0) {
    const std::uint64_t un = 1;
    [[maybe_unused]] auto n = ::write(reveil_, &un, sizeof un);
  }
  { std::lock_guard l(m_clavier_); }
  cv_clavier_.notify_all();
}

void CaptureInput::attendre_anciens() {
  std::lock_guard l(m_threads_);
  if (thread_manette_.joinable()) thread_manette_.join();
  if (thread_clavier_.joinable()) thread_clavier_.join();
}

void CaptureInput::demarrer(Emetteur emettre) {
  if (active_.load()) return;
  // The threads of the previous generation were woken by its stop: they
  // end within a cycle.
  attendre_anciens();
  std::uint64_t generation;
  {
    std::lock_guard l(m_clavier_);
    generation = ++generation_;
  }
  active_ = true;
  spdlog::info("[InputViewer] Démarrage capture globale");
  std::lock_guard l(m_threads_);
  try {
    thread_clavier_ = std::thread([this, generation] { lecteur_clavier(generation); });
    thread_manette_ = std::thread([this, generation, emettre = std::move(emettre)] { lecteur_manettes(generation, emettre); });
  } catch (const std::system_error& e) {
    spdlog::error("[InputViewer] Impossible de démarrer la capture : {}", e.what());
    active_ = false;
    {
      std::lock_guard lc(m_clavier_);
      ++generation_;
    }
    reveiller();
  }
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

void CaptureInput::lecteur_manettes(std::uint64_t generation, Emetteur emettre) {
  const int vivants = ++lecteurs_vivants_;
  for (int m = max_lecteurs_.load(); vivants > m && !max_lecteurs_.compare_exchange_weak(m, vivants);) {
  }
  struct Sortie {
    std::atomic<int>& n;
    ~Sortie() { --n; }
  } sortie{lecteurs_vivants_};

  auto source = fabrique_();
  if (!source) {
    spdlog::error("[InputViewer] La bibliothèque manette n'a pas pu s'initialiser : {}", source.error());
    return;
  }
  SuiviManettes suivi(
      [&](const EventManette& e) {
        try {
          const json etat = en_json(e);
          // The broadcast pages first: posting the event wakes the main
          // loop, which on a busy machine may take the core from this thread.
          relayer(generation, etat);
          emettre("input-viewer:manette", etat);
        } catch (const std::exception& ex) {
          spdlog::debug("[InputViewer] Émission impossible : {}", ex.what());
        }
      },
      (*source)->source_mappage());

  std::vector<EvenementSource> evenements;
  bool a_traiter = true;  // the pads present at start are reported at once
  auto dernier_cycle = Horloge::now() - PERIODE;
  std::vector<pollfd> attente;
  while (courante(generation)) {
    int delai = -1;
    if (a_traiter) {
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(dernier_cycle + PERIODE - Horloge::now());
      delai = static_cast<int>(std::max<std::int64_t>(0, reste.count()));
    }
    attente.clear();
    attente.push_back({reveil_, POLLIN, 0});
    for (int fd : (*source)->descripteurs()) attente.push_back({fd, POLLIN, 0});
    const int n = ::poll(attente.data(), attente.size(), delai);
    if (n < 0 && errno != EINTR) {
      spdlog::error("[InputViewer] Attente des manettes impossible : {}", std::strerror(errno));
      return;
    }
    if (!courante(generation)) break;
    if (attente[0].revents & POLLIN) {
      std::uint64_t v;
      [[maybe_unused]] auto lu = ::read(reveil_, &v, sizeof v);
    }
    if ((*source)->lire(evenements)) a_traiter = true;
    if (a_traiter && Horloge::now() - dernier_cycle >= PERIODE) {
      suivi.cycle(evenements, (*source)->connectees());
      evenements.clear();
      a_traiter = false;
      dernier_cycle = Horloge::now();
    }
  }
}

}  // namespace kivo::features::input_viewer
