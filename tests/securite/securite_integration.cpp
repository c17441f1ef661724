// The vault password against a real Secret Service (gnome-keyring on a
// private bus): created once and stable, one value for overlapping first
// calls, a new one after deletion, and nothing generated while the keyring
// is locked or gone. No log line ever carries the password.
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libsecret/secret.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include "commun/encodage.h"
#include "features/securite/securite.h"
#include "execution/runtime.h"
#include "trousseau.h"

KIVO_TROUSSEAU_DE_TEST();

namespace kivo::features::securite {
namespace {

// Every log line of the test, to check what is and is not written.
class Journal {
 public:
  Journal() : puits_(std::make_shared<spdlog::sinks::ostream_sink_mt>(flux_)) {
    spdlog::default_logger()->sinks().push_back(puits_);
  }
  ~Journal() {
    auto& s = spdlog::default_logger()->sinks();
    std::erase(s, puits_);
  }
  std::string texte() const { return flux_.str(); }

 private:
  std::ostringstream flux_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> puits_;
};

std::string compte_unique() {
  static std::atomic<int> n{0};
  return "compte-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

const std::string SERVICE = "VelqoTest";

// The entry as the store holds it, read without our code.
bool entree_existe(const std::string& compte) {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // libsecret's shared connection would still name a daemon that was restarted.
  secret_service_disconnect();
  GError* e = nullptr;
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &e, "service", SERVICE.c_str(),
                                             "account", compte.c_str(), nullptr);
  if (e != nullptr) {
    ADD_FAILURE() << e->message;
    g_error_free(e);
  }
  const bool existe = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return existe;
}

TEST(CleCoffre, CreeeUneFoisPuisRelueALIdentique) {
  Journal journal;
  const auto compte = compte_unique();
  auto premiere = obtenir_cle_coffre_bloquant(SERVICE, compte);
  ASSERT_TRUE(premiere) << premiere.error();
  const std::string valeur(premiere->vue());
  EXPECT_EQ(valeur.size(), 44u);
  EXPECT_TRUE(valeur.ends_with("=") && !valeur.ends_with("=="));
  auto brut = encodage::base64_decoder(valeur);
  ASSERT_TRUE(brut);
  EXPECT_EQ(brut->size(), 32u);

  for (int i = 0; i < 3; ++i) {
    auto encore = obtenir_cle_coffre_bloquant(SERVICE, compte);
    ASSERT_TRUE(encore) << encore.error();
    EXPECT_EQ(encore->vue(), valeur);
  }
  const auto lignes = journal.texte();
  EXPECT_NE(lignes.find("[Sécurité] Clé du coffre générée et enregistrée dans le Credential Manager (" + compte +
                        ", 44 chars)"),
            std::string::npos)
      << lignes;
  EXPECT_NE(lignes.find("[Sécurité] Clé du coffre lue depuis le Credential Manager (" + compte + ", 44 chars)"),
            std::string::npos)
      << lignes;
  EXPECT_EQ(lignes.find(valeur), std::string::npos);
}

TEST(CleCoffre, AppelsSimultanesSurUneEntreeNeuveDonnentUneSeuleValeur) {
  const auto compte = compte_unique();
  constexpr int N = 8;
  std::vector<std::string> valeurs(N);
  std::vector<std::thread> fils;
  std::atomic<int> partis{0};
  for (int i = 0; i < N; ++i)
    fils.emplace_back([&, i] {
      ++partis;
      while (partis < N) std::this_thread::yield();
      auto v = obtenir_cle_coffre_bloquant(SERVICE, compte);
      valeurs[i] = v ? std::string(v->vue()) : "erreur : " + v.error();
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(std::set<std::string>(valeurs.begin(), valeurs.end()).size(), 1u) << valeurs[0] << " / " << valeurs[1];
  EXPECT_EQ(valeurs[0].size(), 44u) << valeurs[0];
}

TEST(CleCoffre, SuppressionPuisNouvelleValeur) {
  const auto compte = compte_unique();
  auto avant = obtenir_cle_coffre_bloquant(SERVICE, compte);
  ASSERT_TRUE(avant) << avant.error();

  Journal journal;
  // Through the asynchronous halves, as the commands call them.
  auto supprime = execution::attendre(supprimer_cle_coffre(SERVICE, compte));
  ASSERT_TRUE(supprime) << supprime.error().texte;
  EXPECT_FALSE(entree_existe(compte));
  EXPECT_NE(journal.texte().find("[Sécurité] Clé du coffre supprimée du Credential Manager (" + compte + ")"),
            std::string::npos);

  // Deleting what is not there succeeds and says nothing.
  const auto lignes_avant = journal.texte();
  EXPECT_TRUE(execution::attendre(supprimer_cle_coffre(SERVICE, compte)));
  EXPECT_EQ(journal.texte(), lignes_avant);

  auto apres = execution::attendre(obtenir_cle_coffre(SERVICE, compte));
  ASSERT_TRUE(apres) << apres.error();
  EXPECT_NE(apres->vue(), avant->vue());
  EXPECT_EQ(journal.texte().find(std::string(apres->vue())), std::string::npos);
}

TEST(CleCoffre, TrousseauVerrouilleOuAbsentNeGenereRien) {
  auto& trousseau = *tests::TrousseauDeTest::instance();
  const auto existant = compte_unique();
  const auto neuf = compte_unique();
  auto valeur = obtenir_cle_coffre_bloquant(SERVICE, existant);
  ASSERT_TRUE(valeur) << valeur.error();

  trousseau.verrouiller();
  for (const auto& compte : {existant, neuf}) {
    auto r = obtenir_cle_coffre_bloquant(SERVICE, compte);
    ASSERT_FALSE(r) << compte;
    EXPECT_TRUE(r.error().starts_with("Keyring : lecture clé échouée : ")) << r.error();
  }
  auto suppression = supprimer_cle_coffre_bloquant(SERVICE, existant);
  ASSERT_FALSE(suppression);
  EXPECT_TRUE(suppression.error().texte.starts_with("Keyring : suppression clé échouée : ")) << suppression.error().texte;
  EXPECT_EQ(suppression.error().genre, GenreEchecTrousseau::refus);

  // The Secret Service gone from the bus (D-Bus may start a locked one in its place).
  trousseau.arreter_trousseau();
  auto sans_service = obtenir_cle_coffre_bloquant(SERVICE, neuf);
  ASSERT_FALSE(sans_service);
  EXPECT_TRUE(sans_service.error().starts_with("Keyring : lecture clé échouée : ")) << sans_service.error();

  // Unlocked again: the old value is intact and nothing was created meanwhile.
  trousseau.redemarrer_trousseau();
  EXPECT_FALSE(entree_existe(neuf));
  auto relue = obtenir_cle_coffre_bloquant(SERVICE, existant);
  ASSERT_TRUE(relue) << relue.error();
  EXPECT_EQ(relue->vue(), valeur->vue());
}

}  // namespace
}  // namespace kivo::features::securite
