// The capture as a service of the application, and its two commands: the
// reader's states go to the pages as events and, straight from here, to the
// broadcast pages through the broadcast server.
#include <spdlog/spdlog.h>

#include "features/input_viewer/capture_input.h"
#include "features/input_viewer/source_evdev.h"
#include "features/input_viewer/source_factice.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::input_viewer {

namespace {

// Chosen socket path; while it is empty the service uses the kernel's gamepads. The string is
// never freed, so it stays valid during static destruction.
std::string& chemin_factice() {
  static std::string* c = new std::string();
  return *c;
}

// The first two closures share ownership of the server, which therefore lives at least as long as
// the relay. Without a server the relay is left empty.
CaptureInput::Relais relais_vers(std::shared_ptr<serveur::ServeurDiffusion> serveur) {
  if (!serveur) return {};
  return {
      .relayer = [serveur](const json& etat) { serveur->relayer_etat_manette(etat); },
      .oublier = [serveur] { serveur->oublier_etat_manette(); },
      .contexte = []() -> boost::asio::io_context& { return serveur::ServeurDiffusion::contexte_relais(); },
  };
}

}  // namespace

Resultat input_viewer_demarrer(CaptureInput& capture, coquille::Application& app) {
  // The callback keeps a reference to app, so app must outlive every use the capture makes of it.
  capture.demarrer([&app](std::string_view nom, const json& charge) { app.emettre(nom, charge); });
  return json(nullptr);
}

Resultat input_viewer_arreter(CaptureInput& capture) {
  capture.arreter();
  return json(nullptr);
}

// Must be called before the service starts, since demarrer reads the path to choose its factory.
void utiliser_manettes_factices(std::string chemin_socket) { chemin_factice() = std::move(chemin_socket); }

Service service() {
  return {
      .nom = "la capture d'entrées",
      .apres = {"le serveur de diffusion"},
      .demarrer = [](Services& s) -> Ou<void> {
        CaptureInput::FabriqueSource fabrique = creer_source_evdev;
        if (!chemin_factice().empty()) {
          auto moyeu = ouvrir_moyeu_factice(chemin_factice());
          // A socket that cannot be opened fails the start; there is no fallback to the real
          // gamepads.
          if (!moyeu) return erreur(moyeu.error());
          spdlog::warn("[InputViewer] Manettes factices sur {}", chemin_factice());
          // Each source made by this factory shares the one hub, so fake pads and their ids carry
          // over from one source to the next.
          fabrique = [m = *moyeu]() -> Ou<std::unique_ptr<SourceManettes>> { return creer_source_factice(m); };
        }
        s.enregistrer<CaptureInput>(
            std::make_shared<CaptureInput>(std::move(fabrique), relais_vers(s.obtenir<serveur::ServeurDiffusion>())));
        return {};
      },
      .arreter = [](Services& s) {
        if (auto c = s.obtenir<CaptureInput>()) c->arreter_et_attendre();
      },
  };
}

}  // namespace kivo::features::input_viewer
