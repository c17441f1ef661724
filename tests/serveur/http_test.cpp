// The HTTP surface of the broadcast server, request by request against a
// running server: routes, methods, Host and Origin rules, the media folder's
// containment and type filter, ranges and the body limit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coquille/schema/schema.h"
#include "outils.h"

namespace kivo::test {
namespace {

using bhttp::field;
using bhttp::verb;

// One row of the table: a request and what its reply must look like. Since an empty expected body
// means "not checked", a reply that must have no body needs a test of its own, as further down.
struct Cas {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* nom;
  verb methode;
  std::string cible;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::optional<std::string> hote;  // "" = no Host header; "@" = replaced by localhost:<port>
  unsigned statut;
  std::string type;        // prefix of Content-Type, "" = not checked
  std::string corps;       // exact body, "" = not checked
  std::string cache;       // expected Cache-Control, "-" = must be absent, "" = not checked
  std::string acao;        // expected Access-Control-Allow-Origin, "-" = must be absent
};

// googletest treats the table's instances (Serveur/RequetesHttp) and the TEST_F cases
// (RequetesHttp) as two suites, so the setup and teardown run once for each and each gets its own
// server. Inside a suite the server is shared, and a snapshot posted by one test is still there in
// the next. GetParam works in the TEST_P only.
class RequetesHttp : public ::testing::TestWithParam<Cas> {
 protected:
  static void SetUpTestSuite() {
    s = new ServeurTest();
    const auto& m = s->medias;
    ecrire_fichier(m / "image.png", "PNGDATA");
    ecrire_fichier(m / "notes.txt", "texte");
    ecrire_fichier(m / "son.mp3", "ID3audio");
    ecrire_fichier(m / "sansextension", "x");
    ecrire_fichier(m / "sous" / "photo.jpg", "JPEG");
    ecrire_fichier(m / "page.html", "<script>alert(1)</script>");
    std::string video;
    // The byte at offset i is the digit i % 10, so the body of a range can be worked out by hand:
    // 10-19 gives 0123456789 and 97-99 gives 789.
    for (int i = 0; i < 100; ++i) video += static_cast<char>('0' + i % 10);
    ecrire_fichier(m / "video.mp4", video);
    // The extension is an allowed one on purpose: the type filter would let this file through, so
    // a refusal has to come from the containment check.
    ecrire_fichier(s->dossier.chemin() / "donnees" / "secret.png", "SECRET");
    std::filesystem::create_symlink(s->dossier.chemin() / "donnees" / "secret.png", m / "lien.png");
    // A relative target is resolved from the link's own folder, so this one stays inside and must
    // be served, unlike the links around it.
    std::filesystem::create_symlink("image.png", m / "alias.png");
    // Here the link is a folder in the middle of the path and the file at the end is an ordinary
    // one, so checking the last component alone would miss it.
    std::filesystem::create_directory_symlink(s->dossier.chemin() / "donnees", m / "dehors");
  }
  static void TearDownTestSuite() {
    delete s;
    // The suite setup may run again for the other suite, so no stale pointer is left behind.
    s = nullptr;
  }
  // Static because googletest builds a new fixture object for each test. It is valid between the
  // suite's setup and its teardown.
  static ServeurTest* s;
};
ServeurTest* RequetesHttp::s = nullptr;

TEST_P(RequetesHttp, Reponse) {
  const auto& c = GetParam();
  RequeteTest q;
  q.methode = c.methode;
  q.cible = c.cible;
  q.entetes = c.entetes;
  q.hote = c.hote;
  // The markers are resolved here because the table is built before a server exists, when its port
  // is still unknown.
  if (c.hote && *c.hote == "@") q.hote = "localhost:" + std::to_string(s->port);
  if (c.hote && *c.hote == "#") q.hote = "127.0.0.1:" + std::to_string(s->port + 1);
  auto r = requete(s->port, q);
  EXPECT_EQ(r.statut, c.statut) << r.corps;
  if (!c.type.empty()) {
    // rfind with position 0 tests for a prefix, so "text/html" also accepts a type followed by a
    // charset.
    EXPECT_EQ(r.entete(field::content_type).rfind(c.type, 0), 0u) << r.entete(field::content_type);
  }
  if (!c.corps.empty()) {
    EXPECT_EQ(r.corps, c.corps);
  }
  if (c.cache == "-") {
    EXPECT_FALSE(r.a("Cache-Control"));
  } else if (!c.cache.empty()) {
    EXPECT_EQ(r.entete(field::cache_control), c.cache);
  }
  if (c.acao == "-") {
    EXPECT_FALSE(r.a("Access-Control-Allow-Origin"));
  } else if (!c.acao.empty()) {
    EXPECT_EQ(r.entete(field::access_control_allow_origin), c.acao);
  }
  // Checked for each row without condition, so refusals and errors must carry the header as well.
  EXPECT_EQ(r.entete("X-Content-Type-Options"), "nosniff");
}

const std::string NO_CACHE = "no-cache, no-store, must-revalidate";
// Gives the POST rows the type /etat accepts. Without it they would stop at 415, as the text/plain
// row does, and never reach the rule they are about.
const std::pair<std::string, std::string> JSON{"Content-Type", "application/json"};

// The last byte of video.mp4 is 99, so "bytes=100-" starts just past the end and gives 416, while
// "bytes=-3" and "bytes=97-" both select bytes 97 to 99. Several ranges at once are answered with
// the whole file and 200. A foreign Origin does not stop a GET, which merely lacks the allow
// header, but it does stop a POST to /etat with 403. Unknown front paths get the index page with
// 200, whereas unknown media paths give 404.
INSTANTIATE_TEST_SUITE_P(
    Serveur, RequetesHttp,
    ::testing::Values(
        // The front end, from the table, with its index fallback.
        Cas{"racine", verb::get, "/", {}, {}, 200, "text/html", "<!doctype html><title>tableau</title>", NO_CACHE, "-"},
        Cas{"diffusion", verb::get, "/diffusion.html?role=diffusion&wsPort=1", {}, {}, 200, "text/html",
            "<!doctype html><title>diffusion</title>", NO_CACHE, ""},
        Cas{"script", verb::get, "/assets/app.js", {}, {}, 200, "text/javascript", "export const x = 1;\n", "-", ""},
        Cas{"route_front", verb::get, "/scenes/editeur", {}, {}, 200, "text/html",
            "<!doctype html><title>tableau</title>", NO_CACHE, ""},
        Cas{"post_front", verb::post, "/index.html", {}, {}, 405, "", "", "", ""},
        // Host: required, and only our two names with our port.
        Cas{"sans_host", verb::get, "/", {}, "", 400, "text/plain", "", "", ""},
        Cas{"host_etranger", verb::get, "/", {}, "kivo.evil.example", 403, "text/plain", "Hôte non autorisé", "", ""},
        Cas{"host_rebinding", verb::get, "/medias/image.png", {}, "attaquant.example:1234", 403, "", "", "", ""},
        Cas{"host_autre_port", verb::get, "/", {}, "#", 403, "", "", "", ""},
        Cas{"host_localhost", verb::get, "/", {}, "@", 200, "text/html", "", "", ""},
        // Cross-origin replies for our origins only.
        Cas{"cors_dev", verb::get, "/assets/app.js", {{"Origin", "http://localhost:1420"}}, {}, 200, "", "", "",
            "http://localhost:1420"},
        Cas{"cors_coquille", verb::get, "/medias/son.mp3", {{"Origin", "kivo://app"}}, {}, 200, "audio/mpeg", "", "",
            "kivo://app"},
        Cas{"cors_etranger", verb::get, "/assets/app.js", {{"Origin", "https://evil.example"}}, {}, 200, "", "", "",
            "-"},
        Cas{"preflight", verb::options, "/etat", {{"Origin", "http://127.0.0.1:1420"}}, {}, 200, "", "", "",
            "http://127.0.0.1:1420"},
        // /medias: images, video and audio only; everything else refused.
        Cas{"png", verb::get, "/medias/image.png", {}, {}, 200, "image/png", "PNGDATA", "-", ""},
        Cas{"sous_dossier", verb::get, "/medias/sous/photo.jpg", {}, {}, 200, "image/jpeg", "JPEG", "", ""},
        Cas{"slash_encode", verb::get, "/medias/sous%2Fphoto.jpg", {}, {}, 200, "image/jpeg", "JPEG", "", ""},
        Cas{"audio", verb::get, "/medias/son.mp3", {}, {}, 200, "audio/mpeg", "ID3audio", "", ""},
        Cas{"texte_refuse", verb::get, "/medias/notes.txt", {}, {}, 403, "text/plain", "Type de fichier non autorisé",
            "", ""},
        Cas{"html_refuse", verb::get, "/medias/page.html", {}, {}, 403, "", "Type de fichier non autorisé", "", ""},
        Cas{"sans_extension", verb::get, "/medias/sansextension", {}, {}, 403, "", "", "", ""},
        Cas{"absent", verb::get, "/medias/absent.png", {}, {}, 404, "", "", "", ""},
        Cas{"dossier_seul", verb::get, "/medias/", {}, {}, 404, "", "", "", ""},
        Cas{"texte_par_plage", verb::get, "/medias/notes.txt", {{"Range", "bytes=0-1"}}, {}, 403, "", "", "", ""},
        Cas{"delete_medias", verb::delete_, "/medias/image.png", {}, {}, 405, "", "", "", ""},
        // No way out of the folder.
        Cas{"points", verb::get, "/medias/../secret.png", {}, {}, 404, "", "", "", ""},
        Cas{"points_encodes", verb::get, "/medias/%2e%2e/secret.png", {}, {}, 404, "", "", "", ""},
        Cas{"points_slash_encode", verb::get, "/medias/..%2Fsecret.png", {}, {}, 404, "", "", "", ""},
        Cas{"points_majuscules", verb::get, "/medias/%2E%2E%2fsecret.png", {}, {}, 404, "", "", "", ""},
        Cas{"point_seul", verb::get, "/medias/./image.png", {}, {}, 404, "", "", "", ""},
        Cas{"lien_dehors", verb::get, "/medias/lien.png", {}, {}, 404, "", "", "", ""},
        Cas{"dossier_lien_dehors", verb::get, "/medias/dehors/secret.png", {}, {}, 404, "", "", "", ""},
        Cas{"lien_dedans", verb::get, "/medias/alias.png", {}, {}, 200, "image/png", "PNGDATA", "", ""},
        Cas{"nul_encode", verb::get, "/medias/image.png%00.txt", {}, {}, 404, "", "", "", ""},
        // Ranges.
        Cas{"plage", verb::get, "/medias/video.mp4", {{"Range", "bytes=10-19"}}, {}, 206, "video/mp4", "0123456789",
            "", ""},
        Cas{"plage_fin", verb::get, "/medias/video.mp4", {{"Range", "bytes=-3"}}, {}, 206, "", "789", "", ""},
        Cas{"plage_ouverte", verb::get, "/medias/video.mp4", {{"Range", "bytes=97-"}}, {}, 206, "", "789", "", ""},
        Cas{"plage_hors", verb::get, "/medias/video.mp4", {{"Range", "bytes=100-"}}, {}, 416, "", "", "", ""},
        Cas{"plages_multiples", verb::get, "/medias/son.mp3", {{"Range", "bytes=0-1,3-4"}}, {}, 200, "", "ID3audio",
            "", ""},
        // /etat and /costream.
        Cas{"etat_sans_upgrade", verb::get, "/etat", {}, {}, 400, "", "", "", ""},
        Cas{"put_etat", verb::put, "/etat", {}, {}, 405, "", "", "", ""},
        Cas{"post_costream", verb::post, "/costream", {}, {}, 405, "", "", "", ""},
        Cas{"post_etat_texte", verb::post, "/etat", {{"Content-Type", "text/plain"}}, {}, 415, "", "", "", ""},
        Cas{"post_etat_invalide", verb::post, "/etat", {JSON}, {}, 400, "", "", "", ""},
        Cas{"post_etat_etranger", verb::post, "/etat", {JSON, {"Origin", "https://evil.example"}}, {}, 403, "", "", "",
            ""}),
    [](const auto& info) { return std::string(info.param.nom); });

TEST_F(RequetesHttp, RangeEtConditionnel) {
  auto r = get(s->port, "/medias/video.mp4", {{"Range", "bytes=10-19"}});
  // The number after the slash is the size of the whole file, not of the part sent.
  EXPECT_EQ(r.entete(field::content_range), "bytes 10-19/100");
  EXPECT_EQ(r.entete(field::accept_ranges), "bytes");
  EXPECT_NE(r.entete("Content-Security-Policy").find("sandbox"), std::string::npos);

  // An unsatisfiable range still tells the client the size, with a star in place of the bounds.
  auto hors = get(s->port, "/medias/video.mp4", {{"Range", "bytes=500-"}});
  EXPECT_EQ(hors.entete(field::content_range), "bytes */100");

  // The entity tag gives 304 without a body, for media and front files alike.
  for (const char* cible : {"/medias/image.png", "/assets/app.js"}) {
    auto premier = get(s->port, cible);
    const auto etag = premier.entete(field::etag);
    ASSERT_FALSE(etag.empty()) << cible;
    // The tag is sent back exactly as received; the file has not changed in between, so the
    // client's copy is still good.
    auto second = get(s->port, cible, {{"If-None-Match", etag}});
    EXPECT_EQ(second.statut, 304u) << cible;
    EXPECT_TRUE(second.corps.empty());
  }

  RequeteTest head;
  head.methode = verb::head;
  head.cible = "/medias/video.mp4";
  auto h = requete(s->port, head);
  EXPECT_EQ(h.statut, 200u);
  // HEAD announces the length a GET would send, although no body follows.
  EXPECT_EQ(h.entete(field::content_length), "100");
  EXPECT_TRUE(h.corps.empty());
}

TEST_F(RequetesHttp, PreflightAnnonceMethodesEtEntetes) {
  RequeteTest q;
  q.methode = verb::options;
  q.cible = "/etat";
  // A browser sends this preflight before a cross-origin POST of JSON, because application/json is
  // not among the types allowed without one. That is why content-type has to be listed in the
  // reply.
  q.entetes = {{"Origin", "kivo://app"}, {"Access-Control-Request-Method", "POST"}};
  auto r = requete(s->port, q);
  EXPECT_EQ(r.statut, 200u);
  EXPECT_EQ(r.entete(field::access_control_allow_methods), "GET,POST");
  EXPECT_EQ(r.entete(field::access_control_allow_headers), "content-type");
  EXPECT_TRUE(r.corps.empty());
}

// The three posts depend on their order: the refused one is checked against the snapshot left by
// the first.
TEST_F(RequetesHttp, PostEtatRemplaceLeSnapshotDansLaLimite) {
  RequeteTest q;
  q.methode = verb::post;
  q.cible = "/etat";
  q.entetes = {JSON};
  // An array, to show that the snapshot may be JSON of another kind than an object.
  q.corps = R"([1,"deux",{"trois":3}])";
  auto r = requete(s->port, q);
  EXPECT_EQ(r.statut, 200u);
  EXPECT_TRUE(r.corps.empty());
  EXPECT_EQ(s->serveur->snapshot(), json::parse(q.corps));

  // Just over 5 MiB: refused, and the snapshot stays.
  q.corps = "\"" + std::string(serveur::LIMITE_CORPS - 1, 'a') + "\"";
  // Two quotes and LIMITE_CORPS - 1 letters make LIMITE_CORPS + 1 bytes, one too many. The text is
  // valid JSON, so its size is the one reason to refuse it.
  auto trop = requete(s->port, q);
  EXPECT_EQ(trop.statut, 413u);
  EXPECT_EQ(s->serveur->snapshot(), json::parse(R"([1,"deux",{"trois":3}])"));

  // Exactly at the limit still passes.
  q.corps = "\"" + std::string(serveur::LIMITE_CORPS - 2, 'b') + "\"";
  EXPECT_EQ(requete(s->port, q).statut, 200u);
  // The quotes count towards the body's limit but are not part of the parsed string, hence the 2
  // bytes less.
  EXPECT_EQ(s->serveur->snapshot().get<std::string>().size(), serveur::LIMITE_CORPS - 2);
}

TEST_F(RequetesHttp, EnTetesTropLongsEtRequeteMalFormee) {
  auto r = get(s->port, "/", {{"X-Long", std::string(32 * 1024, 'x')}});
  EXPECT_EQ(r.statut, 431u);

  // A bare socket, since the malformed request line has to go out exactly as written.
  net::io_context io;
  tcp::socket so(io);
  so.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), s->port));
  delai_socket(so, std::chrono::seconds(5));
  net::write(so, net::buffer(std::string("N'IMPORTE QUOI\r\n\r\n")));
  std::string lu(256, '\0');
  beast::error_code ec;
  // With an error code passed in, a failed read does not throw: n is 0 and the comparison below
  // fails on an empty string.
  const auto n = so.read_some(net::buffer(lu), ec);
  // "HTTP/1.1 400" is 12 characters long. The smaller of n and 12 keeps the unused zero bytes of
  // the buffer out of the comparison after a short read.
  EXPECT_EQ(lu.substr(0, std::min<std::size_t>(n, 12)), "HTTP/1.1 400");
  // And the server goes on serving.
  EXPECT_EQ(get(s->port, "/").statut, 200u);
}

