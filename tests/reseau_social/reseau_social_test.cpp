// The community-service commands against the fake service over HTTPS: what
// each reply becomes, what each request carried, and what is never sent.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commun/client_http.h"
#include "commun/encodage.h"
#include "execution/runtime.h"
#include "faux/faux_reseau_social.h"
#include "faux/proxy_connect.h"
#include "features/reseau_social/client_reseau.h"
#include "features/reseau_social/enregistrements.h"
#include "features_app/application_factice.h"

using namespace std::chrono_literals;
using kivo::json;
using kivo::Resultat;
using kivo::faux::FauxReseauSocial;
using kivo::faux::ReglageRoute;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace rs = kivo::features::reseau_social;

namespace {

// Stops the runtime's threads after the last test, before static objects are destroyed.
struct ArretDuRuntime : ::testing::Environment {
  void TearDown() override { kivo::execution::arreter_runtime(); }
};
// The constant exists for its initialiser, which registers the environment before main; GoogleTest
// then owns the object.
const auto* const ARRET = ::testing::AddGlobalTestEnvironment(new ArretDuRuntime);

// A canned reply with the given status and body; the other settings keep their defaults, and a
// test adds to them where it needs to.
ReglageRoute reponse(int statut, std::string corps = "") {
  ReglageRoute r;
  r.statut = statut;
  r.corps = std::move(corps);
  return r;
}

// Each test gets a fresh fake service with the accounts alice and bob. Commands go out through
// appeler, and the service records every request, so a test can check both the result and what was
// really sent.
class ReseauSocial : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake's certificate comes from its own authority, which the HTTP client has to know
    // before any HTTPS call can succeed.
    kivo::http::definir_fichier_ca(faux.fichier_ca());
    // std::tie assigns to the existing members; a structured binding would declare new locals
    // instead.
    std::tie(alice, jeton) = faux.creer_utilisateur("alice", "secret-a");
    std::tie(bob, jeton_bob) = faux.creer_utilisateur("bob", "secret-b");
  }
  void TearDown() override {
    // The authority file and the time limit are settings of the whole process, so they are put
    // back for the tests that follow.
    kivo::http::definir_fichier_ca({});
    rs::definir_delai_requetes(15000ms);
  }

  // Adds the fake's address only when the test gave none, which lets a test aim at another base.
  Resultat appeler(const std::string& nom, json args = json::object()) {
    if (!args.contains("apiBase")) args["apiBase"] = faux.base();
    return kivo::tests::appeler(etat, nom, args);
  }
  // Calls as alice: a token already in args is replaced. Tests that need another token use
  // appeler.
  Resultat appeler_jeton(const std::string& nom, json args = json::object()) {
    args["token"] = jeton;
    return appeler(nom, std::move(args));
  }
  // Success and failure become one string. The "(succès) " prefix keeps a successful reply from
  // passing for an error text in a comparison.
  static std::string texte(const Resultat& r) { return r ? "(succès) " + r->dump() : r.error().texte(); }
  // The most recent request the service received. EXPECT, not ASSERT, because the function returns
  // a value; with no request at all it returns an empty one, since back() on an empty vector is
  // undefined.
  kivo::faux::RequeteReseau derniere() {
    auto l = faux.requetes();
    EXPECT_FALSE(l.empty());
    return l.empty() ? kivo::faux::RequeteReseau{} : l.back();
  }

  FauxReseauSocial faux;
  kivo::Services etat;
  std::string alice, jeton, bob, jeton_bob;
};

