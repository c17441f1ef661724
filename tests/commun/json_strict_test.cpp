/*
 * Pins down how JSON text is read and how fields are taken out of it. The parsing tests compare
 * analyser() with nlohmann's own parser, value by value and number kind by number kind, and call
 * the fast reader directly to see which documents it takes itself and which it leaves. Others fix
 * the depth limit, the exact French error texts, the difference between a missing, a null and a
 * wrongly typed field, and the fast tree's agreement with analyser() on refusals. The texts are
 * compared literally, so rewording a message means changing these tests too.
 */
#include "commun/json_strict.h"
#include "commun/json_lecture_rapide.h"
#include "commun/json_strict_vite.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using kivo::json;
namespace js = kivo::json_strict;

namespace {
std::string imbrique(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }
// [0,1,...,n-1] with strings and numbers in turn.
std::string liste_de(int n) {
  // For n = 3 this gives ["e0",1,"e2"]: strings at even positions, numbers at odd ones.
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + (i % 2 ? std::to_string(i) : "\"e" + std::to_string(i) + "\"");
  return s + "]";
}
template <class T>
std::string texte_erreur(const kivo::Ou<T>& r) {
  // A success gets a text of its own, so a call that should have failed shows up as a mismatch and
  // error() is not asked of a success.
  return r ? std::string("(réussite)") : r.error().texte();
}
}  // namespace

TEST(Analyser, DocumentValide) {
  auto r = js::analyser(R"({"a": [1, 2.5, "trois", null, true], "b": {"c": "é"}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["a"][2], "trois");
  EXPECT_EQ((*r)["b"]["c"], "é");
}

TEST(Analyser, ErreursDeSyntaxeDeviennentDuTexte) {
  for (const char* mauvais : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul", "\"\xff\"", "{\"a\":1,\"a\"}", "'a'", "1e400", "\"\\ud800\"", "// x\n1"}) {
    auto r = js::analyser(mauvais);
    ASSERT_FALSE(r) << mauvais;
    EXPECT_TRUE(r.error().starts_with("JSON invalide : ")) << r.error();
    // The library's own exception tag must not show through in a message meant for users.
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
}

namespace {
// The value's shape with the kind of every number, which == does not see.
std::string signature(const json& v) {
  // As an example, {"a":[1,-2,3.5]} gives "{a:[u1,i-2,f3.5,],}". Plain == would accept 1, read as
  // signed, unsigned or floating point, as the same value.
  if (v.is_object()) {
    std::string s = "{";
    for (const auto& [cle, x] : v.items()) s += cle + ":" + signature(x) + ",";
    return s + "}";
  }
  if (v.is_array()) {
    std::string s = "[";
    for (const auto& x : v) s += signature(x) + ",";
    return s + "]";
  }
  // The order matters: nlohmann answers true to is_number_integer() for unsigned numbers as well,
  // so testing it first would label them all "i".
  if (v.is_number_unsigned()) return "u" + v.dump();
  if (v.is_number_integer()) return "i" + v.dump();
  if (v.is_number_float()) return "f" + v.dump();
  return v.dump();
}
}  // namespace

// Whichever way a text is read, the value is the one nlohmann builds, down
// to the kind of each number.
TEST(Analyser, MemeValeurQueNlohmann) {
  // The integers sit on both sides of the 64-bit limits. 9223372036854775808 still fits an
  // unsigned number, while 18446744073709551616 and -9223372036854775809 fit neither kind and
  // become floating point.
  const std::vector<std::string> documents = {
      "0", "-0", "5", "-5", "9223372036854775807", "9223372036854775808", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1.5", "-0.0", "1e5", "1E+2",
      "0.1", "123456789.123456789e-3", "2.2250738585072014e-308", "1e-400", "4.9e-324", "true", "null",
      R"("a\r\nb\t\u00e9\ud83d\ude00\u0000\/\"")", "\"\xc3\xa9\xf0\x9f\x98\x80\"",
      R"( {"b": [1, -2, 3.25, {"c": null}], "a": "x", "a": "dernier"} )", "\xEF\xBB\xBF{\"bom\":1}",
      "{\"sdp\":\"" + std::string(5000, 'v') + "\\r\\n" + std::string(5000, 'w') + "\"}",
      // Arrays in arrays and objects, empty ones, and one longer than the
      // scratch space a thread keeps between parses.
      R"([[], [1, [2, []], 3], {"a": [4, {"b": [5, 6]}, []], "c": 7}, [[[8]]], 9])", liste_de(5000)};
  for (const auto& d : documents) {
    auto r = js::analyser(d);
    ASSERT_TRUE(r) << d << " : " << r.error();
    const json attendu = json::parse(d);
    EXPECT_EQ(signature(*r), signature(attendu)) << d;
    EXPECT_EQ(js::texte_json(*r), js::texte_json(attendu)) << d;
    // Only the byte order mark and the underflow are left to nlohmann.
    const bool par_nlohmann = d.starts_with("\xEF") || d == "1e-400";
    EXPECT_EQ(js::detail::lire_vite(d, 128, false).has_value(), !par_nlohmann) << d;
  }
  // A document refused in the middle of arrays leaves nothing behind for the next one.
  for (const char* refuse : {"[1, [2, 3, [4,", "[1, {\"a\": [2, x]}]", "[[5, 6], 7] 8"})
    EXPECT_FALSE(js::detail::lire_vite(refuse, 128, false)) << refuse;
  // If values from the refused documents had stayed in the reader's working space, they would turn
  // up in this array.
  EXPECT_EQ(js::texte_json(*js::detail::lire_vite("[[10], 11]", 128, false)), "[[10],11]");
  // Two levels against a limit of one: the fast reader applies the depth limit itself.
  EXPECT_FALSE(js::detail::lire_vite("[[1]]", 1, false));
  // The last argument decides about repeated keys. With false, the document above that has "a"
  // twice is read and agrees with nlohmann; with true, a repetition is refused.
  EXPECT_FALSE(js::detail::lire_vite(R"({"a":1,"a":2})", 128, true));
  // A key given twice is still refused when asked, with the caller's text.
  auto double_cle = js::analyser(R"({"a":1,"b":{"a":2},"a":3})", 128, [](std::string_view c) {
    return "clé « " + std::string(c) + " » en double";
  });
  ASSERT_FALSE(double_cle);
  EXPECT_EQ(double_cle.error().texte(), "clé « a » en double");
  // The same key at two different levels is no repetition, so the callback's text is not used
  // here.
  EXPECT_TRUE(js::analyser(R"({"a":1,"b":{"a":2}})", 128, [](std::string_view) { return std::string("non"); }));
}

