// The tokens record as the sign-in writes it, the reconnection waits, and
// the text kept for the next accepted login.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "features/chat/reprise.h"
#include "features/chat/tokens_coffre.h"

namespace chat = kivo::features::chat;

namespace {

// Copies the bytes into a vector that the caller must keep in a variable while a view of it is in
// use.
std::vector<unsigned char> octets(std::string_view s) { return {s.begin(), s.end()}; }

TEST(TokensCoffre, LectureDuRecord) {
  struct Cas {
    std::string record;
    std::string erreur;  // empty: accepted
  };
  // Unknown members, even nested ones, and surrounding blanks are accepted; a duplicate key or
  // text after the object is not. A missing field is reported as "absent", while a field of the
  // wrong type is named without that word.
  const Cas cas[] = {
      {R"({"access_token":"abc123","refresh_token":"r","broadcaster_id":"42","login":"bob","expires_in":14400})", ""},
      {R"({"access_token":"abc123","login":"bob","autre":{"x":[1]}})", ""},
      {"  {\"access_token\":\"abc123\",\"login\":\"bob\"}\n ", ""},
      {R"({"access_token":"abc123"})", "Désérialisation tokens : champ « login » absent"},
      {R"({"login":"bob"})", "Désérialisation tokens : champ « access_token » absent"},
      {R"({"access_token":5,"login":"bob"})", "Désérialisation tokens : champ « access_token »"},
      {R"({"access_token":"a","login":"bob","login":"eve"})", "Désérialisation tokens : "},
      {R"({"access_token":"a","login":"bob"} x)", "Désérialisation tokens : "},
      {R"(["access_token"])", "Désérialisation tokens : "},
      {"{\"access_token\":\"\xff\",\"login\":\"bob\"}", "Tokens UTF-8 invalide : "},
  };
  for (const auto& c : cas) {
    auto o = octets(c.record);
    auto t = chat::decoder_tokens(o);
    // ASSERT rather than EXPECT in both branches: t is read right after, as a value in one and as
    // an error in the other.
    if (c.erreur.empty()) {
      ASSERT_TRUE(t) << c.record << " : " << t.error().texte();
      EXPECT_EQ(t->access_token.vue(), "abc123");
      EXPECT_EQ(t->login, "bob");
    } else {
      ASSERT_FALSE(t) << c.record;
      // rfind from position 0 tests for a prefix, so the detail that follows the fixed part of the
      // message is left free.
      EXPECT_EQ(t.error().texte().rfind(c.erreur, 0), 0u) << t.error().texte();
    }
  }
}

TEST(TokensCoffre, ControlesDansLOrdre) {
  struct Cas {
    const char* jeton;
    const char* login;
    const char* erreur;
  };
  // The order is token present, login present, then the form of both. With both empty the first
  // row must report the token, since a missing login is looked at only afterwards.
  const Cas cas[] = {
      {"", "", "Aucun token Twitch trouvé — connectez-vous à Twitch d'abord"},
      {"abc", "", "Login Twitch manquant dans les tokens — reconnectez-vous à Twitch"},
      {"abc", "Bob", "Tokens Twitch invalides — reconnectez-vous à Twitch"},
      {"a b", "bob", "Tokens Twitch invalides — reconnectez-vous à Twitch"},
      {"abc", "bob", nullptr},
  };
  for (const auto& c : cas) {
    chat::TokensTwitch t{kivo::ChaineSecrete(c.jeton), c.login};
    auto r = chat::verifier_tokens(t);
    // A null erreur means the tokens must pass. In the other branch an unexpected success turns
    // into an empty string, which fails the comparison without reading an error that does not
    // exist.
    if (!c.erreur)
      EXPECT_TRUE(r) << c.login;
    else
      EXPECT_EQ(r ? std::string{} : r.error().texte(), c.erreur);
  }
}

TEST(Reprise, LesAttentesDoublentJusquA30s) {
  chat::DelaiReconnexion d;
  std::vector<long> vus;
  // The wait is read before it is doubled, so the first one is 1. After 16 the double would be 32,
  // which is held at 30 from then on.
  for (int i = 0; i < 9; ++i) {
    vus.push_back(d.actuel().count());
    d.doubler();
  }
  EXPECT_EQ(vus, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
}

TEST(Reprise, LaFileGardeLOrdreEtCompteCeQuiDeborde) {
  chat::FileEnvoi f;
  // The queue holds 100: m0 to m99 enter, and m100 to m102 are refused rather than pushing out
  // older messages.
  for (int i = 0; i < 103; ++i) f.ajouter("m" + std::to_string(i));
  EXPECT_EQ(f.taille(), 100u);
  EXPECT_EQ(f.prendre_refuses(), 3u);
  // Reading the refused count also resets it, so a loss is reported once.
  EXPECT_EQ(f.prendre_refuses(), 0u);
  EXPECT_EQ(f.retirer(), "m0");
  // A failed write goes back in front of everything that waits.
  f.remettre_devant("m0");
  // Putting "m0" back filled the queue to 100 again, so "avant" costs one message, counted as
  // refused. The reads below show that it was not taken from the front.
  f.remettre_devant("avant");
  EXPECT_EQ(f.taille(), 100u);
  EXPECT_EQ(f.prendre_refuses(), 1u);
  EXPECT_EQ(f.retirer(), "avant");
  EXPECT_EQ(f.retirer(), "m0");
  EXPECT_EQ(f.retirer(), "m1");
}

}  // namespace