TEST_F(ReseauSocial, InscriptionConnexionVerificationEtDeconnexion) {
  auto ins = appeler("kivo_inscrire", {{"username", "carla"}, {"password", "motdepasse"}});
  ASSERT_TRUE(ins) << texte(ins);
  EXPECT_EQ((*ins)["ok"], true);
  EXPECT_EQ((*ins)["username"], "carla");
  const std::string j = (*ins)["token"];
  EXPECT_EQ(derniere().entete("Content-Type"), "application/json");
  // Parsed before comparing, so the order of the members does not matter.
  EXPECT_EQ(json::parse(derniere().corps), (json{{"username", "carla"}, {"password", "motdepasse"}}));
  // There is no token yet at sign-up, so no such header may be sent.
  EXPECT_FALSE(derniere().entete("Authorization"));

  auto refus = appeler("kivo_connecter", {{"username", "carla"}, {"password", "mauvais"}});
  EXPECT_EQ(texte(refus), "Nom d'utilisateur ou mot de passe incorrect");

  auto me = appeler("kivo_verifier_token", {{"token", j}});
  ASSERT_TRUE(me) << texte(me);
  // The token identifies the account that was just created.
  EXPECT_EQ((*me)["userId"], (*ins)["userId"]);
  EXPECT_EQ(derniere().entete("Authorization"), "Bearer " + j);

  // The sign-out sends no body and no type at all (libcurl would label an empty POST a form).
  ASSERT_TRUE(appeler("kivo_deconnecter", {{"token", j}}));
  EXPECT_EQ(derniere().corps, "");
  EXPECT_FALSE(derniere().entete("Content-Type"));
  EXPECT_EQ(derniere().entete("Authorization"), "Bearer " + j);

  // The token is dead: a refused check says the user must sign in again.
  auto apres = appeler("kivo_verifier_token", {{"token", j}});
  ASSERT_FALSE(apres);
  // The kind of error, not its text, is what tells the page to ask for a new sign-in.
  EXPECT_EQ(apres.error().genre, kivo::Genre::reconnexion_requise);
  EXPECT_EQ(apres.error().texte(), "Session invalide ou expirée");
}

// 401 and 403 mean that the token was refused. Any other failure, such as a 500, must not sign the
// user out.
TEST_F(ReseauSocial, SeulUnRefusDuJetonDemandeUneReconnexion) {
  struct Cas {
    int statut;
    bool reconnexion;
  };
  for (auto [statut, reconnexion] : {Cas{401, true}, Cas{403, true}, Cas{500, false}, Cas{404, false}}) {
    faux.regler("GET", "/me", reponse(statut, R"({"error":"non"})"));
    auto r = appeler_jeton("kivo_verifier_token");
    ASSERT_FALSE(r) << statut;
    // The text is the same in all four cases, so the status alone decides the kind.
    EXPECT_EQ(r.error().texte(), "non");
    EXPECT_EQ(r.error().genre == kivo::Genre::reconnexion_requise, reconnexion) << statut;
  }
  // ok false on 2xx is a record, not a failure: the page decides.
  faux.regler("GET", "/me", reponse(200, R"({"ok":false,"error":"expiré"})"));
  EXPECT_EQ(appeler_jeton("kivo_verifier_token"), Resultat(json{{"ok", false}, {"error", "expiré"}}));
}

// Success is 200 to 299: the cases take both ends and 300, the first status outside. The body is
// not JSON, yet a success gives null, so this command does not depend on it.
TEST_F(ReseauSocial, StatutsDeSucces) {
  for (int statut : {200, 299, 300}) {
    faux.regler("POST", "/presence", reponse(statut, "pas du json"));
    auto r = appeler_jeton("kivo_presence");
    if (statut < 300)
      EXPECT_EQ(r, Resultat(json())) << statut;
    else
      EXPECT_EQ(texte(r), "HTTP 300 Multiple Choices : pas du json");
  }
}

// A JSON body with a string "error" gives exactly that string, even an empty one. Anything else,
// including a non-string "error", gives the status, its standard phrase and the raw body. 477 has
// no standard phrase, hence the placeholder.
TEST_F(ReseauSocial, TextesDeRefus) {
  struct Cas {
    int statut;
    std::string corps, attendu;
  };
  const std::vector<Cas> cas = {
      {400, R"({"error":"Déjà ami avec cet utilisateur"})", "Déjà ami avec cet utilisateur"},
      {400, R"({"error":""})", ""},
      {401, R"({"error":3})", R"(HTTP 401 Unauthorized : {"error":3})"},
      {401, "", "HTTP 401 Unauthorized : "},
      {502, "<html>passerelle</html>", "HTTP 502 Bad Gateway : <html>passerelle</html>"},
      {477, "x", "HTTP 477 <unknown status code> : x"},
  };
  for (const auto& c : cas) {
    faux.regler("POST", "/friends/request", reponse(c.statut, c.corps));
    EXPECT_EQ(texte(appeler_jeton("kivo_envoyer_demande", {{"toUserId", bob}})), c.attendu) << c.corps;
  }
}

