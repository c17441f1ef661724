// The diagnostics commands: HTTP probes against real loopback peers (our own
// broadcast server, a refused port, a listener that never answers, pages with
// large, slow or non-UTF-8 bodies), port
// holders through lsof and ps, and the parsing they rely on.
#include <future>

#include <unistd.h>

#include <gtest/gtest.h>

#include "../serveur/outils.h"
#include "commandes.h"
#include "faux/serveur_http.h"
#include "features/diagnostic/diagnostic.h"
#include "obs/client.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;
namespace diag = features::diagnostic;

// Runs a command as the page would and turns its callback into a blocking wait. The callback
// shares ownership of the promise, so an answer that comes after the wait has given up still has a
// live promise to write to. It must answer at most once: a second set_value would throw.
Resultat appeler(Services& etat, const std::string& nom, json args = json::object()) {
  auto promesse = std::make_shared<std::promise<Resultat>>();
  auto futur = promesse->get_future();
  coquille::pont::Appel a{nom, std::move(args), "main", [promesse](Resultat r) { promesse->set_value(std::move(r)); }};
  // An unknown command name gives "inconnue" at once. That text and "pas de réponse" come from
  // this helper, not from a command, so a failed assertion tells the two cases apart.
  if (!commandes::dispatcher(etat, std::move(a))) return erreur("inconnue");
  if (futur.wait_for(30s) != std::future_status::ready) return erreur("pas de réponse");
  return futur.get();
}

