/*
 * Runs the HTTP client against a fake server living in the test process: a test registers route
 * handlers, builds a request, executes it, then compares the result and, where it matters, the
 * requests the server recorded. A result is either a response, whatever its status, or an error
 * with a text, a kind and the status received before the failure. The CA file is a setting shared
 * by later requests, so the tests that change it restore it through a guard. The last test uses
 * the coroutine entry point, which needs the shared runtime.
 */
#include "commun/client_http.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "execution/runtime.h"
#include "faux/certificat_test.h"
#include "faux/serveur_http.h"

using namespace std::chrono_literals;
using kivo::faux::ReponseFaux;
using kivo::faux::RequeteRecue;
using kivo::faux::ServeurHttpFaux;
namespace http = kivo::http;
using Genre = http::GenreErreurHttp;

namespace {
// Workers joined before static destruction (see tests/execution).
struct ArretDuRuntime : ::testing::Environment {
  // GoogleTest calls this once the last test has finished, while RUN_ALL_TESTS is still running.
  void TearDown() override { kivo::execution::arreter_runtime(); }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may free it. Being
// a namespace-scope initializer, the registration happens before the tests run.
const auto* const ARRET = ::testing::AddGlobalTestEnvironment(new ArretDuRuntime);

// Sets the URL alone and leaves the other fields at their defaults; the tests that give no method
// rely on that default being GET.
http::RequeteHttp get(std::string url) {
  http::RequeteHttp q;
  q.url = std::move(url);
  return q;
}
}  // namespace

TEST(ClientHttp, ParametresEncodesEtEntetes) {
  ServeurHttpFaux serveur;
  serveur.route("GET", "/recherche", [](const RequeteRecue& r) {
    auto rep = ReponseFaux::json(R"({"ok":true})", 200);
    // Sends a request header back as a response header, so one exchange covers both writing and
    // reading them.
    rep.entetes.emplace_back("X-Compte", r.entete("Client-Id").value_or("?"));
    return rep;
  });
  // The URL already has a query, so the parameters must be joined with & and not a second question
  // mark. Names and values are both percent-encoded from their UTF-8 bytes: the space becomes %20,
  // the & inside the value %26, and € its three bytes %E2%82%AC.
  auto q = get(serveur.url("/recherche?deja=1"));
  q.parametres = {{"q", "chat noir & 5€"}, {"page", "2"}, {"a+b", "c=d/e?"}};
  q.entetes = {{"Client-Id", "abc123"}, {"Authorization", "Bearer jeton"}};
  auto r = http::executer(q);
  ASSERT_TRUE(r) << r.error().texte;
  EXPECT_EQ(r->statut, 200);
  EXPECT_TRUE(r->succes());
  EXPECT_EQ(r->corps, R"({"ok":true})");
  EXPECT_EQ(r->entete("content-type"), "application/json");
  // Header lookup ignores case: the server sent X-Compte and X-COMPTE finds it.
  EXPECT_EQ(r->entete("X-COMPTE"), "abc123");
  EXPECT_FALSE(r->entete("absent"));
  EXPECT_EQ(r->url_finale, serveur.url(
                               "/recherche?deja=1&q=chat%20noir%20%26%205%E2%82%AC&page=2&a%2Bb=c%3Dd%2Fe%3F"));

  const auto recues = serveur.requetes();
  ASSERT_EQ(recues.size(), 1u);
  EXPECT_EQ(recues[0].requete, "deja=1&q=chat%20noir%20%26%205%E2%82%AC&page=2&a%2Bb=c%3Dd%2Fe%3F");
  EXPECT_EQ(recues[0].entete("Authorization"), "Bearer jeton");
  EXPECT_FALSE(recues[0].entete("Expect"));
}

TEST(ClientHttp, CorpsJsonMethodesEtStatutsNonReussis) {
  ServeurHttpFaux serveur;
  // Matches whatever method is used and echoes method, content type and body in one string, so a
  // single comparison checks all three. A missing Content-Type shows as a dash.
  serveur.route("*", "/echo", [](const RequeteRecue& r) {
    auto rep = ReponseFaux::texte(r.methode + " " + r.entete("Content-Type").value_or("-") + " " + r.corps, 201);
    return rep;
  });
  serveur.route("GET", "/refus", [](const RequeteRecue&) { return ReponseFaux::json(R"({"message":"non"})", 401); });

  for (const char* methode : {"POST", "PUT", "PATCH", "DELETE"}) {
    http::RequeteHttp q = get(serveur.url("/echo"));
    q.methode = methode;
    http::corps_json(q, {{"titre", "Été"}, {"n", 3}});
    auto r = http::executer(q);
    ASSERT_TRUE(r) << methode << " : " << r.error().texte;
    EXPECT_EQ(r->statut, 201);
    // The object was written with titre first but is serialized with n first, and É travels as raw
    // UTF-8, not as an escape.
    EXPECT_EQ(r->corps, std::string(methode) + R"( application/json {"n":3,"titre":"Été"})");
  }
  http::RequeteHttp vide = get(serveur.url("/echo"));
  vide.methode = "POST";
  auto sans_corps = http::executer(vide);
  ASSERT_TRUE(sans_corps);
  // No body, so no type either (libcurl would label it a form).
  EXPECT_EQ(sans_corps->corps, "POST - ");

  // A refusal from the server is an answer, not a transport error.
  auto refus = http::executer(get(serveur.url("/refus")));
  ASSERT_TRUE(refus) << refus.error().texte;
  EXPECT_EQ(refus->statut, 401);
  EXPECT_FALSE(refus->succes());
  EXPECT_EQ(refus->corps, R"({"message":"non"})");
  // No route is registered for this path, and the resulting 404 is still a response, not an error.
  EXPECT_EQ(http::executer(get(serveur.url("/inconnu")))->statut, 404);
}

TEST(ClientHttp, Multipart) {
  ServeurHttpFaux serveur;
  serveur.route("POST", "/avatar", [](const RequeteRecue& r) {
    return ReponseFaux::texte(r.entete("Content-Type").value_or("") + "\n" + r.corps);
  });
  http::RequeteHttp q = get(serveur.url("/avatar"));
  q.methode = "POST";
  // The last two fields of a part are its file name and content type; with no file name it is sent
  // as a plain form field. The length 5 takes in the trailing NUL, so content treated as a C
  // string would come out one byte short.
  q.parties = {{"champ", "valeur", std::nullopt, ""}, {"fichier", std::string("\x89PNG\0", 5), "a.png", "image/png"}};
  auto r = http::executer(q);
  ASSERT_TRUE(r) << r.error().texte;
  EXPECT_TRUE(r->corps.starts_with("multipart/form-data; boundary=")) << r->corps;
  EXPECT_NE(r->corps.find("name=\"champ\"\r\n\r\nvaleur\r\n"), std::string::npos);
  EXPECT_NE(r->corps.find("name=\"fichier\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n" +
                          std::string("\x89PNG\0", 5)),
            std::string::npos);
}

TEST(ClientHttp, RedirectionsSuiviesOuNon) {
  ServeurHttpFaux serveur;
  serveur.route("GET", "/ancien", [&](const RequeteRecue&) {
    ReponseFaux r = ReponseFaux::texte("", 302);
    // The target is relative, so the client has to resolve it against the current URL before
    // url_finale can equal the full address.
    r.entetes.emplace_back("Location", "/nouveau");
    r.entetes.emplace_back("X-Etape", "ancien");
    return r;
  });
  serveur.route("GET", "/nouveau", [](const RequeteRecue&) { return ReponseFaux::texte("arrivé"); });
  auto r = http::executer(get(serveur.url("/ancien")));
  ASSERT_TRUE(r) << r.error().texte;
  EXPECT_EQ(r->corps, "arrivé");
  EXPECT_EQ(r->url_finale, serveur.url("/nouveau"));
  EXPECT_FALSE(r->entete("X-Etape"));  // headers are the last response's

  auto q = get(serveur.url("/ancien"));
  // With following turned off, the 302 is itself the answer, and acting on its Location is left to
  // the caller.
  q.suivre_redirections = false;
  auto s = http::executer(q);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->statut, 302);
  EXPECT_EQ(s->entete("Location"), "/nouveau");
}