// An empty token or one with a control character is left out of the header: a line break, for
// instance, would end the header line. Tab and non-ASCII bytes are allowed in a header value and
// go through unchanged.
TEST_F(ReseauSocial, EnteteAuthorizationSeulementPourUnJetonPropre) {
  struct Cas {
    std::string jeton;
    bool envoye;
  };
  for (const auto& [j, envoye] : {Cas{"", false}, Cas{"abc\ndef", false}, Cas{"abc\x7f", false}, Cas{"a\rb", false},
                                  Cas{"abc\tdef", true}, Cas{"jeton-é", true}}) {
    // The result is ignored here: only the header the service received matters.
    appeler("kivo_lister_amis", {{"token", j}});
    const auto a = derniere().entete("Authorization");
    // Printed in hex, because the tokens that matter most here contain invisible characters.
    EXPECT_EQ(a.has_value(), envoye) << kivo::encodage::hex(j);
    if (envoye) EXPECT_EQ(*a, "Bearer " + j);
  }
  // No tokenless fallback: the service's answer decides.
  EXPECT_EQ(texte(appeler("kivo_lister_amis", {{"token", "abc\n"}})), "Session invalide ou expirée");
}

TEST_F(ReseauSocial, AdressesEtRequetes) {
  // A base ending in "/" doubles the slash: nothing is normalised.
  appeler("kivo_lister_en_ligne", {{"apiBase", faux.base() + "/"}, {"token", jeton}});
  EXPECT_EQ(derniere().cible, "//online");

  struct Cas {
    json args;
    std::string cible;
  };
  // Unreserved characters stay, every other byte is encoded: "€" is three bytes in UTF-8, so
  // %E2%82%AC, and "+" becomes %2B because a bare one can be read as a space. An absent userId
  // leaves the parameter out, while an empty one is sent as "u=".
  const std::vector<std::pair<std::string, Cas>> cas = {
      {"kivo_rechercher", {{{"q", "Ab9-._~"}}, "/search?q=Ab9-._~"}},
      {"kivo_rechercher", {{{"q", "a b&c"}}, "/search?q=a%20b%26c"}},
      {"kivo_rechercher", {{{"q", "€+é"}}, "/search?q=%E2%82%AC%2B%C3%A9"}},
      {"kivo_rechercher", {{{"q", ""}}, "/search?q="}},
      {"kivo_profil", {json::object(), "/profile"}},
      {"kivo_profil", {{{"userId", "a b"}}, "/profile?u=a%20b"}},
      {"kivo_profil", {{{"userId", ""}}, "/profile?u="}},
      {"kivo_supprimer_ami", {{{"friendshipId", -42}}, "/friends?id=-42"}},
  };
  for (const auto& [nom, c] : cas) {
    appeler_jeton(nom, c.args);
    EXPECT_EQ(derniere().cible, c.cible) << nom << " " << c.args.dump();
  }

  // Bodies: only the given members; numbers stay numbers, ids stay strings.
  appeler_jeton("kivo_maj_profil", {{"bio", ""}});
  EXPECT_EQ(derniere().corps, R"({"bio":""})");
  appeler_jeton("kivo_maj_profil");
  EXPECT_EQ(derniere().corps, "{}");
  // null counts as not given, so the default "desktop" is sent; the empty string two lines down is
  // a value and is kept.
  appeler_jeton("kivo_presence", {{"connectionType", nullptr}});
  EXPECT_EQ(derniere().corps, R"({"type":"desktop"})");
  appeler_jeton("kivo_presence", {{"connectionType", ""}});
  EXPECT_EQ(derniere().corps, R"({"type":""})");
  appeler_jeton("kivo_accepter_demande", {{"requestId", 42}});
  EXPECT_EQ(derniere().corps, R"({"requestId":42})");
  appeler_jeton("kivo_envoyer_demande", {{"toUserId", "123"}});
  EXPECT_EQ(derniere().corps, R"({"toUserId":"123"})");

  // Mistyped arguments stop at the dispatch: nothing is sent.
  const auto avant = faux.requetes().size();
  EXPECT_FALSE(appeler_jeton("kivo_supprimer_ami", {{"friendshipId", "3"}}));
  EXPECT_FALSE(appeler_jeton("kivo_supprimer_ami", {{"friendshipId", 1.5}}));
  EXPECT_FALSE(appeler_jeton("kivo_envoyer_demande", {{"toUserId", 12}}));
  EXPECT_FALSE(appeler_jeton("kivo_refuser_demande", {{"requestId", "7"}}));
  EXPECT_EQ(faux.requetes().size(), avant);

  EXPECT_EQ(rs::urlencode("Ab9-._~"), "Ab9-._~");
  EXPECT_EQ(rs::urlencode("a b&c"), "a%20b%26c");
  EXPECT_EQ(rs::urlencode("€"), "%E2%82%AC");
}

