// The community, moderation, user and clip commands against the fake
// Twitch: pages and whole lists, totals, changes and their refusals.
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commandes.h"
#include "commun/json_strict.h"
#include "faux/faux_twitch.h"
#include "features/twitch/appel_twitch.h"
#include "features/twitch/page_texte.h"
#include "features/twitch/prechargement.h"
#include "twitch/session_twitch.h"

using kivo::json;
using kivo::Resultat;
using kivo::faux::FauxTwitch;
using kivo::tests::Twitch;
using ::testing::HasSubstr;
namespace twitch = kivo::features::twitch;

namespace {

std::string valeur_requete(const kivo::faux::RequeteRecue& r, const std::string& nom) {
  const std::string q = "&" + r.requete + "&";
  auto pos = q.find("&" + nom + "=");
  if (pos == std::string::npos) return "(absent)";
  pos += nom.size() + 2;
  return q.substr(pos, q.find('&', pos) - pos);
}

class Communaute : public Twitch {
 protected:
  void SetUp() override {
    Twitch::SetUp();
    jeton = connecter()["access_token"];
  }
  json args(json plus = json::object()) {
    json a = {{"accessToken", jeton}, {"broadcasterId", FauxTwitch::USER_ID}};
    a.update(plus);
    return a;
  }
  json ok(const std::string& nom, json a) {
    auto r = appeler(nom, std::move(a));
    EXPECT_TRUE(r) << nom << " : " << texte_erreur(r);
    return r ? *r : json();
  }
  int requetes_vers(const std::string& chemin) {
    int n = 0;
    for (const auto& r : faux.requetes()) n += r.chemin == chemin;
    return n;
  }
  json jeton;
};

TEST_F(Communaute, FollowersEtAbonnementsUnePageParAppelEnSuivantLeCurseur) {
  faux.taille_page_max(20);
  std::set<std::string> ids;
  json apres = nullptr;
  int pages = 0;
  do {
    json a = {{"first", 100}};
    if (!apres.is_null()) a["after"] = apres;
    auto p = ok("twitch_get_followers", args(a));
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["total"], 250);
    EXPECT_EQ(p["data"].size(), 20u * (pages < 12) + 10u * (pages == 12));
    for (const auto& f : p["data"]) {
      EXPECT_TRUE(f.contains("followed_at"));
      ids.insert(f["user_id"].get<std::string>());
    }
    apres = p["cursor"];
    ++pages;
  } while (!apres.is_null() && pages < 50);
  EXPECT_EQ(pages, 13);
  EXPECT_EQ(ids.size(), 250u);
  EXPECT_EQ(valeur_requete(faux.requetes().back(), "first"), "100");

  // Out of range sizes are clamped before they reach Twitch (which refuses them).
  EXPECT_TRUE(appeler("twitch_get_followers", args({{"first", 5000}})));
  EXPECT_TRUE(appeler("twitch_get_followers", args({{"first", 0}})));

  // Subscriptions: Twitch's total and points; tiers and gifts per record.
  auto s = ok("twitch_get_subscriptions", args({{"first", 100}}));
  EXPECT_EQ(s["total"], 37);
  EXPECT_GT(s["points"].get<int>(), 37);
  int cadeaux = 0;
  std::set<std::string> paliers;
  for (const auto& a : s["data"]) {
    cadeaux += a["is_gift"].get<bool>();
    paliers.insert(a["tier"].get<std::string>());
  }
  EXPECT_EQ(s["data"].size(), 20u);
  EXPECT_FALSE(s["cursor"].is_null());
  EXPECT_GT(cadeaux, 0);
  EXPECT_EQ(paliers, (std::set<std::string>{"1000", "2000", "3000"}));
}

