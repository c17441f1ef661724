// The bridge's checks on a page's message, and the encoding of what goes
// back to the page.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "commun/json_strict_vite.h"
#include "coquille/pont.h"

namespace kivo::coquille::pont {
namespace {

// Total object depth is niveaux + 1, because the envelope adds one: imbrique(2) gives
// {"cmd":"x","args":{"a":{}}}, three deep. The loops open and close niveaux - 1 objects around the
// innermost {}, so niveaux must be at least 1; 0 gives the same text as 1.
std::string imbrique(int niveaux) {
  // {"cmd":"x","args":{"a":{"a":...}}}: the envelope and args count as two.
  std::string s = R"({"cmd":"x","args":)";
  for (int i = 0; i < niveaux - 1; ++i) s += R"({"a":)";
  s += "{}";
  for (int i = 0; i < niveaux - 1; ++i) s += "}";
  return s + "}";
}

TEST(ValiderMessage, LesMessagesMalformesSontRefusesAvecUnTexte) {
  struct Cas {
    std::string texte;
    const char* attendu;  // part of the refusal
  };
  // The rows go from a top-level value that is not an object, to a cmd that is missing, empty or
  // not a string, to args that are present but not an object, to text that does not parse.
  // imbrique(64) is 65 deep, one level over the limit; imbrique(100000) checks that extreme depth
  // also comes back as a plain refusal and not a stack overflow.
  const Cas cas[] = {
      {"42", "objet {cmd, args}"},
      {R"("obs_lister_scenes")", "objet {cmd, args}"},
      {"null", "objet {cmd, args}"},
      {"[]", "objet {cmd, args}"},
      {"{}", "« cmd »"},
      {R"({"cmd":3})", "« cmd »"},
      {R"({"cmd":""})", "« cmd »"},
      {R"({"cmd":null,"args":{}})", "« cmd »"},
      {R"({"cmd":"obs_lister_scenes","args":7})", "« args »"},
      {R"({"cmd":"obs_lister_scenes","args":[1]})", "« args »"},
      {R"({"cmd":"obs_lister_scenes","args":"{}"})", "« args »"},
      {R"({"cmd":"x",)", "JSON invalide"},
      {"", "JSON invalide"},
      {imbrique(64), "imbrication"},
      {imbrique(100000), "imbrication"},
  };
  for (const auto& c : cas) {
    auto r = valider_message(c.texte);
    // ASSERT, because r.error() below may be read only when r holds no value. The cut at 80
    // characters keeps the 100000-level text out of a failure report.
    ASSERT_FALSE(r) << c.texte.substr(0, 80);
    EXPECT_NE(r.error().find(c.attendu), std::string::npos) << r.error();
    EXPECT_TRUE(r.error().starts_with("Message du pont refusé : ")) << r.error();
  }
}

TEST(ValiderMessage, UnMessageCorrectDonneNomEtArguments) {
  // The unknown key extra is ignored, not refused.
  auto r = valider_message(R"({"cmd":"obs_changer_scene","args":{"nomScene":"Jeu"},"extra":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cmd, "obs_changer_scene");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(r->args, (json{{"nomScene", "Jeu"}}));
  // Missing or null arguments are an empty object.
  for (const char* t : {R"({"cmd":"obs_lister_scenes"})", R"({"cmd":"obs_lister_scenes","args":null})"}) {
    auto v = valider_message(t);
    ASSERT_TRUE(v) << t;
    EXPECT_EQ(v->args, json::object());
  }
  // Just inside the depth bound.
  EXPECT_TRUE(valider_message(imbrique(63)));
}

TEST(ValiderMessage, UnMessageTropGrosEstRefuseAvantLecture) {
  std::string gros = R"({"cmd":"pousser_snapshot_diffusion","args":{"snapshot":")";
  // The filler alone is as long as the limit, so the keys around it push the text over. The JSON
  // is otherwise well formed, which leaves size as the reason to refuse it.
  gros += std::string(TAILLE_MAX_MESSAGE, 'a');
  gros += "\"}}";
  auto r = valider_message(gros);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("trop volumineux"), std::string::npos) << r.error();

  std::string juste = R"({"cmd":"x","args":{"s":")";
  // The 3 stands for the closing "}} added next. The prefix has 24 characters, so the filler is
  // TAILLE_MAX_MESSAGE - 27 and the total lands exactly on the limit, which is still accepted.
  juste += std::string(TAILLE_MAX_MESSAGE - juste.size() - 3, 'a');
  juste += "\"}}";
  ASSERT_EQ(juste.size(), TAILLE_MAX_MESSAGE);
  EXPECT_TRUE(valider_message(juste));
}

// A batch as the bridge module writes it.
std::string lot(const std::vector<std::string>& appels, std::string_view page = "p1", std::string_view premier = "7") {
  // Calls, page and premier are pasted in as raw text with no escaping. That lets a test put an
  // invalid call in a batch, or give premier as -1, 1.5 or a quoted "1".
  std::string s = R"({"lot":[)";
  for (std::size_t i = 0; i < appels.size(); ++i) s += (i ? "," : "") + appels[i];
  return s + R"(],"page":")" + std::string(page) + R"(","premier":)" + std::string(premier) + "}";
}

