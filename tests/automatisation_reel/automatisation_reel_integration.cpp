// The scene automation against a real OBS Studio (Debian's, under Xvfb, see
// scripts/obs-demarrer.sh), read back through OBS's own requests. Debian's
// OBS has no browser_source and, without an EWMH window manager on its
// display, no X11 window capture either: the set-up then fails with both
// refusals, which is what these runs check; the success paths of the
// set-up run on the fake (tests/automatisation).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commandes.h"
#include "coquille/application.h"
#include "execution/runtime.h"
#include "faux/faux_obs_application.h"
#include "faux/faux_obs_reel.h"
#include "features/auto_config/auto_config.h"
#include "obs/client.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts its own OBS process, connects a client to it, and runs either the automatic
// set-up or commands looked up by name. Results are then read back with plain OBS requests on the
// same client, so the checks do not rest on what the commands report. The blocks inside a test
// share that one OBS and build on the scenes and inputs left by the block before, so their order
// matters. The asynchronous runtime is shared by the whole program and is stopped once, after the
// last test.
class ArretRuntime : public ::testing::Environment {
 public:
  void TearDown() override { execution::arreter_runtime(); }
};
// The variable exists so that its initialiser registers the environment before main runs;
// GoogleTest then owns the object and deletes it.
const auto* const arret_runtime = ::testing::AddGlobalTestEnvironment(new ArretRuntime);

constexpr const char* URL = "http://127.0.0.1:1/diffusion";

struct Banc {
  Banc() : obs_reel(KIVO_SOURCE_DIR), client(obs::ObsClient::nouveau()) {
    // The application is a member of the bench, so the services only refer to it, whereas the
    // client is shared with them.
    etat.enregistrer_sans_posseder<coquille::Application>(app);
    etat.enregistrer<obs::ObsClient>(client);
  }
  // The link is closed and waited for while OBS and the services still exist; the members are
  // destroyed only after this body.
  ~Banc() { execution::attendre(client->deconnecter()); }

