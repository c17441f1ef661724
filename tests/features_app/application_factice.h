/*
 * Lets a test run a command by name, read its answer synchronously, then check what the command
 * asked of the shell. appeler builds a call whose reply callback fills a promise, passes it to the
 * dispatcher and blocks on the future. Window requests land in ApplicationFactice, which updates
 * its label set and its records under one mutex. DossierTemporaire must be declared before the
 * application that takes its path, so that the folders outlive the stores opened on them.
 */
#pragma once
// An application handle without GTK for the command tests: folders under a
// temporary root, real settings stores, windows as a set of labels, and a
// record of what the commands asked of the shell. Plus the dispatch helper.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandes.h"
#include "coquille/application.h"
#include "commun/services.h"

namespace kivo::tests {

class ApplicationFactice : public coquille::Application {
 public:
  explicit ApplicationFactice(const std::filesystem::path& racine)
      : dossiers_{racine / "donnees", racine / "locales", racine / "config", racine / "cache", racine / "journaux"},
        magasins_(dossiers_.donnees) {}

  const coquille::Dossiers& dossiers() const override { return dossiers_; }
  coquille::Magasins& magasins() override { return magasins_; }
  void emettre(std::string_view nom, const json&) override {
    std::lock_guard l(verrou);
    evenements.emplace_back(nom);
  }
  bool fenetre_existe(std::string_view label) override {
    std::lock_guard l(verrou);
    return fenetres.contains(std::string(label));
  }
  // The body runs only once the awaitable is awaited. The lock is taken inside the plain function
  // creer, so it is never held across a suspension.
  boost::asio::awaitable<Ou<void>> creer_fenetre(coquille::NouvelleFenetre f) override {
    co_return creer(f);
  }
  boost::asio::awaitable<Ou<void>> fermer_fenetre(std::string label) override {
    co_return fermer(label);
  }
  boost::asio::awaitable<Ou<void>> focaliser_fenetre(std::string label) override {
    co_return focaliser(label);
  }
  // The script is recorded even when no window has this label; only the return value tells the
  // difference. An empty scripts list therefore proves that the command did not call this at all.
  bool evaluer_script(std::string_view label, std::string script) override {
    std::lock_guard l(verrou);
    scripts.emplace_back(std::string(label) + ": " + script);
    return fenetres.contains(std::string(label));
  }
  void quitter(int code) override {
    std::lock_guard l(verrou);
    sorties.push_back(code);
  }
  [[noreturn]] void redemarrer() override { std::abort(); }

  std::mutex verrou;
  // A shell that cannot do it: the cause each of these requests fails with.
  std::optional<std::string> refus_creation, refus_fermeture, refus_focus;
  std::set<std::string> fenetres;
  std::vector<coquille::NouvelleFenetre> creations;
  std::vector<std::string> focalisations, scripts, evenements;
  std::vector<int> sorties;
  int fermetures = 0;

 private:
  Ou<void> creer(const coquille::NouvelleFenetre& f) {
    std::lock_guard l(verrou);
    if (refus_creation) return erreur(*refus_creation);
    // A duplicate label fails before anything is recorded, so creations counts successful
    // creations only.
    if (!fenetres.insert(f.label).second) return erreur("une fenêtre « " + f.label + " » existe déjà");
    creations.push_back(f);
    return {};
  }
  Ou<void> fermer(const std::string& label) {
    std::lock_guard l(verrou);
    if (refus_fermeture) return erreur(*refus_fermeture);
    // Closing an absent label succeeds but is not counted: two closes of one window leave
    // fermetures at 1.
    if (fenetres.erase(label) > 0) ++fermetures;
    return {};
  }
  Ou<void> focaliser(const std::string& label) {
    std::lock_guard l(verrou);
    if (refus_focus) return erreur(*refus_focus);
    focalisations.push_back(label);
    return {};
  }

  // Declared before magasins_, whose initializer reads dossiers_.donnees.
  coquille::Dossiers dossiers_;
  coquille::Magasins magasins_;
};

// A temporary root, removed at the end.
class DossierTemporaire {
 public:
  DossierTemporaire() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and modele holds the
    // real path afterwards.
    std::string modele = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    if (::mkdtemp(modele.data()) == nullptr) throw std::runtime_error("mkdtemp");
    chemin_ = modele;
  }
  ~DossierTemporaire() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(chemin_, ec);
  }
  const std::filesystem::path& chemin() const { return chemin_; }

 private:
  std::filesystem::path chemin_;
};

// Dispatches a call through the command table and waits for its answer.
inline Resultat appeler(Services& etat, const std::string& nom, json args = json::object()) {
  // Shared with the reply callback, so an answer arriving after the timeout below still finds a
  // live promise.
  auto promesse = std::make_shared<std::promise<Resultat>>();
  auto futur = promesse->get_future();
  coquille::pont::Appel a{nom, std::move(args), "main", [promesse](Resultat r) { promesse->set_value(std::move(r)); }};
  if (!commandes::dispatcher(etat, std::move(a))) return erreur("commande inconnue : " + nom);
  if (futur.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Fails the test even if the caller ignores the returned error.
    ADD_FAILURE() << nom << " n'a pas répondu";
    return erreur("pas de réponse");
  }
  return futur.get();
}

}  // namespace kivo::tests
