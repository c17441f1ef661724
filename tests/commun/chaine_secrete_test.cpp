/*
 * Checks a move-only holder for secret text: compile-time assertions rule out copying, implicit
 * conversion and printing, and run-time tests follow a value through moves, replacement, explicit
 * copy and erasure. The last two tests inspect raw buffers, to show that the bytes are zeroed and
 * not merely that the size drops to 0. They read through a pointer taken before the wipe, which is
 * valid only while the string keeps its allocation.
 */
#include "commun/chaine_secrete.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

using kivo::ChaineSecrete;

// A secret cannot reach a stream, a format string or a std::string by accident.
template <class T>
concept Imprimable = requires(std::ostream& o, const T& t) { o << t; };
static_assert(!Imprimable<ChaineSecrete>);
static_assert(!fmt::is_formattable<ChaineSecrete>::value);
static_assert(!std::is_convertible_v<ChaineSecrete, std::string>);
static_assert(!std::is_convertible_v<ChaineSecrete, std::string_view>);
static_assert(!std::is_copy_constructible_v<ChaineSecrete>);
static_assert(!std::is_copy_assignable_v<ChaineSecrete>);
static_assert(std::is_nothrow_move_constructible_v<ChaineSecrete>);
// Handing over a std::string has to be spelled out, because it empties and wipes the caller's
// string.
static_assert(!std::is_convertible_v<std::string, ChaineSecrete>);

TEST(ChaineSecrete, DeplacementRemplacementEtEffacement) {
  ChaineSecrete a("mot de passe");
  EXPECT_EQ(a.vue(), "mot de passe");
  EXPECT_EQ(a.taille(), 12u);

  ChaineSecrete b(std::move(a));
  EXPECT_TRUE(a.vide());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_EQ(b.vue(), "mot de passe");

  ChaineSecrete c("autre");
  c = std::move(b);
  EXPECT_EQ(c.vue(), "mot de passe");
  c = ChaineSecrete("nouveau");
  EXPECT_EQ(c.vue(), "nouveau");

  auto d = c.copie();
  EXPECT_TRUE(d == c);
  // One value differs only in its last character and the next is a strict prefix, so equality must
  // cover both content and length.
  EXPECT_FALSE(d == ChaineSecrete("nouveaU"));
  EXPECT_FALSE(d == ChaineSecrete("nouvea"));
  d.effacer();
  EXPECT_TRUE(d.vide());
  EXPECT_TRUE(d == ChaineSecrete());
  EXPECT_EQ(c.vue(), "nouveau");

  // The explicit length keeps the embedded NUL; built from the bare literal, the view would stop
  // after one character.
  ChaineSecrete avec_nul(std::string_view("a\0b", 3));
  EXPECT_EQ(avec_nul.taille(), 3u);
}

TEST(ChaineSecrete, LaSourceStdStringEstEffacee) {
  std::string source(100, 's');
  const char* tampon = source.data();
  const auto capacite = source.capacity();
  ChaineSecrete s(std::move(source));
  EXPECT_EQ(s.vue(), std::string(100, 's'));
  // Moved-in text: the caller's heap buffer is kept but wiped.
  ASSERT_EQ(source.data(), tampon);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.empty());
  EXPECT_TRUE(std::all_of(tampon, tampon + capacite, [](char c) { return c == '\0'; }));
}

TEST(EffacerChaine, ToutLeTamponEstMisAZero) {
  std::string s(200, 'x');
  // Shrinking only moves the terminator to index 10, so the x's from index 11 to 199 are still in
  // the buffer.
  s.resize(10);  // an earlier, longer value still sits past size()
  const char* tampon = s.data();
  const auto capacite = s.capacity();
  kivo::effacer_chaine(s);
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(s.data(), tampon);
  EXPECT_TRUE(std::all_of(tampon, tampon + capacite, [](char c) { return c == '\0'; }));
}
