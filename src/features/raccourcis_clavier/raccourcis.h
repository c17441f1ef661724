#pragma once
// The global shortcut table and its poll thread. The pages send the
// assigned combinations; each key code becomes a virtual-key number, and
// while the poll runs it fires "raccourci:declenche" with the action id when
// an entry's key goes down with exactly its modifiers held.
//
// This system gives the application no keyboard outside its window: without
// a key source the poll thread only waits to be stopped. A source (the tests
// give one) is asked only about the keys of the table; no key is logged.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commun/cycle_services.h"
#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/raccourcis_clavier/raccourci.h"

namespace kivo::raccourcis_clavier {

struct RaccourciResolu {
  std::string id;
  std::uint32_t touche = 0;  // virtual-key number
  bool ctrl = false, shift = false, alt = false, meta = false;
};

struct Modificateurs {
  bool ctrl = false, shift = false, alt = false, meta = false;
};

class SourceTouches {
 public:
  virtual ~SourceTouches() = default;
  virtual bool enfoncee(std::uint32_t touche) = 0;
  virtual Modificateurs modificateurs() = 0;
};

class Raccourcis {
 public:
  static constexpr std::string_view NOM_SERVICE = "Raccourcis";

  using Emetteur = std::function<void(std::string_view nom, const json& charge)>;
  // Null when the system has no key source.
  using FabriqueSource = std::function<std::unique_ptr<SourceTouches>()>;

  explicit Raccourcis(FabriqueSource fabrique = {});
  ~Raccourcis();
  Raccourcis(const Raccourcis&) = delete;
  Raccourcis& operator=(const Raccourcis&) = delete;

  // Replaces the table; unknown codes are dropped with a warning. Answers
  // the number kept.
  std::size_t definir(const std::vector<Raccourci>& raccourcis);
  std::vector<RaccourciResolu> table() const;

  void demarrer(Emetteur emettre);
  void arreter();
  void arreter_et_attendre();
  bool actif() const { return actif_.load(); }
  int polls_vivants() const { return vivants_.load(); }

 private:
  void poll(std::uint64_t generation, Emetteur emettre);
  bool courante(std::uint64_t g) const { return generation_.load() == g; }

  FabriqueSource fabrique_;
  mutable std::mutex m_table_;
  std::vector<RaccourciResolu> table_;

  std::atomic<bool> actif_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::mutex m_attente_;
  std::condition_variable cv_;
  std::mutex m_thread_;
  std::thread thread_;
  std::atomic<int> vivants_{0};
};

Resultat raccourcis_definir(Raccourcis& r, std::vector<Raccourci> raccourcis);
Resultat raccourcis_demarrer(Raccourcis& r, coquille::Application& app);
Resultat raccourcis_arreter(Raccourcis& r);

Service service();

}  // namespace kivo::raccourcis_clavier