TEST(ClientHttp, TailleMaximaleVerifieePendantLeTransfert) {
  ServeurHttpFaux serveur;
  serveur.route("GET", "/gros", [](const RequeteRecue&) { return ReponseFaux::texte(std::string(200000, 'g')); });
  serveur.route("GET", "/infini", [](const RequeteRecue&) {
    ReponseFaux r;
    r.corps_infini = true;
    return r;
  });
  auto q = get(serveur.url("/gros"));
  q.taille_max = 100000;
  auto r = http::executer(q);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texte, "Réponse trop volumineuse (plus de 100000 octets)");
  EXPECT_EQ(r.error().genre, Genre::trop_volumineux);
  EXPECT_EQ(r.error().statut_recu, 200) << "the response did arrive";
  // The limit is inclusive: a body of exactly 200000 bytes passes a cap of 200000.
  q.taille_max = 200000;
  EXPECT_TRUE(http::executer(q));

  // No Content-Length, a body that never ends: cut at the cap, long before the time-out.
  auto infini = get(serveur.url("/infini"));
  // The shift gives the 1048576 quoted in the message. The time-out of 20 s lies well beyond the
  // 10 s bound checked below, so finishing within that bound shows that the cap ended the
  // transfer.
  infini.taille_max = 1 << 20;
  infini.delai = 20s;
  const auto debut = std::chrono::steady_clock::now();
  auto i = http::executer(infini);
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().texte, "Réponse trop volumineuse (plus de 1048576 octets)");
  EXPECT_EQ(i.error().genre, Genre::trop_volumineux);
  EXPECT_EQ(i.error().statut_recu, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 10s);
}

