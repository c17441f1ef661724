// ouvrir_url with a fake xdg-open on PATH that records its argv: only
// absolute http(s) addresses reach it, as its single argument.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "application_factice.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

class OuvrirUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    // getenv returns null when PATH is unset, and a std::string must not be built from null.
    const char* p = std::getenv("PATH");
    path_origine = p != nullptr ? p : "";
    fs::create_directories(bin);
    // The script is linked under the name xdg-open in a folder placed first on PATH, so the lookup
    // finds it before any installed one.
    fs::create_symlink(fs::path(KIVO_SOURCE_DIR) / "tests" / "faux" / "faux_xdg_open.sh", bin / "xdg-open");
    ::setenv("PATH", (bin.string() + ":" + path_origine).c_str(), 1);
    ::setenv("KIVO_XDG_OPEN_JOURNAL", journal.c_str(), 1);
  }
  // The environment belongs to the whole process, so a later test would otherwise inherit this
  // fake PATH.
  void TearDown() override {
    ::setenv("PATH", path_origine.c_str(), 1);
    ::unsetenv("KIVO_XDG_OPEN_JOURNAL");
  }

  // The fake's record, once it has written one (it runs detached).
  std::string attendre_journal() {
    // Waits at most 200 times 25 ms, about 5 seconds. If the file never appears, the result is an
    // empty string and the caller's comparison fails.
    for (int i = 0; i < 200 && !fs::exists(journal); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The file exists as soon as it is opened; this pause gives the script time to finish writing
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream f(journal);
    return {std::istreambuf_iterator<char>(f), {}};
  }

  tests::DossierTemporaire racine;
  tests::ApplicationFactice app{racine.chemin()};
  Services etat;
  fs::path bin = racine.chemin() / "bin";
  fs::path journal = racine.chemin() / "xdg-open.journal";
  std::string path_origine;
};

TEST_F(OuvrirUrl, RefuseToutCeQuiNestPasUneAdresseWebAbsolue) {
  // Covers option-like text, other schemes, missing schemes, missing hosts or slashes, and a space
  // or line break inside an address.
  const char* refusees[] = {
      "",           "-x",           "--help",      "file:///etc/passwd", "javascript:alert(1)",
      "/relatif",   "twitch.tv/activate", "ftp://exemple.org", "data:text/html,<b>x</b>", "mailto:a@b.c",
      "https://",   "https://a b",  "https://exemple.org/\n--x", "http:exemple.org",
  };
  for (const char* url : refusees) {
    auto r = tests::appeler(etat, "ouvrir_url", {{"url", url}});
    ASSERT_FALSE(r) << "acceptée : « " << url << " »";
    EXPECT_TRUE(r.error().starts_with("Impossible d'ouvrir l'URL : ")) << r.error();
    // Longer than the bare prefix means that a cause follows it.
    EXPECT_GT(r.error().size(), std::string("Impossible d'ouvrir l'URL : ").size()) << "cause manquante";
  }
  // A mistyped argument is stopped by the table before the body runs.
  EXPECT_FALSE(tests::appeler(etat, "ouvrir_url", {{"url", 12}}));
  // The fake runs detached, so a wrong launch would only show after a moment; checking at once
  // could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(journal)) << "xdg-open a été lancé";
}

TEST_F(OuvrirUrl, LanceXdgOpenUneFoisAvecLAdressePourSeulArgument) {
  // The ampersand, question mark and hash would be at risk if a shell read the address; the record
  // must show it whole, as one argument.
  const std::string url = "https://www.twitch.tv/activate?device-code=AB-CD&x=1#f";
  EXPECT_EQ(tests::appeler(etat, "ouvrir_url", {{"url", url}}), Resultat(nullptr));
  EXPECT_EQ(attendre_journal(), "argc=1\narg=" + url + "\n");

  // Without this, attendre_journal would find the first record and return before the second launch
  // has written.
  fs::remove(journal);
  // An upper-case scheme is accepted and passed on unchanged.
  EXPECT_EQ(tests::appeler(etat, "ouvrir_url", {{"url", "HTTP://127.0.0.1:4321/diffusion.html"}}), Resultat(nullptr));
  EXPECT_EQ(attendre_journal(), "argc=1\narg=HTTP://127.0.0.1:4321/diffusion.html\n");
}

TEST_F(OuvrirUrl, SansXdgOpenLaCauseDuSysteme) {
  // PATH is then reduced to this emptied folder, so an xdg-open installed on the machine cannot be
  // found either.
  fs::remove(bin / "xdg-open");
  ::setenv("PATH", bin.c_str(), 1);
  auto r = tests::appeler(etat, "ouvrir_url", {{"url", "https://exemple.org"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Impossible d'ouvrir l'URL : ")) << r.error();
  EXPECT_NE(r.error().find("introuvable"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace kivo
