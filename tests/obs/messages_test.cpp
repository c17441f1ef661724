// The obs-websocket records: what the client writes, what it accepts, and the
// errors it gives for what it does not.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "obs/client.h"
#include "obs/messages.h"

namespace kivo::obs {
namespace {

using ::testing::HasSubstr;

// A null third argument means no requestData key, rather than a key holding null.
TEST(EcrireRequete, SansDonneesPasDeRequestData) {
  // Both sides go through the parser, so key order and spacing do not matter here; the blank check
  // at the end of the test works on the raw text instead.
  EXPECT_EQ(json::parse(ecrire_requete("StartStream", "kivo-7", nullptr)),
            json::parse(R"({"op":6,"d":{"requestType":"StartStream","requestId":"kivo-7"}})"));
  // The quotes inside the scene name check escaping: written raw they would end the string early,
  // and the parse on this line would throw.
  auto avec = json::parse(ecrire_requete("SetCurrentProgramScene", "kivo-8", {{"sceneName", "Jeu \"1\""}}));
  EXPECT_EQ(avec["d"]["requestData"], json({{"sceneName", "Jeu \"1\""}}));
  // Compact: no blank outside strings.
  EXPECT_EQ(ecrire_requete("GetStats", "kivo-1", nullptr).find(' '), std::string::npos);
}

// The frame reader takes raw text and insists on one whole JSON object with both `op` and `d`. The
// table pairs each text with a fragment of the expected error, or nullptr when the text must read.
TEST(LireTrame, EnveloppeStricte) {
  struct Cas {
    const char* texte;
    const char* erreur;  // nullptr: reads
  };
  // Blanks around the object are accepted, but any other trailing text is not. A `d` that is null
  // counts as present, unlike a missing one. 256 is refused as out of range, so `op` has to fit in
  // 0 to 255. Duplicate keys are refused at depth as well: `c` repeats two levels below `d`.
  const Cas cas[] = {
      {"{\"op\":7,\"d\":{}} \r\n\t", nullptr},
      {"  {\"op\":0,\"d\":null}", nullptr},
      {"{\"op\":7,\"d\":{}} x", "JSON invalide"},
      {"{\"op\":7}", "missing field `d`"},
      {"{\"d\":{}}", "missing field `op`"},
      {"{\"op\":256,\"d\":{}}", "champ `op` : nombre hors limites (256)"},
      {"{\"op\":-1,\"d\":{}}", "champ `op`"},
      {"{\"op\":\"7\",\"d\":{}}", "champ `op`"},
      {"[1,2]", "objet attendu"},
      {"{\"op\":7,\"op\":5,\"d\":{}}", "duplicate field `op`"},
      {"{\"op\":5,\"d\":{\"eventData\":{\"a\":1,\"b\":{\"c\":1,\"c\":2}}}}", "duplicate field `c`"},
      {"pas du json", "JSON invalide"},
      {"", "JSON invalide"},
  };
  for (const auto& c : cas) {
    auto r = lire_trame(c.texte);
    if (c.erreur == nullptr) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << c.texte << " : " << r.error();
    } else {
      // ASSERT leaves the test here if the text was accepted, because the next line needs an error
      // to read.
      ASSERT_FALSE(r.has_value()) << c.texte;
      EXPECT_THAT(r.error(), HasSubstr(c.erreur)) << c.texte;
    }
  }
  // The same key in two different objects is not a duplicate.
  EXPECT_TRUE(lire_trame(R"({"op":5,"d":{"op":1,"x":{"op":2}}})").has_value());
  // A hostile nesting is refused without exhausting the stack.
  std::string profond = "{\"op\":5,\"d\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  // The 5000 nested arrays are well-formed and balanced, so the refusal comes from their depth and
  // not from bad syntax.
  EXPECT_THAT(lire_trame(profond).error(), HasSubstr("imbrication"));
}

// This lookup finds the request identifier in the raw text, and gives nullopt whenever it cannot.
// Only a requestId directly inside the top-level `d` counts: one under eventData, or under a `d`
// nested in `x`, is passed over.
TEST(IdentifiantReponse, CoupDOeilSurLaTrame) {
  const std::pair<const char*, std::optional<std::string>> cas[] = {
      {R"({"d":{"requestId":"kivo-1","requestStatus":{"result":true}},"op":7})", "kivo-1"},
      {R"( { "op" : 7 , "d" : { "requestType" : "X", "responseData":{"a":["}",{"b":"\"]"}]}, "requestId" : "kivo-22" } })",
       "kivo-22"},
      {R"({"op":5,"d":{"eventType":"X","eventData":{"requestId":"leurre"}}})", std::nullopt},
      {R"({"x":{"d":{"requestId":"leurre"}},"d":{"requestId":"kivo-3"}})", "kivo-3"},
      {"{\"d\":{\"requestId\":\"kivo-\\u0031\"}}", std::nullopt},
      {R"({"d":{"requestId":5}})", std::nullopt},
      {R"({"d":{"requestId":"kivo-4)", std::nullopt},
      {"", std::nullopt},
      {"[", std::nullopt},
      {R"({"d":)", std::nullopt},
  };
  for (const auto& [texte, attendu] : cas) {
    // The identifier found is copied into a std::string below, so that both sides of the
    // comparison are optionals of the same type.
    auto id = identifiant_reponse(texte);
    EXPECT_EQ(id ? std::optional<std::string>(std::string(*id)) : std::nullopt, attendu) << texte;
  }
}

