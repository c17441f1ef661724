/*
 * Watches the keyboard from a thread of its own and emits an event when a shortcut's key goes down
 * with exactly its modifiers. definir replaces the table, which the thread copies on each round,
 * so shortcuts can change while it runs. Each start takes a new generation number; a stop changes
 * that number and wakes the thread, which then ends by itself. Three mutexes separate the table,
 * the thread object and the waiting.
 */
#include "features/raccourcis_clavier/raccourcis.h"

#include <chrono>
#include <map>
#include <system_error>

#include <spdlog/spdlog.h>

#include "features/raccourcis_clavier/codes_touches.h"

namespace kivo::raccourcis_clavier {

namespace {
// About 62 rounds a second, the figure logged at start. A key pressed and released between two
// rounds can be missed.
constexpr auto PERIODE = std::chrono::milliseconds(16);
}

Raccourcis::Raccourcis(FabriqueSource fabrique) : fabrique_(std::move(fabrique)) {}

// Destroying a std::thread that is still joinable ends the process, and the thread uses this
// object's members.
Raccourcis::~Raccourcis() { arreter_et_attendre(); }

// Returns how many shortcuts were kept. Unknown codes are skipped without failing the call, and
// duplicates stay, each firing on its own.
std::size_t Raccourcis::definir(const std::vector<Raccourci>& raccourcis) {
  std::vector<RaccourciResolu> nouvelle;
  for (const auto& r : raccourcis) {
    auto vk = code_virtuel(r.code);
    if (!vk) {
      spdlog::warn("[Raccourcis] Code touche non reconnu, raccourci ignoré : {} → {}", r.code, r.id);
      continue;
    }
    nouvelle.push_back({r.id, *vk, r.ctrl, r.shift, r.alt, r.meta});
  }
  const auto n = nouvelle.size();
  {
    std::lock_guard l(m_table_);
    table_ = std::move(nouvelle);
  }
  spdlog::info("[Raccourcis] Table mise à jour : {} raccourci(s)", n);
  return n;
}

std::vector<RaccourciResolu> Raccourcis::table() const {
  std::lock_guard l(m_table_);
  return table_;
}

void Raccourcis::demarrer(Emetteur emettre) {
  spdlog::info("[Raccourcis] raccourcis_demarrer appelée");
  if (actif_.load()) {
    spdlog::info("[Raccourcis] déjà actif — rien à faire");
    return;
  }
  std::lock_guard lt(m_thread_);
  // The previous generation's thread was woken by its stop.
  if (thread_.joinable()) thread_.join();
  std::uint64_t generation;
  {
    std::lock_guard l(m_attente_);
    generation = ++generation_;
  }
  // Set before the thread is created and put back to false if creation fails, so that a later call
  // can try again.
  actif_ = true;
  try {
    thread_ = std::thread([this, generation, emettre = std::move(emettre)] { poll(generation, emettre); });
  } catch (const std::system_error& e) {
    spdlog::error("[Raccourcis] Impossible de démarrer le poll : {}", e.what());
    actif_ = false;
  }
}

void Raccourcis::arreter() {
  // The exchange lets only one of several callers carry out the stop.
  if (!actif_.exchange(false)) return;
  spdlog::info("[Raccourcis] Arrêt demandé");
  {
    // Changed under the waiting mutex, so the thread cannot test its condition, miss the
    // notification and then go to sleep.
    std::lock_guard l(m_attente_);
    ++generation_;
  }
  cv_.notify_all();
}

// The join is needed even when arreter returns early, since an earlier stop leaves the thread
// unjoined. Not to be called from the emitter: the thread would join itself.
void Raccourcis::arreter_et_attendre() {
  arreter();
  std::lock_guard lt(m_thread_);
  if (thread_.joinable()) thread_.join();
}

void Raccourcis::poll(std::uint64_t generation, Emetteur emettre) {
  ++vivants_;
  // Its destructor lowers the count on each way out, including the early return.
  struct Sortie {
    std::atomic<int>& n;
    ~Sortie() { --n; }
  } sortie{vivants_};

  auto source = fabrique_ ? fabrique_() : nullptr;
  std::unique_lock l(m_attente_);
  if (!source) {
    spdlog::info("[Raccourcis] Poll démarré (aucune source de touches sur ce système)");
    // Without a key source the thread just sleeps until the stop, so starting and stopping work
    // the same.
    cv_.wait(l, [&] { return !courante(generation); });
    spdlog::info("[Raccourcis] Poll arrêté");
    return;
  }
  spdlog::info("[Raccourcis] Poll démarré (~{}Hz)", 62);
  std::map<std::uint32_t, bool> precedent;
  while (courante(generation)) {
    // Released while keys are read and events emitted, so a stop does not wait for the emitter.
    l.unlock();
    const auto table = this->table();
    if (table.empty()) {
      precedent.clear();
    } else {
      std::map<std::uint32_t, bool> maintenant;
      // Reads each key once per round, so entries sharing a key see the same state.
      for (const auto& e : table)
        if (!maintenant.contains(e.touche)) maintenant[e.touche] = source->enfoncee(e.touche);
      const auto mods = source->modificateurs();
      for (const auto& e : table) {
        const bool bas = maintenant[e.touche];
        auto it = precedent.find(e.touche);
        const bool avant = it != precedent.end() && it->second;
        // Exact match: Ctrl+S does not fire an entry for S alone.
        const bool memes_mods = mods.ctrl == e.ctrl && mods.shift == e.shift && mods.alt == e.alt && mods.meta == e.meta;
        // Fires only on the round where the key goes down: holding S fires once, and adding Ctrl
        // while S is held fires nothing.
        if (bas && !avant && memes_mods) {
          spdlog::info("[Raccourcis] Déclenché : {}", e.id);
          try {
            emettre("raccourci:declenche", json{{"id", e.id}});
          } catch (const std::exception&) {
          }
        }
      }
      precedent = std::move(maintenant);
    }
    l.lock();
    // Sleeps one period, or less when a stop wakes it.
    cv_.wait_for(l, PERIODE, [&] { return !courante(generation); });
  }
  spdlog::info("[Raccourcis] Poll arrêté");
}

Resultat raccourcis_definir(Raccourcis& r, std::vector<Raccourci> raccourcis) {
  return json(r.definir(raccourcis));
}

Resultat raccourcis_demarrer(Raccourcis& r, coquille::Application& app) {
  // `app` is captured by reference and must outlive the polling thread.
  r.demarrer([&app](std::string_view nom, const json& charge) { app.emettre(nom, charge); });
  return json(nullptr);
}

// Only asks for the stop; the service's exit hook below also waits for the thread.
Resultat raccourcis_arreter(Raccourcis& r) {
  r.arreter();
  return json(nullptr);
}

Service service() {
  return {
      .nom = "les raccourcis clavier",
      .apres = {},
      .demarrer = [](Services& s) -> Ou<void> {
        s.enregistrer<Raccourcis>(std::make_shared<Raccourcis>());
        return {};
      },
      .arreter = [](Services& s) {
        if (auto r = s.obtenir<Raccourcis>()) r->arreter_et_attendre();
      },
  };
}

}  // namespace kivo::raccourcis_clavier
