// The pages' vault facility: the operations coquille.js calls, with Base64
// record values, one open vault per process.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commun/encodage.h"
#include "coquille/facilites/coffre.h"
#include "coquille/facilites/coffre_format.h"

namespace kivo::coquille {
namespace {

namespace fs = std::filesystem;

// The open vault belongs to the process, not to the fixture, so it is closed before and after each
// test; one left open would carry its password and records into the next.
class FaciliteCoffre : public ::testing::Test {
 protected:
  void SetUp() override {
    fermer_coffre_ouvert();
    std::string modele = (fs::temp_directory_path() / "kivo-facilite-coffre-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modele.data()), nullptr);
    dossier = modele;
    // The facility is bound to this test's paths; the vault itself is opened later, by
    // "initialiser".
    facilite = facilite_coffre(dossier / "twitch.hold", dossier / "local" / "salt.txt");
  }
  void TearDown() override {
    // The vault is closed before its folder is deleted.
    fermer_coffre_ouvert();
    fs::remove_all(dossier);
  }

  // Turns the callback answer into a return value. The callback shares ownership of the promise,
  // so an answer that arrives after the wait was given up still has a valid object to fill.
  Resultat appeler(const std::string& operation, json args = json::object()) {
    auto promesse = std::make_shared<std::promise<Resultat>>();
    auto futur = promesse->get_future();
    facilite(AppelFacilite{"coffre", operation, std::move(args), "main",
                           [promesse](Resultat r) { promesse->set_value(std::move(r)); }});
    // The bounded wait turns a lost answer into a failure that names the operation, instead of a
    // blocked test run.
    if (futur.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << operation << " sans réponse";
      return erreur("sans réponse");
    }
    return futur.get();
  }

  fs::path dossier;
  Facilite facilite;
};

TEST_F(FaciliteCoffre, CycleCompletCommeLaPage) {
  // Nine bytes: a zero, 0xff and the seven characters of {"a":1}. They are not valid text, hence
  // the Base64 form for record values.
  const std::string valeur = encodage::base64_encoder(std::string("\x00\xff{\"a\":1}", 9));
  ASSERT_TRUE(appeler("initialiser", {{"motDePasse", "clé"}}));
  // A missing client is an error the page answers by creating it.
  EXPECT_FALSE(appeler("chargerClient", {{"client", "twitch_client"}}));
  ASSERT_TRUE(appeler("creerClient", {{"client", "twitch_client"}}));
  ASSERT_TRUE(appeler("ecrireEnregistrement", {{"client", "twitch_client"}, {"cle", "tokens"}, {"valeur", valeur}}));
  ASSERT_TRUE(appeler("sauvegarder"));
  EXPECT_TRUE(fs::exists(dossier / "local" / "salt.txt"));

  // Next run: the vault is opened again from disk.
  fermer_coffre_ouvert();
  ASSERT_TRUE(appeler("initialiser", {{"motDePasse", "clé"}}));
  // chargerClient failed before the first save and must succeed now, because the client was read
  // back from disk.
  ASSERT_TRUE(appeler("chargerClient", {{"client", "twitch_client"}}));
  EXPECT_EQ(appeler("lireEnregistrement", {{"client", "twitch_client"}, {"cle", "tokens"}}), Resultat(valeur));
  // An absent record answers JSON null as a success, so the page can tell it from an error.
  EXPECT_EQ(appeler("lireEnregistrement", {{"client", "twitch_client"}, {"cle", "autre"}}), Resultat(nullptr));
  EXPECT_EQ(appeler("supprimerEnregistrement", {{"client", "twitch_client"}, {"cle", "tokens"}}), Resultat(true));
  // The second removal finds nothing and answers false, still as a success.
  EXPECT_EQ(appeler("supprimerEnregistrement", {{"client", "twitch_client"}, {"cle", "tokens"}}), Resultat(false));
  EXPECT_EQ(appeler("lireEnregistrement", {{"client", "twitch_client"}, {"cle", "tokens"}}), Resultat(nullptr));
}

TEST_F(FaciliteCoffre, RefusClairsSansToucherAuCoffreOuvert) {
  // Before initialiser, and bad arguments.
  EXPECT_FALSE(appeler("creerClient", {{"client", "c"}}));
  // A missing password and an empty one are both refused, and neither prevents the valid call that
  // follows.
  EXPECT_FALSE(appeler("initialiser", json::object()));
  EXPECT_FALSE(appeler("initialiser", {{"motDePasse", ""}}));

  ASSERT_TRUE(appeler("initialiser", {{"motDePasse", "bon"}}));
  ASSERT_TRUE(appeler("creerClient", {{"client", "c"}}));
  ASSERT_TRUE(appeler("ecrireEnregistrement", {{"client", "c"}, {"cle", "k"}, {"valeur", "AQI="}}));
  // The first row asks for another password while a vault is open, which must be refused rather
  // than reopen it. The others cover bad Base64, a value that is not text, an unknown client, an
  // empty key and an unknown operation.
  const struct {
    const char* operation;
    json args;
  } refus[] = {
      {"initialiser", {{"motDePasse", "autre"}}},
      {"ecrireEnregistrement", {{"client", "c"}, {"cle", "k"}, {"valeur", "pas du base64"}}},
      {"ecrireEnregistrement", {{"client", "c"}, {"cle", "k"}, {"valeur", 12}}},
      {"lireEnregistrement", {{"client", "inconnu"}, {"cle", "k"}}},
      {"lireEnregistrement", {{"client", "c"}, {"cle", ""}}},
      {"executerProcedure", json::object()},
  };
  for (const auto& r : refus) {
    auto res = appeler(r.operation, r.args);
    ASSERT_FALSE(res) << r.operation << " " << r.args.dump();
    EXPECT_FALSE(res.error().empty());
  }
  // Nothing of that touched the open vault.
  EXPECT_EQ(appeler("lireEnregistrement", {{"client", "c"}, {"cle", "k"}}), Resultat("AQI="));
  // Writes a snapshot under "bon". Without a file on disk, the call with "autre" below would
  // simply open a new vault.
  ASSERT_TRUE(appeler("sauvegarder"));

  // A snapshot the password does not open is reported as undecryptable.
  fermer_coffre_ouvert();
  auto illisible = appeler("initialiser", {{"motDePasse", "autre"}});
  ASSERT_FALSE(illisible);
  EXPECT_EQ(illisible.error().rfind(coffre::PREFIXE_INDECHIFFRABLE, 0), 0u) << illisible.error();
}

}  // namespace
}  // namespace kivo::coquille
