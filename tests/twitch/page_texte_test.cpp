// A page of followers or subscriptions turned into the reply text: records
// checked and cut to their fields, Twitch's integers and cursor, and the
// same refusals as a page read into a tree.
#include "features/twitch/page_texte.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commun/json_strict.h"
#include "features/twitch/pagination.h"

using kivo::json;
namespace twitch = kivo::features::twitch;

namespace {

twitch::FormePage forme() {
  return {{"total", "points"}, {{"user_id", ""}, {"is_gift", false}, {"n", 0}}, "ReponseTest"};
}

std::string resultat(std::string_view corps) {
  auto p = twitch::page_en_texte(corps, forme(), "test");
  return p ? p->texte : "ERREUR " + p.error().texte();
}

}  // namespace

TEST(PageTexte, ReponseDuCorpsDeTwitch) {
  struct Cas {
    std::string corps;
    json attendu;  // the reply as the page reads it
  };
  const std::vector<Cas> cas = {
      // Fields kept in the listed set only; missing and null ones take their default.
      {R"({"data":[{"user_id":"1","is_gift":true,"n":3,"autre":"x"},{"user_id":null}],"total":2,"points":7,
           "pagination":{"cursor":"abc"}})",
       {{"total", 2}, {"points", 7}, {"cursor", "abc"},
        {"data", {{{"user_id", "1"}, {"is_gift", true}, {"n", 3}}, {{"user_id", ""}, {"is_gift", false}, {"n", 0}}}}}},
      // No cursor (or an empty one): the end; integers that are not integers count 0.
      {R"({"data":[],"total":"12","pagination":{"cursor":""}})",
       {{"total", 0}, {"points", 0}, {"cursor", nullptr}, {"data", json::array()}}},
      {R"({"data":[{"n":2.5}],"total":1.0,"pagination":{}})",
       {{"total", 0}, {"points", 0}, {"cursor", nullptr}, {"data", {{{"user_id", ""}, {"is_gift", false}, {"n", 2.5}}}}}},
      // Only the answer's own pagination gives the cursor, not a record's.
      {R"({"data":[{"user_id":"1","pagination":{"cursor":"faux"}}],"pagination":{"cursor":"vrai"}})",
       {{"total", 0}, {"points", 0}, {"cursor", "vrai"}, {"data", {{{"user_id", "1"}, {"is_gift", false}, {"n", 0}}}}}},
      // Hostile text stays text, escaped as JSON wants it.
      {R"({"data":[{"user_id":"<b>\"\u0000\u2028é"}]})",
       {{"total", 0}, {"points", 0}, {"cursor", nullptr},
        {"data", {{{"user_id", std::string("<b>\"") + '\0' + "\u2028é"}, {"is_gift", false}, {"n", 0}}}}}},
  };
  for (const auto& c : cas) {
    const std::string texte = resultat(c.corps);
    auto lu = kivo::json_strict::analyser(texte);
    ASSERT_TRUE(lu) << c.corps << " -> " << texte;
    EXPECT_EQ(*lu, c.attendu) << c.corps;
    // The page reads the cursor off the head, before parsing the records.
    const std::string tete = "{\"cursor\":" + c.attendu["cursor"].dump() + ",";
    EXPECT_TRUE(texte.starts_with(tete)) << texte;
    // The cursor the next page is asked with before this reply is built is the one the reply carries.
    const auto curseur = twitch::curseur_de_page(c.corps);
    EXPECT_EQ(curseur ? json(*curseur) : json(nullptr), c.attendu["cursor"]) << c.corps;
  }
  // The next page's own cursor, once known, goes right after the cursor;
  // escaped cursors included, the rest of the reply unchanged.
  for (const std::string curseur : {"xyz", "a\"b\\/é"}) {
    const json cle_curseur(curseur);
    auto p = twitch::page_en_texte(R"({"data":[{"user_id":"1"}],"total":4,"pagination":{"cursor":)" + cle_curseur.dump() + "}}",
                                   forme(), "test");
    ASSERT_TRUE(p);
    twitch::annoncer_curseur_de_la_suivante(*p, "s\"2");
    const std::string tete = "{\"cursor\":" + cle_curseur.dump() + R"(,"curseurDeLaSuivante":"s\"2",)";
    EXPECT_TRUE(p->texte.starts_with(tete)) << p->texte;
    auto lu = kivo::json_strict::analyser(p->texte);
    ASSERT_TRUE(lu) << p->texte;
    EXPECT_EQ(*lu, (json{{"cursor", curseur}, {"curseurDeLaSuivante", "s\"2"}, {"total", 4}, {"points", 0},
                         {"data", {{{"user_id", "1"}, {"is_gift", false}, {"n", 0}}}}}));
  }
  for (const char* illisible : {R"({"data":[],"pagination":{"cursor":"x"})", "[]", "", R"({"pagination":{"cursor":"x"}} x)"})
    EXPECT_FALSE(twitch::curseur_de_page(illisible)) << illisible;
  auto p = twitch::page_en_texte(R"({"data":[],"pagination":{"cursor":"xyz"}})", forme(), "test");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->curseur, "xyz");
}

TEST(PageTexte, RefusDeLaLectureEnArbre) {
  struct Cas {
    std::string corps;
    std::string erreur;
  };
  const std::vector<Cas> cas = {
      {"", "Réponse test invalide : objet attendu"},
      {"[]", "Réponse test invalide : objet attendu"},
      {R"({"total":3})", "Réponse test invalide : champ « data » absent"},
      {R"({"data":{}})", "Réponse test invalide : champ « data » absent"},
      {R"({"data":[1]})", "Réponse test invalide : élément de « data » non objet"},
      {R"({"data":[{"user_id":5}]})", "ReponseTest invalide : champ « user_id » mal typé"},
      {R"({"data":[{"is_gift":"oui"}]})", "ReponseTest invalide : champ « is_gift » mal typé"},
  };
  for (const auto& c : cas) EXPECT_EQ(resultat(c.corps), "ERREUR " + c.erreur) << c.corps;
  // Not JSON, or not UTF-8: the text of a page read into a tree.
  for (std::string mauvais : {"<html>502</html>", "{\"data\":[", "{\"data\":[{\"user_id\":\"\xff\"}]}"}) {
    auto arbre = kivo::json_strict::analyser(mauvais, 64);
    ASSERT_FALSE(arbre) << mauvais;
    EXPECT_EQ(resultat(mauvais), "ERREUR test invalide : " + arbre.error().texte()) << mauvais;
  }
}