TEST(ClientHttp, DelaisDepasses) {
  ServeurHttpFaux serveur;
  serveur.route("GET", "/muet", [](const RequeteRecue&) {
    ReponseFaux r;
    r.sans_reponse = true;
    return r;
  });
  serveur.route("GET", "/lent", [](const RequeteRecue&) {
    ReponseFaux r = ReponseFaux::texte("enfin");
    r.attente = 300ms;
    return r;
  });
  auto q = get(serveur.url("/muet"));
  q.delai = 400ms;
  const auto debut = std::chrono::steady_clock::now();
  auto r = http::executer(q);
  const auto duree = std::chrono::steady_clock::now() - debut;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().texte.starts_with("Erreur réseau : ")) << r.error().texte;
  EXPECT_EQ(r.error().genre, Genre::delai);
  EXPECT_EQ(r.error().statut_recu, 0) << "no response arrived";
  // A loose bound leaves room for a loaded machine while still showing that the 400 ms limit was
  // applied.
  EXPECT_LT(duree, 3s);

  auto lent = get(serveur.url("/lent"));
  // A 300 ms wait within a 5 s limit succeeds, so a slow answer is not an error in itself.
  lent.delai = 5s;
  EXPECT_EQ(http::executer(lent).value().corps, "enfin");
}

TEST(ClientHttp, CorpsLentLuOuIgnore) {
  ServeurHttpFaux serveur;
  serveur.route("GET", "/corps-lent", [](const RequeteRecue&) {
    ReponseFaux r = ReponseFaux::texte("tard", 203);
    // The status and headers go out first and the body is held back for 3 s. Against a 600 ms
    // limit, reading the body must fail, but with 203 already known; a server that never answers
    // leaves the received status at 0.
    r.attente_corps = 3s;
    return r;
  });
  // Read: the time-out comes while the body is awaited, after the response.
  auto q = get(serveur.url("/corps-lent"));
  q.delai = 600ms;
  auto lu = http::executer(q);
  ASSERT_FALSE(lu);
  EXPECT_EQ(lu.error().genre, Genre::delai);
  EXPECT_EQ(lu.error().statut_recu, 203);

  // Not read: the answer comes with the headers.
  q.lire_corps = false;
  const auto debut = std::chrono::steady_clock::now();
  auto ignore = http::executer(q);
  ASSERT_TRUE(ignore) << ignore.error().texte;
  EXPECT_EQ(ignore->statut, 203);
  EXPECT_EQ(ignore->corps, "");
  // The header still announces the 4 bytes of "tard" although the body is left empty, so the
  // length header must not be taken as the size of corps.
  EXPECT_EQ(ignore->entete("Content-Length"), "4");
  // This bound is under both the 600 ms time-out and the 3 s body delay, so such a quick success
  // means the body was not awaited.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 500ms);

  // Nor does the size cap apply to a body that is not read.
  serveur.route("GET", "/gros", [](const RequeteRecue&) { return ReponseFaux::texte(std::string(200000, 'g')); });
  auto gros = get(serveur.url("/gros"));
  gros.taille_max = 1000;
  gros.lire_corps = false;
  auto entetes_seuls = http::executer(gros);
  ASSERT_TRUE(entetes_seuls) << entetes_seuls.error().texte;
  EXPECT_EQ(entetes_seuls->statut, 200);
}

