/*
 * Opens, focuses, closes and reports the preview window, finding it by its fixed label through the
 * Application. An existing window is focused without asking the server for its address, so that
 * path works even while the server is not listening. Otherwise the address is checked before a
 * window is requested, and failures come back with a prefix naming the step.
 */
#include "features/fenetre_diffusion/fenetre_diffusion.h"

#include <string>

#include <glib.h>
#include <spdlog/spdlog.h>

#include "coquille/application.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::fenetre_diffusion {

namespace {

// The address must be absolute: while the server is not listening it gives
// a relative one, which no window can load.
Ou<void> verifier_url_absolue(const std::string& url) {
  GError* e = nullptr;
  // No base address is given, so one without a scheme, such as "/page", fails to parse and gives
  // null.
  GUri* u = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &e);
  if (u == nullptr) {
    // The message is copied first because freeing the error frees its text too.
    std::string cause = e != nullptr && e->message != nullptr ? e->message : "adresse illisible";
    if (e != nullptr) g_error_free(e);
    return erreur(std::move(cause));
  }
  g_uri_unref(u);
  return {};
}

}  // namespace

asio::awaitable<Resultat> ouvrir_fenetre_diffusion(coquille::Application& app, serveur::ServeurDiffusion& serveur) {
  if (app.fenetre_existe(LABEL)) {
    std::string label(LABEL);
    auto focus = co_await app.focaliser_fenetre(std::move(label));
    if (!focus) co_return erreur("Impossible de focuser la fenêtre diffusion : " + focus.error());
    co_return nullptr;
  }
  // Kept as a local copy: `f` is moved into the creation call, and the log line still needs the
  // address afterwards.
  const std::string url = serveur.url_diffusion();
  if (auto ok = verifier_url_absolue(url); !ok) co_return erreur("URL diffusion invalide : " + ok.error());

  coquille::NouvelleFenetre f;
  f.label = std::string(LABEL);
  f.url = url;
  f.titre = std::string(TITRE);
  f.largeur = LARGEUR;
  f.hauteur = HAUTEUR;
  auto creation = co_await app.creer_fenetre(std::move(f));
  if (!creation) co_return erreur("Impossible de créer la fenêtre diffusion : " + creation.error());
  spdlog::info("[Diffusion] Fenêtre d'aperçu ouverte (url: '{}')", url);
  co_return nullptr;
}

asio::awaitable<Resultat> fermer_fenetre_diffusion(coquille::Application& app) {
  if (!app.fenetre_existe(LABEL)) co_return nullptr;
  std::string label(LABEL);
  auto fermeture = co_await app.fermer_fenetre(std::move(label));
  if (!fermeture) co_return erreur("Impossible de fermer la fenêtre diffusion : " + fermeture.error());
  co_return nullptr;
}

asio::awaitable<Resultat> fenetre_diffusion_ouverte(coquille::Application& app) {
  co_return app.fenetre_existe(LABEL);
}

}  // namespace kivo::features::fenetre_diffusion
