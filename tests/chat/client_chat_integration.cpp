// The chat client against the fake Twitch chat on 127.0.0.1: handshake,
// connection states, reconnection waits, the kept text, refusals, drops.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "chat/application_chat.h"
#include "execution/runtime.h"
#include "faux/faux_chat.h"
#include "features/chat/client_chat.h"

namespace chat = kivo::features::chat;
using kivo::execution::attendre;
using kivo::faux::ActionChat;
using kivo::faux::FauxChat;
using namespace std::chrono_literals;

namespace {

constexpr const char* LOGIN = "streamer_test";

// The tokens the vault would hold now; a test changes them between attempts.
struct JetonsDeTest {
  std::mutex m;
  std::string jeton = "jeton1";
  int lectures = 0;

  chat::LecteurTokens lecteur() {
    return [this](kivo::coquille::Application&) -> boost::asio::awaitable<kivo::Ou<chat::TokensTwitch>> {
      std::string j;
      {
        std::lock_guard l(m);
        ++lectures;
        j = jeton;
      }
      chat::TokensTwitch t;
      t.access_token = kivo::ChaineSecrete(j);
      t.login = LOGIN;
      co_return t;
    };
  }
  void changer(std::string j) {
    std::lock_guard l(m);
    jeton = std::move(j);
  }
};

class ClientChat : public ::testing::Test {
 protected:
  void SetUp() override {
    faux_.appliquer();
    reglages_.lire_tokens = jetons_.lecteur();
    reglages_.seconde_reprise = 5ms;
    reglages_.sur_attente = [this](std::chrono::seconds s) {
      std::lock_guard l(m_);
      attentes_.push_back(static_cast<int>(s.count()));
    };
    reglages_.sur_ecrit = [this](const std::string& t) {
      std::lock_guard l(m_);
      ecrits_[t]++;
    };
  }
  void TearDown() override {
    if (client_) attendre(client_->deconnecter());
  }
  chat::TwitchChatClient& client() {
    if (!client_) client_ = std::make_unique<chat::TwitchChatClient>(reglages_);
    return *client_;
  }
  std::vector<int> attentes() {
    std::lock_guard l(m_);
    return attentes_;
  }
  bool attendre_attentes(std::size_t n, std::chrono::milliseconds limite = 10s) {
    return app_.attendre(limite, [&] { return attentes().size() >= n; });
  }

