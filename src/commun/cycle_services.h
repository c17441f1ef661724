#pragma once
// Starting and stopping the long-lived services. Each feature that owns one
// describes it once (its start, its stop, what it needs started first); the
// setup hook starts the list in dependency order, the exit hook stops it in
// the reverse order. A service that fails to start is reported and the
// others go on: its commands then answer that its object is missing, or
// report its state themselves.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"
#include "commun/services.h"

namespace kivo {

struct Service {
  // What the log calls it: "[App] Impossible de démarrer {nom} : {erreur}".
  std::string nom;
  // Names of the services that must be started before this one.
  std::vector<std::string> apres;
  // Registers the service's objects in the registry and starts them.
  std::function<Ou<void>(Services&)> demarrer;
  // Called on exit, whether or not the start succeeded: it must cope with a
  // service that never got going.
  std::function<void(Services&)> arreter;
};

// The start order: each service after those it names in `apres`, otherwise
// in list order. An unknown name or a cycle is an error.
Ou<std::vector<std::size_t>> ordre_demarrage(const std::vector<Service>& liste);

class CycleServices {
 public:
  explicit CycleServices(std::vector<Service> liste);

  // Starts every service in order; failures are logged and the rest start.
  // The list itself being inconsistent is the only error.
  Ou<void> demarrer(Services& services);
  // Stops those started, last started first.
  void arreter(Services& services);

 private:
  std::vector<Service> liste_;
  std::vector<std::size_t> demarres_;
};

}  // namespace kivo