// Over plain HTTP the password and token would cross the network readable, so only addresses of
// this machine are accepted without TLS.
TEST_F(ReseauSocial, HttpEnClairRefuseHorsDeCetteMachine) {
  const auto avant = faux.requetes().size();
  // A name, a private address with a port and path, and an IPv6 literal: being on a private
  // network does not make an address local.
  for (const char* base : {"http://example.com", "http://10.0.0.1:8080/api", "http://[2001:db8::1]"}) {
    auto r = appeler("kivo_connecter", {{"apiBase", base}, {"username", "alice"}, {"password", "secret-a"}});
    ASSERT_FALSE(r) << base;
    EXPECT_THAT(r.error().texte(), StartsWith("Erreur connexion : adresse refusée")) << base;
    // The error text may be shown or logged, so it must not repeat the password.
    EXPECT_THAT(r.error().texte(), ::testing::Not(HasSubstr("secret-a")));
  }
  EXPECT_EQ(faux.requetes().size(), avant);

  // Plain http to this machine is fine (a service run locally).
  FauxReseauSocial clair(false);
  auto [id, j] = clair.creer_utilisateur("dora", "secret-d");
  for (const std::string hote : {"127.0.0.1", "localhost", "127.1.2.3"}) {
    const std::string base = "http://" + hote + ":" + std::to_string(clair.port());
    // This address is covered by the direct check of hote_local below.
    if (hote == "127.1.2.3") continue;  // the fake listens on 127.0.0.1 only
    EXPECT_TRUE(appeler("kivo_verifier_token", {{"apiBase", base}, {"token", j}})) << base;
  }
  EXPECT_TRUE(kivo::http::hote_local("127.1.2.3"));
  EXPECT_TRUE(kivo::http::hote_local("::1"));
  EXPECT_FALSE(kivo::http::hote_local("128.0.0.1"));
  // Starting with "localhost" is not enough: the whole name has to match.
  EXPECT_FALSE(kivo::http::hote_local("localhost.example.com"));

  // An address that does not parse is the command's transport failure.
  EXPECT_THAT(texte(appeler_jeton("kivo_lister_amis", {{"apiBase", "pas une adresse"}})), StartsWith("Erreur liste amis : "));
}

// A 307 asks the client to repeat the same method and body at the new address, so following it
// elsewhere would hand over the password.
TEST_F(ReseauSocial, RedirectionsSeulementVersLeMemeService) {
  // To another host: not followed, so neither the password nor the token leaves.
  ReglageRoute ailleurs = reponse(307);
  // The same port under another host name: the difference in name is enough to count as another
  // service.
  ailleurs.entetes = {{"Location", "https://localhost:" + std::to_string(faux.port()) + "/login"}};
  faux.regler("POST", "/login", ailleurs);
  auto r = appeler("kivo_connecter", {{"username", "alice"}, {"password", "secret-a"}});
  EXPECT_THAT(texte(r), StartsWith("HTTP 307 Temporary Redirect : "));
  // Only the refused redirect itself; the accounts made in SetUp do not count as requests.
  EXPECT_EQ(faux.requetes().size(), 1u);
  faux.oublier_reglages();

  // Within the service: followed, the body sent again.
  ReglageRoute ici = reponse(307);
  // A relative Location stays on the same host, so it is followed: /ancien/login leads to /login.
  ici.entetes = {{"Location", "/login"}};
  faux.regler("POST", "/ancien/login", ici);
  auto ok = appeler("kivo_connecter", {{"apiBase", faux.base() + "/ancien"}, {"username", "alice"}, {"password", "secret-a"}});
  ASSERT_TRUE(ok) << texte(ok);
  // Signing in as alice works only if the name and password arrived again with the second request.
  EXPECT_EQ((*ok)["userId"], alice);
  EXPECT_EQ(derniere().chemin, "/login");
}

