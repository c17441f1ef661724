#pragma once
// The window shell over GTK 3 + WebKitGTK 4.1: the build-time context, the
// windows by label, the kivo:// scheme, the page <-> process bridge and the
// shell's own facilities. One instance per process, owned by app::lancer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coquille/pont.h"
#include "coquille/application.h"
#include "coquille/contexte.h"
#include "coquille/facilites/facilites.h"
#include "coquille/permissions.h"

namespace kivo::coquille {

struct Options {
  bool automation = false;  // --automation: WebKit automation mode for WebKitWebDriver
  std::vector<std::string> arguments;  // argv without the program path (for restarts)
};

class Coquille final : public Application {
 public:
  // Called once on the main loop's first turn, after the configured windows
  // exist and before they can paint. An error ends the process (status 101).
  using Preparation = std::function<Ou<void>(Coquille&)>;
  // Called on the main loop for the exit request (last window closed, quitter()).
  using Sortie = std::function<void(Coquille&)>;
  // The command handler: false when the name is unknown.
  using Gestionnaire = std::function<bool(pont::Appel)>;

  Coquille(Contexte contexte, Options options);
  ~Coquille() override;

  void sur_preparation(Preparation p);
  void sur_sortie(Sortie s);
  void sur_commande(Gestionnaire g);

  // Adds (or replaces) the facility answering "coquille:<nom>.<operation>";
  // its operations must be granted in the context's permission table.
  // Any thread; takes effect for the next call.
  void enregistrer_facilite(std::string nom, Facilite f);

  const Contexte& contexte() const;
  // The paths the scoped file reads may touch (grown by picks and drops).
  PorteeFichiers& portee_fichiers();

  // Initialises GTK, creates the configured windows, runs the setup hook and
  // the main loop until exit. Returns the exit status.
  int executer();

  // Application
  const Dossiers& dossiers() const override;
  Magasins& magasins() override;
  void emettre(std::string_view nom, const json& charge) override;
  bool fenetre_existe(std::string_view label) override;
  boost::asio::awaitable<Ou<void>> creer_fenetre(NouvelleFenetre f) override;
  boost::asio::awaitable<Ou<void>> fermer_fenetre(std::string label) override;
  boost::asio::awaitable<Ou<void>> focaliser_fenetre(std::string label) override;
  bool evaluer_script(std::string_view label, std::string script) override;
  void quitter(int code = 0) override;
  [[noreturn]] void redemarrer() override;

  struct Interne;

 private:
  std::unique_ptr<Interne> i_;
};

}  // namespace kivo::coquille
