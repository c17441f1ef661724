// The Twitch account commands against the fake Twitch: what each answer
// becomes, and what each request carried.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commun/client_http.h"
#include "commun/encodage.h"
#include "commun/points_acces.h"
#include "execution/runtime.h"
#include "faux/faux_twitch.h"
#include "features/twitch/appel_twitch.h"
#include "features/twitch/chaine.h"
#include "features/twitch/scopes.h"
#include "features_app/application_factice.h"
#include "twitch/session_twitch.h"

using namespace std::chrono_literals;
using kivo::json;
using kivo::Resultat;
using kivo::faux::FauxTwitch;
using kivo::faux::PanneTwitch;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace twitch = kivo::features::twitch;
using kivo::tests::Twitch;

namespace {

// Walks the body from one '&' to the next and splits each piece at its first '='. For "a=1&b=2"
// the first pass takes 0 to 3 and resumes at 4. A repeated key keeps its last value.
std::map<std::string, std::string> formulaire(const std::string& corps) {
  std::map<std::string, std::string> f;
  std::size_t debut = 0;
  while (debut < corps.size()) {
    auto fin = corps.find('&', debut);
    // The last pair has no '&' after it. Ending it at the body's size puts debut one past the end,
    // which stops the loop.
    if (fin == std::string::npos) fin = corps.size();
    auto paire = corps.substr(debut, fin - debut);
    auto egal = paire.find('=');
    f[kivo::encodage::url_decoder(paire.substr(0, egal), true)] = kivo::encodage::url_decoder(paire.substr(egal + 1), true);
    debut = fin + 1;
  }
  return f;
}

// Follows one device code through its whole life, then checks the requests the fake recorded. The
// order of calls matters, because the request checks below use positions in that record.
TEST_F(Twitch, ConnexionParCodeDeBoutEnBout) {
  auto d = appeler("twitch_demarrer_device_flow");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["interval"], 5);
  EXPECT_EQ((*d)["expires_in"], 1800);
  EXPECT_EQ((*d)["user_code"].get<std::string>().size(), 8u);
  EXPECT_THAT((*d)["verification_uri"].get<std::string>(), StartsWith(faux.url("/activate?public=true&device-code=")));
  const std::string code = (*d)["device_code"];

  // Pending, then slow down, then approved: one pair of tokens.
  EXPECT_EQ(appeler("twitch_poller_token", {{"deviceCode", code}}).error(), "en_attente");
  faux.ralentir();
  EXPECT_EQ(appeler("twitch_poller_token", {{"deviceCode", code}}).error(), "ralentir");
  faux.approuver();
  auto t = appeler("twitch_poller_token", {{"deviceCode", code}});
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ((*t)["access_token"], faux.dernier_access());
  EXPECT_EQ((*t)["refresh_token"], faux.dernier_refresh());
  EXPECT_EQ((*t)["expires_in"], 14400);
  // Only the number of scopes is compared here; the call to twitch_scopes_manquants further down
  // shows that none is missing.
  EXPECT_EQ((*t)["scope"].size(), twitch::SCOPES.size());
  // The code is spent: Twitch then calls it invalid.
  EXPECT_EQ(appeler("twitch_poller_token", {{"deviceCode", code}}).error(), "code_expire");

