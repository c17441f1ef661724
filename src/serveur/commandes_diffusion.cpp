/*
 * Relays each command to the broadcast server held in the application state and turns its answer
 * into a JSON result. A snapshot is sent at top level, while the other states are wrapped under
 * one key that tells their kinds apart. No body suspends: each runs straight through to its
 * co_return, and a push answers null.
 */
#include "serveur/commandes_diffusion.h"

#include "serveur/serveur_diffusion.h"

namespace kivo::features::diffusion {

namespace {
// The dispatcher checks that the server is registered before the body runs.
std::shared_ptr<serveur::ServeurDiffusion> serveur_de(EtatApplication& etat) { return etat.serveur.load(); }

// The key is present even for a null value: "__chat" with null gives {"__chat": null}, not an
// empty object.
json envelopper(const char* cle, json valeur) {
  json message = json::object();
  message[cle] = std::move(valeur);
  return message;
}
}  // namespace

asio::awaitable<Resultat> pousser_snapshot_diffusion(EtatApplication& etat, commandes::NumeroArrivee numero, json snapshot) {
  auto s = serveur_de(etat);
  // Only an object takes the extra key, replacing any "urlMedias" it had: indexing an array by
  // name would throw, and null would turn into an object.
  if (auto url = s->url_medias(); url && snapshot.is_object()) snapshot["urlMedias"] = *url;
  s->pousser_snapshot(std::move(snapshot), numero.valeur);
  co_return nullptr;
}

asio::awaitable<Resultat> pousser_overlays_diffusion(EtatApplication& etat, commandes::NumeroArrivee numero, json overlays) {
  serveur_de(etat)->pousser_overlays(envelopper("__overlays", std::move(overlays)), numero.valeur);
  co_return nullptr;
}

asio::awaitable<Resultat> pousser_chat_diffusion(EtatApplication& etat, commandes::NumeroArrivee numero, json chat) {
  serveur_de(etat)->pousser_chat(envelopper("__chat", std::move(chat)), numero.valeur);
  co_return nullptr;
}

asio::awaitable<Resultat> pousser_input_viewer_diffusion(EtatApplication& etat, commandes::NumeroArrivee numero, json etat_input) {
  serveur_de(etat)->pousser_input_viewer(envelopper("__inputViewer", std::move(etat_input)), numero.valeur);
  co_return nullptr;
}

// An animation carries no arrival number, unlike the four pushes above.
asio::awaitable<Resultat> pousser_animation_brask(EtatApplication& etat, json animation) {
  serveur_de(etat)->envoyer_etat(envelopper("__brask", std::move(animation)));
  co_return nullptr;
}

asio::awaitable<Resultat> url_medias(EtatApplication& etat) {
  auto url = serveur_de(etat)->url_medias();
  // A missing address is a successful null, not an error.
  co_return url ? json(*url) : json(nullptr);
}

asio::awaitable<Resultat> port_diffusion(EtatApplication& etat) {
  auto port = serveur_de(etat)->port();
  co_return port ? json(*port) : json(nullptr);
}

asio::awaitable<Resultat> url_diffusion(EtatApplication& etat) { co_return serveur_de(etat)->url_diffusion(); }

}  // namespace kivo::features::diffusion
