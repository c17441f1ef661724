/*
 * Runs one session after another until the task is stopped, with a growing pause between attempts.
 * Two flags end it: arret leaves the loop and reports "deconnecte", abandon returns without a
 * further signal, so both are tested after every wait.
 */
#include "obs/client_interne.h"

#include <spdlog/spdlog.h>

namespace kivo::obs::interne {

// --- The reconnection loop -------------------------------------------------------------

asio::awaitable<void> boucle_connexion_avec_reconnexion(std::shared_ptr<Etat> e, std::shared_ptr<Tache> t) {
  int delai = 1;
  for (;;) {
    if (t->abandon) co_return;
    if (t->arret) {
      spdlog::info("[OBS] Arrêt demandé — fin de la boucle de reconnexion");
      break;
    }
    std::optional<Cible> cible;
    {
      // The target is copied out so that the lock is released before any co_await, and a changed
      // address takes effect at the next attempt.
      std::lock_guard l(e->m_cible);
      if (e->cible_connexion)
        cible.emplace(Cible{e->cible_connexion->adresse, e->cible_connexion->mot_de_passe.copie()});
    }
    if (!cible) {
      spdlog::error("[OBS] Config manquante — arrêt");
      break;
    }
    e->signaler({"en-cours", std::nullopt});

    Ou<void> r;
    std::unique_ptr<ssl::context> ctx;
    if (cible->adresse.tls()) {
      auto c = contexte_tls(e->reglages);
      if (!c)
        r = erreur("Connexion TLS impossible : " + c.error());
      else
        ctx = std::move(*c);
    }
    if (r) {
      std::shared_ptr<Session> s;
      s = nouvelle_session(e, t, cible->adresse, std::move(cible->mot_de_passe), std::move(ctx));
      t->active = s;
      // A stop that came before `active` was set found no session to stop; this second look
      // catches it.
      if (t->arret) s->arreter();
      r = co_await s->executer();
      t->active.reset();
    }
    if (t->abandon) co_return;

    if (r) {
      if (t->arret) break;
      spdlog::info("[OBS] Connexion perdue — reconnexion dans {}s", delai);
    } else {
      spdlog::error("[OBS] Erreur connexion : {} — reconnexion dans {}s", r.error(), delai);
      // OBS not there (yet) is retried without bothering the user.
      if (r.error().genre != Genre::injoignable) e->signaler({"erreur", r.error().texte()});
    }

    if (t->arret) break;
    t->reveil.expires_after(delai * e->reglages.unite_reconnexion);
    co_await t->reveil.async_wait(en_tuple);
    if (t->abandon) co_return;
    if (t->arret) break;
    // Pauses run 1, 2, 4, 8, 16, then 30 units of unite_reconnexion.
    delai = std::min(delai * 2, 30);
  }

  // The loop ends by itself.
  if (!e->fermer_lien(t.get(), nullptr)) co_return;
  e->signaler({"deconnecte", std::nullopt});
}

void arreter_tache(const std::shared_ptr<Tache>& t) {
  // Flags go first, so the loop sees them once woken; the timer and `active` are touched on the
  // strand.
  t->arret = true;
  t->abandon = true;
  asio::post(t->brin, [t] {
    t->reveil.cancel();
    if (t->active) t->active->arreter();
  });
}

}  // namespace kivo::obs::interne