TEST(ValiderEnvoi, ChaqueAppelDuLotEstLuCommeSeul) {
  // Good calls, refused calls and calls at the depth bound, each read as alone.
  const std::vector<std::string> appels = {R"({"cmd":"a","args":{"n":1}})", R"({"cmd":"b"})", R"({"cmd":""})",
                                           R"({"cmd":"c","args":7})", "42", imbrique(63), imbrique(64)};
  // A refused call must not fail the batch. The batch object and its array add two levels around a
  // call, so imbrique(63) reaches 66 levels in the whole text and still passes: the depth limit
  // has to count from the call.
  auto r = valider_envoi(lot(appels));
  ASSERT_TRUE(r) << r.error();
  auto* l = std::get_if<Lot>(&*r);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->page, "p1");
  EXPECT_EQ(l->premier, 7u);
  ASSERT_EQ(l->appels.size(), appels.size());
  for (std::size_t i = 0; i < appels.size(); ++i) {
    // The single-call check serves as the reference, so its rules and texts can change without an
    // edit here as long as both paths change together.
    auto seul = valider_message(appels[i]);
    ASSERT_EQ(l->appels[i].has_value(), seul.has_value()) << appels[i].substr(0, 60);
    if (seul) {
      EXPECT_EQ(l->appels[i]->cmd, seul->cmd);
      EXPECT_EQ(l->appels[i]->args, seul->args);
    } else {
      EXPECT_EQ(l->appels[i].error(), seul.error());
    }
  }
  // A single call is still a single call, whatever keys it has.
  auto seul = valider_envoi(R"({"cmd":"x","lot":[]})");
  ASSERT_TRUE(seul);
  // cmd wins over lot when both are there; std::get would throw if the variant held a Lot.
  EXPECT_EQ(std::get<Message>(*seul).cmd, "x");
}

TEST(ValiderEnvoi, UnLotMalformeEstRefuseEnEntier) {
  const std::string un = R"({"cmd":"a"})";
  // One bad envelope field refuses the whole batch, even when its calls are good. lot must be a
  // non-empty array within the count limit, page a non-empty string within its length limit, and
  // premier may not be negative, fractional or quoted.
  const std::pair<std::string, const char*> cas[] = {
      {R"({"lot":[],"page":"p","premier":1})", "« lot »"},
      {R"({"lot":{},"page":"p","premier":1})", "« lot »"},
      {lot(std::vector<std::string>(APPELS_MAX_LOT + 1, un)), "« lot »"},
      {lot({un}, ""), "« page »"},
      {lot({un}, std::string(TAILLE_MAX_JETON_PAGE + 1, 'p')), "« page »"},
      {R"({"lot":[{"cmd":"a"}],"premier":1})", "« page »"},
      {lot({un}, "p", "-1"), "« premier »"},
      {lot({un}, "p", "1.5"), "« premier »"},
      {lot({un}, "p", "\"1\""), "« premier »"},
      {R"({"lot":[{"cmd":"a"})", "JSON invalide"},
  };
  for (const auto& [texte, attendu] : cas) {
    auto r = valider_envoi(texte);
    ASSERT_FALSE(r) << texte.substr(0, 80);
    EXPECT_TRUE(r.error().starts_with("Message du pont refusé : ")) << r.error();
    EXPECT_NE(r.error().find(attendu), std::string::npos) << r.error();
  }
  // The count limit is inclusive.
  EXPECT_TRUE(valider_envoi(lot(std::vector<std::string>(APPELS_MAX_LOT, un))));
}

