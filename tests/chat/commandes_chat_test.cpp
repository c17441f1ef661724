// The chat commands' platform argument and their answers without a session.
#include <gtest/gtest.h>

#include "chat/application_chat.h"
#include "execution/runtime.h"
#include "features/chat/chat.h"

namespace chat = kivo::features::chat;
using kivo::execution::attendre;

namespace {

// A vault that always answers the same thing, so that no keyring is needed.
chat::ReglagesChat tokens_en_erreur(kivo::Erreur e) {
  chat::ReglagesChat r;
  // The error is captured by value because the reader outlives this function's parameter.
  r.lire_tokens = [e](kivo::coquille::Application&) -> boost::asio::awaitable<kivo::Ou<chat::TokensTwitch>> {
    kivo::Erreur copie = e;
    co_return std::unexpected(copie);
  };
  return r;
}

// The reader's fixed error serves as a probe. A platform taken as Twitch gets as far as reading
// the tokens and returns the vault's error; any other is refused earlier with a text of its own.
TEST(CommandesChat, PlateformeDuConnect) {
  kivo::tests::DossierTemporaire dossier;
  kivo::tests::ApplicationChat app{dossier.chemin()};
  const kivo::Erreur absent("Coffre Twitch introuvable — connectez-vous à Twitch d'abord",
                            kivo::Genre::reconnexion_requise);
  chat::ChatManager manager(tokens_en_erreur(absent));
  struct Cas {
    std::optional<std::string> plateforme;
    std::string erreur;
  };
  // An absent or blank platform means Twitch. Spaces are trimmed at both ends, U+00A0 and U+3000
  // included, but case counts: "Twitch" is unknown. The refusal quotes the trimmed name, so "
  // TikTok " gives "TikTok".
  const Cas cas[] = {
      {std::nullopt, absent},
      {"", absent},
      {"   ", absent},
      {" twitch\t", absent},
      {"\u00A0twitch\u3000", absent},
      {"Twitch", "Plateforme inconnue : Twitch"},
      {" kick ", "Kick n'est pas encore implémenté — à venir"},
      {"youtube", "YouTube n'est pas encore implémenté — à venir"},
      {"dlive", "DLive n'est pas encore implémenté — à venir"},
      {" TikTok ", "Plateforme inconnue : TikTok"},
  };
  for (const auto& c : cas) {
    auto r = attendre(chat::chat_connecter(app, manager, c.plateforme));
    ASSERT_FALSE(r) << c.plateforme.value_or("(absent)");
    EXPECT_EQ(r.error().texte(), c.erreur) << c.plateforme.value_or("(absent)");
  }
  // The vault's kind reaches the page: "sign in again".
  auto r = attendre(chat::chat_connecter(app, manager, std::nullopt));
  EXPECT_EQ(r.error().genre, kivo::Genre::reconnexion_requise);
  // The failed connections above left no session behind.
  EXPECT_FALSE(manager.twitch().est_connecte());
}

TEST(CommandesChat, EnvoiEtEtatSansSession) {
  chat::ChatManager manager(tokens_en_erreur(kivo::Erreur("x")));
  struct Cas {
    std::optional<std::string> plateforme;
    std::string erreur;
  };
  // Sending is stricter than connecting: only an absent platform or the exact "twitch" reaches the
  // client. The empty string and " twitch", both accepted by chat_connecter, are refused here and
  // quoted untrimmed.
  const Cas cas[] = {
      {std::nullopt, "Chat non connecté"},
      {"twitch", "Chat non connecté"},
      {"", "Plateforme '' non supportée"},
      {" twitch", "Plateforme ' twitch' non supportée"},
      {"kick", "Plateforme 'kick' non supportée"},
  };
  for (const auto& c : cas) {
    auto r = attendre(chat::chat_envoyer_message(manager, "bonjour", c.plateforme));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texte(), c.erreur);
  }
  // Asking the state of another platform, or disconnecting it, is no error: the answers are plain
  // false and null, the same as for Twitch without a session.
  EXPECT_EQ(*attendre(chat::chat_est_connecte(manager, "youtube")), kivo::json(false));
  EXPECT_EQ(*attendre(chat::chat_est_connecte(manager, std::nullopt)), kivo::json(false));
  EXPECT_EQ(*attendre(chat::chat_deconnecter(manager, std::nullopt)), kivo::json(nullptr));
  EXPECT_EQ(*attendre(chat::chat_deconnecter(manager, "kick")), kivo::json(nullptr));
}

TEST(CommandesChat, TokensInutilisablesRefusesAvantToutEnvoi) {
  struct Cas {
    std::string jeton, login, erreur;
  };
  // The empty token is checked before the empty login, as the first row lacks both and gets the
  // token's message. A capital in the login, a line break or a space is refused, since these
  // values go into IRC lines: "bob\r\nJOIN #autre" would otherwise end its own line and start a
  // second command.
  const Cas cas[] = {
      {"", "", "Aucun token Twitch trouvé — connectez-vous à Twitch d'abord"},
      {"abc", "", "Login Twitch manquant dans les tokens — reconnectez-vous à Twitch"},
      {"abc", "Bob", "Tokens Twitch invalides — reconnectez-vous à Twitch"},
      {"abc", "bob\r\nJOIN #autre", "Tokens Twitch invalides — reconnectez-vous à Twitch"},
      {"a b", "bob", "Tokens Twitch invalides — reconnectez-vous à Twitch"},
  };
  kivo::tests::DossierTemporaire dossier;
  kivo::tests::ApplicationChat app{dossier.chemin()};
  for (const auto& c : cas) {
    chat::ReglagesChat r;
    r.lire_tokens = [c](kivo::coquille::Application&) -> boost::asio::awaitable<kivo::Ou<chat::TokensTwitch>> {
      chat::TokensTwitch t;
      t.access_token = kivo::ChaineSecrete(c.jeton);
      t.login = c.login;
      co_return t;
    };
    // The reader belongs to the settings given at construction, so each row needs its own manager.
    chat::ChatManager manager(std::move(r));
    auto res = attendre(chat::chat_connecter(app, manager, "twitch"));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().texte(), c.erreur);
    EXPECT_EQ(res.error().genre, kivo::Genre::reconnexion_requise);
    // A refused connection leaves no channel at all, hence this text and not the "Canal chat
    // fermé" that follows a login refused by the server.
    EXPECT_EQ(attendre(chat::chat_envoyer_message(manager, "x", std::nullopt)).error().texte(), "Chat non connecté");
  }
  // The app is shared by all the rows, so one check after the loop covers them.
  EXPECT_TRUE(app.recus().empty());
}

}  // namespace