  auto v = appeler("twitch_valider_token", {{"accessToken", (*t)["access_token"]}});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["login"], FauxTwitch::LOGIN);
  EXPECT_EQ((*v)["user_id"], FauxTwitch::USER_ID);
  // A full grant gives a successful empty list, not an error.
  EXPECT_EQ(appeler("twitch_scopes_manquants", {{"scopesToken", (*v)["scopes"]}}), Resultat(json::array()));

  // What went out: forms with the public client id and no secret; the
  // validation's token in its header only.
  const auto recues = faux.requetes();
  // ASSERT rather than EXPECT, since the indexes used below would be out of range on a shorter
  // record.
  ASSERT_GE(recues.size(), 5u);
  auto device = formulaire(recues[0].corps);
  EXPECT_EQ(recues[0].entete("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(device["client_id"], FauxTwitch::CLIENT_ID);
  EXPECT_EQ(device["scopes"], twitch::scopes_demandes());
  EXPECT_FALSE(device.contains("client_secret"));
  auto poll = formulaire(recues[1].corps);
  EXPECT_EQ(poll["grant_type"], "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(poll["device_code"], code);
  // The validation is still the last request although twitch_scopes_manquants ran after it: that
  // command compares lists without calling Twitch.
  const auto& validation = recues.back();
  EXPECT_EQ(validation.chemin, "/oauth2/validate");
  EXPECT_EQ(validation.entete("Authorization"), "OAuth " + faux.dernier_access());
  // The token must not appear in any request target, because URLs tend to end up in logs. No
  // refresh has happened since sign-in, so dernier_access is still the token that was validated.
  for (const auto& r : recues) EXPECT_EQ(r.cible.find(faux.dernier_access()), std::string::npos) << r.cible;
}

TEST_F(Twitch, CodeExpireEtAdresseDeVerificationEtrangere) {
  auto d = appeler("twitch_demarrer_device_flow");
  ASSERT_TRUE(d);
  faux.expirer_codes();
  EXPECT_EQ(appeler("twitch_poller_token", {{"deviceCode", (*d)["device_code"]}}).error(), "code_expire");

  // An activation page elsewhere than Twitch's host is never handed on.
  auto p = kivo::points_acces::actuels();
  // Only the activation address changes; the other endpoints are copied from the current ones, so
  // the device flow still reaches the fake. The fake answers with a page on its own host, which no
  // longer matches, and the command returns the configured address instead. The fixture's teardown
  // undoes the replacement.
  p.twitch_activation = "https://www.twitch.tv/activate";
  kivo::points_acces::remplacer(p);
  auto d2 = appeler("twitch_demarrer_device_flow");
  ASSERT_TRUE(d2);
  EXPECT_EQ((*d2)["verification_uri"], "https://www.twitch.tv/activate");
}

TEST_F(Twitch, RefreshRenouvelleLaPaireEtUnRefreshServiUneFoisEstRefuse) {
  auto t = connecter();
  auto r = appeler("twitch_refresh_token", {{"refreshToken", t["refresh_token"]}});
  ASSERT_TRUE(r) << r.error();
  // Both halves of the pair must change. A caller that stored only the new access token would keep
  // a refresh token that is already spent.
  EXPECT_NE((*r)["access_token"], t["access_token"]);
  EXPECT_NE((*r)["refresh_token"], t["refresh_token"]);
  // Read before the next command, while the refresh is still the last request recorded.
  auto f = formulaire(faux.requetes().back().corps);
  EXPECT_EQ(f["grant_type"], "refresh_token");
  EXPECT_EQ(f["client_id"], FauxTwitch::CLIENT_ID);
  // Single-use: the old refresh token is now refused.
  EXPECT_EQ(appeler("twitch_refresh_token", {{"refreshToken", t["refresh_token"]}}).error(), "token_invalide");
  // An empty refresh token gives the same error as a spent one, so callers have one case to
  // handle.
  EXPECT_EQ(appeler("twitch_refresh_token", {{"refreshToken", ""}}).error(), "token_invalide");
}

TEST_F(Twitch, ValidationRefuseeOuPourUnAutreClient) {
  auto t = connecter();
  faux.expirer_tokens();
  EXPECT_EQ(appeler("twitch_valider_token", {{"accessToken", t["access_token"]}}).error(), "token_invalide");

  // The settings key replaces the client id of every call: the fake knows
  // only its own, and a token validated for another id is not ours.
  auto t2 = connecter();
  auto magasin = app.magasins().ouvrir("kivo-config.dat");
  ASSERT_TRUE(magasin);
  (*magasin)->ecrire("twitch-client-id", "autreclient0123");
  // The fake still accepts this token, but it was issued for its own client id while the app is
  // now set to another. The command reports the mismatch as an invalid token.
  EXPECT_EQ(appeler("twitch_valider_token", {{"accessToken", t2["access_token"]}}).error(), "token_invalide");
  // Here the replaced id goes out in the request and the fake refuses it. The message carries both
  // the HTTP status and the reason given by the server.
  EXPECT_EQ(appeler("twitch_demarrer_device_flow").error(), "Erreur démarrage connexion Twitch : HTTP 400 — invalid client");
  (*magasin)->ecrire("twitch-client-id", "pas un id !");  // not an id: the record's is kept
  // The same token passes again, which shows that the refusal above came from the client id and
  // not from the token.
  EXPECT_TRUE(appeler("twitch_valider_token", {{"accessToken", t2["access_token"]}}));
}

TEST_F(Twitch, ScopesManquantsDansLOrdreDeLaListe) {
  // Set before signing in, so that the token obtained next carries these two scopes only.
  faux.accorder_scopes({"chat:read", "bits:read"});
  auto t = connecter();
  auto v = appeler("twitch_valider_token", {{"accessToken", t["access_token"]}});
  ASSERT_TRUE(v);
  auto m = appeler("twitch_scopes_manquants", {{"scopesToken", (*v)["scopes"]}});
  ASSERT_TRUE(m);
  // Both granted scopes belong to SCOPES, so exactly two entries drop out. The first and last
  // remaining entries are then checked to show that the list order is kept.
  EXPECT_EQ(m->size(), twitch::SCOPES.size() - 2);
  EXPECT_EQ((*m)[0], "chat:edit");
  EXPECT_EQ(m->back(), "moderator:manage:banned_users");
  // No scope at all: Twitch's null reads as an empty grant.
  faux.accorder_scopes({});
  auto t2 = connecter();
  auto v2 = appeler("twitch_valider_token", {{"accessToken", t2["access_token"]}});
  ASSERT_TRUE(v2) << v2.error();
  // An empty array rather than null, the same shape as a normal grant.
  EXPECT_EQ((*v2)["scopes"], json::array());
}

TEST_F(Twitch, RevocationOublieLeJetonEtRevoquerDeuxFoisReussit) {
  auto t = connecter();
  // Success with nothing to report is a null value, which differs from an error result.
  EXPECT_EQ(appeler("twitch_revoquer_token", {{"accessToken", t["access_token"]}}), Resultat(nullptr));
  auto f = formulaire(faux.requetes().back().corps);
  EXPECT_EQ(f["token"], t["access_token"]);
  EXPECT_EQ(f["client_id"], FauxTwitch::CLIENT_ID);
  EXPECT_EQ(appeler("twitch_valider_token", {{"accessToken", t["access_token"]}}).error(), "token_invalide");
  // The token is already forgotten, yet revoking it again succeeds, so a sign-out can be repeated
  // without special handling.
  EXPECT_EQ(appeler("twitch_revoquer_token", {{"accessToken", t["access_token"]}}), Resultat(nullptr));
}

TEST_F(Twitch, ChaineEtStreamSurHelix) {
  auto t = connecter();
  const json jeton = t["access_token"];
  const json id = FauxTwitch::USER_ID;

  auto c = appeler("twitch_get_channel_info", {{"accessToken", jeton}, {"broadcasterId", id}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*c)["title"], "Premier stream");
  EXPECT_EQ((*c)["game_name"], "Just Chatting");
  EXPECT_EQ((*c)["tags"], json::array({"Français"}));
  const auto lecture = faux.requetes().back();
  EXPECT_EQ(lecture.requete, std::string("broadcaster_id=") + FauxTwitch::USER_ID);
  EXPECT_EQ(lecture.entete("Client-Id"), FauxTwitch::CLIENT_ID);
  EXPECT_EQ(lecture.entete("Authorization"), "Bearer " + jeton.get<std::string>());

  auto m = appeler("twitch_modify_channel_info", {{"accessToken", jeton}, {"broadcasterId", id}, {"titre", "Speedrun ce soir"},
                                                  {"gameId", "33214"}, {"langue", "en"}, {"tags", {"Speedrun", "English"}}});
  EXPECT_EQ(m, Resultat(nullptr)) << texte_erreur(m);
  EXPECT_EQ(faux.requetes().back().methode, "PATCH");
  // Both sides are parsed, so key order is irrelevant, but a missing or extra field fails. It also
  // pins the renaming: titre becomes title, gameId becomes game_id and langue becomes
  // broadcaster_language.
  EXPECT_EQ(json::parse(faux.requetes().back().corps),
            json::parse(R"({"title":"Speedrun ce soir","game_id":"33214","broadcaster_language":"en","tags":["Speedrun","English"]})"));
  // Reading the category back from the fake shows that the change was applied there: game id 33214
  // is now listed under its name.
  EXPECT_EQ(faux.chaine()["game_name"], "Fortnite");

  auto s = appeler("twitch_search_categories", {{"accessToken", jeton}, {"query", "mine"}});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->size(), 1u);
  // The image address keeps its {width} and {height} placeholders, leaving the size to whoever
  // displays it.
  EXPECT_EQ((*s)[0], json::parse(R"({"id":"27471","name":"Minecraft",
      "box_art_url":"https://static-cdn.jtvnw.net/ttv-boxart/27471_IGDB-{width}x{height}.jpg"})"));
  EXPECT_EQ(faux.requetes().back().requete, "query=mine&first=20");
  // A query made only of spaces gives an empty list, not an error.
  EXPECT_EQ(appeler("twitch_search_categories", {{"accessToken", jeton}, {"query", "  "}}), Resultat(json::array()));

  // Being offline is a normal answer, given as null. Once the fake goes live, the same call
  // returns the stream record.
  EXPECT_EQ(appeler("twitch_get_stream_info", {{"accessToken", jeton}, {"broadcasterId", id}}), Resultat(nullptr));
  faux.en_direct(true, 1234);
  auto live = appeler("twitch_get_stream_info", {{"accessToken", jeton}, {"broadcasterId", id}});
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ((*live)["viewer_count"], 1234);
  EXPECT_EQ((*live)["type"], "live");
  // This endpoint takes the channel as user_id, whereas the channel read above uses
  // broadcaster_id.
  EXPECT_EQ(faux.requetes().back().requete, std::string("user_id=") + FauxTwitch::USER_ID);
}

// Every Helix command against every failing answer of the peer.
TEST_F(Twitch, ReponsesEnEchecDeHelix) {
  faux.accorder_scopes({"chat:read"});  // no channel:manage:broadcast
  auto t = connecter();
  const json jeton = t["access_token"];
  const json id = FauxTwitch::USER_ID;
  // A command with valid arguments, and the French words its error messages use to say what was
  // being done.
  struct Commande {
    const char* nom;
    json args;
    const char* action;
  };
  const std::vector<Commande> commandes = {
      {"twitch_get_channel_info", {{"accessToken", jeton}, {"broadcasterId", id}}, "infos chaîne Twitch"},
      {"twitch_search_categories", {{"accessToken", jeton}, {"query", "fort"}}, "recherche catégories Twitch"},
      {"twitch_get_stream_info", {{"accessToken", jeton}, {"broadcasterId", id}}, "infos stream Twitch"},
      {"twitch_get_followers", {{"accessToken", jeton}, {"broadcasterId", id}}, "followers Twitch"},
      {"twitch_get_vips", {{"accessToken", jeton}, {"broadcasterId", id}}, "VIP Twitch"},
      {"twitch_get_avatars", {{"accessToken", jeton}, {"userIds", {"500001"}}}, "avatars Twitch"},
      {"twitch_get_clips", {{"accessToken", jeton}, {"broadcasterId", id}}, "clips Twitch"},
  };
  // A failure the fake can play, and the start of the message expected from it. Only the start is
  // compared, since parser and network details may follow.
  struct Panne {
    PanneTwitch panne;
    std::string attendu;  // "{action}" is replaced
  };
  const std::vector<Panne> pannes = {
      {PanneTwitch::erreur_500, "Erreur {action} : HTTP 500"},
      {PanneTwitch::trop_de_requetes, "rate_limite"},
      {PanneTwitch::dechets, "{action} invalide : "},
      {PanneTwitch::enorme, "Erreur {action} : Réponse trop volumineuse"},
      {PanneTwitch::silence, "Erreur {action} : Erreur réseau : "},
  };
  for (const auto& p : pannes) {
    faux.panne(p.panne);
    for (const auto& c : commandes) {
      // A rate-limited answer can leave a spent budget behind, and the next command would then be
      // refused without being sent. Clearing it makes each command meet the failure itself.
      twitch::oublier_budgets();
      auto attendu = p.attendu;
      // The 8 is the length of "{action}". For the clips command, "Erreur {action} : HTTP 500"
      // becomes "Erreur clips Twitch : HTTP 500". The text "rate_limite" has no placeholder and
      // stays as it is.
      if (auto pos = attendu.find("{action}"); pos != std::string::npos) attendu.replace(pos, 8, c.action);
      const auto debut = std::chrono::steady_clock::now();
      auto r = appeler(c.nom, c.args);
      // A hung or endless answer ends with the client's limits (1.5 s here), not Twitch's will.
      EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s) << c.nom;
      EXPECT_THAT(texte_erreur(r), StartsWith(attendu)) << c.nom;
      // Error texts can reach the screen or a log, so the access token must not be in them,
      // whatever the failure.
      EXPECT_THAT(texte_erreur(r), ::testing::Not(HasSubstr(jeton.get<std::string>())));
    }
  }
  // The fake must answer normally again, or the scope and expiry checks below would see the last
  // failure instead.
  faux.panne(PanneTwitch::aucune);
  twitch::oublier_budgets();

  // Missing scope: named, and not mistaken for an expired token.
  auto m = appeler("twitch_modify_channel_info", {{"accessToken", jeton}, {"broadcasterId", id}, {"titre", "Titre"},
                                                  {"gameId", "0"}, {"langue", "fr"}, {"tags", json::array()}});
  EXPECT_EQ(texte_erreur(m), "Permission Twitch manquante : channel:manage:broadcast");
  faux.expirer_tokens();
  // Helix commands report token_expire here, while twitch_valider_token reports token_invalide for
  // an expired token. Callers have to know both words.
  for (const auto& c : commandes) EXPECT_EQ(texte_erreur(appeler(c.nom, c.args)), "token_expire") << c.nom;
}