TEST_F(ReseauSocial, LimiteDeTempsAvantEtApresLaTete) {
  // Well under the 1500 ms the fake waits, so each slow reply below runs into the limit.
  rs::definir_delai_requetes(400ms);
  ReglageRoute lent;
  lent.normal = true;
  lent.attente = 1500ms;
  faux.regler("GET", "/me", lent);
  faux.regler("POST", "/login", lent);
  EXPECT_THAT(texte(appeler_jeton("kivo_verifier_token")), StartsWith("Erreur vérification token : "));
  // Sign-in has the same limit: a silent service frees the form.
  EXPECT_THAT(texte(appeler("kivo_connecter", {{"username", "alice"}, {"password", "secret-a"}})),
              StartsWith("Erreur connexion : "));
  // Removes the slow settings, so that the next part starts from normal routes.
  faux.oublier_reglages();

  // After the head, the body counts as empty.
  ReglageRoute tete = reponse(200, R"({"friends":[]})");
  // The head arrives at once and only the body is late, so the status is already known when the
  // limit strikes.
  tete.attente_corps = 1500ms;
  faux.regler("GET", "/friends", tete);
  // An empty body is not valid JSON, so a 200 without its body is an invalid reply, not an empty
  // list.
  EXPECT_THAT(texte(appeler_jeton("kivo_lister_amis")), StartsWith("Réponse amis invalide : "));
  tete.statut = 500;
  faux.regler("GET", "/friends", tete);
  // With a failing status the error still names it; the body's place after the colon stays empty.
  EXPECT_EQ(texte(appeler_jeton("kivo_lister_amis")), "HTTP 500 Internal Server Error : ");
  // A null-result call does not need its body.
  tete.statut = 202;
  tete.corps = "pas du json";
  faux.regler("POST", "/presence", tete);
  EXPECT_EQ(texte(appeler_jeton("kivo_presence")), "(succès) null");
}

