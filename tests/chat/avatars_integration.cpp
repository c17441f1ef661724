// The avatar task against a Helix /users over HTTPS on 127.0.0.1: rounds of
// at most 100 ids, failures retried later, a refused token read again once.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "chat/application_chat.h"
#include "commun/client_http.h"
#include "commun/points_acces.h"
#include "execution/runtime.h"
#include "faux/certificat_test.h"
#include "faux/serveur_http.h"
#include "features/chat/avatars.h"
#include "features/twitch/appel_twitch.h"

namespace chat = kivo::features::chat;
using kivo::faux::ReponseFaux;
using kivo::faux::RequeteRecue;
using kivo::json;
using namespace std::chrono_literals;

namespace {

// Author ids handed to the avatar task are gathered into rounds, asked of a fake Helix server, and
// come back as cache entries and chat:avatar events, which the tests wait for. The fixture points
// the program's Helix address and certificate authority at that server before the task starts, and
// shortens the task's delays. The task begins with jeton1, and the fake token reader hands out
// jeton2, so the Authorization header of a request tells which token it used. Both ends build
// picture addresses with the same helper, so a picture given to the wrong user would show.
std::string image(const std::string& id) {
  return "https://static-cdn.jtvnw.net/jtv_user_pictures/" + id + "-profile_image-300x300.png";
}

// Cuts the raw query at each & and keeps the id values in order, repeats included, without
// decoding: "id=1&first=5&id=2" gives 1 and 2. Repeats have to survive, or the batch sizes checked
// below would hide them.
std::vector<std::string> ids_de(const std::string& requete) {
  std::vector<std::string> ids;
  std::size_t debut = 0;
  // After a trailing & the start equals the length, a position substr still accepts; it gives an
  // empty part and the loop ends.
  while (debut <= requete.size()) {
    auto fin = requete.find('&', debut);
    auto partie = requete.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    if (partie.starts_with("id=")) ids.push_back(partie.substr(3));
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  return ids;
}

// Helix's answer for the ids asked, except those it does not know.
ReponseFaux reponse_users(const RequeteRecue& r, const std::set<std::string>& inconnus = {}) {
  // Starting from an array makes an answer with no known user print as [] and not null.
  json data = json::array();
  for (const auto& id : ids_de(r.requete))
    if (!inconnus.contains(id))
      data.push_back({{"id", id}, {"login", "u" + id}, {"display_name", "U" + id}, {"profile_image_url", image(id)}});
  return ReponseFaux::json(json{{"data", data}}.dump());
}

class Avatars : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rate budgets outlive a test, so one used up by an earlier 429 would hold back the requests
    // here.
    kivo::features::twitch::oublier_budgets();
    auto p = kivo::points_acces::actuels();
    p.twitch_helix = serveur_.url("/helix");
    kivo::points_acces::remplacer(p);
    kivo::http::definir_fichier_ca(certificat_.fichier);
    reglages_.periode_avatars = 100ms;
    reglages_.attente_echec_avatars_min = 150ms;
    reglages_.delai_requete_avatars = 500ms;
    // Stands in for reading the stored tokens and counts its calls, which lets the tests prove a
    // refused token is read again only once.
    reglages_.lire_tokens = [this](kivo::coquille::Application&)
        -> boost::asio::awaitable<kivo::Ou<chat::TokensTwitch>> {
      ++lectures_;
      chat::TokensTwitch t;
      t.access_token = kivo::ChaineSecrete("jeton2");
      t.login = "streamer_test";
      co_return t;
    };
  }
  void TearDown() override {
    // The task uses the server, the application and this fixture's token reader, so it stops
    // before they are destroyed. It is null in the test that launches its own tasks.
    if (tache_) tache_->arreter();
  }
  void repondre(std::function<ReponseFaux(const RequeteRecue&)> f) {
    serveur_.route("GET", "/helix/users", [this, f](const RequeteRecue& r) {
      {
        // The handler runs on the server's side while the test reads the times from its own
        // thread, hence the lock.
        std::lock_guard l(m_);
        instants_.push_back(std::chrono::steady_clock::now());
      }
      return f(r);
    });
  }
  void lancer() { tache_ = chat::TacheAvatars::lancer(app_, kivo::ChaineSecrete("jeton1"), cache_, reglages_); }
  std::vector<RequeteRecue> requetes() { return serveur_.requetes(); }
  bool attendre_requetes(std::size_t n, std::chrono::milliseconds limite = 10s) {
    return app_.attendre(limite, [&] { return serveur_.requetes().size() >= n; });
  }