  bool connecter() {
    if (!execution::attendre(client->connecter(obs_reel.url(), ChaineSecrete(obs_reel.mot_de_passe())))) return false;
    // A successful connect call does not yet mean a usable link, so the state is polled for up to
    // 20 s and its last value returned.
    auto limite = std::chrono::steady_clock::now() + 20s;
    while (!client->est_connecte() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(20ms);
    return client->est_connecte();
  }
  Resultat appeler(std::string_view nom, json args = json::object()) {
    const auto* c = commandes::trouver(nom);
    // An unknown name becomes an ordinary error, so the calling test fails with a message instead
    // of dereferencing null.
    if (c == nullptr) return erreur("commande absente");
    // Waiting here keeps the arguments and services alive until the task has ended.
    return execution::attendre(c->tache(etat, args, {}));
  }
  // Sends a raw OBS request, going round the commands under test. A failure is recorded without
  // stopping the test and gives a null JSON value; scenes() then loops over nothing.
  json obs(const char* type, json d = json::object()) {
    auto r = execution::attendre(client->envoyer_requete(type, std::move(d)));
    EXPECT_TRUE(r.has_value()) << type << " : " << (r ? "" : r.error().texte());
    return r ? *r : json();
  }
  std::vector<std::string> scenes() {
    std::vector<std::string> n;
    auto l = obs("GetSceneList");
    for (const auto& s : l["scenes"]) n.push_back(s["sceneName"]);
    return n;
  }
  json items(const char* scene = "Velqorama") { return obs("GetSceneItemList", {{"sceneName", scene}})["sceneItems"]; }
  json item(const std::string& nom) {
    for (const auto& i : items())
      if (i["sourceName"] == nom) return i;
    // Gives JSON null when no item has that name, which is why a caller can check is_object()
    // first.
    return nullptr;
  }

  // Members are destroyed in reverse order: the services go first, then the client and the
  // application they refer to, and the OBS process last.
  faux::ObsReel obs_reel;
  faux::ApplicationObsFaux app;
  std::shared_ptr<obs::ObsClient> client;
  Services etat;
};

// This is a macro because a failed ASSERT only returns from the function it stands in: inside a
// helper, the test would carry on without OBS. When the connection fails, the end of OBS's log is
// added to the message.
#define DEMARRER(b)                                                       \
  do {                                                                    \
    auto d_ = (b).obs_reel.demarrer();                                    \
    ASSERT_TRUE(d_.has_value()) << "OBS ne démarre pas : " << d_.error(); \
    ASSERT_TRUE((b).connecter()) << (b).obs_reel.fin_journal();           \
  } while (0)

TEST(AutomatisationObsReel, MiseEnPlace) {
  Banc b;
  DEMARRER(b);
  {
    SCOPED_TRACE("OBS neuf : la scène est créée, les deux créations de KIVO refusées par OBS");
    auto r = execution::attendre(features::auto_config::configurer(*b.client, URL));
    ASSERT_FALSE(r.has_value());
    // The set-up tries a browser source, then a window capture, and its error must report both
    // refusals, not just the last.
    EXPECT_THAT(r.error().texte(), AllOf(HasSubstr("browser_source : Requête CreateInput échouée"),
                                         HasSubstr("xcomposite_input : Requête CreateInput échouée")));
    // The scene is created before the sources and is kept when they fail.
    EXPECT_THAT(b.scenes(), Contains("Velqorama"));
    auto liste = b.obs("GetInputList")["inputs"];
    for (const auto& e : liste) EXPECT_NE(e["inputName"], "KIVO");
  }
  {
    SCOPED_TRACE("deux courses à la fois : une seule, un seul résultat");
    // With the scene gone, both runs have it to create, which is where a race would leave a
    // duplicate or an extra error.
    b.obs("RemoveScene", {{"sceneName", "Velqorama"}});
    // The async policy gives each caller its own thread; the default policy could put the first
    // run off until get() and the two would never overlap.
    auto f1 = std::async(std::launch::async,
                         [&] { return execution::attendre(features::auto_config::configurer(*b.client, URL)); });
    auto f2 = std::async(std::launch::async,
                         [&] { return execution::attendre(features::auto_config::configurer(*b.client, URL)); });
    auto r1 = f1.get(), r2 = f2.get();
    ASSERT_FALSE(r1.has_value());
    ASSERT_FALSE(r2.has_value());
    // A second run of its own could meet the scene already made and fail differently; equal texts
    // fit one shared result.
    EXPECT_EQ(r1.error().texte(), r2.error().texte());
    auto s = b.scenes();
    EXPECT_EQ(std::count(s.begin(), s.end(), "Velqorama"), 1);
  }
  {
    SCOPED_TRACE("une image de l'utilisateur nommée KIVO survit avec ses réglages");
    // This needs the scene left by the previous block. The input takes the name the set-up wants,
    // but with a kind that is not its own.
    b.obs("CreateInput", {{"sceneName", "Velqorama"},
                          {"inputName", "KIVO"},
                          {"inputKind", "image_source"},
                          {"inputSettings", {{"file", "/tmp/logo-utilisateur.png"}}}});
    auto r = execution::attendre(features::auto_config::configurer(*b.client, URL));
    ASSERT_FALSE(r.has_value());
    // The name clash is reported with the kind found, and the input is neither replaced nor
    // reconfigured.
    EXPECT_THAT(r.error().texte(), HasSubstr("une source OBS de type image_source"));
    auto s = b.obs("GetInputSettings", {{"inputName", "KIVO"}});
    EXPECT_EQ(s["inputKind"], "image_source");
    EXPECT_EQ(s["inputSettings"]["file"], "/tmp/logo-utilisateur.png");
  }
}

TEST(AutomatisationObsReel, CamerasCapturesEtAudio) {
  Banc b;
  DEMARRER(b);
  b.obs("CreateScene", {{"sceneName", "Velqorama"}});
  // Something must already be in the scene, or index 0 would say nothing about the camera going to
  // the bottom.
  b.obs("CreateInput", {{"sceneName", "Velqorama"}, {"inputName", "Page"}, {"inputKind", "color_source_v3"}});
  // The rectangle is in page pixels, on a page of 1920 x 1080. On a canvas of 640 x 360 it shrinks
  // to a third: 480, 270, 960, 540 become 160, 90, 320, 180.
  const json rect = {
      {"nomSource", "KIVO-Camera-w1"}, {"deviceId", ""}, {"x", 480}, {"y", 270}, {"largeur", 960}, {"hauteur", 540}};
  {
    SCOPED_TRACE("caméra sans périphérique, en bas de la scène, à l'échelle du canvas 640 x 360");
    auto r = b.appeler("creer_source_camera_obs", rect);
    ASSERT_TRUE(r.has_value()) << r.error().texte();
    auto i = b.item("KIVO-Camera-w1");
    ASSERT_TRUE(i.is_object());
    EXPECT_EQ(i["sceneItemIndex"], 0);
    EXPECT_EQ(i["inputKind"], "v4l2_input");
    auto t = i["sceneItemTransform"];
    EXPECT_DOUBLE_EQ(t["positionX"].get<double>(), 160.0);
    EXPECT_DOUBLE_EQ(t["positionY"].get<double>(), 90.0);
    EXPECT_DOUBLE_EQ(t["boundsWidth"].get<double>(), 320.0);
    EXPECT_DOUBLE_EQ(t["boundsHeight"].get<double>(), 180.0);
    EXPECT_EQ(t["boundsType"], "OBS_BOUNDS_STRETCH");
    auto s = b.obs("GetInputSettings", {{"inputName", "KIVO-Camera-w1"}})["inputSettings"];
    // An empty device is accepted and passed on as it is: the source exists before a camera has
    // been chosen.
    EXPECT_EQ(s["device_id"], "");
    // Width sits in the upper 16 bits and height in the lower: 1280 * 65536 + 720 = 83886800.
    EXPECT_EQ(s["resolution"], (1280 << 16) | 720);
  }
  {
    SCOPED_TRACE("canvas changé puis widget déplacé");
    // The factor goes from 1/3 to 2/3 through the base size; the output size stays at 640 x 360
    // and must not count.
    b.obs("SetVideoSettings", {{"baseWidth", 1280}, {"baseHeight", 720}, {"outputWidth", 640}, {"outputHeight", 360}});
    auto m = rect;
    m.erase("deviceId");
    m["x"] = 0;
    ASSERT_TRUE(b.appeler("mettre_a_jour_source_camera_obs", m).has_value());
    auto t = b.item("KIVO-Camera-w1")["sceneItemTransform"];
    EXPECT_DOUBLE_EQ(t["positionX"].get<double>(), 0.0);
    // 270 * 2/3 = 180 and 960 * 2/3 = 640. A factor remembered from the creation would still give
    // 90 and 320.
    EXPECT_DOUBLE_EQ(t["positionY"].get<double>(), 180.0);
    EXPECT_DOUBLE_EQ(t["boundsWidth"].get<double>(), 640.0);
  }
  {
    SCOPED_TRACE("périphérique changé");
    ASSERT_TRUE(b.appeler("changer_device_camera_obs", {{"nomSource", "KIVO-Camera-w1"}, {"deviceId", "/dev/video7"}}));
    EXPECT_EQ(b.obs("GetInputSettings", {{"inputName", "KIVO-Camera-w1"}})["inputSettings"]["device_id"],
              "/dev/video7");
  }
  {
    SCOPED_TRACE("orphelines supprimées, protégées gardées");
    auto r2 = rect;
    r2["nomSource"] = "KIVO-Camera-w2";
    ASSERT_TRUE(b.appeler("creer_source_camera_obs", r2).has_value());
    // The valid ids are bare widget ids, while the sources carry the prefix KIVO-Camera-: w1
    // protects KIVO-Camera-w1, and w2 is removed as the one orphan.
    auto n = b.appeler("nettoyer_sources_camera_orphelines", {{"widgetIdsValides", {"w1"}}});
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 1);
    // An error becomes JSON null, which equals no array, so a failed listing fails the comparison
    // instead of throwing.
    EXPECT_EQ(b.appeler("lister_sources_camera_obs").value_or(nullptr), json::array({"KIVO-Camera-w1"}));
    ASSERT_TRUE(b.appeler("supprimer_source_camera_obs", {{"nomSource", "KIVO-Camera-w1"}}).has_value());
    // OBS lets go of a camera input a moment after accepting its removal.
    auto limite = std::chrono::steady_clock::now() + 5s;
    while (b.appeler("lister_sources_camera_obs").value_or(nullptr) != json::array() &&
           std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(100ms);
    // Asked once more after the loop, so that a wait that ran out shows which sources are left.
    EXPECT_EQ(b.appeler("lister_sources_camera_obs").value_or(nullptr), json::array());
  }
  {
    SCOPED_TRACE("capture de widget : OBS refuse un genre qu'il n'a pas");
    // The type is a valid one for the command, so this refusal comes from OBS, which lacks the
    // matching kind.
    auto r = b.appeler("creer_capture_pour_widget", {{"nomSource", "App:a:w"},
                                                     {"typeCapture", "window_capture"},
                                                     {"x", 0},
                                                     {"y", 0},
                                                     {"largeur", 10},
                                                     {"hauteur", 10}});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().texte(), HasSubstr("Requête CreateInput échouée"));
  }
  {
    SCOPED_TRACE("audio de l'écran d'attente");
    b.obs("CreateInput",
          {{"sceneName", "Velqorama"}, {"inputName", "Desktop Audio"}, {"inputKind", "pulse_output_capture"}});
    auto r = b.appeler("configurer_audio_ecran_attente", {{"volume", 0.8}});
    ASSERT_TRUE(r.has_value()) << r.error().texte();
    auto vol = b.obs("GetInputVolume", {{"inputName", "KIVO Audio Écran d'attente"}});
    // OBS keeps volumes in single precision, so 0.8 does not come back as exactly the same double.
    EXPECT_NEAR(vol["inputVolumeMul"].get<double>(), 0.8, 1e-6);
    // The desktop sound is silenced by disabling its scene item; the input stays, ready to be
    // enabled again.
    EXPECT_EQ(b.item("Desktop Audio")["sceneItemEnabled"], false);
    EXPECT_EQ(b.item("KIVO Audio Écran d'attente")["sceneItemEnabled"], true);
    ASSERT_TRUE(b.appeler("restaurer_audio_ecran_attente").has_value());
    EXPECT_EQ(b.item("Desktop Audio")["sceneItemEnabled"], true);
  }
}

