// The music input's kind: what OBS offers decides, per-application capture first.
#include <gtest/gtest.h>

#include "features/lecteur_musique/audio_obs.h"

using namespace kivo;
using namespace kivo::features::lecteur_musique;

TEST(AudioObs, GenreChoisiParmiCeQueOBSOffre) {
  struct Cas {
    json offerts;
    std::optional<std::string> attendu;
  };
  const std::vector<Cas> cas{
      {{{"inputKinds", {"pulse_output_capture", "application_audio_capture", "wasapi_output_capture"}}},
       "application_audio_capture"},
      {{{"inputKinds", {"image_source", "pulse_input_capture", "pulse_output_capture"}}}, "pulse_output_capture"},
      {{{"inputKinds", {"wasapi_output_capture", "wasapi_process_output_capture"}}}, "wasapi_process_output_capture"},
      {{{"inputKinds", {"image_source", 3}}}, std::nullopt},
      {{{"inputKinds", "pulse_output_capture"}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(choisir_genre(c.offerts), c.attendu) << c.offerts.dump();
  EXPECT_EQ(reglages_pour("application_audio_capture"), (json{{"application", "tarvo-core"}}));
  EXPECT_EQ(reglages_pour("pulse_output_capture"), json::object());
}

TEST(AudioObs, AudioDuBureauDejaCapture) {
  EXPECT_EQ(audio_du_bureau(json{{"desktop1", "Audio du bureau"}, {"desktop2", nullptr}}), "Audio du bureau");
  EXPECT_EQ(audio_du_bureau(json{{"desktop1", nullptr}, {"desktop2", "Sortie 2"}}), "Sortie 2");
  EXPECT_EQ(audio_du_bureau(json{{"desktop1", nullptr}, {"desktop2", nullptr}, {"mic1", "Micro"}}), std::nullopt);
  EXPECT_TRUE(capture_de_sortie_entiere("pulse_output_capture"));
  EXPECT_FALSE(capture_de_sortie_entiere("application_audio_capture"));
}