TEST(ClientHttp, AdressesRefuseesOuInjoignables) {
  // The first three entries are well-formed URLs with a forbidden scheme, which the message names;
  // the last two yield no usable URL and are quoted whole. They share one error kind, so only the
  // text tells the two cases apart.
  const std::pair<const char*, const char*> cas[] = {
      {"ftp://127.0.0.1/fichier", "Adresse refusée : seuls http et https sont permis (« ftp »)"},
      {"file:///etc/passwd", "Adresse refusée : seuls http et https sont permis (« file »)"},
      {"gopher://127.0.0.1/", "Adresse refusée : seuls http et https sont permis (« gopher »)"},
      {"pas une adresse", "Adresse invalide : « pas une adresse »"},
      {"", "Adresse invalide : «  »"},
  };
  for (auto [url, texte] : cas) {
    auto r = http::executer(get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().texte, texte);
    EXPECT_EQ(r.error().genre, Genre::requete_invalide) << url;
  }

  // A redirect to another scheme is refused too.
  ServeurHttpFaux serveur;
  serveur.route("GET", "/vers-fichier", [](const RequeteRecue&) {
    ReponseFaux r = ReponseFaux::texte("", 302);
    r.entetes.emplace_back("Location", "file:///etc/passwd");
    return r;
  });
  auto redir = http::executer(get(serveur.url("/vers-fichier")));
  ASSERT_FALSE(redir);
  // Unlike the refusal of a direct request, this text does not name the scheme.
  EXPECT_EQ(redir.error().texte, "Adresse refusée : seuls http et https sont permis");

  // Header injection and nonsense methods never reach the wire.
  const auto avant = serveur.requetes().size();
  auto q = get(serveur.url("/"));
  // The value holds a line break; written as is, it would end this header and start a second one.
  q.entetes = {{"X-A", "1\r\nX-Injecte: 2"}};
  EXPECT_FALSE(http::executer(q));
  q = get(serveur.url("/"));
  q.methode = "GET /autre HTTP/1.1\r\n";
  EXPECT_FALSE(http::executer(q));
  // The redirect above was already recorded, so the count is compared with its earlier value and
  // not with zero.
  EXPECT_EQ(serveur.requetes().size(), avant);

  // Nobody listens on the port: a transport error.
  const auto port = [] {
    // This server exists only to obtain a port number. It is destroyed when the lambda returns,
    // which frees the port before the request below is made.
    ServeurHttpFaux ferme;
    return ferme.port();
  }();
  auto r = http::executer(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().texte.starts_with("Erreur réseau : ")) << r.error().texte;
  EXPECT_EQ(r.error().genre, Genre::connexion);

  // A name that does not resolve, whatever words its message holds.
  auto nom = http::executer(get("http://timeout.invalid/"));
  ASSERT_FALSE(nom);
  // The host name contains the word "timeout", so a kind deduced by searching the message could
  // come out as a delay. The .invalid domain is reserved and does not resolve.
  EXPECT_EQ(nom.error().genre, Genre::hote_inconnu) << nom.error().texte;
}

TEST(ClientHttp, HttpsVerifieLeCertificatEtLeNomDHote) {
  // One generated certificate plays two parts: the server presents it, and its file later becomes
  // the authority the client trusts.
  const auto ca = kivo::faux::CertificatTest::generer();
  ServeurHttpFaux serveur(ca);
  serveur.route("GET", "/", [](const RequeteRecue&) { return ReponseFaux::texte("chiffré"); });
  // The destructor also runs when an ASSERT returns early, so a failure here does not leave a test
  // authority in force for the following tests.
  struct RemiseAZero {
    ~RemiseAZero() { http::definir_fichier_ca({}); }
  } remise;

  // Not signed by a known authority: refused.
  auto inconnu = http::executer(get(serveur.url("/")));
  ASSERT_FALSE(inconnu);
  EXPECT_TRUE(inconnu.error().texte.starts_with("Erreur réseau : ")) << inconnu.error().texte;
  EXPECT_NE(inconnu.error().texte.find("certificate"), std::string::npos) << inconnu.error().texte;
  EXPECT_EQ(inconnu.error().genre, Genre::tls);

  http::definir_fichier_ca(ca.fichier);
  auto r = http::executer(get(serveur.url("/")));
  ASSERT_TRUE(r) << r.error().texte;
  EXPECT_EQ(r->corps, "chiffré");
  // Connecting by name makes the host check run against localhost, which the certificate must
  // therefore cover.
  auto par_nom = http::executer(get("https://localhost:" + std::to_string(serveur.port()) + "/"));
  ASSERT_TRUE(par_nom) << par_nom.error().texte;

  // A trusted certificate for another name: refused all the same.
  const auto autre = kivo::faux::CertificatTest::generer({"autre.invalid"}, {});
  ServeurHttpFaux imposteur(autre);
  // Trusting this certificate rules out the unknown-authority failure seen earlier, so what
  // remains to be refused is the name.
  http::definir_fichier_ca(autre.fichier);
  auto mauvais_nom = http::executer(get(imposteur.url("/")));
  ASSERT_FALSE(mauvais_nom);
  EXPECT_TRUE(mauvais_nom.error().texte.starts_with("Erreur réseau : ")) << mauvais_nom.error().texte;
  EXPECT_NE(mauvais_nom.error().texte.find("name"), std::string::npos) << mauvais_nom.error().texte;
  EXPECT_EQ(mauvais_nom.error().genre, Genre::tls);

  // A plain-HTTP server answering a TLS client: a network error, not a crash.
  ServeurHttpFaux clair;
  auto r2 = http::executer(get("https://127.0.0.1:" + std::to_string(clair.port()) + "/"));
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().texte.starts_with("Erreur réseau : ")) << r2.error().texte;
}