TEST(Analyser, ProfondeurBornee) {
  EXPECT_TRUE(js::analyser(imbrique(128)));
  // The object counts as a level too: 1 + 127 makes 128, exactly the default limit.
  EXPECT_TRUE(js::analyser("{\"a\":" + imbrique(127) + "}"));
  auto trop = js::analyser(imbrique(129));
  ASSERT_FALSE(trop);
  EXPECT_NE(trop.error().find("trop profonde"), std::string::npos) << trop.error();
  EXPECT_TRUE(js::analyser(imbrique(3), 3));
  EXPECT_FALSE(js::analyser(imbrique(4), 3));
  // A hostile document is refused without building it.
  EXPECT_FALSE(js::analyser(std::string(1'000'000, '[')));
  // Scalars at the root have no depth.
  EXPECT_TRUE(js::analyser("42", 0));
  // Brackets inside texts, escaped quotes among them, are no nesting.
  auto texte = js::analyser(R"({"a": "[[[{{\"[[[", "b": ["]]]"]})", 2);
  ASSERT_TRUE(texte) << texte.error();
  EXPECT_EQ((*texte)["a"], "[[[{{\"[[[");
  // This is three levels deep: the object and two arrays. A depth count that took the escaped
  // quote for the end of the text would believe the brackets were inside a string and let the
  // document through.
  EXPECT_FALSE(js::analyser(R"({"a": "\"", "b": [[1]]})", 2));
  // A document wrong before it gets too deep reports its syntax error.
  auto syntaxe = js::analyser("[x" + imbrique(200));
  ASSERT_FALSE(syntaxe);
  EXPECT_EQ(syntaxe.error().find("trop profonde"), std::string::npos) << syntaxe.error();
  EXPECT_TRUE(syntaxe.error().starts_with("JSON invalide : ")) << syntaxe.error();
}

TEST(LireChamp, TypesErreursEtAbsences) {
  // nlohmann turns a braced list into an object when all its elements are pairs that start with a
  // string. "liste" and "mixte" start with a number, so they stay arrays.
  const json obj = {{"nom", "Alice"}, {"age", 30}, {"taille", 1.7}, {"actif", true}, {"rien", nullptr},
                    {"liste", {1, 2, 3}}, {"negatif", -5}, {"mixte", {1, "deux"}}};

  EXPECT_EQ(js::lire_champ<std::string>(obj, "nom").value(), "Alice");
  EXPECT_EQ(js::lire_champ<std::int64_t>(obj, "age").value(), 30);
  EXPECT_DOUBLE_EQ(js::lire_champ<double>(obj, "taille").value(), 1.7);
  EXPECT_TRUE(js::lire_champ<bool>(obj, "actif").value());
  EXPECT_EQ(js::lire_champ<std::vector<int>>(obj, "liste").value(), (std::vector<int>{1, 2, 3}));
  // Asking for json itself accepts a null as a value, whereas the same field asked for as bool is
  // an error in the table below.
  EXPECT_TRUE(js::lire_champ<json>(obj, "rien").value().is_null());

  const std::pair<std::string, const char*> erreurs[] = {
      {texte_erreur(js::lire_champ<std::string>(obj, "absent")), "champ « absent » absent"},
      {texte_erreur(js::lire_champ<std::string>(obj, "age")),
       "champ « age » : texte attendu, nombre reçu"},
      {texte_erreur(js::lire_champ<std::int64_t>(obj, "taille")),
       "champ « taille » : nombre entier attendu, nombre décimal reçu"},
      {texte_erreur(js::lire_champ<std::uint16_t>(obj, "negatif")),
       "champ « negatif » : nombre hors limites (-5)"},
      {texte_erreur(js::lire_champ<bool>(obj, "rien")), "champ « rien » : valeur null"},
      {texte_erreur(js::lire_champ<std::vector<int>>(obj, "mixte")),
       "champ « mixte » : élément 1 : nombre entier attendu, texte reçu"},
      {texte_erreur(js::lire_champ<std::string>(json::array(), "nom")),
       "objet attendu, tableau reçu"},
  };
  // The table is built first and compared here, so one wrong text doesn't hide the others.
  for (const auto& [obtenu, attendu] : erreurs) EXPECT_EQ(obtenu, attendu);
}

TEST(LireChamp, OptionnelEtDefaut) {
  const json obj = {{"n", 3}, {"rien", nullptr}, {"t", "x"}};
  EXPECT_EQ(js::lire_champ_optionnel<std::int32_t>(obj, "n").value(), 3);
  EXPECT_EQ(js::lire_champ_optionnel<std::int32_t>(obj, "absent").value(), std::nullopt);
  EXPECT_EQ(js::lire_champ_optionnel<std::int32_t>(obj, "rien").value(), std::nullopt);
  // Optional covers a missing or null field. A value of the wrong type is still an error, so a
  // badly typed setting isn't mistaken for an absent one.
  auto mauvais = js::lire_champ_optionnel<std::int32_t>(obj, "t");
  ASSERT_FALSE(mauvais);
  EXPECT_EQ(mauvais.error(), "champ « t » : nombre entier attendu, texte reçu");

  EXPECT_EQ(js::lire_champ_ou<std::string>(obj, "absent", "défaut").value(), "défaut");
  EXPECT_EQ(js::lire_champ_ou<std::string>(obj, "t", "défaut").value(), "x");
  // The default stands in for a missing field, not for a number found where text was asked for.
  EXPECT_FALSE(js::lire_champ_ou<std::string>(obj, "n", "défaut"));
}

// The fast tree refuses what analyser() refuses, with its text, and keeps
// its depth bound.
TEST(AnalyserVite, MemesRefusEtMemeProfondeur) {
  for (const char* mauvais : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul", "\"\xff\"", "'a'", "\"\\ud800\"", "// x\n1"}) {
    auto vite = js::analyser_vite(mauvais);
    ASSERT_FALSE(vite) << mauvais;
    // The expected text comes from analyser() at run time, so the two readers must change their
    // messages together.
    EXPECT_EQ(vite.error().texte(), js::analyser(mauvais).error().texte()) << mauvais;
  }
  EXPECT_TRUE(js::analyser_vite(imbrique(3), 3));
  auto trop = js::analyser_vite(imbrique(4), 3);
  ASSERT_FALSE(trop);
  EXPECT_NE(trop.error().find("trop profonde"), std::string::npos) << trop.error();
  auto v = js::analyser_vite(R"({"a":[1,"é"]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->at("a").at(1).as_string(), "é");
}

TEST(TextePret, SeReconnaitEtNeSeConfondPasAvecUneValeur) {
  auto pret = js::texte_pret(R"({"a":1})");
  ASSERT_TRUE(js::texte_pret_de(pret));
  EXPECT_EQ(*js::texte_pret_de(pret), R"({"a":1})");
  // These are the values most easily mistaken for ready text: a string that looks like JSON, plain
  // bytes, bytes with another subtype, and an ordinary object.
  for (const json& autre : {json("{}"), json::binary({1, 2}), json::binary({1, 2}, 7), json::object()})
    EXPECT_FALSE(js::texte_pret_de(autre)) << autre.dump();
}
