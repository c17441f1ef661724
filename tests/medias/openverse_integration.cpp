// Openverse search, thumbnails and downloads against the fake service over
// HTTPS on 127.0.0.1.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commun/client_http.h"
#include "commun/encodage.h"
#include "commun/points_acces.h"
#include "execution/runtime.h"
#include "faux/faux_openverse.h"
#include "features/medias/openverse.h"

namespace fs = std::filesystem;
using namespace kivo;
using namespace kivo::features::medias;

namespace {

// Each test gets its own fake service and its own media directory, but the CA file and the
// endpoints record that SetUp changes are settings of the whole process. TearDown therefore puts
// both back, or a later test would still be sent to a server that no longer exists.
class Openverse : public ::testing::Test {
 protected:
  // Held by pointer so that the server is built inside SetUp, where a failure to start becomes a
  // test failure with a message.
  std::unique_ptr<faux::FauxOpenverse> faux;
  // The random part keeps runs from sharing a directory. fichiers() depends on that, since it
  // expects nothing there but what this test downloaded.
  fs::path medias = fs::temp_directory_path() / ("kivo-openverse-" + encodage::uuid_v4_hex());
  // Read while the fixture is being built, before SetUp replaces the record, so it holds the
  // values TearDown has to restore.
  const points_acces::PointsAcces production = points_acces::actuels();

  void SetUp() override {
    try {
      faux = std::make_unique<faux::FauxOpenverse>();
    } catch (const std::exception& e) {
      // A fatal failure here makes Google Test skip the test body but still call TearDown, which
      // is why TearDown does not touch `faux`.
      GTEST_FAIL() << "Le faux Openverse n'a pas pu démarrer sur 127.0.0.1 : " << e.what();
    }
    http::definir_fichier_ca(faux->certificat().fichier);
    // The dashboard reaches the service through its endpoints record, as
    // the test option that replaces it does.
    points_acces::PointsAcces p = production;
    // One field of the copy changes. The "/v1" belongs to the base, which is why the expected
    // targets start with "/v1/images/".
    p.openverse = faux->base() + "/v1";
    points_acces::remplacer(p);
    fs::create_directories(medias);
  }
  void TearDown() override {
    points_acces::remplacer(production);
    http::definir_fichier_ca({});
    // With an error code, remove_all reports a problem instead of throwing. A directory that was
    // never created, as after a failed SetUp, is not an error for it.
    std::error_code ec;
    fs::remove_all(medias, ec);
  }
  // Built again for each request, so after SetUp has replaced the endpoints. The 1500 ms limit
  // keeps routes that give no answer, such as /muette.png, from holding the test for long.
  AccesOpenverse acces() const {
    AccesOpenverse a = acces_openverse();
    a.delai_max = std::chrono::milliseconds(1500);
    return a;
  }
  Resultat recherche(std::string q, std::optional<std::uint32_t> page) {
    // Blocks the test's thread until the coroutine has ended, so the requests the fake recorded
    // can be examined right after the call.
    return execution::attendre(rechercher(acces(), std::move(q), page));
  }
  Resultat miniature(std::string url) { return execution::attendre(vignette(acces(), std::move(url))); }
  Resultat telechargement(std::string url, std::string nom) {
    return execution::attendre(telecharger(acces(), medias, std::move(url), std::move(nom)));
  }
  // Counts every directory entry whatever its name, so a partial or temporary file left by a
  // failed download would show up too.
  std::size_t fichiers() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(medias), fs::directory_iterator()));
  }
  // Needs at least one recorded request, because back() on an empty list is undefined. Callers run
  // a search first.
  std::string derniere_cible() const { return faux->serveur().requetes().back().cible; }
};

faux::ReponseFaux image(std::string type, std::string corps) {
  faux::ReponseFaux r;
  // An empty type leaves the header out altogether, which is different from sending it with an
  // empty value.
  if (!type.empty()) r.entetes.emplace_back("Content-Type", std::move(type));
  r.corps = std::move(corps);
  return r;
}

}  // namespace

