// The chat reading its tokens from the real vault (private keyring on a
// private D-Bus): a token the sign-in refreshed reaches the next PASS, and a
// signed-out vault stops the loop.
#include <gtest/gtest.h>

#include "chat/application_chat.h"
#include "coquille/facilites/coffre_format.h"
#include "execution/runtime.h"
#include "faux/faux_chat.h"
#include "features/chat/client_chat.h"
#include "features/securite/securite.h"
#include "features/twitch/coffre_twitch.h"
#include "securite/trousseau.h"

KIVO_TROUSSEAU_DE_TEST();

namespace chat = kivo::features::chat;
namespace coffre = kivo::coquille::coffre;
using kivo::execution::attendre;
using kivo::faux::ActionChat;
using namespace std::chrono_literals;

namespace {

// No test here sets lire_tokens, so the client uses its own reader on the vault that ecrire_tokens
// fills under app_'s folders. The two share no vault object: a token passes between them only
// through what was saved.
class CoffreChat : public ::testing::Test {
 protected:
  void SetUp() override {
    faux_.appliquer();
    std::filesystem::create_directories(app_.dossiers().donnees);
    std::filesystem::create_directories(app_.dossiers().donnees_locales);
  }

  // What the sign-in writes (all five keys), or the record removed at sign-out.
  void ecrire_tokens(std::optional<std::string> jeton) {
    auto cle = attendre(kivo::features::securite::obtenir_cle_coffre(
        std::string(kivo::features::securite::SERVICE_COFFRE), std::string(kivo::features::securite::COMPTE_COFFRE)));
    ASSERT_TRUE(cle) << cle.error().texte();
    auto v = coffre::Coffre::ouvrir(app_.dossiers().donnees / kivo::features::twitch::FICHIER_COFFRE,
                                    app_.dossiers().donnees_locales / kivo::features::twitch::FICHIER_SEL, cle->vue());
    ASSERT_TRUE(v) << v.error().texte();
    // The first call finds no client and creates one; later calls load the saved one, so the
    // record is replaced or removed under the same key.
    if (!v->charger_client(kivo::features::twitch::CLIENT_COFFRE)) v->creer_client(kivo::features::twitch::CLIENT_COFFRE);
    if (jeton) {
      const std::string record = kivo::json{{"access_token", *jeton},
                                            {"refresh_token", "r"},
                                            {"broadcaster_id", "141981764"},
                                            {"login", "streamer_test"},
                                            {"expires_in", 14400}}
                                     .dump();
      ASSERT_TRUE(v->inserer(kivo::features::twitch::CLIENT_COFFRE, "tokens",
                             std::span(reinterpret_cast<const unsigned char*>(record.data()), record.size())));
    } else {
      ASSERT_TRUE(v->supprimer(kivo::features::twitch::CLIENT_COFFRE, "tokens"));
    }
    // v is local to this call, so a change left unsaved would be lost before the client's next
    // read.
    ASSERT_TRUE(v->sauvegarder());
  }

  kivo::faux::FauxChat faux_;
  // Declared before app_, which takes its path when built, and so destroyed after it.
  kivo::tests::DossierTemporaire dossier_;
  kivo::tests::ApplicationChat app_{dossier_.chemin()};
};

TEST_F(CoffreChat, LeTokenRafraichiAtteintLeProchainPass) {
  chat::ReglagesChat r;
  // One unit of the reconnection wait lasts 5 ms: the first two waits, of 1 and 2 units, take 5
  // and 10 ms.
  r.seconde_reprise = 5ms;
  chat::TwitchChatClient client(r);
  // Nothing has written the vault yet, so connecter itself returns the error and the same client
  // can be connected again below.
  auto absent = attendre(client.connecter(app_));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().texte(), "Coffre Twitch introuvable — connectez-vous à Twitch d'abord");
  EXPECT_EQ(absent.error().genre, kivo::Genre::reconnexion_requise);

  ecrire_tokens("jeton1");
  ASSERT_TRUE(attendre(client.connecter(app_)));
  ASSERT_TRUE(app_.attendre_etat("connecte"));
  // Written before the drop, because the next attempt reads the tokens anew and must find jeton2
  // there.
  ecrire_tokens("jeton2");
  faux_.jouer({ActionChat::couper()});
  ASSERT_TRUE(faux_.attendre_login(2, 20s));
  EXPECT_EQ(faux_.tentatives().at(0).trames.at(1), "PASS oauth:jeton1\r\n");
  EXPECT_EQ(faux_.tentatives().at(1).trames.at(1), "PASS oauth:jeton2\r\n");

  // Signed out meanwhile: the next attempt ends the loop with the reason.
  ecrire_tokens(std::nullopt);
  faux_.jouer({ActionChat::couper()});
  ASSERT_TRUE(app_.attendre_etat("deconnecte", 1, 20s));
  EXPECT_EQ(app_.charges("chat:connexion").back()["etat"], "deconnecte");
  // The token read fails before a link is opened, so the fake still counts two attempts.
  EXPECT_EQ(faux_.nombre_tentatives(), 2u);
  // The vault now exists without its record, hence another message than the one at the start.
  auto apres = attendre(client.connecter(app_));
  ASSERT_FALSE(apres);
  EXPECT_EQ(apres.error().texte(), "Aucun token Twitch stocké — connectez-vous à Twitch d'abord");
  attendre(client.deconnecter());
}

}  // namespace