TEST_F(Twitch, BudgetEpuiseAttendUnResetProcheOuRefuseSansEnvoyer) {
  auto t = connecter();
  const json args = {{"accessToken", t["access_token"]}, {"broadcasterId", FauxTwitch::USER_ID}};
  // The reset time is given in whole seconds since the Unix epoch, hence the system clock. The
  // elapsed times further down use the steady clock, which clock adjustments do not move.
  const auto maintenant = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
  // One call left, the reset far away: the next call is not sent.
  faux.budget(1, maintenant + 120);
  ASSERT_TRUE(appeler("twitch_get_channel_info", args));
  // Counted after the first call, so an unchanged count proves that the refused call stayed local.
  const int avant = faux.nombre("GET", "/helix/channels");
  EXPECT_EQ(appeler("twitch_get_channel_info", args).error(), "rate_limite");
  EXPECT_EQ(faux.nombre("GET", "/helix/channels"), avant);

  // The reset is due in two seconds: the call waits for it, then goes.
  twitch::oublier_budgets();
  faux.budget(1, maintenant + 2);
  ASSERT_TRUE(appeler("twitch_get_channel_info", args));
  // The fake now has plenty of budget, but the client only knows what the previous answer told it:
  // nothing left until the reset. The next call must therefore still wait.
  faux.budget(800, maintenant + 62);
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_TRUE(appeler("twitch_get_channel_info", args));
  // The bound is well under two seconds because maintenant is rounded down and time has passed
  // since. Taken at 10.9 s it reads 10, the reset falls at 12, and at most 1.1 s of waiting
  // remains.
  EXPECT_GE(std::chrono::steady_clock::now() - debut, 500ms);
  // The refused call adds nothing; the one that spent the budget and the one that waited add one
  // each.
  EXPECT_EQ(faux.nombre("GET", "/helix/channels"), avant + 2);
}

