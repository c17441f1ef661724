// Parsing and normalising the OBS address the user typed.
#include <gtest/gtest.h>

#include "obs/adresse.h"

namespace kivo::obs {
namespace {

// Checks the normalised text and the separate parts together, because they differ on purpose: a
// default port leaves the text but stays in `port`, and IPv6 brackets stay in the text but leave
// `hote`.
TEST(AnalyserAdresse, FormesNormalisees) {
  struct Cas {
    const char* entree;
    const char* texte;
    const char* hote;
    int port;
    const char* cible;
  };
  // Port 80 is dropped for ws and 443 for wss. The user and password disappear from the text, so
  // showing it does not reveal them.
  const Cas cas[] = {
      {"ws://127.0.0.1:4455", "ws://127.0.0.1:4455/", "127.0.0.1", 4455, "/"},
      {"  WS://LocalHost:4455/chemin?x=1 ", "ws://localhost:4455/chemin?x=1", "localhost", 4455, "/chemin?x=1"},
      {"ws://127.0.0.1:80/", "ws://127.0.0.1/", "127.0.0.1", 80, "/"},
      {"wss://obs.example:443", "wss://obs.example/", "obs.example", 443, "/"},
      {"ws://[::1]:4455", "ws://[::1]:4455/", "::1", 4455, "/"},
      {"ws://user:secret@127.0.0.1:4455", "ws://127.0.0.1:4455/", "127.0.0.1", 4455, "/"},
      // Another scheme parses: the connection reports later what it cannot open.
      {"http://127.0.0.1:4455", "http://127.0.0.1:4455/", "127.0.0.1", 4455, "/"},
  };
  for (const auto& c : cas) {
    auto a = analyser_adresse(c.entree);
    ASSERT_TRUE(a.has_value()) << c.entree << " : " << a.error();
    EXPECT_EQ(a->texte, c.texte) << c.entree;
    EXPECT_EQ(a->hote, c.hote) << c.entree;
    EXPECT_EQ(a->port, c.port) << c.entree;
    EXPECT_EQ(a->cible, c.cible) << c.entree;
  }
  EXPECT_TRUE(analyser_adresse("wss://x:1")->tls());
  // Found by the fuzzer (they crashed an earlier parser): read, not fatal.
  EXPECT_TRUE(analyser_adresse("w:?").has_value());
  // Octal 321 is byte 0xD1, which opens a two-byte UTF-8 sequence that never gets its second byte.
  EXPECT_FALSE(analyser_adresse("w:\321").has_value());
  // Parsing succeeds for http, and websocket() is how a caller tells that it cannot be opened.
  EXPECT_FALSE(analyser_adresse("http://x:1")->websocket());
}

TEST(AnalyserAdresse, Refus) {
  // Among the refusals: 99999 exceeds the largest port, 65535, and the last entry has a control
  // character in its path.
  for (const char* entree : {"", "   ", "ws://", "ws://:4455", "ws://127.0.0.1:99999", "ws://127.0.0.1:12ab",
                             "127.0.0.1:4455", "ws://a b:1", "ws://[::1", "ws://[zz]:1", "ws://h:1/a\x01" "z"}) {
    auto a = analyser_adresse(entree);
    EXPECT_FALSE(a.has_value()) << entree << " -> " << (a ? a->texte : "");
    if (!a) {
      EXPECT_FALSE(a.error().empty());
    }
  }
}

}  // namespace
}  // namespace kivo::obs
