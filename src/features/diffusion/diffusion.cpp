/*
 * Creates the broadcast server when the service starts, shares it through Services, and turns page
 * updates and address queries into direct calls on it. Overlays, chat, input viewer state and
 * animations each travel under a key of their own, while the snapshot goes unwrapped.
 */
#include "features/diffusion/diffusion.h"

#include <spdlog/spdlog.h>

#include "coquille/application.h"
#include "execution/runtime.h"

namespace kivo::features::diffusion {

namespace {
// Builds a one-key object: `[1]` under "__chat" becomes {"__chat": [1]}.
json envelopper(const char* cle, json valeur) {
  json message = json::object();
  message[cle] = std::move(valeur);
  return message;
}
}  // namespace

Service service() {
  Service s;
  s.nom = "le serveur de diffusion";
  s.demarrer = [](Services& services) -> Ou<void> {
    auto app = services.obtenir<coquille::Application>();
    if (!app) return erreur("objet partagé Application non enregistré");
    const auto& dossiers = app->dossiers();
    // The server serves the embedded front end; a "dist" folder in the data
    // folder, when present, overrides it (development).
    auto serveur = serveur::ServeurDiffusion::nouveau(dossiers.donnees / "dist", dossiers.donnees / "medias");
    // Registered before the start is attempted: when listening fails, the error goes back but the
    // server can still be found by the stop step below.
    services.enregistrer<serveur::ServeurDiffusion>(serveur);
    auto port = execution::attendre(serveur->demarrer());
    if (!port) return erreur(port.error());
    spdlog::info("[App] Serveur de diffusion démarré sur le port {}", *port);
    return {};
  };
  s.arreter = [](Services& services) {
    // Does nothing when the start ended before registering a server.
    if (auto serveur = services.obtenir<serveur::ServeurDiffusion>()) serveur->arreter();
  };
  return s;
}

asio::awaitable<Resultat> pousser_snapshot_diffusion(serveur::ServeurDiffusion& s, commandes::NumeroArrivee numero, json snapshot) {
  // The object test matters because a string key on a JSON array or number throws; such a snapshot
  // is passed on as it came.
  if (auto url = s.url_medias(); url && snapshot.is_object()) snapshot["urlMedias"] = *url;
  s.pousser_snapshot(std::move(snapshot), numero.valeur);
  co_return nullptr;
}

asio::awaitable<Resultat> pousser_overlays_diffusion(serveur::ServeurDiffusion& s, commandes::NumeroArrivee numero, json overlays) {
  s.pousser_overlays(envelopper("__overlays", std::move(overlays)), numero.valeur);
  co_return nullptr;
}

asio::awaitable<Resultat> pousser_chat_diffusion(serveur::ServeurDiffusion& s, commandes::NumeroArrivee numero, json chat) {
  s.pousser_chat(envelopper("__chat", std::move(chat)), numero.valeur);
  co_return nullptr;
}

asio::awaitable<Resultat> pousser_input_viewer_diffusion(serveur::ServeurDiffusion& s, commandes::NumeroArrivee numero, json etat_input) {
  s.pousser_input_viewer(envelopper("__inputViewer", std::move(etat_input)), numero.valeur);
  co_return nullptr;
}

// Takes no arrival number, unlike the pushes above, and goes through `envoyer_etat`.
asio::awaitable<Resultat> pousser_animation_brask(serveur::ServeurDiffusion& s, json animation) {
  s.envoyer_etat(envelopper("__brask", std::move(animation)));
  co_return nullptr;
}

asio::awaitable<Resultat> url_medias(serveur::ServeurDiffusion& s) {
  auto url = s.url_medias();
  // Both branches are made json so that the conditional has one type; an absent address answers
  // null, not an error.
  co_return url ? json(*url) : json(nullptr);
}

asio::awaitable<Resultat> port_diffusion(serveur::ServeurDiffusion& s) {
  auto port = s.port();
  co_return port ? json(*port) : json(nullptr);
}

asio::awaitable<Resultat> url_diffusion(serveur::ServeurDiffusion& s) { co_return s.url_diffusion(); }

}  // namespace kivo::features::diffusion
