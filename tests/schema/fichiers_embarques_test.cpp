// Request paths to embedded files: the lookup rules, the index fallback,
// decompression, MIME types, and the real table generated from the front-end build.
#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commun/fichiers_embarques.h"

namespace kivo::embarque {
namespace {

// Checks how request paths map to embedded Brotli streams, first on small hand-made tables and
// then on the table built into the library. The helper compresses sample contents, keeps paths and
// streams in parallel vectors, and builds the entries from them on demand. Add every file before
// asking for the table: entries point into the stored streams, and the returned span views a
// vector that the next request clears and refills. The contents passed then must follow the order
// of the additions, since sizes are paired by index.
struct TableTest {
  std::vector<std::string> chemins;
  std::vector<std::vector<unsigned char>> flux;
  std::vector<Entree> entrees;

  void ajouter(std::string chemin, const std::string& contenu) {
    std::vector<unsigned char> z(BrotliEncoderMaxCompressedSize(contenu.size()) + 16);
    // In and out: the buffer's capacity going in, the number of bytes written coming out, which
    // the resize then uses to trim the slack.
    std::size_t n = z.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, contenu.size(),
                          reinterpret_cast<const uint8_t*>(contenu.data()), &n, z.data());
    z.resize(n);
    chemins.push_back(std::move(chemin));
    flux.push_back(std::move(z));
  }
  std::span<const Entree> table(const std::vector<std::string>& contenus) {
    entrees.clear();
    for (std::size_t i = 0; i < chemins.size(); ++i)
      entrees.push_back({chemins[i], {flux[i].data(), flux[i].size()}, contenus[i].size()});
    return entrees;
  }
};

TEST(FichiersEmbarques, RèglesDeRecherche) {
  TableTest t;
  const std::vector<std::string> contenus{"<!doctype html>dashboard", "<!doctype html>diffusion", "console.log(1)",
                                          "section", "espace"};
  t.ajouter("/index.html", contenus[0]);
  t.ajouter("/diffusion.html", contenus[1]);
  t.ajouter("/assets/dashboard-ab12cd34.js", contenus[2]);
  t.ajouter("/guide/index.html", contenus[3]);
  t.ajouter("/polices/mon fichier.css", contenus[4]);
  auto table = t.table(contenus);

  // Each row gives a request, the key it must resolve to and the MIME type. "/diffusion" gains
  // ".html" while "/guide" resolves to the index page of its folder, and a query string is dropped
  // before the lookup.
  struct Cas {
    const char* requete;
    const char* cle;
    const char* type;
  } cas[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/cartes", "/index.html", "text/html; charset=utf-8"},  // unknown: the dashboard
      {"/diffusion", "/diffusion.html", "text/html; charset=utf-8"},
      {"/diffusion/", "/diffusion.html", "text/html; charset=utf-8"},
      {"/diffusion.html?role=diffusion&wsPort=4321", "/diffusion.html", "text/html; charset=utf-8"},
      {"/assets/dashboard-ab12cd34.js", "/assets/dashboard-ab12cd34.js", "text/javascript; charset=utf-8"},
      {"/guide", "/guide/index.html", "text/html; charset=utf-8"},
      {"/polices/mon%20fichier.css", "/polices/mon fichier.css", "text/css; charset=utf-8"},
      {"/polices/mon%2", "/index.html", "text/html; charset=utf-8"},  // broken escape: no such file
      {"/../index.html", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cas) {
    auto f = servir(table, c.requete);
    // Fatal on purpose, because the next checks dereference the result.
    ASSERT_TRUE(f) << c.requete;
    EXPECT_EQ(f->chemin, c.cle) << c.requete;
    EXPECT_EQ(f->type_mime, c.type) << c.requete;
  }
  EXPECT_EQ(servir(table, "/assets/dashboard-ab12cd34.js")->octets, "console.log(1)");
  EXPECT_EQ(lire(table, "/diffusion.html"), contenus[1]);
  // Unlike servir, which answers the unknown "/cartes" with the index, lire has no fallback and
  // returns nothing.
  EXPECT_FALSE(lire(table, "/absent.js"));
}

TEST(FichiersEmbarques, FluxCorrompuNonServi) {
  std::vector<unsigned char> faux{1, 2, 3, 4, 5};
  // The path exists, so the lookup succeeds and only the decompression of these five bytes,
  // declared as 100, can make the request fail.
  std::vector<Entree> table{{"/index.html", {faux.data(), faux.size()}, 100}};
  EXPECT_FALSE(servir(table, "/"));
  // With an empty table even the index fallback finds nothing.
  EXPECT_FALSE(servir(std::span<const Entree>{}, "/"));
}

TEST(FichiersEmbarques, TypesMime) {
  EXPECT_EQ(type_mime("/fonts/anton-0.woff2"), "font/woff2");
  EXPECT_EQ(type_mime("/favicon.ico"), "image/x-icon");
  // The extension is matched whatever its case.
  EXPECT_EQ(type_mime("/transitions/LOGO.MP4"), "video/mp4");
  EXPECT_EQ(type_mime("/brask/mascotte.png"), "image/png");
  EXPECT_EQ(type_mime("/sans-extension"), "application/octet-stream");
}

// The table compiled into the library holds every file of the front-end build,
// byte for byte.
TEST(FichiersEmbarques, TableGenereeEgaleAuBuild) {
  namespace fs = std::filesystem;
  const fs::path dist = fs::path(KIVO_BINARY_DIR) / "front-dist";
  ASSERT_TRUE(fs::is_directory(dist)) << dist.string() << " absent : le front n'a pas été construit";
  std::size_t fichiers = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++fichiers;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string attendu{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // Rebuilds the table's key format: front-dist/assets/x.js becomes "/assets/x.js", with forward
    // slashes on every platform.
    const auto cle = "/" + fs::relative(e.path(), dist).generic_string();
    auto lu = lire(table(), cle);
    ASSERT_TRUE(lu) << cle;
    EXPECT_EQ(*lu, attendu) << cle;
  }
  // The loop proves that no file is missing; equal counts also rule out extra entries, such as
  // files since removed from the build.
  EXPECT_EQ(table().size(), fichiers);
  // An empty build would pass the loop and the count with 0 == 0, so the two pages are required by
  // name.
  ASSERT_TRUE(lire(table(), "/index.html"));
  ASSERT_TRUE(lire(table(), "/diffusion.html"));
}

}  // namespace
}  // namespace kivo::embarque
