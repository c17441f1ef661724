// The bridge's checks on a page's message, and the encoding of what goes
// back to the page.
#include <string>

#include <gtest/gtest.h>

#include "commun/json_strict_vite.h"
#include "coquille/pont.h"

namespace kivo::coquille::pont {
namespace {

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
    ASSERT_FALSE(r) << c.texte.substr(0, 80);
    EXPECT_NE(r.error().find(c.attendu), std::string::npos) << r.error();
    EXPECT_TRUE(r.error().starts_with("Message du pont refusé : ")) << r.error();
  }
}

TEST(ValiderMessage, UnMessageCorrectDonneNomEtArguments) {
  auto r = valider_message(R"({"cmd":"obs_changer_scene","args":{"nomScene":"Jeu"},"extra":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cmd, "obs_changer_scene");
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
  gros += std::string(TAILLE_MAX_MESSAGE, 'a');
  gros += "\"}}";
  auto r = valider_message(gros);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("trop volumineux"), std::string::npos) << r.error();

  std::string juste = R"({"cmd":"x","args":{"s":")";
  juste += std::string(TAILLE_MAX_MESSAGE - juste.size() - 3, 'a');
  juste += "\"}}";
  ASSERT_EQ(juste.size(), TAILLE_MAX_MESSAGE);
  EXPECT_TRUE(valider_message(juste));
}

TEST(Encodage, UneReponseEnUtf8InvalideDonneLeTexteDeLEncodeur) {
  EXPECT_EQ(encoder_reponse(json{{"a", 1}}), R"({"a":1})");
  EXPECT_EQ(encoder_reponse(nullptr), "null");
  // An answer written as text by its command goes as it is.
  EXPECT_EQ(encoder_reponse(kivo::json_strict::texte_pret(R"({"b":[2]})")), R"({"b":[2]})");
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
  for (const auto& [valeur, directe] : cas) EXPECT_EQ(chaine_directe(valeur), directe) << valeur.dump(-1, ' ', true, json::error_handler_t::replace);
}

TEST(Encodage, UnEvenementVoyageCommeDonneeJson) {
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
  EXPECT_NE(s.find(R"(fenetre: "ma\"in")"), std::string::npos);
  EXPECT_NE(s.find("window.__KIVO__ = Object.freeze(kivo);"), std::string::npos);
  EXPECT_EQ(s.find("langueCadre"), std::string::npos);
  // The saved language, when there is one, is a property of the same object.
  const std::string l = script_utilisateur("main", false, "fr");
  EXPECT_NE(l.find("fenetre: \"main\",\n    langueCadre: \"fr\",\n    recevoir("), std::string::npos) << l;
}

}  // namespace
}  // namespace kivo::coquille::pont