// Uses no fixture: the checks are called directly, with no session and no fake server.
TEST(TwitchEdition, LimitesDeLEditeur) {
  const std::vector<std::string> dix(10, "Tag");
  struct Cas {
    std::string titre, langue;
    std::vector<std::string> tags;
    const char* erreur;  // nullptr: accepted
  };
  // Cases sit on each side of the limits. A title may have 140 characters but not 141; "é"
  // followed by 139 letters is 140 characters yet 141 bytes in UTF-8, and passes. A language is
  // two lowercase letters or "other". Ten tags pass, even identical ones, and eleven do not.
  // Accented and Japanese letters are accepted in a tag, while a space, a plus sign, an empty tag
  // or 26 characters are refused.
  const std::vector<Cas> cas = {
      {"Titre", "fr", {"Français", "Speedrun", "日本語"}, nullptr},
      {std::string(140, 'a'), "other", dix, nullptr},
      {std::string(141, 'a'), "fr", {}, "Titre trop long"},
      {"é" + std::string(139, 'a'), "fr", {}, nullptr},  // characters, not bytes
      {"  ", "fr", {}, "Le titre du stream ne peut pas être vide"},
      {"Titre", "FR", {}, "Langue du stream invalide"},
      {"Titre", "fra", {}, "Langue du stream invalide"},
      {"Titre", "fr", std::vector<std::string>(11, "Tag"), "Trop de tags"},
      {"Titre", "fr", {"deux mots"}, "Tag invalide : « deux mots »"},
      {"Titre", "fr", {std::string(26, 'a')}, "Tag invalide"},
      {"Titre", "fr", {"c++"}, "Tag invalide"},
      {"Titre", "fr", {""}, "Tag invalide"},
  };
  for (const auto& c : cas) {
    auto r = twitch::verifier_edition(c.titre, c.langue, c.tags);
    if (c.erreur == nullptr) EXPECT_TRUE(r) << c.titre << " : " << r.error();
    else {
      // Stops the test here, because the next line reads an error that exists only on failure.
      ASSERT_FALSE(r) << c.titre;
      EXPECT_THAT(r.error(), StartsWith(c.erreur));
    }
  }
  // The size at the end, 52x72, is swapped for the placeholders. An address that already has them
  // comes back unchanged, so applying the function twice does no harm.
  EXPECT_EQ(twitch::gabarit_box_art("https://x/ttv-boxart/33214-52x72.jpg"), "https://x/ttv-boxart/33214-{width}x{height}.jpg");
  EXPECT_EQ(twitch::gabarit_box_art("https://x/ttv-boxart/33214-{width}x{height}.jpg"),
            "https://x/ttv-boxart/33214-{width}x{height}.jpg");
}