TEST(AutomatisationObsReel, ObsTueEnPleineCourse) {
  Banc b;
  DEMARRER(b);
  auto course = std::async(std::launch::async,
                           [&] { return execution::attendre(features::auto_config::configurer(*b.client, URL)); });
  // A short head start, so the kill is likely to land during the run. Where exactly it lands
  // varies, hence no check on the result beyond its arrival.
  std::this_thread::sleep_for(30ms);
  b.obs_reel.tuer();
  auto r = course.get();  // an error or a finished run, never a crash
  (void)r;
  auto relance = b.obs_reel.relancer();
  ASSERT_TRUE(relance.has_value()) << relance.error();
  // Nothing calls connecter again: the client has to find the restarted OBS by itself, within 60
  // s.
  auto limite = std::chrono::steady_clock::now() + 60s;
  while (!b.client->est_connecte() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(b.client->est_connecte());
  // OBS restarts its websocket server once its scenes are loaded: the
  // first calls may meet a link that is going away.
  Resultat encore = erreur("");
  for (auto fin = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < fin;) {
    encore = execution::attendre(features::auto_config::configurer(*b.client, URL));
    // Only the "not connected" error is worth another try; a success or any other error is the
    // final result and ends the loop.
    if (encore.has_value() || encore.error().texte() != obs::NON_CONNECTE) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(encore.has_value());
  // The usual refusal of the sources shows that the run got through to OBS again.
  EXPECT_THAT(encore.error().texte(), HasSubstr("Impossible de créer la source « KIVO »"));
  auto s = b.scenes();
  EXPECT_EQ(std::count(s.begin(), s.end(), "Velqorama"), 1) << "the next run repairs, without a second scene";
}

}  // namespace
}  // namespace kivo
