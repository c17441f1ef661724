#pragma once
// The global input capture: while it is on, a gamepad reader sends the
// reported pad's state as "input-viewer:manette", and a keyboard thread runs
// beside it. This system gives the application no keyboard or pointer
// outside its window, so the keyboard thread has no source: it waits to be
// stopped and sends nothing.
//
// The gamepad reader has no thread of its own: it waits on its devices from
// the context that writes to the broadcast pages (Relais::contexte), so that
// a press goes from the device to the pages' sockets in one wake-up. Its
// reads there never block; opening the source (enumerating every device)
// runs on the blocking pool; a pad plugged in later is opened on the
// context, one device node (a short open) at a time.
//
// Each start opens a new generation; a reader keeps running only while its
// generation is the current one, and a start first waits for the readers of
// the previous generation (already told by the stop) to end, so there is
// never more than one reader of each kind.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "commun/cycle_services.h"
#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/input_viewer/source_manettes.h"

namespace kivo::features::input_viewer {

class CaptureInput {
 public:
  static constexpr std::string_view NOM_SERVICE = "CaptureInput";

  using FabriqueSource = std::function<Ou<std::unique_ptr<SourceManettes>>()>;
  using Emetteur = std::function<void(std::string_view nom, const json& charge)>;

  // Where the states also go beside the event (the broadcast pages);
  // `oublier` follows each stop. Either may be empty. `contexte` is where
  // the reader runs (the thread that writes what it relays); empty: the
  // runtime's first dedicated context.
  struct Relais {
    std::function<void(const json& etat)> relayer;
    std::function<void()> oublier;
    std::function<boost::asio::io_context&()> contexte;
  };

  explicit CaptureInput(FabriqueSource fabrique, Relais relais = {});
  ~CaptureInput();
  CaptureInput(const CaptureInput&) = delete;
  CaptureInput& operator=(const CaptureInput&) = delete;

  // Starts the capture when it is off. A thread that cannot be created
  // leaves the capture off.
  void demarrer(Emetteur emettre);
  // Stops it when it is on; the readers end at once (they are told) but
  // nobody waits for them here.
  void arreter();
  // The exit hook: stops and waits for the readers.
  void arreter_et_attendre();

  bool active() const { return active_.load(); }
  // Gamepad readers alive right now, and the most ever alive at once.
  int lecteurs_vivants() const { return lecteurs_vivants_.load(); }
  int max_lecteurs_simultanes() const { return max_lecteurs_.load(); }

 private:
  class Lecteur;
  void lecteur_clavier(std::uint64_t generation);
  bool courante(std::uint64_t generation) const { return generation_.load() == generation; }
  void reveiller();
  void attendre_anciens();
  void relayer(std::uint64_t generation, const json& etat);

  FabriqueSource fabrique_;
  Relais relais_;
  std::mutex m_relais_;  // a relay runs under it, so a stop's `oublier` comes after
  std::atomic<bool> active_{false};
  std::atomic<std::uint64_t> generation_{0};

  std::mutex m_clavier_;
  std::condition_variable cv_clavier_;

  std::mutex m_threads_;
  std::thread thread_clavier_;
  std::weak_ptr<Lecteur> lecteur_;  // held by its own pending handlers
  std::shared_future<void> fin_lecteur_;

  std::atomic<int> lecteurs_vivants_{0};
  std::atomic<int> max_lecteurs_{0};
};

// The commands (run on the main loop); both answer null.
Resultat input_viewer_demarrer(CaptureInput& capture, coquille::Application& app);
Resultat input_viewer_arreter(CaptureInput& capture);

// Tests: pads come from a local socket at this path instead of the kernel.
// Called before the services start.
void utiliser_manettes_factices(std::string chemin_socket);

Service service();

}  // namespace kivo::features::input_viewer