// 20,000 followers read 100 a page, as the loader does, while Twitch's
// bucket holds 50 points a second: every spent budget is waited out and the
// read goes on from the cursor it stopped at, to the last follower.
TEST_F(Communaute, VingtMilleFollowersSurUnBudgetSerre) {
  faux.followers(20000);
  faux.fenetre_budget(50, 1);
  std::set<std::string> ids;
  std::vector<std::string> demandes;  // the cursor of each page, in order, once per page
  json apres = nullptr;
  int refus = 0;
  const auto debut = std::chrono::steady_clock::now();
  while (demandes.size() < 400) {
    json a = {{"first", 100}};
    if (!apres.is_null()) a["after"] = apres;
    auto p = appeler("twitch_get_followers", args(a));
    if (!p && p.error().texte() == "rate_limite" && refus < 20) {
      ++refus;  // the loader waits for the reset, then asks the same page
      std::this_thread::sleep_for(twitch::delai_avant_reset(jeton) + std::chrono::milliseconds(50));
      continue;
    }
    ASSERT_TRUE(p) << texte_erreur(p);
    demandes.push_back(apres.is_null() ? "" : apres.get<std::string>());
    for (const auto& f : (*p)["data"]) ids.insert(f["user_id"].get<std::string>());
    apres = (*p)["cursor"];
    if (apres.is_null()) break;
  }
  const auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_EQ(ids.size(), 20000u);
  EXPECT_EQ(demandes.size(), 200u);
  EXPECT_EQ(std::set<std::string>(demandes.begin(), demandes.end()).size(), demandes.size());
  // 200 calls on 50 a second cannot go faster than about three refills.
  EXPECT_GE(duree, std::chrono::milliseconds(2500));
  EXPECT_LT(duree, std::chrono::seconds(60));
  // Every request Twitch refused was asked again with the same cursor, and no page was skipped.
  std::vector<std::string> envoyes;
  for (const auto& r : faux.requetes())
    if (r.chemin == "/helix/channels/followers") envoyes.push_back(valeur_requete(r, "after"));
  ASSERT_GE(envoyes.size(), 200u);
  // The budget was waited out, not run into again and again.
  EXPECT_LE(envoyes.size(), 210u) << refus << " refus";
  std::vector<std::string> distincts;
  for (const auto& e : envoyes)
    if (distincts.empty() || distincts.back() != e) distincts.push_back(e);
  EXPECT_EQ(distincts.size(), 200u) << "a cursor asked out of order";
}

// The pages after the one handed to the loader are asked for one after the
// other, up to PAGES_AVANCE_PAR_LISTE ahead of it and no further: the
// loader's call for a cursor is served by that request, one per cursor; a
// page Twitch refused is asked again by the loader's own call, same cursor;
// a low budget stops the reading ahead; after a sign-out nothing more is
// asked and nothing read ahead is served.
class LectureAvance : public Communaute {
 protected:
  void SetUp() override {
    Communaute::SetUp();
    faux.followers(200);
    faux.taille_page_max(10);  // 20 pages
  }
  int envoyes(const std::string& apres) {
    int n = 0;
    for (const auto& r : faux.requetes())
      n += r.chemin == "/helix/channels/followers" && valeur_requete(r, "after") == apres;
    return n;
  }
  // Waits until the requests for the list stop coming; answers how many went out.
  int pages_envoyees_au_repos() {
    int avant = -1;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      const int n = requetes_vers("/helix/channels/followers");
      if (n == avant) return n;
      avant = n;
    }
    return avant;
  }
  Resultat page(const json& apres) {
    json a = {{"first", 100}};
    if (!apres.is_null()) a["after"] = apres;
    return appeler("twitch_get_followers", args(a));
  }
};