// requestStatus and the kind of its `result` are enforced, while responseData, `code` and
// `comment` may be left out.
TEST(LireReponseRequete, PresencesEtDefauts) {
  auto sans_donnees = lire_reponse_requete(
      json::parse(R"({"requestType":"StartStream","requestId":"kivo-1","requestStatus":{"result":true,"code":100}})"));
  ASSERT_TRUE(sans_donnees.has_value());
  // A missing responseData reads as JSON null, which callers can test for without a separate flag.
  EXPECT_TRUE(sans_donnees->responseData.is_null());
  EXPECT_EQ(sans_donnees->requestStatus.code, 100u);

  auto sans_statut = lire_reponse_requete(json::parse(R"({"requestType":"X","requestId":"kivo-1"})"));
  EXPECT_EQ(sans_statut.error(), "missing field `requestStatus`");

  // A missing comment and a null one both give an empty optional, and a missing code gives 0. A
  // refused request is still a successful read: the refusal shows in `result`, not in the error
  // side.
  for (const char* statut : {R"({"result":false})", R"({"result":false,"comment":null})"}) {
    auto r = lire_reponse_requete(
        json::parse(std::string(R"({"requestType":"X","requestId":"kivo-1","requestStatus":)") + statut + "}"));
    ASSERT_TRUE(r.has_value()) << statut;
    EXPECT_FALSE(r->requestStatus.result);
    EXPECT_EQ(r->requestStatus.code, 0u);
    EXPECT_FALSE(r->requestStatus.comment.has_value());
  }
  // A string is not converted to a boolean, and the error names the field at fault.
  auto mauvais_genre = lire_reponse_requete(
      json::parse(R"({"requestType":"X","requestId":"kivo-1","requestStatus":{"result":"oui"}})"));
  EXPECT_THAT(mauvais_genre.error(), HasSubstr("`result`"));
}

// No authentication key and a null one both mean that none is asked for. Once the object is there,
// it must be complete: a challenge without a salt is an error, not a missing authentication.
TEST(LireHello, AuthentificationOptionnelle) {
  EXPECT_FALSE(lire_hello(json::parse(R"({"rpcVersion":1})"))->authentication.has_value());
  EXPECT_FALSE(lire_hello(json::parse(R"({"authentication":null})"))->authentication.has_value());
  auto avec = lire_hello(json::parse(R"({"authentication":{"challenge":"c","salt":"s"}})"));
  ASSERT_TRUE(avec->authentication.has_value());
  EXPECT_EQ(avec->authentication->salt, "s");
  EXPECT_THAT(lire_hello(json::parse(R"({"authentication":{"challenge":"c"}})")).error(),
              HasSubstr("missing field `salt`"));
  // A null message is refused as a whole, even though each field tested above may be absent.
  EXPECT_FALSE(lire_hello(json(nullptr)).has_value());
}