TEST(PointsAcces, FichierDeRemplacement) {
  auto p = kivo::points_acces::depuis_json(R"({"twitch_oauth":"https://127.0.0.1:9/oauth2/","twitch_chat":"wss://127.0.0.1:9"})");
  ASSERT_TRUE(p) << p.error();
  // The trailing slash is dropped, so that a path such as "/validate" can be appended without
  // doubling it.
  EXPECT_EQ(p->twitch_oauth, "https://127.0.0.1:9/oauth2");
  EXPECT_EQ(p->twitch_helix, "https://api.twitch.tv/helix");  // unchanged keys keep production values
  EXPECT_EQ(p->twitch_client_id, "q7d2mzv0cw4tn8yrj1hxk5bp3fa6el");
  // Each entry breaks one rule: unencrypted http or ws, even on the local machine, an unknown key,
  // a user name inside the address, a value that is not a string, a root that is not an object,
  // and a repeated key. The whole file is refused in each case, rather than partly applied.
  for (const char* mauvais : {R"({"twitch_helix":"http://127.0.0.1:9/helix"})", R"({"twitch_chat":"ws://127.0.0.1"})",
                              R"({"inconnue":"https://a"})", R"({"twitch_oauth":"https://user@evil/"})",
                              R"({"twitch_oauth":1})", R"([])", R"({"twitch_oauth":"https://a","twitch_oauth":"https://b"})"})
    EXPECT_FALSE(kivo::points_acces::depuis_json(mauvais)) << mauvais;
}

}  // namespace