TEST_F(LectureAvance, BorneeServieUneFoisParCurseurEtRedemandeeApresUnRefus) {
  const int AVANCE = static_cast<int>(twitch::PAGES_AVANCE_PAR_LISTE);
  auto p1 = page(nullptr);
  ASSERT_TRUE(p1) << texte_erreur(p1);
  // A loader that stops here leaves exactly the bound behind.
  EXPECT_EQ(pages_envoyees_au_repos(), 1 + AVANCE);

  // Each later call is served by the page read ahead, and the reading goes
  // on one page further; the page at index AVANCE + 2 fails while read ahead.
  faux.page_en_echec("/helix/channels/followers", AVANCE + 2);
  json apres = (*p1)["cursor"];
  std::vector<std::string> curseurs;
  auto premier_de = [](int page) {
    char nom[32];
    std::snprintf(nom, sizeof nom, "viewer_%04d", page * 10 + 1);
    return std::string(nom);
  };
  for (int i = 1; i <= AVANCE + 1; ++i) {
    curseurs.push_back(apres.get<std::string>());
    auto p = page(apres);
    ASSERT_TRUE(p) << i << " : " << texte_erreur(p);
    EXPECT_EQ((*p)["data"].size(), 10u);
    EXPECT_EQ((*p)["data"][0]["user_login"], premier_de(i));
    EXPECT_EQ((*p)["total"], 200);
    EXPECT_EQ(envoyes(curseurs.back()), 1) << "page " << i + 1 << " asked twice";
    apres = (*p)["cursor"];
  }
  EXPECT_GE(pages_envoyees_au_repos(), AVANCE + 3);
  // The refused page was never served: the loader's call asks it itself.
  const std::string refusee = apres.get<std::string>();
  EXPECT_EQ(envoyes(refusee), 1);
  faux.page_en_echec("/helix/channels/followers", -1);
  auto p = page(apres);
  ASSERT_TRUE(p) << texte_erreur(p);
  EXPECT_EQ((*p)["data"][0]["user_login"], premier_de(AVANCE + 2));
  EXPECT_EQ(envoyes(refusee), 2);
  // And the reading ahead starts again from there, to the bound.
  const int apres_reprise = pages_envoyees_au_repos();
  EXPECT_EQ(apres_reprise, 1 + AVANCE + 2 + 1 + AVANCE);
}