TEST_F(ReseauSocial, LecturesDesEnregistrements) {
  struct Cas {
    const char* corps;
    std::string attendu;  // the result (JSON), or the start of the error
  };
  // Each reply body, served on the route, gives that result or that error.
  auto verifier = [&](const std::vector<Cas>& cas, const char* methode, const char* chemin, auto appel) {
    for (const auto& c : cas) {
      faux.regler(methode, chemin, reponse(200, c.corps));
      const auto r = appel();
      if (c.attendu.starts_with("{") || c.attendu.starts_with("["))
        EXPECT_EQ(texte(r), "(succès) " + c.attendu) << c.corps;
      else
        EXPECT_THAT(texte(r), StartsWith(c.attendu)) << c.corps;
    }
  };
  // A record may come as an object or as an array of its fields in order. Optional fields that are
  // null and members that are not known are left out, "user_id" stays apart from "userId", and a
  // known field given twice is refused rather than resolved.
  const std::vector<Cas> auth = {
      {R"({"ok":true,"token":"t","userId":null,"user_id":"7","extra":{"a":1}})", R"({"ok":true,"token":"t","user_id":"7"})"},
      {R"([true,"t",null,"u1","alice",null])", R"({"ok":true,"token":"t","userId":"u1","username":"alice"})"},
      {R"({"token":"t"})", "Réponse connexion invalide : champ « ok » absent"},
      {R"({"ok":"true"})", "Réponse connexion invalide : champ « ok »"},
      {R"({"ok":true,"userId":5})", "Réponse connexion invalide : champ « userId »"},
      {R"({"ok":true,"ok":false})", "Réponse connexion invalide : champ « ok » en double"},
      {"", "Réponse connexion invalide : "},
  };
  verifier(auth, "POST", "/login", [&] { return appeler("kivo_connecter", {{"username", "x"}, {"password", "y"}}); });

  // "id" and "username" are required. The array form needs exactly ten values, with friendshipId
  // last. 9223372036854775808 is one more than a signed 64-bit integer can hold, so it is refused
  // like 1.5 and not rounded.
  const std::vector<Cas> profils = {
      {R"({"profile":{"id":"u","username":"n","visible":null,"friendshipId":12,"autre":1}})",
       R"({"friendshipId":12,"id":"u","username":"n"})"},
      {R"({"profile":["u","n",null,null,"#123456",true,null,null,null,3]})",
       R"({"couleurAccent":"#123456","friendshipId":3,"id":"u","username":"n","visible":true})"},
      {R"({"profile":null})", "Profil invalide : "},
      {R"({"profil":{}})", "Réponse profil manquante"},
      {R"([])", "Réponse profil manquante"},
      {R"({"profile":{"id":"u"}})", "Profil invalide : champ « username » absent"},
      {R"({"profile":{"id":1,"username":"n"}})", "Profil invalide : champ « id »"},
      {R"({"profile":{"id":"u","username":"n","friendshipId":1.5}})", "Profil invalide : champ « friendshipId »"},
      {R"({"profile":{"id":"u","username":"n","friendshipId":9223372036854775808}})", "Profil invalide : champ « friendshipId »"},
      {R"({"profile":["u","n"]})", "Profil invalide : tableau de 10 valeurs attendu"},
      {"{", "Réponse profil invalide : "},
  };
  verifier(profils, "GET", "/profile", [&] { return appeler_jeton("kivo_profil"); });

  // The result is always a pair, received then sent. An absent or null list counts as empty, and
  // so does a reply that is not an object. Each entry needs a numeric id; received entries are
  // read first, so their error is the one reported when both lists are wrong.
  const std::vector<Cas> demandes = {
      {R"({})", "[[],[]]"},
      {R"([1,2])", "[[],[]]"},
      {R"({"recues":[{"id":1,"fromAvatar":null,"x":2},[2,null,null,null,null,"u",null,null,null]]})",
       R"([[{"id":1},{"id":2,"toUserId":"u"}],[]])"},
      {R"({"recues":null,"envoyees":[{"id":-3}]})", R"([[],[{"id":-3}]])"},
      {R"({"recues":[{"fromUserId":"u"}],"envoyees":[{}]})", "Demandes reçues invalides : champ « id » absent"},
      {R"({"recues":[],"envoyees":[{"id":"4"}]})", "Demandes envoyées invalides : champ « id »"},
      {R"({"recues":[{"id":1,"fromAvatar":3}]})", "Demandes reçues invalides : champ « fromAvatar »"},
      {"", "Réponse demandes invalide : "},
  };
  verifier(demandes, "GET", "/friends/requests", [&] { return appeler_jeton("kivo_lister_demandes"); });
}

// Unlike the request lists, a missing or null list is an error here: an empty friends list has to
// be given as [].
TEST_F(ReseauSocial, EchecsDesListes) {
  struct Cas {
    const char* corps;
    std::string attendu;
  };
  // "friends" given twice keeps the last value, whereas a field repeated inside a record is
  // refused. One bad entry fails the whole list. The invalid byte 0xFF is replaced by U+FFFD,
  // written in the expected text as its three UTF-8 bytes.
  const std::vector<Cas> cas = {
      {R"({"friends":[]})", "(succès) []"},
      {R"({"friends":[],"friends":[{"id":"u","username":"n"}]})", R"((succès) [{"id":"u","username":"n"}])"},
      {R"({"friends":null})", "friends manquant"},
      {R"({"friends":{}})", "friends manquant"},
      {R"({})", "friends manquant"},
      {R"([])", "friends manquant"},
      {"", "Réponse amis invalide : "},
      {R"({"friends":[{"id":"u","username":"n"},{"id":"v"}]})", "Amis invalides : champ « username » absent"},
      {"{\"friends\":[{\"id\":\"u\",\"username\":\"\xff\"}]}", "(succès) [{\"id\":\"u\",\"username\":\"\xEF\xBF\xBD\"}]"},
  };
  for (const auto& c : cas) {
    faux.regler("GET", "/friends", reponse(200, c.corps));
    EXPECT_THAT(texte(appeler_jeton("kivo_lister_amis")), StartsWith(c.attendu)) << c.corps;
  }
  faux.regler("GET", "/search", reponse(200, R"({"results":3})"));
  EXPECT_EQ(texte(appeler_jeton("kivo_rechercher", {{"q", "ab"}})), "results manquant");
  // A numeric id is not converted to a string: the entry is refused and the error names this list.
  faux.regler("GET", "/online", reponse(200, R"({"online":[{"id":2,"username":"n"}]})"));
  EXPECT_THAT(texte(appeler_jeton("kivo_lister_en_ligne")), StartsWith("Users en ligne invalides : "));
  // A transport failure names the operation.
  ReglageRoute brut;
  // Bytes that are no HTTP reply at all, so the failure lies in the transport and not in the
  // content.
  brut.brut = "pas du HTTP\r\n\r\n";
  faux.regler("GET", "/online", brut);
  EXPECT_THAT(texte(appeler_jeton("kivo_lister_en_ligne")), StartsWith("Erreur liste en ligne : "));
}

TEST_F(ReseauSocial, AvatarEnMultipartEtBase64Strict) {
  // The bytes that open a JPEG, then 3000 zeros, so a path that stops at a zero byte would cut the
  // image short. 4 + 3000 + 3 = 3007 bytes is one more than a multiple of three, so the encoding
  // ends in "==".
  const std::string image = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, '\0') + "fin";
  auto r = appeler_jeton("kivo_upload_avatar", {{"base64Data", kivo::encodage::base64_encoder(image)}});
  ASSERT_TRUE(r) << texte(r);
  EXPECT_THAT(r->get<std::string>(), StartsWith(faux.base() + "/avatars/"));
  // The decoded bytes reached the service unchanged.
  EXPECT_EQ(faux.avatar(alice), image);
  const auto envoi = derniere();
  // The boundary varies, so only what comes before it is checked.
  EXPECT_THAT(envoi.entete("Content-Type").value_or(""), StartsWith("multipart/form-data; boundary="));
  EXPECT_THAT(envoi.corps, HasSubstr("Content-Disposition: form-data; name=\"file\"; filename=\"avatar.jpg\"\r\n"
                                     "Content-Type: image/jpeg\r\n\r\n"));
  auto profil = appeler_jeton("kivo_profil");
  ASSERT_TRUE(profil);
  // The address returned by the upload is the one the profile now shows.
  EXPECT_EQ((*profil)["avatarUrl"], *r);

  const auto avant = faux.requetes().size();
  // Strict means that nothing is repaired: a data URL prefix, missing padding, "=" before the end,
  // white space and foreign characters are refused. "AB==" fails because its last character
  // carries bits that belong to no byte.
  for (const char* faute : {"data:image/jpeg;base64,AAAA", "AAA", "AA=A", "AB==", "QUJD\n", " QUJD", "QU*D"}) {
    auto e = appeler_jeton("kivo_upload_avatar", {{"base64Data", faute}});
    EXPECT_THAT(texte(e), StartsWith("Base64 invalide : ")) << faute;
  }
  // Positions count from zero: Q is 0, U is 1, * is 2.
  EXPECT_THAT(texte(appeler_jeton("kivo_upload_avatar", {{"base64Data", "QU*D"}})), HasSubstr("« * » à la position 2"));
  // The decoding happens before the call, so none of the faulty inputs reached the service.
  EXPECT_EQ(faux.requetes().size(), avant);

  // Empty is an empty part; a reply without its address is an error.
  EXPECT_TRUE(appeler_jeton("kivo_upload_avatar", {{"base64Data", ""}}));
  for (const char* corps : {R"({"avatarUrl":null})", R"({})", R"(["x"])"}) {
    faux.regler("POST", "/avatar", reponse(200, corps));
    EXPECT_EQ(texte(appeler_jeton("kivo_upload_avatar", {{"base64Data", "QUJD"}})), "avatarUrl manquant dans la réponse");
  }
}

