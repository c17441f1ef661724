/*
 * Test fixture that calls the app's commands by name and sends their requests to a fake Twitch.
 * Setup applies the fake, then clears request budgets and preloaded pages, which are process-wide
 * and would otherwise carry over between tests. Teardown puts back the endpoints, the CA file and
 * the longer request timeout. Tests go through appeler, or through connecter first when they need
 * a token.
 */
#pragma once
// A signed-in session against the fake Twitch, shared by the Twitch suites.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "commun/client_http.h"
#include "commun/json_strict.h"
#include "commun/json_strict_vite.h"
#include "commun/points_acces.h"
#include "execution/runtime.h"
#include "faux/faux_twitch.h"
#include "features/twitch/appel_twitch.h"
#include "features/twitch/prechargement.h"
#include "features_app/application_factice.h"

namespace kivo::tests {

using namespace std::chrono_literals;
using kivo::json;
using kivo::Resultat;
using kivo::faux::FauxTwitch;

struct ArretDuRuntime : ::testing::Environment {
  void TearDown() override { kivo::execution::arreter_runtime(); }
};
// Inline gives the including suites one shared variable, so the environment is registered once per
// program. GoogleTest owns the object and runs its teardown after the last test.
inline const auto* const ARRET = ::testing::AddGlobalTestEnvironment(new ArretDuRuntime);


class Twitch : public ::testing::Test {
 protected:
  void SetUp() override {
    faux.appliquer();
    kivo::features::twitch::oublier_budgets();
    kivo::features::twitch::oublier_pages_avance();
    kivo::features::twitch::definir_delai_requetes(1500ms);
    etat.enregistrer_sans_posseder<kivo::coquille::Application>(app);
  }
  void TearDown() override {
    kivo::points_acces::remplacer({});
    kivo::http::definir_fichier_ca({});
    kivo::features::twitch::definir_delai_requetes(15000ms);
  }

  // An answer already written as text is read as the page reads it.
  Resultat appeler(const std::string& nom, json args = json::object()) {
    auto r = kivo::tests::appeler(etat, nom, args);
    if (auto texte = r ? kivo::json_strict::texte_pret_de(*r) : std::nullopt) return kivo::json_strict::analyser(*texte);
    return r;
  }

  // Signs in through the device flow; answers the token record.
  json connecter() {
    auto d = appeler("twitch_demarrer_device_flow");
    EXPECT_TRUE(d) << d.error();
    faux.approuver();
    auto t = appeler("twitch_poller_token", {{"deviceCode", (*d)["device_code"]}});
    EXPECT_TRUE(t) << t.error();
    return *t;
  }

  // A success gets its own prefix, so it cannot pass for an expected error message.
  std::string texte_erreur(const Resultat& r) { return r ? std::string("(succès) ") + r->dump() : r.error().texte(); }

  FauxTwitch faux;
  kivo::tests::DossierTemporaire dossier;
  kivo::tests::ApplicationFactice app{dossier.chemin()};
  // Declared after app, hence destroyed first: it holds app without owning it.
  kivo::Services etat;
};


}  // namespace kivo::tests