TEST(Encodage, ChaqueReponseDuLotSeRelitCommeSeule) {
  // An entry is [number, code, payload], with code 0 for a value and 1 for a plain error text. An
  // error that carries a Genre travels under code 0, as an object keyed by CLE_ECHEC_TYPE. Text
  // that is already JSON is embedded as it stands, not quoted again, and a bad byte in an error
  // text becomes U+FFFD.
  const std::pair<Resultat, json> cas[] = {
      {json{{"a", {1, "é"}}}, json::array({3, 0, {{"a", {1, "é"}}}})},
      {json("data:image/png;base64,AA=="), json::array({3, 0, "data:image/png;base64,AA=="})},
      {json(std::string(MARQUE_REPONSE_TEXTE) + "x"), json::array({3, 0, std::string(MARQUE_REPONSE_TEXTE) + "x"})},
      {kivo::json_strict::texte_pret(R"({"b":[2]})"), json::array({3, 0, {{"b", {2}}}})},
      {Resultat(erreur("Non connecté à OBS")), json::array({3, 1, "Non connecté à OBS"})},
      {Resultat(erreur(Genre::refus_obs, "Refus")),
       json::array({3, 0, {{CLE_ECHEC_TYPE, {{"texte", "Refus"}, {"genre", "refus_obs"}}}}})},
      {Resultat(erreur(std::string("a\xff"))), json::array({3, 1, "a\xEF\xBF\xBD"})},
  };
  // Comparing parsed values leaves key order and spacing free.
  for (const auto& [r, attendu] : cas) EXPECT_EQ(json::parse(entree_lot(3, r)), attendu) << attendu.dump();

  // A value that cannot be encoded is refused with the encoder's text.
  const json e = json::parse(entree_lot(4, json{{"nom", std::string("\xff")}}));
  EXPECT_EQ(e.at(1), 1);
  EXPECT_NE(e.at(2).get<std::string>().find("UTF-8"), std::string::npos) << e;

  const std::vector<std::string> entrees = {entree_lot(1, json(1)), entree_lot(2, Resultat(erreur("x")))};
  // Here the exact text counts: the marker comes first, then the ready entries joined by commas.
  // No entries still gives a valid empty array.
  EXPECT_EQ(reponse_lot(entrees), std::string(MARQUE_REPONSE_TEXTE) + R"([[1,0,1],[2,1,"x"]])");
  EXPECT_EQ(reponse_lot({}), std::string(MARQUE_REPONSE_TEXTE) + "[]");
  // The quote in the page token checks that the token is escaped, while the entries, already JSON,
  // must go in as arrays and not as strings.
  EXPECT_EQ(json::parse(message_reponses_tardives("p\"1", entrees)),
            json::parse(message_evenement(EVENEMENT_REPONSES, {{"page", "p\"1"}, {"reponses", {{1, 0, 1}, {2, 1, "x"}}}})));
}

TEST(Encodage, UneReponseEnUtf8InvalideDonneLeTexteDeLEncodeur) {
  EXPECT_EQ(encoder_reponse(json{{"a", 1}}), R"({"a":1})");
  EXPECT_EQ(encoder_reponse(nullptr), "null");
  // An answer written as text by its command goes as it is.
  EXPECT_EQ(encoder_reponse(kivo::json_strict::texte_pret(R"({"b":[2]})")), R"({"b":[2]})");
  // Unlike an error text or an event payload, a value with invalid UTF-8 is refused here, not
  // repaired.
  auto r = encoder_reponse(json{{"nom", std::string("\xff")}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos) << r.error();
}

TEST(Encodage, SeuleUneChaineSansAmbiguiteVaTelleQuelle) {
  const std::pair<json, bool> cas[] = {
      {json("data:image/png;base64,iVBORw0KGgo="), true},
      {json(""), true},
      {json("é → ok"), true},
      {json(std::string(MARQUE_REPONSE_TEXTE) + "\"x\""), false},  // the page would parse it
      {json(std::string("a\0b", 3)), false},                        // cut at the NUL
      {json(std::string("\xff")), false},                            // not UTF-8
      {json(1), false},
      {json(nullptr), false},
      {json::array({"a"}), false},
  };
  // The replace handler matters for the report: a default dump would throw on the \xff row.
  for (const auto& [valeur, directe] : cas) EXPECT_EQ(chaine_directe(valeur), directe) << valeur.dump(-1, ' ', true, json::error_handler_t::replace);
}

TEST(Encodage, UnEvenementVoyageCommeDonneeJson) {
  // The name tries to close a string and a call, and the payload holds a script end tag and
  // U+2028; both must come back unchanged as data.
  const std::string s = message_evenement("obs:scene\");alert(1);(\"", json{{"t", "</script>\u2028"}});
  // One JSON text [nom, charge] that reads back as it was sent.
  const json lu = json::parse(s);
  ASSERT_TRUE(lu.is_array());
  EXPECT_EQ(lu.at(0), "obs:scene\");alert(1);(\"");
  EXPECT_EQ(lu.at(1), (json{{"t", "</script>\u2028"}}));
  // Invalid UTF-8 in a payload is replaced, never an error.
  const std::string r = message_evenement("chat:message", json(std::string("a\xff")));
  EXPECT_EQ(r, "[\"chat:message\",\"a\xEF\xBF\xBD\"]");
}

TEST(ScriptUtilisateur, PorteLeLabelEncode) {
  const std::string s = script_utilisateur("ma\"in");
  // The raw literal expects the backslash in the script, so the label's quote is escaped and
  // cannot end the string.
  EXPECT_NE(s.find(R"(fenetre: "ma\"in")"), std::string::npos);
  EXPECT_NE(s.find("window.__KIVO__ = Object.freeze(kivo);"), std::string::npos);
  EXPECT_EQ(s.find("langueCadre"), std::string::npos);
  // The saved language, when there is one, is a property of the same object.
  const std::string l = script_utilisateur("main", false, "fr");
  // This pins the order and the indentation too, so a layout change in the script breaks it.
  EXPECT_NE(l.find("fenetre: \"main\",\n    langueCadre: \"fr\",\n    recevoir("), std::string::npos) << l;
}

}  // namespace
}  // namespace kivo::coquille::pont
