/*
 * Joins the real client to a fake server that answers from a model, so a test can prepare OBS, run
 * a command and read back what changed. The constructor only wires the parts: tests fill the
 * model, then call connecter, or skip it to try a missing connection. Each wait blocks the test's
 * thread, and the destructor disconnects while the server still exists.
 */
#pragma once
// A connected ObsClient in front of the fake server holding the OBS model,
// and the command table to call through.
#include <gtest/gtest.h>

#include <chrono>

#include "commandes.h"
#include "coquille/application.h"
#include "execution/runtime.h"
#include "faux/faux_obs.h"
#include "faux/faux_obs_application.h"
#include "faux/modele_obs.h"
#include "obs/client.h"

namespace kivo::essais {

using namespace std::chrono_literals;

inline obs::Reglages reglages_rapides() {
  obs::Reglages r;
  r.delai_requete = 1500ms;
  r.pause_identifie = 10ms;
  r.unite_reconnexion = 20ms;
  r.delai_poignee = 1000ms;
  return r;
}

struct BancModele {
  BancModele() : client(obs::ObsClient::nouveau(reglages_rapides())) {
    modele.brancher(serveur);
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    etat.enregistrer<obs::ObsClient>(client);
  }
  ~BancModele() { execution::attendre(client->deconnecter()); }

  void connecter() {
    // A failed ASSERT returns from this method only, so the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(execution::attendre(client->connecter(serveur.url(), ChaineSecrete(""))).has_value());
    ASSERT_TRUE(faux::ServeurObsFaux::attendre([&] { return client->est_connecte(); }));
  }
  Resultat appeler(std::string_view nom, json args = json::object()) {
    const auto* c = commandes::trouver(nom);
    EXPECT_NE(c, nullptr) << nom;
    if (c == nullptr) return erreur("absente");
    return execution::attendre(c->tache(etat, args, {}));
  }

  faux::ServeurObsFaux serveur;
  faux::ModeleObs modele;
  faux::ApplicationObsFaux app;
  std::shared_ptr<obs::ObsClient> client;
  Services etat;
};

}  // namespace kivo::essais