// Counters that an event leaves out read as 0, while sceneName and eventType are required.
TEST(LireEvenements, DonneesDesCinqEvenements) {
  auto stream = lire_stream_state(json::parse(R"({"outputActive":true,"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED"})"));
  ASSERT_TRUE(stream.has_value());
  EXPECT_TRUE(stream->outputActive);
  EXPECT_EQ(stream->outputBytes, 0u);
  EXPECT_EQ(stream->outputDuration, 0u);

  EXPECT_EQ(lire_scene_change(json::object()).error(), "missing field `sceneName`");
  EXPECT_EQ(lire_scene_change(json::parse(R"({"sceneName":"Jeu"})"))->sceneName, "Jeu");

  // OBS 29 sends outputPath null while the recording starts.
  auto record = lire_record_state(
      json::parse(R"({"outputActive":true,"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED","outputPath":null})"));
  ASSERT_TRUE(record.has_value()) << record.error();
  // Null becomes an empty string here, so outputPath cannot tell "not known yet" from an empty
  // path.
  EXPECT_EQ(record->outputPath, "");
  // The tolerance for null does not extend to outputActive: null there fails the whole record.
  EXPECT_FALSE(lire_stream_state(json::parse(R"({"outputActive":null})")).has_value());

  EXPECT_EQ(lire_evenement(json::parse(R"({"eventData":{}})")).error(), "missing field `eventType`");
  EXPECT_TRUE(lire_evenement(json::parse(R"({"eventType":"SceneListChanged"})"))->eventData.is_null());
}

// Each reply has its own rule for what may be absent, and an absent list is not treated like a
// null one: profiles may be missing, which gives an empty list, but null is refused.
TEST(LireReponses, EnregistrementsDesRequetes) {
  // Null and missing are both errors for the current scene, with different messages: this one
  // names the field, the next one reports it as missing.
  EXPECT_THAT(lire_reponse_scenes(json::parse(R"({"currentProgramSceneName":null,"scenes":[]})")).error(),
              HasSubstr("`currentProgramSceneName`"));
  EXPECT_EQ(lire_reponse_scenes(json::parse(R"({"scenes":[]})")).error(),
            "missing field `currentProgramSceneName`");
  auto vide = lire_reponse_scenes(json::parse(R"({"currentProgramSceneName":"A","scenes":[]})"));
  ASSERT_TRUE(vide.has_value());
  EXPECT_TRUE(vide->scenes.empty());
  EXPECT_FALSE(lire_reponse_scenes(json::parse(R"({"currentProgramSceneName":"A","scenes":null})")).has_value());
  // An error inside a list carries the position of the element, counted from 0, before the
  // element's own message.
  EXPECT_THAT(lire_reponse_scenes(json::parse(R"({"currentProgramSceneName":"A","scenes":[{"sceneIndex":0}]})"))
                  .error(),
              HasSubstr("élément 0 : missing field `sceneName`"));

  auto profils = lire_reponse_profils(json::object());
  ASSERT_TRUE(profils.has_value());
  EXPECT_TRUE(profils->profiles.empty());
  EXPECT_FALSE(profils->currentProfileName.has_value());
  EXPECT_FALSE(lire_reponse_profils(json::parse(R"({"profiles":null})")).has_value());

  // Kinds as OBS 29 sends them: an input, a nested scene, a group.
  auto items = lire_reponse_scene_items(json::parse(R"({"sceneItems":[
      {"sourceName":"Micro","inputKind":"pulse_input_capture","sceneItemId":3,"sceneItemIndex":0,"isGroup":null,"sourceType":"OBS_SOURCE_TYPE_INPUT"},
      {"sourceName":"Autre","inputKind":null,"sceneItemId":4,"sceneItemIndex":1,"isGroup":false,"sourceType":"OBS_SOURCE_TYPE_SCENE"},
      {"sourceName":"G","inputKind":null,"sceneItemId":5,"sceneItemIndex":2,"isGroup":true,"sourceType":"OBS_SOURCE_TYPE_SCENE"}]})"));
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->sceneItems.size(), 3u);
  // sourceKind is derived. An inputKind string is taken as it is; when it is null, isGroup decides
  // between "groupe" (true) and "scene" (false). sourceType cannot decide this, since the last two
  // items share the same one.
  EXPECT_EQ(items->sceneItems[0].sourceKind, "pulse_input_capture");
  EXPECT_EQ(items->sceneItems[1].sourceKind, "scene");
  EXPECT_EQ(items->sceneItems[2].sourceKind, "groupe");
  EXPECT_TRUE(lire_reponse_scene_items(json::object())->sceneItems.empty());

  auto statut = lire_reponse_stream_status(json::parse(R"({"outputActive":true})"));
  EXPECT_EQ(statut->outputCongestion, 0.0f);

  // An integer is accepted for a floating-point field, so 60 reads as 60.0. The reverse is
  // refused: the frame counter takes neither 12.5 nor -1, rather than rounding or wrapping them.
  auto stats = lire_reponse_stats(json::parse(R"({"activeFps":60})"));
  ASSERT_TRUE(stats.has_value());
  EXPECT_DOUBLE_EQ(stats->activeFps, 60.0);
  EXPECT_THAT(lire_reponse_stats(json::parse(R"({"renderTotalFrames":12.5})")).error(),
              HasSubstr("`renderTotalFrames`"));
  EXPECT_FALSE(lire_reponse_stats(json::parse(R"({"renderTotalFrames":-1})")).has_value());

  auto service = lire_reponse_stream_service(json::object());
  EXPECT_FALSE(service->streamServiceType.has_value());
  EXPECT_TRUE(service->streamServiceSettings.is_null());

  EXPECT_FALSE(lire_reponse_record_directory(json::object())->recordDirectory.has_value());
  EXPECT_FALSE(lire_reponse_profile_parameter(json::parse(R"({"parameterValue":null})"))->parameterValue);
  // A reply without responseData cannot be read as a record.
  EXPECT_FALSE(lire_reponse_record_status(json(nullptr)).has_value());
}