// A thread's requests to one host go over one TLS connection, and nothing
// of a request (headers, method, body) carries over into the next.
TEST(ClientHttp, ConnexionReutiliseeSansRienGarderDeLaRequetePrecedente) {
  const auto ca = kivo::faux::CertificatTest::generer();
  ServeurHttpFaux serveur(ca);
  serveur.route("*", "/", [](const RequeteRecue& r) { return ReponseFaux::texte(r.methode + " " + r.corps); });
  struct RemiseAZero {
    ~RemiseAZero() { http::definir_fichier_ca({}); }
  } remise;
  http::definir_fichier_ca(ca.fichier);

  // The first request carries a method, an authorization header and a JSON body, each of which
  // would show in the plain GETs that follow if the reused connection kept any state.
  auto premiere = get(serveur.url("/"));
  premiere.methode = "PUT";
  premiere.entetes = {{"Authorization", "Bearer jeton"}};
  http::corps_json(premiere, {{"a", 1}});
  ASSERT_TRUE(http::executer(premiere));
  for (int i = 0; i < 3; ++i) {
    auto r = http::executer(get(serveur.url("/")));
    ASSERT_TRUE(r) << r.error().texte;
    // The echo is the method, a space and the body, so a leftover PUT or JSON text would change
    // this string.
    EXPECT_EQ(r->corps, "GET ");
  }
  const auto recues = serveur.requetes();
  ASSERT_EQ(recues.size(), 4u);
  for (const auto& r : recues) EXPECT_EQ(r.connexion, 1u) << "one connection for the four";
  // Index 1 is the first GET, sent right after the PUT, where a leftover header would appear.
  EXPECT_FALSE(recues[1].entete("Authorization"));
  EXPECT_FALSE(recues[1].entete("Content-Type"));

  // Another authority in force: the open connection is not taken for it.
  const auto autre = kivo::faux::CertificatTest::generer();
  // The connection still open was verified under the previous authority, and reusing it would
  // succeed. The TLS error therefore shows that changing the file forces a new handshake checked
  // against the new authority.
  http::definir_fichier_ca(autre.fichier);
  auto refuse = http::executer(get(serveur.url("/")));
  ASSERT_FALSE(refuse);
  EXPECT_EQ(refuse.error().genre, Genre::tls);
}

TEST(ClientHttp, EnvoyerSurLeRuntime) {
  ServeurHttpFaux serveur;
  serveur.route("GET", "/", [](const RequeteRecue&) { return ReponseFaux::texte("bonjour"); });
  // The coroutine reads serveur through the lambda's captures, and the lambda is a temporary that
  // lives until the end of this statement. That is long enough because attendre() returns only
  // once the result is available. Inside the coroutine, EXPECT is used because a fatal ASSERT
  // contains a plain return, which a coroutine does not allow.
  auto r = kivo::execution::attendre([&]() -> boost::asio::awaitable<http::ResultatHttp> {
    auto rep = co_await http::envoyer(get(serveur.url("/")));
    // Back on the runtime after the transfer ran on the blocking pool.
    EXPECT_TRUE(kivo::execution::runtime().get_executor().running_in_this_thread());
    co_return rep;
  }());
  ASSERT_TRUE(r) << r.error().texte;
  EXPECT_EQ(r->corps, "bonjour");
}