  FauxChat faux_;
  kivo::tests::DossierTemporaire dossier_;
  kivo::tests::ApplicationChat app_{dossier_.chemin()};
  JetonsDeTest jetons_;
  chat::ReglagesChat reglages_;
  std::unique_ptr<chat::TwitchChatClient> client_;
  std::mutex m_;
  std::vector<int> attentes_;
  std::map<std::string, int> ecrits_;
};

TEST_F(ClientChat, PoigneeDeMainEtEtats) {
  ASSERT_TRUE(attendre(client().connecter(app_)));
  ASSERT_TRUE(app_.attendre_etat("connecte"));
  EXPECT_TRUE(client().est_connecte());
  ASSERT_TRUE(app_.attendre(5s, [&] { return faux_.tentatives().at(0).trames.size() >= 4; }));
  const auto trames = faux_.tentatives().at(0).trames;
  const std::vector<std::string> attendu = {"CAP REQ :twitch.tv/tags twitch.tv/commands\r\n", "PASS oauth:jeton1\r\n",
                                            "NICK streamer_test\r\n", "JOIN #streamer_test\r\n"};
  EXPECT_EQ(std::vector<std::string>(trames.begin(), trames.begin() + 4), attendu);
  EXPECT_EQ(app_.etats(), (std::vector<std::string>{"en_cours", "connecte"}));

  // A real-shaped message with accents, emoji and an emote, split over two
  // frames; a server PING in the same frame as its end.
  faux_.jouer({ActionChat::texte("@badges=subscriber/12,premium/1;color=#FF4500;display-name=Élodie;emotes=25:10-14;"
                                 "id=abc-1;tmi-sent-ts=1700000000000;user-id=4242 :elodie!elodie@elodie.tmi.twi"),
               ActionChat::texte("tch.tv PRIVMSG #streamer_test :Salut 👋 à Kappa tous\r\nPING :tmi.twitch.tv\r\n")});
  ASSERT_TRUE(app_.attendre(5s, [&] { return !app_.charges("chat:message").empty(); }));
  const auto m = app_.charges("chat:message").at(0);
  EXPECT_EQ(m["texte"], "Salut 👋 à Kappa tous");
  EXPECT_EQ(m["display_name"], "Élodie");
  EXPECT_EQ(m["emotes"].at(0)["start"], 10);
  ASSERT_TRUE(app_.attendre(5s, [&] {
    const auto t = faux_.tentatives().at(0).trames;
    return std::find(t.begin(), t.end(), "PONG :tmi.twitch.tv\r\n") != t.end();
  }));

  // Text sent now goes out with its line ends made harmless.
  ASSERT_TRUE(client().envoyer_message("bonjour\r\nJOIN #autre"));
  ASSERT_TRUE(faux_.attendre_privmsgs(1, 5s));
  EXPECT_EQ(faux_.privmsgs().at(0), "bonjour  JOIN #autre");

  attendre(client().deconnecter());
  EXPECT_FALSE(client().est_connecte());
  EXPECT_EQ(client().envoyer_message("x").error().texte(), "Chat non connecté");
}

TEST_F(ClientChat, ConnecteSeulementQuandLeLoginEstAccepte) {
  faux_.silence(true);
  reglages_.delai_login = 1500ms;
  ASSERT_TRUE(attendre(client().connecter(app_)));
  ASSERT_TRUE(app_.attendre(5s, [&] { return faux_.nombre_tentatives() >= 1 && faux_.tentatives()[0].trames.size() >= 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(client().est_connecte());
  EXPECT_EQ(app_.etats(), (std::vector<std::string>{"en_cours"}));
  // No answer within the login limit: that attempt fails and another starts.
  ASSERT_TRUE(app_.attendre_etat("erreur"));
  ASSERT_TRUE(faux_.attendre_tentatives(2, 5s));
  faux_.silence(false);
  ASSERT_TRUE(app_.attendre_etat("connecte"));
}

TEST_F(ClientChat, LesAttentesSuiventLeBaremeEtNeRepartentPasAZero) {
  // Every session is dropped right after its login.
  faux_.script_apres_login({ActionChat::couper()});
  ASSERT_TRUE(attendre(client().connecter(app_)));
  ASSERT_TRUE(attendre_attentes(8));
  auto a = attentes();
  a.resize(8);
  EXPECT_EQ(a, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30}));
  // The fake saw the attempts spaced by at least those waits.
  const auto t = faux_.tentatives();
  ASSERT_GE(t.size(), 6u);
  for (std::size_t i = 1; i < 6; ++i)
    EXPECT_GE(t[i].debut - t[i - 1].debut, a[i - 1] * reglages_.seconde_reprise) << "tentative " << i;
}

TEST_F(ClientChat, ChaqueTentativeRelitLesTokens) {
  ASSERT_TRUE(attendre(client().connecter(app_)));
  ASSERT_TRUE(faux_.attendre_login(1, 5s));
  // The sign-in refreshed the token: the next PASS carries the new one.
  jetons_.changer("jeton2");
  faux_.jeton_attendu("jeton2");
  faux_.jouer({ActionChat::texte(":tmi.twitch.tv RECONNECT\r\n"), ActionChat::fermer()});
  ASSERT_TRUE(faux_.attendre_login(2, 5s));
  EXPECT_EQ(faux_.tentatives().at(1).trames.at(1), "PASS oauth:jeton2\r\n");
  ASSERT_TRUE(app_.attendre_etat("connecte", 2));
  EXPECT_EQ(app_.etats(), (std::vector<std::string>{"en_cours", "connecte", "en_cours", "connecte"}));
}

TEST_F(ClientChat, UnRefusDuLoginArreteLaBoucle) {
  struct Cas {
    std::string notice;
    bool avec_cap;
  };
  const Cas cas[] = {{"Login authentication failed", false},
                     {"Login unsuccessful", true},
                     {"Improperly formatted auth", true}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.notice);
    FauxChat faux;
    faux.appliquer();
    faux.jeton_attendu("autre");
    faux.notice_refus(c.notice);
    faux.refus_avec_cap(c.avec_cap);
    app_.oublier();
    chat::TwitchChatClient client(reglages_);
    ASSERT_TRUE(attendre(client.connecter(app_)));
    ASSERT_TRUE(app_.attendre_etat("deconnecte"));
    EXPECT_EQ(app_.etats(), (std::vector<std::string>{"en_cours", "erreur", "deconnecte"}));
    const auto erreur = app_.charges("chat:connexion").at(1);
    EXPECT_EQ(erreur["message"], "Authentification IRC échouée — reconnectez-vous à Twitch");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(faux.nombre_tentatives(), 1u);
    EXPECT_FALSE(client.est_connecte());
    EXPECT_EQ(client.envoyer_message("x").error().texte(), "Canal chat fermé");
    attendre(client.deconnecter());
  }
}

TEST_F(ClientChat, UnTokenDisparuDuCoffreArreteLaBoucle) {
  faux_.script_apres_login({ActionChat::couper()});
  int lectures = 0;
  reglages_.lire_tokens = [&](kivo::coquille::Application&) -> boost::asio::awaitable<kivo::Ou<chat::TokensTwitch>> {
    if (lectures++ == 0) {
      chat::TokensTwitch t;
      t.access_token = kivo::ChaineSecrete("jeton1");
      t.login = LOGIN;
      co_return t;
    }
    kivo::Erreur e("Aucun token Twitch stocké — connectez-vous à Twitch d'abord", kivo::Genre::reconnexion_requise);
    co_return std::unexpected(e);
  };
  ASSERT_TRUE(attendre(client().connecter(app_)));
  ASSERT_TRUE(app_.attendre_etat("deconnecte"));
  // The fake drops the link right after the login: on a loaded machine the
  // drop can come before the channel is joined (the JOIN is then the write
  // that fails), so the first session ends connected or in error.
  const auto etats = app_.etats();
  ASSERT_EQ(etats.size(), 4u) << testing::PrintToString(etats);
  EXPECT_EQ(etats[0], "en_cours");
  EXPECT_TRUE(etats[1] == "connecte" || etats[1] == "erreur") << etats[1];
  EXPECT_EQ(std::vector(etats.begin() + 2, etats.end()), (std::vector<std::string>{"erreur", "deconnecte"}));
  EXPECT_EQ(app_.charges("chat:connexion").at(2)["message"],
            "Aucun token Twitch stocké — connectez-vous à Twitch d'abord");
  EXPECT_EQ(faux_.nombre_tentatives(), 1u);
}

TEST_F(ClientChat, LeTexteEnvoyePendantUneAttentePartDansLOrdre) {
  reglages_.seconde_reprise = 300ms;
  faux_.script_apres_login({ActionChat::couper()});
  ASSERT_TRUE(attendre(client().connecter(app_)));
  ASSERT_TRUE(attendre_attentes(1));
  faux_.script_apres_login({});
  for (const char* t : {"un", "deux", "trois"}) ASSERT_TRUE(client().envoyer_message(t));
  // The wait goes on: nothing starts before its end.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(faux_.nombre_tentatives(), 1u);
  ASSERT_TRUE(faux_.attendre_privmsgs(3, 5s));
  EXPECT_EQ(faux_.privmsgs(), (std::vector<std::string>{"un", "deux", "trois"}));
  EXPECT_EQ(faux_.nombre_tentatives(), 2u);
}

TEST_F(ClientChat, UneTrameTropGrandeFinitLaSession) {
  reglages_.taille_max_trame = 64 * 1024;
  ASSERT_TRUE(attendre(client().connecter(app_)));
  ASSERT_TRUE(faux_.attendre_login(1, 5s));
  // Binary with bad UTF-8 and an unfinished line over the limit change nothing...
  faux_.jouer({ActionChat::binaire("\xff\xfe PRIVMSG\r\n"), ActionChat::texte(std::string(60 * 1024, 'a'))});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(faux_.nombre_tentatives(), 1u);
  // ...a frame past it ends the session, and the chat comes back.
  faux_.jouer({ActionChat::texte(std::string(65 * 1024, 'b') + "\r\n")});
  ASSERT_TRUE(faux_.attendre_login(2, 5s));
}

TEST_F(ClientChat, CinquanteCoupuresEnRafaleSansDoublonNiDesordre) {
  reglages_.seconde_reprise = 1ms;
  // Each session gets malformed lines, then drops abruptly while text flows.
  faux_.script_apres_login({ActionChat::texte("@@@ :\r\n:::\r\nPRIVMSG\r\n@badges=;emotes=x:1-;user-id= :a PRIVMSG #c :\r\n"),
                            ActionChat::binaire("\xc3\x28\r\n"), ActionChat::texte("PING\r\n\n\r\n\r"),
                            ActionChat::pause(15ms), ActionChat::couper()});
  ASSERT_TRUE(attendre(client().connecter(app_)));
  std::atomic<bool> assez{false};
  std::atomic<int> envoyes{0};
  auto nombre_ecrits = [&] {
    std::lock_guard l(m_);
    return static_cast<int>(ecrits_.size());
  };
  std::thread envoi([&] {
    for (int i = 0; !assez; ++i) {
      EXPECT_TRUE(client().envoyer_message(std::to_string(i)));
      ++envoyes;
      std::this_thread::sleep_for(8ms);
      // Every text not written yet waits in the client's queue, which keeps
      // 100 and refuses the rest by design. On a loaded machine a session
      // can log in and drop before writing any, so the link's state says
      // nothing of the queue's size: keep at most 50 texts not written.
      while (envoyes - nombre_ecrits() >= 50 && !assez) std::this_thread::sleep_for(2ms);
    }
  });
  const bool cinquante = faux_.attendre_tentatives(51, 120s);
  assez = true;
  envoi.join();
  ASSERT_TRUE(cinquante) << faux_.nombre_tentatives();
  faux_.script_apres_login({});
  const int n = envoyes;
  // Once the link holds, whatever was not written goes out.
  ASSERT_TRUE(app_.attendre(60s, [&] { return nombre_ecrits() == n; })) << [&] {
    std::lock_guard l(m_);
    std::string manquants;
    for (int i = 0; i < n; ++i)
      if (!ecrits_.contains(std::to_string(i))) manquants += " " + std::to_string(i);
    return std::to_string(n) + " envoyés, " + std::to_string(ecrits_.size()) + " écrits ; jamais écrits :" + manquants;
  }();
  ASSERT_TRUE(app_.attendre(10s, [&] {
    const auto p = faux_.privmsgs();
    return !p.empty() && p.back() == std::to_string(n - 1);
  }));
  const auto recus = faux_.privmsgs();
  int precedent = -1;
  for (const auto& r : recus) {
    const int v = std::stoi(r);
    EXPECT_GT(v, precedent) << "doublon ou désordre";
    precedent = v;
  }
  std::lock_guard l(m_);
  // A text whose write failed was written again later, and only once; the
  // only ones missing at the fake are those written as it hung up.
  for (const auto& [texte, fois] : ecrits_) EXPECT_EQ(fois, 1) << texte;
  std::printf("%d textes, %zu reçus, %zu tentatives\n", n, recus.size(), faux_.nombre_tentatives());
}

TEST_F(ClientChat, MilleConnectsEtDeconnectsQuiSeChevauchentLaissentUneBoucle) {
  chat::BoucleChat::remettre_pic();
  client();  // made once, before the runtime's threads race for it
  std::vector<std::future<void>> fins;
  for (int i = 0; i < 1000; ++i) {
    auto op = [this, i]() -> boost::asio::awaitable<void> {
      if (i % 2 == 0)
        (void)co_await client().connecter(app_);
      else
        co_await client().deconnecter();
    };
    fins.push_back(boost::asio::co_spawn(kivo::execution::runtime(), op, boost::asio::use_future));
  }
  for (auto& f : fins) f.get();
  EXPECT_LE(chat::BoucleChat::pic(), 1u);
  EXPECT_LE(chat::BoucleChat::en_cours(), 1u);
  attendre(client().deconnecter());
  EXPECT_EQ(chat::BoucleChat::en_cours(), 0u);
}

}  // namespace