// A call for a page already read ahead is answered before the dispatcher
// returns, on the calling thread (the main loop, for a page), and the reading
// goes on past it; the same cursor asked again, or a page still under way,
// goes through the task and gets a correct answer all the same.
TEST_F(LectureAvance, PageDejaLueReponduSurPlaceLesAutresParLaTache) {
  const int AVANCE = static_cast<int>(twitch::PAGES_AVANCE_PAR_LISTE);
  auto p1 = page(nullptr);
  ASSERT_TRUE(p1) << texte_erreur(p1);
  ASSERT_EQ(pages_envoyees_au_repos(), 1 + AVANCE);
  struct Reponse {
    bool sur_place = false;
    Resultat r;
  };
  auto appel = [&](const std::string& apres) {
    auto promesse = std::make_shared<std::promise<Resultat>>();
    auto futur = promesse->get_future();
    const auto fil = std::this_thread::get_id();
    bool meme_fil = false;
    kivo::coquille::pont::Appel a{"twitch_get_followers", args({{"first", 100}, {"after", apres}}), "main",
                                  [&meme_fil, fil, promesse](Resultat r) {
                                    meme_fil = std::this_thread::get_id() == fil;
                                    promesse->set_value(std::move(r));
                                  }};
    EXPECT_TRUE(kivo::commandes::dispatcher(etat, std::move(a)));
    Reponse rep;
    rep.sur_place = futur.wait_for(std::chrono::seconds(0)) == std::future_status::ready && meme_fil;
    EXPECT_EQ(futur.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    rep.r = futur.get();
    if (auto t = rep.r ? kivo::json_strict::texte_pret_de(*rep.r) : std::nullopt) rep.r = kivo::json_strict::analyser(*t);
    return rep;
  };
  const std::string c1 = (*p1)["cursor"];
  auto deux = appel(c1);
  EXPECT_TRUE(deux.sur_place);
  ASSERT_TRUE(deux.r) << texte_erreur(deux.r);
  EXPECT_EQ((*deux.r)["data"][0]["user_login"], "viewer_0011");
  EXPECT_EQ(envoyes(c1), 1);
  // Served once: asked again, the page is Twitch's to give again.
  auto encore = appel(c1);
  EXPECT_FALSE(encore.sur_place);
  ASSERT_TRUE(encore.r) << texte_erreur(encore.r);
  EXPECT_EQ((*encore.r)["data"][0]["user_login"], "viewer_0011");
  EXPECT_EQ(envoyes(c1), 2);
  // The reading went on after the page answered on the spot.
  EXPECT_GE(pages_envoyees_au_repos(), 1 + AVANCE + 1);
  // A page still under way (Twitch silent) is not waited for where the call
  // is decoded: the task waits, then asks itself, and the call ends in a text.
  twitch::definir_delai_requetes(std::chrono::milliseconds(400));
  faux.panne(kivo::faux::PanneTwitch::silence);
  json suivant = (*deux.r)["cursor"];
  for (int i = 0; i < AVANCE; ++i) {
    auto p = page(suivant);
    ASSERT_TRUE(p) << i << " : " << texte_erreur(p);
    suivant = (*p)["cursor"];
  }
  auto muette = appel(suivant.get<std::string>());
  twitch::definir_delai_requetes(std::chrono::seconds(15));
  faux.panne(kivo::faux::PanneTwitch::aucune);
  EXPECT_FALSE(muette.sur_place);
  EXPECT_THAT(texte_erreur(muette.r), HasSubstr("Erreur followers Twitch"));
  EXPECT_EQ(envoyes(suivant.get<std::string>()), 2);
}

// A reply names the cursor its next page will give once that page is read
// and the page after it asked for, so that the loader can ask both; the
// name is that page's own cursor, and a loader following it asks no page
// twice. The last two pages name none.
TEST_F(LectureAvance, ReponseNommeLeCurseurDeLaPageSuivanteLue) {
  auto p1 = page(nullptr);
  ASSERT_TRUE(p1) << texte_erreur(p1);
  ASSERT_EQ(pages_envoyees_au_repos(), 1 + static_cast<int>(twitch::PAGES_AVANCE_PAR_LISTE));
  const std::string CLE(twitch::CLE_CURSEUR_DE_LA_SUIVANTE);
  json apres = (*p1)["cursor"];
  json annonce = nullptr;
  std::vector<bool> annoncees;
  while (!apres.is_null()) {
    const std::string curseur = apres;
    auto p = page(apres);
    ASSERT_TRUE(p) << texte_erreur(p);
    if (!annonce.is_null()) EXPECT_EQ((*p)["cursor"], annonce) << "after " << curseur;
    annonce = p->value(CLE, json(nullptr));
    annoncees.push_back(!annonce.is_null());
    apres = (*p)["cursor"];
  }
  ASSERT_EQ(annoncees.size(), 19u);
  // Read ahead at rest: the second page names the third's cursor.
  EXPECT_TRUE(annoncees.front());
  EXPECT_FALSE(annoncees[17]);
  EXPECT_FALSE(annoncees[18]);
  std::map<std::string, int> demandes;
  for (const auto& r : faux.requetes())
    if (r.chemin == "/helix/channels/followers") ++demandes[valeur_requete(r, "after")];
  EXPECT_EQ(demandes.size(), 20u);
  for (const auto& [apres_demande, n] : demandes) EXPECT_EQ(n, 1) << apres_demande;
}

// A page read ahead answers only the list it was read for: another account's
// token, another channel or another page size with the same cursor asks
// Twitch itself, with its own token; the reader it was read for still gets
// it without a request.
TEST_F(LectureAvance, ServieAuSeulCompteChaineEtTailleQuiLaLisent) {
  const int AVANCE = static_cast<int>(twitch::PAGES_AVANCE_PAR_LISTE);
  auto p1 = page(nullptr);
  ASSERT_TRUE(p1) << texte_erreur(p1);
  ASSERT_EQ(pages_envoyees_au_repos(), 1 + AVANCE);
  const std::string c1 = (*p1)["cursor"];
  ASSERT_EQ(envoyes(c1), 1);
  const std::string autre = connecter()["access_token"];
  ASSERT_NE(autre, jeton.get<std::string>());

  struct Cas {
    const char* quoi;
    json args;
    bool reussit;
  };
  const std::vector<Cas> cas = {
      {"autre compte", {{"accessToken", autre}, {"broadcasterId", FauxTwitch::USER_ID}, {"first", 100}, {"after", c1}}, true},
      {"autre chaîne", {{"accessToken", jeton}, {"broadcasterId", "999"}, {"first", 100}, {"after", c1}}, false},
      {"autre taille", {{"accessToken", jeton}, {"broadcasterId", FauxTwitch::USER_ID}, {"first", 5}, {"after", c1}}, true},
  };
  int attendues = 1;
  for (const auto& c : cas) {
    auto r = appeler("twitch_get_followers", c.args);
    EXPECT_EQ(static_cast<bool>(r), c.reussit) << c.quoi << " : " << texte_erreur(r);
    EXPECT_EQ(envoyes(c1), ++attendues) << c.quoi << " : served from another list's page";
  }
  // The other account's request went out with its own token.
  int avec_autre = 0;
  for (const auto& r : faux.requetes())
    avec_autre += valeur_requete(r, "after") == c1 && r.entete("Authorization") == "Bearer " + autre;
  EXPECT_EQ(avec_autre, 1);
  auto mienne = page(c1);
  ASSERT_TRUE(mienne) << texte_erreur(mienne);
  EXPECT_EQ((*mienne)["data"][0]["user_login"], "viewer_0011");
  EXPECT_EQ(envoyes(c1), attendues);
}

TEST_F(LectureAvance, BudgetBasLaisseSesDerniersPointsAuChargeur) {
  const auto maintenant =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  faux.budget(twitch::MARGE_BUDGET_AVANCE + 3, maintenant + 60);
  auto p1 = page(nullptr);
  ASSERT_TRUE(p1) << texte_erreur(p1);
  // Two points above the margin after this answer: two pages ahead, then none.
  EXPECT_EQ(pages_envoyees_au_repos(), 1 + 2);
  json apres = (*p1)["cursor"];
  for (int i = 0; i < 4; ++i) {
    auto p = page(apres);
    ASSERT_TRUE(p) << texte_erreur(p);
    apres = (*p)["cursor"];
  }
  // The loader's own calls still go out, one each, and nothing more.
  EXPECT_EQ(pages_envoyees_au_repos(), 5);
}

TEST_F(LectureAvance, DeconnexionArreteLaLectureEtNeSertRien) {
  auto p1 = page(nullptr);
  ASSERT_TRUE(p1) << texte_erreur(p1);
  const std::string c1 = (*p1)["cursor"];
  for (int i = 0; i < 200 && envoyes(c1) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(appeler("twitch_revoquer_token", {{"accessToken", jeton}}));
  // At most the one request under way at the sign-out finishes.
  const int avant = requetes_vers("/helix/channels/followers");
  EXPECT_LE(pages_envoyees_au_repos(), avant + 1);
  const int au_repos = requetes_vers("/helix/channels/followers");
  // A late call for a page read ahead is not served from it.
  EXPECT_THAT(texte_erreur(page(c1)), HasSubstr("token_expire"));
  EXPECT_EQ(envoyes(c1), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(requetes_vers("/helix/channels/followers"), au_repos + 1);
}

TEST_F(Communaute, FollowersSansLaPermissionDonnentLeTotalSeul) {
  faux.accorder_scopes({"chat:read"});
  jeton = connecter()["access_token"];
  auto p = ok("twitch_get_followers", args());
  EXPECT_EQ(p["total"], 250);
  EXPECT_TRUE(p["data"].empty());
  EXPECT_TRUE(p["cursor"].is_null());
}

TEST_F(Communaute, ClassementBitsSansCurseurEtTotalDUtilisateurs) {
  auto b = ok("twitch_get_bits_leaderboard", {{"accessToken", jeton}, {"period", "all"}, {"count", 10}, {"after", "xyz"}});
  EXPECT_EQ(valeur_requete(faux.requetes().back(), "after"), "(absent)");
  EXPECT_EQ(b["total"], 3);  // users, not Bits
  long somme = 0;
  for (const auto& e : b["data"]) somme += e["score"].get<long>();
  EXPECT_EQ(somme, 15750);
  EXPECT_THAT(texte_erreur(appeler("twitch_get_bits_leaderboard", {{"accessToken", jeton}, {"period", "siècle"}})),
              HasSubstr("Période"));
}

TEST_F(Communaute, ListesCompletesSuiventLeCurseurJusquAuBout) {
  faux.taille_page_max(1);
  struct Cas {
    const char* commande;
    const char* chemin;
    std::size_t nombre;
  };
  for (const auto& c : std::vector<Cas>{{"twitch_get_moderateurs", "/helix/moderation/moderators", 3},
                                        {"twitch_get_vips", "/helix/channels/vips", 2},
                                        {"twitch_get_bannis", "/helix/moderation/banned", 2}}) {
    auto l = ok(c.commande, args());
    EXPECT_EQ(l.size(), c.nombre) << c.commande;
    EXPECT_EQ(requetes_vers(c.chemin), static_cast<int>(c.nombre)) << c.commande;
  }
  auto bannis = ok("twitch_get_bannis", args());
  EXPECT_EQ(bannis[0]["reason"], "<script>alert('spam')</script>");  // kept as text
  EXPECT_EQ(bannis[1]["expires_at"], "2026-12-28T10:00:00Z");
}

TEST_F(Communaute, CurseurRepetePageEnEchecEtBudgetEpuise) {
  faux.taille_page_max(1);
  faux.curseur_repete("/helix/moderation/moderators", true);
  EXPECT_THAT(texte_erreur(appeler("twitch_get_moderateurs", args())), HasSubstr("curseur répété"));
  EXPECT_LE(requetes_vers("/helix/moderation/moderators"), 3);

  faux.page_en_echec("/helix/channels/vips", 1);
  EXPECT_THAT(texte_erreur(appeler("twitch_get_vips", args())), HasSubstr("HTTP 500"));
  faux.page_en_echec("/helix/channels/vips", -1);

  // The budget runs out after the first page and Twitch still refuses once
  // the reset is due: the read waits again and asks the same cursor.
  const auto maintenant = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
  faux.budget(1, maintenant + 2);
  std::thread rendre([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    faux.budget(800, maintenant + 62);
  });
  auto l = appeler("twitch_get_bannis", args());
  rendre.join();
  ASSERT_TRUE(l) << texte_erreur(l);
  EXPECT_EQ(l->size(), 2u);
  std::vector<std::string> apres;
  for (const auto& r : faux.requetes())
    if (r.chemin == "/helix/moderation/banned") apres.push_back(valeur_requete(r, "after"));
  ASSERT_GE(apres.size(), 3u);  // the second page refused, then asked again
  EXPECT_EQ(apres[0], "(absent)");
  EXPECT_EQ(std::set<std::string>(apres.begin() + 1, apres.end()).size(), 1u) << "resumed from another cursor";
}

TEST_F(Communaute, ChangementsDeModerationConfirmesParTwitch) {
  const json mod = {{"moderatorId", FauxTwitch::USER_ID}};
  auto dans = [](const json& l, const char* id) {
    for (const auto& e : l)
      if (e["user_id"] == id) return true;
    return false;
  };
  struct Cas {
    const char* commande;
    json args;
    std::string erreur;  // empty: success
  };
  const std::vector<Cas> cas = {
      {"twitch_ajouter_moderateur", {{"userId", "500030"}}, ""},
      {"twitch_ajouter_moderateur", {{"userId", "500030"}}, "already a moderator"},
      {"twitch_ajouter_vip", {{"userId", "500030"}}, "HTTP 422"},
      {"twitch_retirer_moderateur", {{"userId", "500030"}}, ""},
      {"twitch_ajouter_vip", {{"userId", "500030"}}, ""},
      {"twitch_retirer_vip", {{"userId", "500030"}}, ""},
      {"twitch_retirer_vip", {{"userId", "500030"}}, "not a VIP"},
      {"twitch_bannir_utilisateur", {{"userId", "500031"}, {"reason", "spam <b>"}, {"moderatorId", FauxTwitch::USER_ID}}, ""},
      {"twitch_bannir_utilisateur", {{"userId", "500031"}, {"reason", ""}, {"moderatorId", FauxTwitch::USER_ID}}, "already banned"},
      {"twitch_debannir_utilisateur", {{"userId", "500031"}, {"moderatorId", FauxTwitch::USER_ID}}, ""},
      {"twitch_debannir_utilisateur", {{"userId", "500031"}, {"moderatorId", FauxTwitch::USER_ID}}, "not banned"},
      {"twitch_bannir_utilisateur", {{"userId", "500032"}, {"reason", ""}, {"duration", 600}, {"moderatorId", FauxTwitch::USER_ID}}, ""},
      {"twitch_ajouter_moderateur", {{"userId", "inconnu"}}, "HTTP 400"},
  };
  for (const auto& c : cas) {
    auto r = appeler(c.commande, args(c.args));
    if (c.erreur.empty()) EXPECT_EQ(r, Resultat(nullptr)) << c.commande << " " << texte_erreur(r);
    else EXPECT_THAT(texte_erreur(r), HasSubstr(c.erreur)) << c.commande;
  }
  EXPECT_FALSE(dans(faux.moderateurs(), "500030"));
  EXPECT_FALSE(dans(faux.vips(), "500030"));
  EXPECT_FALSE(dans(faux.bannis(), "500031"));
  ASSERT_TRUE(dans(faux.bannis(), "500032"));
  // The timeout went as Twitch's body, the reason left out when empty.
  std::string corps;
  for (const auto& r : faux.requetes())
    if (r.methode == "POST" && r.chemin == "/helix/moderation/bans") corps = r.corps;
  EXPECT_EQ(json::parse(corps), json::parse(R"({"data":{"user_id":"500032","duration":600}})"));

  // Limits checked before anything is sent.
  const int avant = static_cast<int>(faux.requetes().size());
  for (const json& a : {json{{"userId", "500033"}, {"reason", ""}, {"duration", 0}},
                        json{{"userId", "500033"}, {"reason", ""}, {"duration", 1209601}},
                        json{{"userId", "500033"}, {"reason", std::string(501, 'x')}},
                        json{{"userId", ""}, {"reason", ""}}}) {
    json complet = args(a);
    complet.update(mod);
    EXPECT_FALSE(appeler("twitch_bannir_utilisateur", complet)) << a.dump();
  }
  EXPECT_EQ(static_cast<int>(faux.requetes().size()), avant);
}

TEST_F(Communaute, AvatarsUtilisateurEtClips) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 150; ++i) ids.push_back(std::to_string(500000 + i));
  ids.push_back("500001");  // twice
  ids.push_back("");
  auto a = ok("twitch_get_avatars", {{"accessToken", jeton}, {"userIds", ids}});
  EXPECT_EQ(a.size(), 150u);
  EXPECT_EQ(requetes_vers("/helix/users"), 2);
  EXPECT_THAT(a[0]["profile_image_url"].get<std::string>(), ::testing::StartsWith("https://"));
  EXPECT_EQ(ok("twitch_get_avatars", {{"accessToken", jeton}, {"userIds", json::array()}}), json::array());

  auto u = ok("twitch_get_user_info", {{"accessToken", jeton}, {"login", FauxTwitch::AMIE_LOGIN}});
  EXPECT_EQ(u["id"], FauxTwitch::AMIE_ID);
  EXPECT_EQ(u["description"], "Speedruns <b>et</b> bonne humeur");
  EXPECT_THAT(texte_erreur(appeler("twitch_get_user_info", {{"accessToken", jeton}, {"login", "personne_ici"}})),
              HasSubstr("introuvable"));
  const auto avant = faux.requetes().size();
  for (const char* login : {"", "a b", "x&id=1", "abcdefghijklmnopqrstuvwxyz"})
    EXPECT_THAT(texte_erreur(appeler("twitch_get_user_info", {{"accessToken", jeton}, {"login", login}})),
                HasSubstr("Login Twitch invalide")) << login;
  EXPECT_EQ(faux.requetes().size(), avant);

  auto c = ok("twitch_get_clips", args({{"broadcasterId", FauxTwitch::AMIE_ID}, {"first", 20}}));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_DOUBLE_EQ(c[0]["duration"].get<double>(), 3.5);
  EXPECT_THAT(c[0]["thumbnail_url"].get<std::string>(), ::testing::StartsWith("https://"));
  EXPECT_TRUE(ok("twitch_get_clips", args({{"broadcasterId", "500010"}})).empty());
}

}  // namespace