// Binding to port 0 makes the system choose a free port. The acceptor closes on return, so nothing
// listens there and a connection is refused; the port is not reserved, so use it at once.
std::uint16_t port_libre() {
  net::io_context io;
  tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// The server and its two large files are made once for the suite and shared by its tests, while
// etat is new for each test. url reads the shared server, so it works only between SetUpTestSuite
// and TearDownTestSuite.
struct SondesHttp : ::testing::Test {
  static void SetUpTestSuite() {
    s = new ServeurTest();
    // Ten bytes over the body cap, to test refusal just past the limit; the 3 MiB file below stays
    // under it.
    ecrire_fichier(s->medias / "gros.mp4", std::string(diag::TAILLE_MAX_CORPS + 10, 'v'));
    ecrire_fichier(s->medias / "moyen.mp4", std::string(3 * 1024 * 1024, 'm'));
  }
  static void TearDownTestSuite() {
    delete s;
    s = nullptr;
  }
  static ServeurTest* s;
  Services etat;
  std::string url(const std::string& chemin) const { return "http://127.0.0.1:" + std::to_string(s->port) + chemin; }
};
ServeurTest* SondesHttp::s = nullptr;

TEST_F(SondesHttp, ReponsesEtEchecsDansLeResultat) {
  struct Cas {
    std::string url;
    bool ok;
    int status;
    json erreur;  // exact text, or null
  };
  // Any HTTP answer counts as contact: a 404 gives ok false but a null erreur. Status 0 with a
  // text means that no answer came. The .invalid domain is reserved and does not resolve, so that
  // row needs no outside host.
  const std::vector<Cas> cas{
      {url("/"), true, 200, nullptr},
      {url("/medias/absent.png"), false, 404, nullptr},
      {url("/medias/page.txt"), false, 404, nullptr},
      {"http://127.0.0.1:" + std::to_string(port_libre()) + "/", false, 0, "Connexion refusée"},
      // Classed by the kind of failure, not by a word of its message.
      {"http://timeout.invalid/", false, 0, "Connexion refusée"},
  };
  for (const auto& c : cas) {
    auto r = appeler(etat, "diagnostic_test_http", {{"url", c.url}});
    // A failed probe is still a successful command; its failure is told inside the value, and a
    // command error here would be a fault of the call itself.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (json{{"ok", c.ok}, {"status", c.status}, {"erreur", c.erreur}})) << c.url;
  }
}

TEST_F(SondesHttp, CorpsLuEntierJusquALaLimite) {
  auto page = appeler(etat, "diagnostic_test_http_body", {{"url", url("/medias/absent.png")}});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ((*page)["status"], 404);
  // An error page's body is returned as well, not just that of a 200.
  EXPECT_EQ((*page)["body"], "Fichier introuvable");
  EXPECT_TRUE((*page)["erreur"].is_null());

  auto moyen = appeler(etat, "diagnostic_test_http_body", {{"url", url("/medias/moyen.mp4")}});
  ASSERT_TRUE(moyen.has_value());
  EXPECT_EQ((*moyen)["body"].get<std::string>().size(), 3u * 1024 * 1024);

  // Over the 4 MiB cap: the page did answer; its body is not kept.
  auto gros = appeler(etat, "diagnostic_test_http_body", {{"url", url("/medias/gros.mp4")}});
  ASSERT_TRUE(gros.has_value());
  EXPECT_EQ(*gros, (json{{"ok", true}, {"status", 200}, {"body", ""}, {"erreur", nullptr}}));
}

// A page that answers at once but whose body is large or slow: the answer
// counts, the probe without body reads none, the body probe gives an empty
// body within its time-out.
TEST(SondeHttp, UneReponseArriveeCompteQuelQueSoitLeCorps) {
  // Bodies of 6 MiB exceed the 4 MiB cap, and the slow one waits 7 s, longer than the probe's 5 s
  // time-out, so neither can be read in full.
  faux::ServeurHttpFaux serveur;
  serveur.route("GET", "/gros", [](const faux::RequeteRecue&) {
    return faux::ReponseFaux::texte(std::string(6 * 1024 * 1024, 'g'));
  });
  serveur.route("GET", "/lent", [](const faux::RequeteRecue&) {
    auto r = faux::ReponseFaux::texte("enfin");
    r.attente_corps = 7s;
    return r;
  });
  serveur.route("GET", "/gros-absent", [](const faux::RequeteRecue&) {
    return faux::ReponseFaux::texte(std::string(6 * 1024 * 1024, 'a'), 404);
  });
  Services etat;
  struct Cas {
    const char* chemin;
    const char* commande;
    json attendu;
    std::chrono::seconds au_plus;
  };
  // The time limits prove what the equal results cannot. /lent without body must end within 2 s,
  // so it did not wait for the body; with body it must end before the 7 s delay is over, so it
  // gave up on its own. /gros-absent shows that ok follows the status even when the body is
  // dropped.
  const std::vector<Cas> cas{
      {"/gros", "diagnostic_test_http", {{"ok", true}, {"status", 200}, {"erreur", nullptr}}, 3s},
      {"/gros", "diagnostic_test_http_body", {{"ok", true}, {"status", 200}, {"body", ""}, {"erreur", nullptr}}, 4s},
      {"/gros-absent", "diagnostic_test_http_body",
       {{"ok", false}, {"status", 404}, {"body", ""}, {"erreur", nullptr}}, 4s},
      {"/lent", "diagnostic_test_http", {{"ok", true}, {"status", 200}, {"erreur", nullptr}}, 2s},
      {"/lent", "diagnostic_test_http_body", {{"ok", true}, {"status", 200}, {"body", ""}, {"erreur", nullptr}}, 7s},
  };
  for (const auto& c : cas) {
    const auto debut = std::chrono::steady_clock::now();
    auto r = appeler(etat, c.commande, {{"url", serveur.url(c.chemin)}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.attendu) << c.commande << " " << c.chemin;
    EXPECT_LT(std::chrono::steady_clock::now() - debut, c.au_plus) << c.commande << " " << c.chemin;
  }
}

TEST(SondeHttp, LeCharsetDeclareDecideDuTexte) {
  faux::ServeurHttpFaux serveur;
  // octets is what the server sends and texte the UTF-8 expected back. In the cp1252 row, 0x80 is
  // the euro sign and 0x81 has no character, so it becomes U+FFFD. The UTF-16 row gives its length
  // of 4 because the bytes contain NULs. A missing or unknown charset falls back to UTF-8 with bad
  // bytes replaced. In the last row, "ok" read as UTF-16LE would be the single character U+6B6F,
  // so getting "ok" back shows that a name with a suffix is not accepted.
  const struct {
    const char* chemin;
    const char* type;
    std::string octets;
    std::string texte;
  } cas[] = {
      {"/latin1", "text/html; charset=ISO-8859-1", "caf\xe9", "café"},
      {"/cp1252", "text/plain; charset=\"windows-1252\"", "\x80 \x81 \x9c", "€ \xEF\xBF\xBD œ"},
      {"/sjis", "text/plain;charset=Shift_JIS", "\x93\xfa\x96\x7b", "日本"},
      {"/utf16", "text/plain; charset=utf-16le", std::string("h\0\xe9\0", 4), "hé"},
      {"/aucun", "text/plain", "caf\xe9", "caf\xEF\xBF\xBD"},
      {"/inconnu", "text/plain; charset=klingon-8", "ok\xff", "ok\xEF\xBF\xBD"},
      {"/option", "text/plain; charset=utf-16le//IGNORE", "ok", "ok"},
  };
  for (const auto& c : cas) {
    // c refers to an element of cas, not to a loop copy, so the handler's reference stays valid
    // for the requests made in the second loop.
    serveur.route("GET", c.chemin, [&c](const faux::RequeteRecue&) {
      faux::ReponseFaux r;
      r.corps = c.octets;
      r.entetes = {{"Content-Type", c.type}};
      return r;
    });
  }
  Services etat;
  for (const auto& c : cas) {
    auto r = appeler(etat, "diagnostic_test_http_body", {{"url", serveur.url(c.chemin)}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["body"], c.texte) << c.chemin;
  }
}

TEST_F(SondesHttp, SeulsHttpEtHttpsEtAdressesInvalides) {
  for (const char* u : {"file:///etc/passwd", "ftp://127.0.0.1/", "pas une url", "gopher://127.0.0.1/"}) {
    for (const char* cmd : {"diagnostic_test_http", "diagnostic_test_http_body"}) {
      auto r = appeler(etat, cmd, {{"url", u}});
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_FALSE((*r)["ok"].get<bool>()) << u;
      EXPECT_EQ((*r)["status"], 0) << u;
      // ASSERT, since get<std::string>() on the next line would throw on a null.
      ASSERT_TRUE((*r)["erreur"].is_string()) << u;
      const auto e = (*r)["erreur"].get<std::string>();
      // A bad address must have a text of its own; these two texts are kept for a peer that
      // refused or stayed silent.
      EXPECT_NE(e, "Connexion refusée") << u;
      EXPECT_NE(e, "Timeout (5s)") << u;
      // The std::string makes this compare characters; two const char* would compare addresses.
      if (cmd == std::string("diagnostic_test_http_body")) {
        EXPECT_EQ((*r)["body"], "");
      }
    }
  }
}

TEST(SondeHttp, ServeurMuetDonneTimeout) {
  // Listening but never accepting: the connection completes, no answer comes.
  net::io_context io;
  // The kernel completes the handshake for a listening socket even without an accept, so this
  // exercises the wait for an answer and not the connect. The acceptor must stay alive until the
  // probe ends.
  tcp::acceptor muet(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  Services etat;
  const auto debut = std::chrono::steady_clock::now();
  auto r = appeler(etat, "diagnostic_test_http",
                   {{"url", "http://127.0.0.1:" + std::to_string(muet.local_endpoint().port()) + "/"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (json{{"ok", false}, {"status", 0}, {"erreur", "Timeout (5s)"}}));
  // The 3 s above the time-out leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 8s);
}

TEST(Netstat, ProcessusSurLePortDuServeurEtPortLibre) {
  ServeurTest s;
  ClientWs client(s.port);  // a connected client: both ends are this process
  Services etat;
  auto r = appeler(etat, "diagnostic_netstat_port", {{"port", s.port}});
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->is_array());
  bool nous = false;
  // The list may hold other processes or this one more than once; the test asks that this one be
  // found and that its name be right whenever it is.
  for (const auto& e : *r) {
    if (e["pid"] == static_cast<std::uint32_t>(::getpid())) {
      nous = true;
      // This is the test executable's own name, so renaming the target breaks this check and the
      // one in NomDeProcessus.
      EXPECT_EQ(e["processus"], "test_diagnostic");
    }
  }
  EXPECT_TRUE(nous) << *r;

  auto libre = appeler(etat, "diagnostic_netstat_port", {{"port", port_libre()}});
  // A port without holders is an empty list, not an error; 70000, above the maximum of 65535, is
  // an error of the command.
  EXPECT_EQ(libre, json::array());
  auto invalide = appeler(etat, "diagnostic_netstat_port", {{"port", 70000}});
  EXPECT_FALSE(invalide.has_value());
}

TEST(Netstat, LignesDeLsof) {
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(diag::lire_pids("123\n456\n"), (V{123, 456}));
  // Blanks around the whole text and a carriage return at a line's end are accepted.
  EXPECT_EQ(diag::lire_pids("  12\r\n34  "), (V{12, 34}));
  // A line inside the text that starts with a blank is dropped, unlike the first line above. +77
  // reads as 77; empty, non-numeric and too large lines are skipped without ending the reading,
  // and duplicates are kept in order.
  EXPECT_EQ(diag::lire_pids("1\n 123\n+77\n\nabc\n99999999999\n5\n5"), (V{1, 77, 5, 5}));
  EXPECT_EQ(diag::lire_pids(""), V{});
  // 4294967295 is the largest 32-bit value; the next number is dropped, not wrapped to 0.
  EXPECT_EQ(diag::lire_pids("4294967295\n4294967296"), (V{4294967295u}));
}

TEST(Netstat, NomDeProcessus) {
  EXPECT_EQ(diag::nom_processus(static_cast<std::uint32_t>(::getpid())), "test_diagnostic");
  // A process that is gone: ps prints nothing.
  EXPECT_EQ(diag::nom_processus(4000000000u), "");
}

TEST(InfosSysteme, ValeursFixesEtPid) {
  Services etat;
  auto r = appeler(etat, "diagnostic_infos_systeme");
  ASSERT_TRUE(r.has_value());
  // The whole object is compared, so an added key or a new program version must be reflected here.
  EXPECT_EQ(*r, (json{{"os", "linux"},
                      {"os_version", "linux x86_64"},
                      {"pid", static_cast<std::uint32_t>(::getpid())},
                      {"mode", "prod"},
                      {"version", "1.7.5"}}));
}

TEST(KindSource, RechercheExacteDansGetInputList) {
  // The first entry differs in case and the second has a kind that is not a string. Both are
  // passed over, and of the two usable entries the earlier one wins.
  const json reponse = {{"inputs",
                         {{{"inputName", "kivo"}, {"inputKind", "mauvais"}},
                          {{"inputName", "KIVO"}, {"inputKind", 3}},
                          {{"inputName", "KIVO"}, {"inputKind", "browser_source"}},
                          {{"inputName", "KIVO"}, {"inputKind", "second"}}}}};
  EXPECT_EQ(diag::kind_dans_liste(reponse, "KIVO"), "browser_source");
  EXPECT_EQ(diag::kind_dans_liste(reponse, "Kivo"), nullptr);
  // An answer of the wrong shape gives null, like a name that is not found, and does not throw.
  EXPECT_EQ(diag::kind_dans_liste(json{{"inputs", "pas une liste"}}, "KIVO"), nullptr);
  EXPECT_EQ(diag::kind_dans_liste(json(nullptr), "KIVO"), nullptr);
}

TEST(KindSource, ObsNonConnecteRejette) {
  Services etat;
  // The client is registered but not connected, so the command finds its service and fails on the
  // connection. Unlike the HTTP probes, it reports this as a command error.
  etat.enregistrer<obs::ObsClient>(obs::ObsClient::nouveau());
  auto r = appeler(etat, "diagnostic_kind_source", {{"nomSource", "KIVO"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), obs::NON_CONNECTE);
}

TEST(Texte, Utf8EtCharset) {
  EXPECT_EQ(diag::utf8_valide("été"), "été");
  // The literal is split because \xffb would be read as one hexadecimal escape.
  EXPECT_EQ(diag::utf8_valide("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // A sequence cut short gives one replacement character, and so do the three bytes of the
  // surrogate below: one for the sequence, not one per byte.
  EXPECT_EQ(diag::utf8_valide("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(diag::utf8_valide("\xED\xA0\x80"), "\xEF\xBF\xBD");  // a lone surrogate
  EXPECT_EQ(diag::utf8_valide("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(diag::texte_corps("caf\xe9", "text/html; charset=ISO-8859-1"), "café");
  EXPECT_EQ(diag::texte_corps("caf\xe9", std::nullopt), "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kivo::test