// Follows one friendship from request to removal among three users. The service decides from the
// token who is acting, so each step is also tried by someone it does not belong to.
TEST_F(ReseauSocial, AmisEtDemandesAuNomDuSeulPorteurDuJeton) {
  auto [carla, jeton_carla] = faux.creer_utilisateur("carla", "secret-c");
  ASSERT_TRUE(appeler_jeton("kivo_envoyer_demande", {{"toUserId", bob}}));
  EXPECT_EQ(texte(appeler_jeton("kivo_envoyer_demande", {{"toUserId", bob}})), "Une demande est déjà en cours");
  auto l = appeler("kivo_lister_demandes", {{"token", jeton_bob}});
  ASSERT_TRUE(l) << texte(l);
  // Index 0 is the list of received requests, so bob sees the one alice sent.
  ASSERT_EQ((*l)[0].size(), 1u);
  EXPECT_EQ((*l)[0][0]["fromUsername"], "alice");
  const std::int64_t id = (*l)[0][0]["id"];

  // Neither a third user nor the sender answers it; a body naming another user changes nothing.
  EXPECT_EQ(texte(appeler("kivo_accepter_demande", {{"token", jeton_carla}, {"requestId", id}})),
            "Cette demande ne vous appartient pas");
  EXPECT_EQ(texte(appeler_jeton("kivo_accepter_demande", {{"requestId", id}})), "Cette demande ne vous appartient pas");
  // Cancelling belongs to the sender, so even the receiver may not do it.
  EXPECT_EQ(texte(appeler("kivo_annuler_demande", {{"token", jeton_bob}, {"requestId", id}})),
            "Cette demande ne vous appartient pas");
  ASSERT_TRUE(appeler("kivo_accepter_demande", {{"token", jeton_bob}, {"requestId", id}}));

  auto amis = appeler_jeton("kivo_lister_amis");
  ASSERT_TRUE(amis) << texte(amis);
  ASSERT_EQ(amis->size(), 1u);
  EXPECT_EQ((*amis)[0]["username"], "bob");
  const std::int64_t amitie = (*amis)[0]["friendshipId"];
  EXPECT_EQ(texte(appeler_jeton("kivo_envoyer_demande", {{"toUserId", bob}})), "Déjà ami avec cet utilisateur");
  EXPECT_EQ(texte(appeler("kivo_supprimer_ami", {{"token", jeton_carla}, {"friendshipId", amitie}})),
            "Cette amitié ne vous concerne pas");
  // Either friend may end the friendship: alice asked for it, bob removes it.
  ASSERT_TRUE(appeler("kivo_supprimer_ami", {{"token", jeton_bob}, {"friendshipId", amitie}}));
  // The removal holds for both sides, so alice's list is empty too.
  EXPECT_EQ(appeler_jeton("kivo_lister_amis"), Resultat(json::array()));

  // Search finds others, not oneself; a revoked token is refused everywhere.
  auto trouve = appeler_jeton("kivo_rechercher", {{"q", "CAR"}});
  ASSERT_TRUE(trouve);
  ASSERT_EQ(trouve->size(), 1u);
  EXPECT_EQ((*trouve)[0]["id"], carla);
  faux.revoquer(alice);
  EXPECT_EQ(texte(appeler_jeton("kivo_rechercher", {{"q", "car"}})), "Session invalide ou expirée");
}