TEST_F(Openverse, RechercheEncodeeEtResultatsLus) {
  auto r = recherche("chat noir", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // The space in the query becomes %20, while the commas of the fixed filters stay as they are. No
  // page was given, and the request asks for page 1.
  EXPECT_EQ(derniere_cible(),
            "/v1/images/?q=chat%20noir&license_type=commercial,modification&aspect_ratio=wide&size=large"
            "&extension=jpg,png&page_size=12&page=1");
  const auto ua = faux->serveur().requetes().back().entete("User-Agent");
  ASSERT_TRUE(ua);
  // The prefix tested next is 11 characters long, so the other 35 are checked by their number
  // alone.
  EXPECT_EQ(ua->size(), 46u);
  EXPECT_TRUE(ua->starts_with("Velqo/0.1 ("));
  EXPECT_EQ((*r)["total"], 240);
  EXPECT_EQ((*r)["page_count"], 20);
  ASSERT_EQ((*r)["resultats"].size(), 2u);
  const auto& a = (*r)["resultats"][0];
  EXPECT_EQ(a["titre"], "Chat noir");
  EXPECT_EQ(a["createur"], "mrpattersonsir");
  EXPECT_EQ(a["page_source"], "https://www.flickr.com/photos/76621082@N00/3525616224");
  EXPECT_EQ(a["licence_version"], "2.0");
  EXPECT_EQ(a["largeur"], 1024);
  EXPECT_EQ(a["hauteur"], 683);
  // The second result must stay in the list with a stand-by title, zero sizes and an empty address
  // instead of making the whole search fail.
  const auto& b = (*r)["resultats"][1];
  EXPECT_EQ(b["titre"], "Sans titre");
  EXPECT_EQ(b["createur"], "");  // present and empty stays empty
  EXPECT_EQ(b["largeur"], 0);
  EXPECT_EQ(b["hauteur"], 0);
  EXPECT_EQ(b["url"], "");

  struct Cas {
    std::string texte;
    std::optional<std::uint32_t> page;
    std::string debut;
  };
  // Escaping works on UTF-8 bytes: the euro sign gives three escapes, E2 82 AC. A raw & in the
  // third text would have ended the q parameter and started another.
  for (const auto& c : std::vector<Cas>{{"5€", 0, "/v1/images/?q=5%E2%82%AC&"},
                                        {"été", 3, "/v1/images/?q=%C3%A9t%C3%A9&"},
                                        {"a&b+c/d", 2, "/v1/images/?q=a%26b%2Bc%2Fd&"}}) {
    ASSERT_TRUE(recherche(c.texte, c.page));
    EXPECT_TRUE(derniere_cible().starts_with(c.debut)) << derniere_cible();
    // Page 0 is sent as 1, and 3 stays 3. Each case has to set a page, since the last branch
    // dereferences it.
    EXPECT_TRUE(derniere_cible().ends_with("&page=" + std::to_string(c.page.value_or(1) == 0 ? 1 : *c.page)));
  }

  auto vide = recherche("vide", 1);
  ASSERT_TRUE(vide);
  // Comparing the whole object also rules out extra keys and a null in place of the empty array.
  EXPECT_EQ(*vide, (json{{"resultats", json::array()}, {"total", 0}, {"page_count", 0}}));

  auto panne = recherche("panne", 1);
  ASSERT_FALSE(panne);
  // The body is quoted up to 200 characters: the 11 of {"detail":" plus 189 letters. The cut falls
  // inside the string, so no closing quote is expected.
  EXPECT_EQ(panne.error(), "Openverse a retourné une erreur (503 Service Unavailable : {\"detail\":\"" +
                               std::string(189, 'e') + ")");
}

TEST_F(Openverse, Vignettes) {
  auto& s = faux->serveur();
  s.route("GET", "/png", [](auto&) { return image("image/png", "PNGDATA"); });
  s.route("GET", "/sans-type", [](auto&) { return image("", "abc"); });
  // 5 * 1024 * 1024 + 1 is 5,242,881 bytes, one more than 5 MiB, so the smallest excess is what
  // gets tested.
  s.route("GET", "/grosse", [](auto&) { return image("image/png", std::string(5 * 1024 * 1024 + 1, 'x')); });
  // A body without an end can't be measured first: the size limit has to stop the reading while it
  // is under way.
  s.route("GET", "/sans-fin", [](auto&) {
    faux::ReponseFaux r;
    r.corps_infini = true;
    return r;
  });
  // Redirects from HTTPS to plain HTTP. Checking the scheme of the address first given is not
  // enough, the hop has to be refused as well.
  s.route("GET", "/vers-http", [](auto&) {
    faux::ReponseFaux r;
    r.statut = 302;
    r.entetes.emplace_back("Location", "http://127.0.0.1:9/x.png");
    return r;
  });

  EXPECT_EQ(*miniature(faux->base() + "/png"), "data:image/png;base64," + encodage::base64_encoder("PNGDATA"));
  // With no Content-Type the data URL falls back to image/jpeg; YWJj is "abc" in base64.
  EXPECT_EQ(*miniature(faux->base() + "/sans-type"), "data:image/jpeg;base64,YWJj");
  const auto avant = s.requetes().size();
  EXPECT_EQ(miniature("http://127.0.0.1/x.png").error(), "L'URL doit être en HTTPS");
  EXPECT_EQ(miniature("HTTPS://127.0.0.1/x.png").error(), "L'URL doit être en HTTPS");
  EXPECT_EQ(s.requetes().size(), avant);
  EXPECT_EQ(miniature(faux->base() + "/grosse").error(), "Image trop volumineuse pour un thumbnail");
  EXPECT_EQ(miniature(faux->base() + "/sans-fin").error(), "Image trop volumineuse");
  EXPECT_EQ(miniature(faux->base() + "/absente").error(), "HTTP 404 Not Found");
  auto http = miniature(faux->base() + "/vers-http");
  ASSERT_FALSE(http);
  // Just the prefix is compared, as the rest of the text comes from the failed fetch.
  EXPECT_TRUE(http.error().starts_with("Erreur fetch : ")) << http.error();
}

TEST_F(Openverse, TelechargementsEtTousLeursEchecsSansFichier) {
  auto& s = faux->serveur();
  s.route("GET", "/photo.png", [](auto&) { return image("image/png", "vraie image png"); });
  // The parameter after the semicolon must not keep the type from being recognised as JPEG.
  s.route("GET", "/image", [](auto&) { return image("image/jpeg; charset=binary", "jpeg"); });
  s.route("GET", "/page.png", [](auto&) { return image("text/html", "<script>alert(1)</script>"); });
  s.route("GET", "/coupee.png", [](auto&) {
    auto r = image("image/png", std::string(4096, 'p'));
    r.coupe = true;
    return r;
  });
  s.route("GET", "/muette.png", [](auto&) {
    faux::ReponseFaux r;
    r.sans_reponse = true;
    return r;
  });
  // Provides 1 KiB but announces 600 MiB, that is 629,145,600 bytes, so a refusal that quotes 600
  // Mio can come from nothing but the header.
  s.route("GET", "/enorme.png", [](auto&) {
    auto r = image("image/png", std::string(1024, 'p'));
    r.coupe = true;
    r.longueur_annoncee = 600ull * 1024 * 1024;
    return r;
  });
  // The handler below captures a copy of this string: the server belongs to the fixture and
  // outlives the test body's locals.
  const std::string base = faux->base();
  s.route("GET", "/relais", [base](auto&) {
    faux::ReponseFaux r;
    r.statut = 301;
    r.entetes.emplace_back("Location", base + "/photo.png");
    return r;
  });
  s.route("GET", "/relais-http", [](auto&) {
    faux::ReponseFaux r;
    r.statut = 302;
    r.entetes.emplace_back("Location", "http://127.0.0.1:9/photo.png");
    return r;
  });

  auto png = telechargement(base + "/photo.png", "sunset.PNG");
  ASSERT_TRUE(png) << png.error();
  const std::string nom = *png;
  // The name asked for is not kept: 36 characters less the 4 of ".png" leave 32 for a generated
  // one. The capitals of "sunset.PNG" are no obstacle to the extension check.
  EXPECT_EQ(nom.size(), 36u);
  EXPECT_TRUE(nom.ends_with(".png"));
  std::ifstream in(medias / nom, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "vraie image png");

  // The stored extension is the content's, whatever the name said.
  auto jpg = telechargement(base + "/image", "Cat");
  ASSERT_TRUE(jpg) << jpg.error();
  // "Cat" has no dot, hence no extension to refuse.
  EXPECT_TRUE(jpg->get<std::string>().ends_with(".jpg"));
  auto relais = telechargement(base + "/relais", "wallpaper");
  ASSERT_TRUE(relais) << relais.error();
  // Three downloads succeeded so far. This count is the reference for the failures that follow.
  EXPECT_EQ(fichiers(), 3u);

  const auto avant = s.requetes().size();
  // Whatever follows the last dot is taken as the extension and lowercased, so "Mr. Fox" gives ".
  // fox", space included.
  EXPECT_EQ(telechargement(base + "/photo.png", "Mr. Fox").error(),
            "Extension '. fox' non autorisée pour un wallpaper. Extensions acceptées : png, jpg, jpeg, webp, gif");
  EXPECT_EQ(telechargement(base + "/photo.png", "dessin.svg").error(),
            "Extension '.svg' non autorisée pour un wallpaper. Extensions acceptées : png, jpg, jpeg, webp, gif");
  EXPECT_EQ(telechargement("http://127.0.0.1/photo.png", "a.png").error(), "L'URL doit être en HTTPS");
  // Bad names and bad schemes are refused before the network is used, so the count has not moved.
  EXPECT_EQ(s.requetes().size(), avant);

  // The declared type decides, even when both the address and the requested name end in .png.
  EXPECT_EQ(telechargement(base + "/page.png", "a.png").error(),
            "Type de contenu non autorisé pour un wallpaper : « text/html »");
  EXPECT_EQ(telechargement(base + "/absente.png", "a.png").error(), "Téléchargement échoué (HTTP 404 Not Found)");
  // Refused on the announced length, before the body.
  EXPECT_EQ(telechargement(base + "/enorme.png", "a.png").error(), "Image trop volumineuse (600 Mio, max 500 Mio)");
  // A body cut short, a silent server and a redirect to plain HTTP all fail during the transfer.
  // They share a prefix, and the detail after it is left free.
  for (const char* chemin : {"/coupee.png", "/muette.png", "/relais-http"}) {
    auto r = telechargement(base + chemin, "a.png");
    ASSERT_FALSE(r) << chemin;
    EXPECT_TRUE(r.error().starts_with("Erreur téléchargement : ")) << r.error();
  }
  // Still three: no failed download left anything behind, not even /coupee.png, whose answer had
  // begun.
  EXPECT_EQ(fichiers(), 3u);
}