  // The certificate is declared before the server built from it, and the folder before the
  // application that uses it; members are initialised in this order.
  kivo::faux::CertificatTest certificat_ = kivo::faux::CertificatTest::generer();
  kivo::faux::ServeurHttpFaux serveur_{certificat_};
  kivo::tests::DossierTemporaire dossier_;
  kivo::tests::ApplicationChat app_{dossier_.chemin()};
  chat::ReglagesChat reglages_;
  std::shared_ptr<chat::CacheAvatars> cache_ = std::make_shared<chat::CacheAvatars>();
  std::shared_ptr<chat::TacheAvatars> tache_;
  std::atomic<int> lectures_{0};
  std::mutex m_;
  std::vector<std::chrono::steady_clock::time_point> instants_;
};

TEST_F(Avatars, DeuxCentCinquanteAuteursEnTroisRequetes) {
  repondre([](const RequeteRecue& r) { return reponse_users(r, {"7"}); });
  lancer();
  // Past the first tick (at once), so that all of them fall in the next round.
  std::this_thread::sleep_for(30ms);
  // Each author asks three times, as in a busy chat, yet must take up one place only: 750 calls
  // give 250 ids.
  for (int fois = 0; fois < 3; ++fois)
    for (int i = 0; i < 250; ++i) tache_->demander(std::to_string(i));
  tache_->demander("");
  ASSERT_TRUE(attendre_requetes(3));
  // One event per user found: 250 asked, less user 7, whom the server does not know.
  ASSERT_TRUE(app_.attendre(5s, [&] { return app_.charges("chat:avatar").size() >= 249; }));
  // Three more periods go by, so a fourth request or a repeated id would have time to appear.
  std::this_thread::sleep_for(300ms);
  const auto r = requetes();
  ASSERT_EQ(r.size(), 3u);
  std::vector<std::size_t> tailles;
  std::set<std::string> tous;
  for (const auto& q : r) {
    const auto ids = ids_de(q.requete);
    tailles.push_back(ids.size());
    tous.insert(ids.begin(), ids.end());
    EXPECT_EQ(q.entete("Authorization"), "Bearer jeton1");
    EXPECT_EQ(q.entete("Client-Id"), "q7d2mzv0cw4tn8yrj1hxk5bp3fa6el");
  }
  EXPECT_EQ(tailles, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(tous.size(), 250u);
  const auto premier = app_.charges("chat:avatar").at(0);
  EXPECT_EQ(premier["plateforme"], "twitch");
  EXPECT_EQ(premier["avatar_url"], image(premier["user_id"].get<std::string>()));
  // Known ids are never asked again; an unknown user is, when seen again.
  EXPECT_FALSE(cache_->contient("7"));
  // Only 7 goes out: 3 is in the cache, and an unanswered id is not remembered as asked.
  tache_->demander("3");
  tache_->demander("7");
  ASSERT_TRUE(attendre_requetes(4));
  EXPECT_EQ(ids_de(requetes().at(3).requete), (std::vector<std::string>{"7"}));
}

TEST_F(Avatars, UnePanneLaisseLesIdsPourPlusTard) {
  struct Cas {
    const char* nom;
    std::function<ReponseFaux()> panne;
  };
  const Cas cas[] = {
      {"500", [] { return ReponseFaux::json(R"({"error":"Internal Server Error","status":500,"message":""})", 500); }},
      {"429",
       [] {
         auto r = ReponseFaux::json(R"({"error":"Too Many Requests","status":429,"message":""})", 429);
         // The cast drops the fraction of a second, so the reset lies at most one second ahead and
         // the retry comes well within the 10 s wait.
         const auto reset = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch() + 1s)
                                .count();
         r.entetes = {{"Ratelimit-Remaining", "0"}, {"Ratelimit-Reset", std::to_string(reset)}};
         return r;
       }},
      {"JSON invalide", [] { return ReponseFaux::json("{\"data\": [", 200); }},
      {"sans data", [] { return ReponseFaux::json(R"({"users":[]})", 200); }},
      {"pas de réponse",
       [] {
         ReponseFaux r;
         // The server stays silent, so this request ends by the task's own 500 ms limit.
         r.sans_reponse = true;
         return r;
       }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The 429 case leaves an empty budget that would hold back the case after it.
    kivo::features::twitch::oublier_budgets();
    auto appels = std::make_shared<std::atomic<int>>(0);
    auto panne = c.panne;
    // A new server for each case; the address must be replaced before the task below is launched.
    kivo::faux::ServeurHttpFaux serveur(certificat_);
    auto p = kivo::points_acces::actuels();
    p.twitch_helix = serveur.url("/helix");
    kivo::points_acces::remplacer(p);
    serveur.route("GET", "/helix/users", [appels, panne](const RequeteRecue& r) {
      // Only the first call fails; the second and later ones are answered normally.
      return (*appels)++ == 0 ? panne() : reponse_users(r);
    });
    auto cache = std::make_shared<chat::CacheAvatars>();
    auto tache = chat::TacheAvatars::lancer(app_, kivo::ChaineSecrete("jeton1"), cache, reglages_);
    tache->demander("11");
    tache->demander("12");
    ASSERT_TRUE(app_.attendre(5s, [&] { return *appels >= 1; }));
    // 50 ms is well under the 150 ms minimum before a retry, so the failed ids must still be
    // missing from the cache.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cache->contient("11"));
    ASSERT_TRUE(app_.attendre(10s, [&] { return cache->contient("11") && cache->contient("12"); }));
    EXPECT_EQ(cache->lire("12"), image("12"));
    // Stopped before the end of the turn destroys the server this task talks to.
    tache->arreter();
  }
}

TEST_F(Avatars, LesEssaisApresPanneSEspacentDeplusEnPlus) {
  std::atomic<int> appels{0};
  repondre([&](const RequeteRecue& r) {
    return appels++ < 3 ? ReponseFaux::json(R"({"error":"Internal Server Error","status":500})", 500) : reponse_users(r);
  });
  lancer();
  tache_->demander("21");
  ASSERT_TRUE(app_.attendre(10s, [&] { return cache_->contient("21"); }));
  std::lock_guard l(m_);
  ASSERT_EQ(instants_.size(), 4u);
  // The wait doubles from its 150 ms minimum: 150, 300, then 600. Only lower bounds are checked,
  // since a slow machine can lengthen a gap but not shorten it.
  EXPECT_GE(instants_[1] - instants_[0], 150ms);
  EXPECT_GE(instants_[2] - instants_[1], 300ms);
  EXPECT_GE(instants_[3] - instants_[2], 600ms);
}

TEST_F(Avatars, UnTokenRefuseEstReluUneFoisPuisLesRecherchesSArretent) {
  repondre([](const RequeteRecue&) {
    return ReponseFaux::json(R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})", 401);
  });
  lancer();
  tache_->demander("31");
  // One request with the first token and one with the token read again; after this second refusal
  // the task gives up.
  ASSERT_TRUE(attendre_requetes(2));
  tache_->demander("32");
  // Five periods, long enough for a task still searching to have asked for 32.
  std::this_thread::sleep_for(500ms);
  const auto r = requetes();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].entete("Authorization"), "Bearer jeton1");
  EXPECT_EQ(r[1].entete("Authorization"), "Bearer jeton2");
  EXPECT_EQ(lectures_, 1);
  EXPECT_FALSE(cache_->contient("31"));
  EXPECT_TRUE(app_.charges("chat:avatar").empty());
}

TEST_F(Avatars, UnTokenRafraichiDansLeCoffreSuffit) {
  repondre([](const RequeteRecue& r) {
    if (r.entete("Authorization") != "Bearer jeton2")
      return ReponseFaux::json(R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})", 401);
    return reponse_users(r);
  });
  lancer();
  tache_->demander("41");
  ASSERT_TRUE(app_.attendre(5s, [&] { return cache_->contient("41"); }));
  tache_->demander("42");
  ASSERT_TRUE(app_.attendre(5s, [&] { return cache_->contient("42"); }));
  // Id 41 with the old token, 41 again with the new one, then 42. Going back to the old token for
  // 42 would add a refused request.
  EXPECT_EQ(requetes().size(), 3u);
  EXPECT_EQ(lectures_, 1);
}

}  // namespace
