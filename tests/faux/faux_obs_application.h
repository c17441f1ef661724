/*
 * Stands in for the window shell behind the coquille::Application interface, without opening a
 * window. Events, window labels and scripts go into three containers under one mutex, and the
 * readers hand back copies, so a test thread can poll while other threads emit. The two waiting
 * methods compare those copies with a deadline.
 */
#pragma once
// A window shell stand-in for the OBS tests: it records every emitted event
// (thread-safe) and remembers the scripts run in windows.
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "coquille/application.h"

namespace kivo::faux {

class ApplicationObsFaux final : public coquille::Application {
 public:
  struct Evenement {
    std::string nom;
    json charge;
    // Steady clock, so the gap between two events is a true delay even if the system time changes.
    std::chrono::steady_clock::time_point quand;
  };

  ApplicationObsFaux() : magasins_(std::filesystem::temp_directory_path()) {}

  const coquille::Dossiers& dossiers() const override { return dossiers_; }
  coquille::Magasins& magasins() override { return magasins_; }
  void emettre(std::string_view nom, const json& charge) override {
    std::lock_guard l(m_);
    evenements_.push_back({std::string(nom), charge, std::chrono::steady_clock::now()});
  }
  bool fenetre_existe(std::string_view label) override {
    std::lock_guard l(m_);
    return fenetres_.contains(std::string(label));
  }
  boost::asio::awaitable<Ou<void>> creer_fenetre(coquille::NouvelleFenetre f) override {
    {
      // The inner block releases the mutex before co_return. A label created twice is stored once.
      std::lock_guard l(m_);
      fenetres_.insert(f.label);
    }
    co_return Ou<void>();
  }
  boost::asio::awaitable<Ou<void>> fermer_fenetre(std::string label) override {
    {
      std::lock_guard l(m_);
      fenetres_.erase(label);
    }
    co_return Ou<void>();
  }
  boost::asio::awaitable<Ou<void>> focaliser_fenetre(std::string) override { co_return Ou<void>(); }
  bool evaluer_script(std::string_view label, std::string script) override {
    std::lock_guard l(m_);
    // A script for a label that creer_fenetre has not added, or that was closed since, is refused
    // and not recorded.
    if (!fenetres_.contains(std::string(label))) return false;
    scripts_.emplace_back(std::string(label), std::move(script));
    return true;
  }
  void quitter(int) override {}
  [[noreturn]] void redemarrer() override { std::abort(); }

  std::vector<Evenement> evenements() const {
    std::lock_guard l(m_);
    return evenements_;
  }
  std::vector<Evenement> evenements(std::string_view nom) const {
    std::lock_guard l(m_);
    std::vector<Evenement> r;
    for (const auto& e : evenements_)
      if (e.nom == nom) r.push_back(e);
    return r;
  }
  // The `etat` of every "obs:connexion", in order.
  std::vector<std::string> etats() const {
    // Takes no lock here: evenements() locks m_, and a std::mutex must not be locked twice by one
    // thread. A charge without "etat" gives an empty string.
    std::vector<std::string> r;
    for (const auto& e : evenements("obs:connexion")) r.push_back(e.charge.value("etat", ""));
    return r;
  }
  std::vector<std::pair<std::string, std::string>> scripts() const {
    std::lock_guard l(m_);
    return scripts_;
  }
  // Windows and scripts stay; counts for attendre and positions for attendre_etat start again from
  // zero.
  void vider() {
    std::lock_guard l(m_);
    evenements_.clear();
  }
  // Waits until `n` events of that name have been emitted.
  bool attendre(std::string_view nom, std::size_t n = 1,
                std::chrono::milliseconds delai = std::chrono::milliseconds(5000)) const {
    auto limite = std::chrono::steady_clock::now() + delai;
    // Events emitted before the call count too, back to the last vider().
    while (evenements(nom).size() < n) {
      if (std::chrono::steady_clock::now() > limite) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Waits for an "obs:connexion" with that etat after the first `apres` ones.
  bool attendre_etat(std::string_view etat, std::chrono::milliseconds delai = std::chrono::milliseconds(5000),
                     std::size_t apres = 0) const {
    auto limite = std::chrono::steady_clock::now() + delai;
    for (;;) {
      // `apres` is a position in etats(): with 2, the first two states are ignored even if they
      // match. Take etats().size() before the action to wait for a new one.
      auto e = etats();
      for (std::size_t i = apres; i < e.size(); ++i)
        if (e[i] == etat) return true;
      if (std::chrono::steady_clock::now() > limite) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  mutable std::mutex m_;
  std::vector<Evenement> evenements_;
  std::set<std::string> fenetres_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  coquille::Dossiers dossiers_;
  coquille::Magasins magasins_;
};

}  // namespace kivo::faux