// These keys are the output format, distinct from the names OBS uses. An absent active profile is
// written as null, so the key is present either way.
TEST(Resultats, ClesEtNombres) {
  EXPECT_EQ(vers_json(ListeProfils{}), json::parse(R"({"profils":[],"profilActif":null})"));
  EXPECT_EQ(vers_json(StatutRecord{}), json::parse(R"({"actif":false,"octets":0,"duree":0,"pause":false})"));
  EXPECT_EQ(vers_json(ListeScenes{{"A", "B"}, "B"}), json::parse(R"({"scenes":["A","B"],"sceneActive":"B"})"));
  EXPECT_EQ(vers_json(SourceApercu{"Cam", "v4l2_input", 2}),
            json::parse(R"({"nom":"Cam","typeSource":"v4l2_input","index":2})"));

  // Widening 0.1f to double and printing that would give 0.10000000149011612, so the value must be
  // written with the shortest digits that identify the float.
  EXPECT_EQ(flottant32(0.1f).dump(), "0.1");
  EXPECT_EQ(flottant32(0.0f).dump(), "0.0");
  // JSON has no infinity or NaN, so both become null.
  EXPECT_TRUE(flottant32(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_TRUE(flottant32(std::nanf("")).is_null());
  StatutStream s;
  s.congestion = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(vers_json(s)["congestion"].is_null());
  // Large counters stay exact integers.
  StatutRecord r;
  // This is the largest 64-bit unsigned value, 2^64 - 1. Passing through a double would round it
  // to 2^64 and change the last digits.
  r.octets = 18446744073709551615ull;
  EXPECT_EQ(vers_json(r).dump(), R"({"actif":false,"duree":0,"octets":18446744073709551615,"pause":false})");
}

// The salt comes before the challenge in the arguments. Both are plain strings, so swapping them
// would still compile and give a wrong answer.
TEST(CalculerAuth, ExempleDuProtocole) {
  // The worked example of the obs-websocket 5 protocol documentation.
  auto r = calculer_auth(ChaineSecrete("supersecretpassword"), "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                         "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=");
  EXPECT_EQ(r, "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
  auto vide = calculer_auth(ChaineSecrete(""), "", "");
  // A 32-byte digest takes 44 base64 characters: ten groups of three bytes give 40, and the last
  // two bytes give 4 more, ending in one '='.
  EXPECT_EQ(vide.size(), 44u);
  EXPECT_EQ(vide.back(), '=');
}

}  // namespace
}  // namespace kivo::obs
