// Widget captures, application listing and the waiting screen's sound
// against the OBS model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automatisation/banc_modele.h"
#include "features/ecran_attente/audio_ecran_attente.h"

namespace kivo::essais {
namespace {

using ::testing::ElementsAre;

// The tests that talk to OBS build a bench whose modelled OBS already holds the scene Velqorama
// with one browser source, connect it, send commands by name with JSON arguments, then read the
// model back to see what OBS was left with. Refusals are compared with their French wording, so
// changing a message breaks a test. The last test needs no bench: it calls the desktop-audio
// recogniser directly.
struct BancScene : BancModele {
  BancScene() {
    modele.ajouter_scene("Velqorama");
    modele.ajouter_entree("Velqorama", "KIVO", "browser_source");
  }
};

json capture(const char* nom, const char* type) {
  return {{"nomSource", nom}, {"typeCapture", type}, {"x", 100}, {"y", 50}, {"largeur", 640}, {"hauteur", 360}};
}

TEST(Captures, CreationDeplacementSuppression) {
  BancScene b;
  // The canvas is a third of the 1920 x 1080 page on both axes, so each coordinate sent must reach
  // OBS divided by 3.
  b.modele.canvas(640, 360);
  b.connecter();
  auto r = b.appeler("creer_capture_pour_widget", capture("App:Jeu:w1", "game_capture"));
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  EXPECT_EQ((*r)["type_capture"], "game_capture");
  // The answer repeats the rectangle in page units; only the OBS transform is scaled.
  EXPECT_EQ((*r)["position"], (json{{"x", 100.0}, {"y", 50.0}, {"largeur", 640.0}, {"hauteur", 360.0}}));
  auto e = b.modele.entree("App:Jeu:w1");
  ASSERT_TRUE(e);
  // Window and game captures are the command's own words: here OBS receives its X11 kind, while
  // the answer keeps the type asked for.
  EXPECT_EQ(e->kind, "xcomposite_input");
  EXPECT_EQ(e->reglages["capture_window"], "");
  auto items = b.modele.items("Velqorama");
  // The capture was added after the page yet sits at index 0, the bottom of an OBS scene, so the
  // page stays drawn over it.
  EXPECT_EQ(items[0].source, "App:Jeu:w1");
  EXPECT_DOUBLE_EQ(items[0].transformation["boundsWidth"].get<double>(), 640 / 3.0);
  EXPECT_DOUBLE_EQ(items[0].transformation["positionY"].get<double>(), 50 / 3.0);

  ASSERT_TRUE(b.appeler("mettre_a_jour_capture_widget",
                        {{"nomSource", "App:Jeu:w1"}, {"x", 0}, {"y", 0}, {"largeur", 1920}, {"hauteur", 1080}}));
  // The full page width gives 1920 / 3 = 640, the whole canvas.
  EXPECT_DOUBLE_EQ(b.modele.items("Velqorama")[0].transformation["boundsWidth"].get<double>(), 640.0);
  auto absent = b.appeler("mettre_a_jour_capture_widget",
                          {{"nomSource", "App:X:w9"}, {"x", 0}, {"y", 0}, {"largeur", 1}, {"hauteur", 1}});
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().texte(), "Source 'App:X:w9' introuvable dans la scène");

  // A duplicate is OBS's to refuse.
  auto double_ = b.appeler("creer_capture_pour_widget", capture("App:Jeu:w1", "window_capture"));
  ASSERT_FALSE(double_.has_value());
  EXPECT_THAT(double_.error().texte(), ::testing::StartsWith("Requête CreateInput échouée : "));