// The service under a name only the proxy knows: the call can only succeed
// through the tunnel, with the certificate checked for that name.
TEST(ReseauSocialProxy, HttpsParHttpsProxy) {
  // The certificate is made for this name. The .test domain is reserved and absent from public
  // DNS, so a direct connection could not find the host.
  FauxReseauSocial distant(true, 0, {"communaute.test"});
  kivo::faux::ProxyConnect proxy(distant.port());
  auto [id, jeton] = distant.creer_utilisateur("eve", "secret-e");
  kivo::http::definir_fichier_ca(distant.fichier_ca());
  const char* avant = std::getenv("HTTPS_PROXY");
  // Copied now, because changing the environment may invalidate the pointer getenv returned.
  const std::string sauve = avant ? avant : "";
  ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  kivo::Services etat;
  const std::string base = "https://communaute.test:" + std::to_string(distant.port());
  auto r = kivo::tests::appeler(etat, "kivo_verifier_token", {{"apiBase", base}, {"token", jeton}});
  // Restored before the first assertion: a failing ASSERT returns from the test and would leave
  // the proxy set for the ones that follow.
  if (avant) ::setenv("HTTPS_PROXY", sauve.c_str(), 1); else ::unsetenv("HTTPS_PROXY");
  kivo::http::definir_fichier_ca({});
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ((*r)["userId"], id);
  ASSERT_EQ(proxy.demandes().size(), 1u);
  // The proxy gets the host name unresolved, and this line is the only request it sees in clear.
  EXPECT_EQ(proxy.demandes()[0], "CONNECT communaute.test:" + std::to_string(distant.port()) + " HTTP/1.1");
  // The token travelled inside the tunnel only.
  EXPECT_EQ(distant.requetes().at(0).entete("Authorization"), "Bearer " + jeton);
}

}  // namespace
