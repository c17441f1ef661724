#include "app.h"

#include <pthread.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "commandes.h"
#include "commun/client_http.h"
#include "commun/points_acces.h"
#include "coquille/coquille.h"
#include "coquille/contexte.h"
#include "coquille/facilites/coffre.h"
#include "execution/runtime.h"
#include "features/input_viewer/capture_input.h"
#include "instance_unique.h"
#include "journal.h"
#include "services_application.h"

namespace kivo::app {

namespace {

// The services live for the whole process: command tasks may still hold
// references to the registry while the process ends.
Services& services() {
  static Services* s = new Services();
  return *s;
}

CycleServices& cycle() {
  static CycleServices* c = new CycleServices(services_application());
  return *c;
}

struct OptionsLigne {
  coquille::Options coquille;
  std::string points_acces;  // a JSON file replacing the outside addresses (tests)
  std::string ca_test;       // a CA bundle for those test endpoints
};

// The outside addresses are fixed before anything can call out.
void appliquer_points_acces(const OptionsLigne& o) {
  if (!o.points_acces.empty()) {
    auto p = points_acces::lire_fichier(o.points_acces);
    if (!p) {
      std::fprintf(stderr, "%s\n", p.error().c_str());
      std::exit(2);
    }
    points_acces::remplacer(std::move(*p));
    spdlog::warn("[App] Points d'accès remplacés par {}", o.points_acces);
  }
  if (!o.ca_test.empty()) http::definir_fichier_ca(o.ca_test);
}

OptionsLigne lire_options(int argc, char** argv) {
  OptionsLigne o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    o.coquille.arguments.push_back(a);
    if (a == "--automation") o.coquille.automation = true;
    if (a.starts_with("--points-acces=")) o.points_acces = a.substr(15);
    if (a.starts_with("--ca-test=")) o.ca_test = a.substr(10);
    if (a.starts_with("--manettes-factices=")) features::input_viewer::utiliser_manettes_factices(a.substr(20));
    // Other arguments (those WebKitWebDriver adds, for instance) are kept for
    // a restart and otherwise ignored.
  }
  return o;
}

// The build-time context is made on a thread with an 8 MiB stack.
std::optional<coquille::Contexte> contexte_sur_pile_8_mio() {
  struct Travail {
    std::optional<coquille::Contexte> contexte;
    std::string erreur;
  } travail;

  pthread_attr_t attributs;
  pthread_attr_init(&attributs);
  pthread_attr_setstacksize(&attributs, 8 * 1024 * 1024);
  pthread_t fil;
  const int rc = pthread_create(
      &fil, &attributs,
      [](void* p) -> void* {
        auto* t = static_cast<Travail*>(p);
        auto c = coquille::construire_contexte();
        if (c) t->contexte = std::move(*c);
        else t->erreur = c.error();
        return nullptr;
      },
      &travail);
  pthread_attr_destroy(&attributs);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_join(fil, nullptr);
  if (!travail.contexte) {
    std::fprintf(stderr, "Le contexte de l'application généré a échoué pendant sa création : %s\n",
                 travail.erreur.c_str());
    std::exit(101);
  }
  return std::move(travail.contexte);
}

Ou<void> preparation(coquille::Coquille& c) {
  const auto& dossiers = c.dossiers();
  if (dossiers.donnees.empty()) return erreur("Impossible de trouver app_data_dir : dossier de données inconnu");
  if (dossiers.donnees_locales.empty())
    return erreur("Impossible de trouver app_local_data_dir : dossier de données locales inconnu");

  const auto fichier_sel = dossiers.donnees_locales / "salt.txt";
  c.enregistrer_facilite("coffre", coquille::facilite_coffre(dossiers.donnees / "twitch.hold", fichier_sel));
  return cycle().demarrer(services());
}

void sortie(coquille::Coquille&) {
  spdlog::info("[App] ExitRequested — nettoyage en cours");
  cycle().arreter(services());
}

}  // namespace

int lancer(int argc, char** argv) {
  // A peer that closes its socket must give an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  journal::initialiser();
  instance_unique::arreter_anciennes_instances();

  auto options = lire_options(argc, argv);
  appliquer_points_acces(options);
  auto contexte = contexte_sur_pile_8_mio();

  auto* shell = new coquille::Coquille(std::move(*contexte), options.coquille);
  services().enregistrer_sans_posseder<coquille::Application>(*shell);
  shell->sur_preparation(preparation);
  shell->sur_sortie(sortie);
  shell->sur_commande([](coquille::pont::Appel appel) { return commandes::dispatcher(services(), std::move(appel)); });

  const int code = shell->executer();
  if (code == 101) std::fprintf(stderr, "Erreur lors du lancement de KIVO Dashboard\n");
  // The runtime's threads must be gone before the loggers and OpenSSL are.
  // A blocking call that never returns (a credential store waiting for an
  // unlock prompt that nobody answers) must not keep a closed dashboard alive.
  if (!execution::arreter_runtime(std::chrono::seconds(3))) {
    spdlog::warn("[App] Des tâches bloquantes ne se terminent pas : arrêt sans les attendre");
    spdlog::shutdown();
    std::_Exit(code);
  }
  return code;
}

}  // namespace kivo::app
