// "Router vers OBS" against a real OBS Studio: one input "KIVO Musique"
// however often it is pressed, its volume ours only, and an input of that
// name but of another kind reported, never deleted.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "commandes.h"
#include "execution/runtime.h"
#include "faux/faux_obs_application.h"
#include "faux/faux_obs_reel.h"
#include "features/lecteur_musique/audio_obs.h"
#include "features/obs_connexion/evenements_page.h"
#include "obs/client.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Runs the music commands by name against a real OBS, with a fake application receiving what the
// client emits. Members are destroyed in reverse order: etat, which refers to app without owning
// it, goes before app, and OBS goes last.
struct BancMusique {
  BancMusique() : obs_reel(KIVO_SOURCE_DIR), client(obs::ObsClient::nouveau()) {
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    etat.enregistrer<obs::ObsClient>(client);
    relais = features::obs_connexion::relier(*client, app);
  }
  // Waits for the disconnection while every member is still alive, since the client and its relay
  // to app are still in place at this point.
  ~BancMusique() { execution::attendre(client->deconnecter()); }
  // Blocks the test thread until the command's coroutine ends, so args and etat stay alive for as
  // long as it runs. An unknown name becomes an error result instead of a null dereference.
  Resultat appeler(std::string_view nom, json args = json::object()) {
    const auto* c = commandes::trouver(nom);
    if (c == nullptr) return erreur("commande absente");
    return execution::attendre(c->tache(etat, args, {}));
  }
  // Talks to OBS without going through a command, to set the stage and to check what OBS really
  // holds.
  Ou<json> obs(std::string type, json donnees = json::object()) {
    return execution::attendre(client->envoyer_requete(std::move(type), std::move(donnees)));
  }
  // Matches on the name alone, whatever the kind, so the colour source made below counts too. A
  // failed list request gives an empty vector.
  std::vector<json> entrees_musique() {
    std::vector<json> r;
    auto l = obs("GetInputList");
    if (l)
      for (const auto& e : (*l)["inputs"])
        if (e["inputName"] == "KIVO Musique") r.push_back(e);
    return r;
  }

  faux::ObsReel obs_reel;
  faux::ApplicationObsFaux app;
  std::shared_ptr<void> relais;
  std::shared_ptr<obs::ObsClient> client;
  Services etat;
};

TEST(ObsReelMusique, RouterDeuxFoisDonneUneSeuleSource) {
  BancMusique b;
  auto demarre = b.obs_reel.demarrer();
  ASSERT_TRUE(demarre) << demarre.error();
  auto c = b.appeler("obs_connecter", {{"url", b.obs_reel.url()}, {"motDePasse", b.obs_reel.mot_de_passe()}});
  // The command's success is not enough: the requests below need the connected state, awaited for
  // up to 20 s.
  ASSERT_TRUE(c && b.app.attendre_etat("connecte", 20s)) << "pas de \"connecte\"";

  // Without the program's scene OBS refuses, and that refusal is what shows.
  auto sans_scene = b.appeler("lecteur_musique_configurer_audio", {{"volume", 0.5}, {"sourceId", nullptr}});
  ASSERT_FALSE(sans_scene);
  EXPECT_TRUE(sans_scene.error().starts_with("Requête CreateInput échouée : ")) << sans_scene.error();
  EXPECT_TRUE(b.entrees_musique().empty());

  ASSERT_TRUE(b.obs("CreateScene", {{"sceneName", "Velqorama"}}));
  auto speciales = b.obs("GetSpecialInputs");
  ASSERT_TRUE(speciales);
  // This OBS has no desktop audio of its own: ours is the only way the music reaches the stream.
  ASSERT_FALSE(features::lecteur_musique::audio_du_bureau(*speciales)) << speciales->dump();

  // Of another kind: reported, left in place.
  auto cree = b.obs("CreateInput", {{"sceneName", "Velqorama"},
                                    {"inputName", "KIVO Musique"},
                                    {"inputKind", "color_source_v3"},
                                    {"inputSettings", json::object()}});
  ASSERT_TRUE(cree) << cree.error();
  auto autre = b.appeler("lecteur_musique_configurer_audio", {{"volume", 0.5}, {"sourceId", nullptr}});
  ASSERT_FALSE(autre);
  EXPECT_NE(autre.error().find("color_source_v3"), std::string::npos) << autre.error();
  // Still one: the colour source was neither deleted nor joined by a second input of the same
  // name.
  EXPECT_EQ(b.entrees_musique().size(), 1u);
  // Renaming frees the name for the command while the colour source stays in OBS.
  auto renomme = b.obs("SetInputName", {{"inputName", "KIVO Musique"}, {"newInputName", "Ancienne musique (couleur)"}});
  ASSERT_TRUE(renomme) << renomme.error();

  // Taken before the music input exists, so the volume loop further down covers only the other
  // inputs.
  auto volumes_avant = b.obs("GetInputList");
  ASSERT_TRUE(volumes_avant);
  // The first round creates the input; the second finds it there and must reuse it, yet still
  // apply its own volume.
  for (int i = 0; i < 2; ++i) {
    auto r = b.appeler("lecteur_musique_configurer_audio", {{"volume", i == 0 ? 1.7 : 0.25}, {"sourceId", ""}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "KIVO Musique");
  }
  const auto entrees = b.entrees_musique();
  ASSERT_EQ(entrees.size(), 1u);
  auto volume = b.obs("GetInputVolume", {{"inputName", "KIVO Musique"}});
  ASSERT_TRUE(volume);
  // The second call's volume won over the 1.7 of the first.
  EXPECT_DOUBLE_EQ((*volume)["inputVolumeMul"].get<double>(), 0.25);
  // Every other input keeps its volume.
  for (const auto& e : (*volumes_avant)["inputs"]) {
    // An input whose volume OBS refuses to give is passed over.
    auto v = b.obs("GetInputVolume", {{"inputName", e["inputName"]}});
    if (v) EXPECT_DOUBLE_EQ((*v)["inputVolumeMul"].get<double>(), 1.0) << e["inputName"];
  }
  // Existing as an input is not enough to be heard: it must also be an item of the scene.
  auto item = b.obs("GetSceneItemId", {{"sceneName", "Velqorama"}, {"sourceName", "KIVO Musique"}});
  EXPECT_TRUE(item) << item.error();

  auto liste = b.appeler("lecteur_musique_lister_sources_audio");
  ASSERT_TRUE(liste) << liste.error();
  // The renamed colour source still exists in OBS, so a list of one shows that it is left out.
  EXPECT_EQ(liste->size(), 1u);
  EXPECT_EQ((*liste)[0]["inputKind"], entrees[0]["inputKind"]);

}

}  // namespace
}  // namespace kivo