  ASSERT_TRUE(b.appeler("supprimer_capture_widget", {{"nomSource", "App:Jeu:w1"}}).has_value());
  EXPECT_FALSE(b.modele.entree("App:Jeu:w1"));
}

TEST(Captures, TypeRefuseEtApplicationsLinux) {
  BancScene b;
  b.connecter();
  // Types are matched exactly: a capital letter, a trailing space or OBS's own kind name is each
  // refused.
  for (const char* t : {"Window_capture", "window_capture ", "xcomposite_input"}) {
    auto r = b.appeler("creer_capture_pour_widget", capture("App:a:w", t));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texte(), std::string("Type de capture invalide : ") + t);
  }
  // The type is checked before anything is sent, so a refusal leaves OBS untouched.
  EXPECT_TRUE(b.modele.requetes("CreateInput").empty());
  EXPECT_EQ(b.appeler("lister_applications_windows"), Resultat(json::array()));
  auto l = b.appeler("lancer_application", {{"cheminOuExe", "/usr/bin/jeu"}});
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().texte(), "Lancement d'applications non supporté sur cette plateforme (chemin : /usr/bin/jeu)");
}

TEST(AudioEcranAttente, ConfigurerEtRestaurer) {
  BancScene b;
  // Two desktop outputs to switch off, then two near misses: a microphone of another kind, and an
  // image whose name alone looks right.
  b.modele.ajouter_entree("Velqorama", "Audio du Bureau", "pulse_output_capture");
  b.modele.ajouter_entree("Velqorama", "Desktop Audio 2", "pulse_output_capture");
  b.modele.ajouter_entree("Velqorama", "Micro", "pulse_input_capture");
  b.modele.ajouter_entree("Velqorama", "DESKTOP image", "image_source");
  b.connecter();
  // A source missing from the scene also counts as inactive; the checks after the restore prove
  // the two outputs were only switched off.
  auto actif = [&](const std::string& nom) {
    for (const auto& i : b.modele.items("Velqorama"))
      if (i.source == nom) return i.actif;
    return false;
  };
  auto r = b.appeler("configurer_audio_ecran_attente", {{"volume", 1.7}});
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  EXPECT_EQ(*r, "KIVO Audio Écran d'attente");
  auto e = b.modele.entree("KIVO Audio Écran d'attente");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "pulse_output_capture");
  // The volume is clamped to the range 0 to 1: 1.7 becomes 1.0 here, and -0.2 becomes 0.0 further
  // down.
  EXPECT_EQ(e->volume, 1.0);
  EXPECT_FALSE(actif("Audio du Bureau"));
  EXPECT_FALSE(actif("Desktop Audio 2"));
  EXPECT_TRUE(actif("Micro"));
  EXPECT_TRUE(actif("DESKTOP image"));

  // Again without a name: OBS refuses the duplicate; with it, the volume changes.
  ASSERT_FALSE(b.appeler("configurer_audio_ecran_attente", {{"volume", 0.5}}).has_value());
  ASSERT_TRUE(b.appeler("configurer_audio_ecran_attente", {{"volume", -0.2}, {"sourceId", *r}}).has_value());
  EXPECT_EQ(b.modele.entree("KIVO Audio Écran d'attente")->volume, 0.0);

  auto l = b.appeler("lister_sources_audio");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->size(), 3u);

  ASSERT_TRUE(b.appeler("restaurer_audio_ecran_attente").has_value());
  EXPECT_TRUE(actif("Audio du Bureau"));
  EXPECT_TRUE(actif("Desktop Audio 2"));
  // Restoring switches the desktop outputs back on but leaves the waiting screen's own input in
  // OBS.
  EXPECT_TRUE(b.modele.entree("KIVO Audio Écran d'attente"));
}

TEST(AudioEcranAttente, ReconnaissanceDuBureau) {
  using features::ecran_attente::est_audio_bureau;
  // The name may hold the word anywhere and in any case, but the kind must be a desktop output as
  // well.
  EXPECT_TRUE(est_audio_bureau("pulse_output_capture", "ÉCRAN BUREAU"));
  EXPECT_TRUE(est_audio_bureau("pulse_output_capture", "Musique du bureau d'en face"));
  EXPECT_FALSE(est_audio_bureau("image_source", "Desktop"));
  EXPECT_FALSE(est_audio_bureau("pulse_output_capture", "Musique"));
}

}  // namespace
}  // namespace kivo::essais
