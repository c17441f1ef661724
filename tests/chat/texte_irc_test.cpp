// Outgoing chat text, the login checks and the cutting of received frames.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commun/utf8.h"
#include "features/chat/texte_irc.h"

namespace chat = kivo::features::chat;

namespace {

// n counts copies of s, not bytes: repeter("é", 480) is 480 characters held in 960 bytes, which
// lets the limits below be tested in characters.
std::string repeter(std::string_view s, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

// The limit counts characters: 480 pass unchanged, and from the 481st on the rest is replaced by
// one "…", so a cut text is 481 characters long.
TEST(TexteSortant, CoupeA480CaracteresEtNeutraliseLesFinsDeLigne) {
  struct Cas {
    std::string entree;
    std::string attendu;
  };
  // CR, LF and NUL each become their own space, so "\r\n" leaves two. In the 479 + "😀é" row the
  // cut falls after the emoji, which must keep its four bytes together.
  const Cas cas[] = {
      {repeter("a", 480), repeter("a", 480)},
      {repeter("a", 481), repeter("a", 480) + "…"},
      {repeter("é", 480), repeter("é", 480)},
      {repeter("😀", 481), repeter("😀", 480) + "…"},
      {repeter("a", 479) + "😀é", repeter("a", 479) + "😀…"},
      {"salut\r\nJOIN #autre", "salut  JOIN #autre"},
      {std::string("a\0b\rc\nd", 7), "a b c d"},
      // The replacement happens before the cut: a CR still counts as one character.
      {repeter("\n", 481), repeter(" ", 480) + "…"},
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(chat::texte_sortant(c.entree), c.attendu) << c.entree.size();
  // The text is neutralised before the closing CRLF is added; otherwise "QUIT" would start a
  // second IRC command.
  EXPECT_EQ(chat::ligne_privmsg("bob", "hé\r\nQUIT"), "PRIVMSG #bob :hé  QUIT\r\n");
}

TEST(TexteSortant, IdentifiantsRefuses) {
  struct Cas {
    const char* login;
    const char* jeton;
    bool accepte;
  };
  const Cas cas[] = {
      {"streamer_42", "abcdef0123456789", true},
      {"Streamer", "abc", false},
      {"bob\r\nJOIN #x", "abc", false},
      {"bob lee", "abc", false},
      {"", "abc", false},
      {"bob", "", false},
      {"bob", "abc def", false},
      {"bob", "abc\r\nPRIVMSG #x :y", false},
      {"bob", "abc\x7f", false},
  };
  // One bad field is enough to refuse the pair, and the message is the same whichever field is at
  // fault.
  for (const auto& c : cas) {
    auto r = chat::verifier_identifiants(c.login, c.jeton);
    EXPECT_EQ(r.has_value(), c.accepte) << c.login;
    if (!r) {
      EXPECT_EQ(r.error().texte(), "Tokens Twitch invalides — reconnectez-vous à Twitch");
    }
  }
}

TEST(TamponLignes, TramesTexte) {
  struct Cas {
    std::vector<std::string> trames;
    std::vector<std::string> lignes;
    std::size_t reste;
  };
  // In text frames LF ends a line, CRs before it are stripped and empty lines are dropped. The
  // split row ends its line on the third frame and leaves "suite", 5 bytes, waiting.
  const Cas cas[] = {
      {{"PING :a\r\nPING :b\r\n"}, {"PING :a", "PING :b"}, 0},
      {{"PING :a\nPING :b\n"}, {"PING :a", "PING :b"}, 0},
      {{"a\nb\r\nc\r\n"}, {"a", "b", "c"}, 0},
      {{"a\r\n\r\n\n\nb\r\n"}, {"a", "b"}, 0},
      {{"debut de l", "igne\r", "\nsuite"}, {"debut de ligne"}, 5},
      {{"x\r\r\n"}, {"x"}, 0},
  };
  for (const auto& c : cas) {
    chat::TamponLignes t;
    std::vector<std::string> lignes;
    // One buffer takes the frames of a case in order, since a line may begin in one frame and end
    // in a later one.
    for (const auto& f : c.trames)
      for (auto& l : t.ajouter_texte(f)) lignes.push_back(l);
    EXPECT_EQ(lignes, c.lignes);
    EXPECT_EQ(t.en_attente(), c.reste);
  }
}

TEST(TamponLignes, TramesBinaires) {
  chat::TamponLignes t;
  // In binary frames a lone LF is content and CRLF ends the line; "c\r" has to wait for the next
  // frame to bring its LF.
  EXPECT_EQ(t.ajouter_binaire("a\nb\r\nc\r"), (std::vector<std::string>{"a\nb"}));
  EXPECT_EQ(t.ajouter_binaire("\nd"), (std::vector<std::string>{"c"}));
  EXPECT_FALSE(t.ajouter_binaire("\xc3\x28\r\n"));  // not UTF-8: dropped whole
  // The "d" left two calls earlier survived the dropped frame, and a text frame completes it: both
  // entry points share one pending line.
  EXPECT_EQ(t.ajouter_texte("\r\n"), (std::vector<std::string>{"d"}));
}

TEST(TamponLignes, UneLigneSansFinDePlusDe64KioEstJetee) {
  chat::TamponLignes t;
  EXPECT_TRUE(t.ajouter_texte(repeter("x", 40000)).empty());
  // 40000 + 40000 passes 65536, so the pending bytes are discarded and nothing is left waiting.
  EXPECT_TRUE(t.ajouter_texte(repeter("y", 40000)).empty());
  EXPECT_EQ(t.en_attente(), 0u);
  // The tail of the dropped line goes too; the next line is whole.
  EXPECT_EQ(t.ajouter_texte("fin de la longue\r\nPING :ok\r\n"), (std::vector<std::string>{"PING :ok"}));
  // Exactly 65536 bytes before the line ending is still accepted.
  EXPECT_EQ(t.ajouter_texte(repeter("z", 65536) + "\r\n"), (std::vector<std::string>{repeter("z", 65536)}));
}

TEST(Utf8, Validite) {
  struct Cas {
    std::string s;
    bool valide;
  };
  // The refused rows cover cut sequences, overlong forms, an encoded surrogate, a value past
  // U+10FFFF and bytes that cannot start a character.
  const Cas cas[] = {
      {"", true},           {"abc é 😀 €", true}, {"\xc3", false},          {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xf0\x9f\x98", false},
      {"\xff", false},      {"\x80", false},
  };
  for (const auto& c : cas) EXPECT_EQ(kivo::texte::est_utf8(c.s), c.valide) << c.s;
}

}  // namespace