TEST_F(RequetesHttp, PlusieursRequetesSurUneConnexion) {
  net::io_context io;
  tcp::socket so(io);
  so.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), s->port));
  delai_socket(so, std::chrono::seconds(5));
  // Kept across the requests: a read may take in more bytes than one response needs, and the
  // surplus must be there for the next one.
  beast::flat_buffer b;
  for (const char* cible : {"/assets/app.js", "/medias/image.png", "/"}) {
    // 11 means HTTP/1.1, where a connection stays open unless one side asks to close it.
    bhttp::request<bhttp::empty_body> req{verb::get, cible, 11};
    req.set(field::host, "127.0.0.1:" + std::to_string(s->port));
    bhttp::write(so, req);
    // A fresh response for each pass, because the parser expects an empty message to fill.
    bhttp::response<bhttp::string_body> res;
    bhttp::read(so, b, res);
    EXPECT_EQ(res.result_int(), 200u) << cible;
    EXPECT_TRUE(res.keep_alive());
  }
}

// The development override: files from a folder on disk, same rules, no escape.
TEST(FrontSurDisque, ServiDepuisLeDossierSansEnSortir) {
  DossierTemporaire d;
  const auto front = d.chemin() / "dist";
  ecrire_fichier(front / "index.html", "<p>disque</p>");
  ecrire_fichier(front / "diffusion.html", "<p>diffusion disque</p>");
  ecrire_fichier(front / "assets" / "a.js", "js");
  ecrire_fichier(front / "page" / "index.html", "<p>page</p>");
  ecrire_fichier(d.chemin() / "secret.html", "<p>secret</p>");
  // The link sits inside the served folder but its target lies one level above, so the path looks
  // harmless until it is resolved.
  std::filesystem::create_symlink(d.chemin() / "secret.html", front / "fuite.html");
  // Declared after the folder, so the server is destroyed before the files it serves are removed.
  ServeurTest s(front);

  EXPECT_EQ(get(s.port, "/").corps, "<p>disque</p>");
  // A path without an extension finds the .html file of that name, and a path ending in a slash
  // finds the index.html of that folder.
  EXPECT_EQ(get(s.port, "/diffusion").corps, "<p>diffusion disque</p>");
  EXPECT_EQ(get(s.port, "/page/").corps, "<p>page</p>");
  auto js = get(s.port, "/assets/a.js");
  EXPECT_EQ(js.corps, "js");
  EXPECT_FALSE(js.a("Cache-Control"));
  auto html = get(s.port, "/diffusion.html?role=diffusion");
  EXPECT_EQ(html.entete(field::cache_control), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(html.entete("Content-Security-Policy"), kivo::coquille::schema::POLITIQUE_CONTENU);
  // The last path climbs two levels from assets, which leads to the folder holding secret.html.
  for (const char* evasion : {"/../secret.html", "/%2e%2e/secret.html", "/fuite.html", "/assets/../../secret.html"}) {
    auto r = get(s.port, evasion);
    // Unlike /medias, which answers 404, the front end falls back to its index page, so the status
    // cannot reveal an escape and the body has to be compared.
    EXPECT_EQ(r.statut, 200u) << evasion;
    EXPECT_EQ(r.corps, "<p>disque</p>") << evasion;
  }
}

// A folder that does not exist leaves the embedded table in charge.
TEST(FrontSurDisque, DossierAbsentServiParLaTable) {
  DossierTemporaire d;
  ServeurTest s(d.chemin() / "introuvable");
  // The same page as the table's "racine" row, which is served with no folder given.
  EXPECT_EQ(get(s.port, "/").corps, "<!doctype html><title>tableau</title>");
}

}  // namespace
}  // namespace kivo::test
