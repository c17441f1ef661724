// Camera inputs against the OBS model: creation at the bottom of the program
// scene with bounds scaled to the canvas, adoption of an existing input,
// repositioning, device change, removal and orphan cleaning.
#include "features/camera/camera.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automatisation/banc_modele.h"

namespace kivo::essais {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Coordinates are those of a 1920x1080 page, whatever the canvas; the commands do the scaling.
json rect(const char* nom, double x, double y, double l, double h) {
  return {{"nomSource", nom}, {"x", x}, {"y", y}, {"largeur", l}, {"hauteur", h}};
}
// Works on its own copy of the rectangle. Creation takes a device, while repositioning is called
// with the bare rectangle.
json avec_device(json a, const char* device) {
  a["deviceId"] = device;
  return a;
}

// The base constructor has already wired the model when the scene and the page are added.
// Connecting is left to each test, so that replies can be overridden first or OBS left absent.
struct BancCamera : BancModele {
  BancCamera() {
    modele.ajouter_scene("Velqorama");
    modele.ajouter_entree("Velqorama", "KIVO", "browser_source");
  }
};

TEST(Camera, CreationMiseEnPlaceEtEchelle) {
  BancCamera b;
  // A canvas 4/3 the size of the page in both directions, so an unscaled value cannot pass the
  // checks below.
  b.modele.canvas(2560, 1440);
  b.connecter();
  auto r = b.appeler("creer_source_camera_obs", avec_device(rect("KIVO-Camera-w1", 100, 50, 640, 360), ""));
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  EXPECT_EQ((*r)["nom_source"], "KIVO-Camera-w1");
  EXPECT_GT((*r)["item_id"].get<std::int64_t>(), 0);
  // The reply gives back the page coordinates as received, not the scaled ones sent to OBS.
  EXPECT_EQ((*r)["position"], (json{{"x", 100.0}, {"y", 50.0}, {"largeur", 640.0}, {"hauteur", 360.0}}));

  auto cam = b.modele.entree("KIVO-Camera-w1");
  ASSERT_TRUE(cam);
  EXPECT_EQ(cam->kind, "v4l2_input");
  // Each packed setting holds two numbers in one integer, the first in the upper 16 bits: (1280 <<
  // 16) | 720 is 83886800.
  EXPECT_EQ(cam->reglages,
            (json{{"device_id", ""}, {"resolution", (1280 << 16) | 720}, {"framerate", (1 << 16) | 30}}));
  auto items = b.modele.items("Velqorama");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].source, "KIVO-Camera-w1") << "at the bottom, under the page";
  // The horizontal factor is 2560 / 1920, so 100 becomes about 133.33.
  EXPECT_DOUBLE_EQ(items[0].transformation["positionX"].get<double>(), 100 * 2560.0 / 1920);
  EXPECT_DOUBLE_EQ(items[0].transformation["positionY"].get<double>(), 50 * 1440.0 / 1080);
  EXPECT_DOUBLE_EQ(items[0].transformation["boundsWidth"].get<double>(), 640 * 2560.0 / 1920);
  // 360 * 1440 / 1080 = 480.
  EXPECT_DOUBLE_EQ(items[0].transformation["boundsHeight"].get<double>(), 480.0);
  EXPECT_EQ(items[0].transformation["boundsType"], "OBS_BOUNDS_STRETCH");

  // Moved: the same item, new bounds at the canvas scale.
  ASSERT_TRUE(b.appeler("mettre_a_jour_source_camera_obs", rect("KIVO-Camera-w1", 0, 0, 960, 540)).has_value());
  // `items` is a copy taken before the move and has to be read again. The width is now 960 * 2560
  // / 1920 = 1280.
  items = b.modele.items("Velqorama");
  EXPECT_DOUBLE_EQ(items[0].transformation["boundsWidth"].get<double>(), 1280.0);
  EXPECT_DOUBLE_EQ(items[0].transformation["positionX"].get<double>(), 0.0);

  // A second creation of the same name adopts the input, device untouched.
  ASSERT_TRUE(b.appeler("changer_device_camera_obs", {{"nomSource", "KIVO-Camera-w1"}, {"deviceId", "/dev/video0"}}));
  // Only device_id is sent, so the resolution and framerate chosen at creation stay as they were.
  EXPECT_EQ(b.modele.requetes("SetInputSettings").back(),
            (json{{"inputName", "KIVO-Camera-w1"}, {"inputSettings", {{"device_id", "/dev/video0"}}}}));
  r = b.appeler("creer_source_camera_obs", avec_device(rect("KIVO-Camera-w1", 10, 10, 20, 20), ""));
  ASSERT_TRUE(r.has_value());
  // The id read before the second creation: the existing item is reused, not doubled.
  EXPECT_EQ((*r)["item_id"], items[0].id);
  EXPECT_EQ(b.modele.entree("KIVO-Camera-w1")->reglages["device_id"], "/dev/video0");
  // Counted since the start of the test, so the second call sent no creation at all.
  EXPECT_EQ(b.modele.requetes("CreateInput").size(), 1u);
}

TEST(Camera, CasLimites) {
  {
    SCOPED_TRACE("canvas inconnu et réponse de création sans id");
    BancCamera b;
    // An unknown canvas must not make the creation fail.
    b.modele.surcharger("GetVideoSettings", [](const json&) { return faux::ReponseObsFaux::echec(500, "x"); });
    // 3.0 is a decimal number, not an integer id, so it counts as missing. The command still
    // succeeds, with item_id 0, and sends no transform because it has no item to aim it at.
    b.modele.surcharger("CreateInput", [](const json&) { return faux::ReponseObsFaux::ok({{"sceneItemId", 3.0}}); });
    b.connecter();
    auto r = b.appeler("creer_source_camera_obs", avec_device(rect("KIVO-Camera-a", 1, 2, 3, 4), "/dev/video2"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["item_id"], 0);
    EXPECT_TRUE(b.modele.requetes("SetSceneItemTransform").empty());
  }
  {
    SCOPED_TRACE("repositionner un nom absent de la scène");
    BancCamera b;
    b.connecter();
    auto r = b.appeler("mettre_a_jour_source_camera_obs", rect("KIVO-Camera-x", 0, 0, 1, 1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texte(), "Source caméra 'KIVO-Camera-x' introuvable dans la scène");
    EXPECT_TRUE(b.modele.requetes("SetSceneItemTransform").empty());
  }
  {
    SCOPED_TRACE("liste d'items illisible");
    BancCamera b;
    // A number in place of the list gets its own error. Taken for an empty scene, it would wrongly
    // report the camera as not found.
    b.modele.surcharger("GetSceneItemList", [](const json&) { return faux::ReponseObsFaux::ok({{"sceneItems", 4}}); });
    b.connecter();
    auto r = b.appeler("mettre_a_jour_source_camera_obs", rect("KIVO-Camera-x", 0, 0, 1, 1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texte(), "Réponse GetSceneItemList invalide");
  }
  {
    SCOPED_TRACE("OBS absent");
    BancCamera b;
    // connecter is not called, and each command must fail with the same text whatever its
    // arguments. Listing the devices is left out, as it works without OBS.
    for (const auto& [nom, args] : std::vector<std::pair<const char*, json>>{
             {"creer_source_camera_obs", avec_device(rect("KIVO-Camera-a", 0, 0, 1, 1), "")},
             {"mettre_a_jour_source_camera_obs", rect("KIVO-Camera-a", 0, 0, 1, 1)},
             {"lister_sources_camera_obs", json::object()},
             {"nettoyer_sources_camera_orphelines", {{"widgetIdsValides", json::array()}}},
             {"changer_device_camera_obs", {{"nomSource", "a"}, {"deviceId", ""}}},
             {"supprimer_source_camera_obs", {{"nomSource", "a"}}}}) {
      auto r = b.appeler(nom, args);
      ASSERT_FALSE(r.has_value()) << nom;
      EXPECT_EQ(r.error().texte(), "Non connecté à OBS") << nom;
    }
  }
}

TEST(Camera, ListeEtOrphelines) {
  BancCamera b;
  // Only names starting with exactly "KIVO-Camera-" are ours: case counts, the final dash is
  // required, and the prefix must open the name. Nothing needs to follow it, so "KIVO-Camera-"
  // itself is listed.
  for (const char* n : {"KIVO-Camera-abc", "KIVO-Camera-abcd", "KIVO-Camera-ABC", "KIVO-Camera-", "kivo-camera-z",
                        "KIVO-Camera", "x KIVO-Camera-y"})
    b.modele.ajouter_entree("Velqorama", n, "v4l2_input");
  b.connecter();
  auto l = b.appeler("lister_sources_camera_obs");
  ASSERT_TRUE(l.has_value());
  EXPECT_THAT(l->get<std::vector<std::string>>(),
              ElementsAre("KIVO-Camera-abc", "KIVO-Camera-abcd", "KIVO-Camera-ABC", "KIVO-Camera-"));

  // One orphan also sits in a scene of the user's, and OBS refuses its
  // removal: it is not counted.
  b.modele.ajouter_scene("Autre");
  b.modele.ajouter_entree("Autre", "KIVO-Camera-ABC", "v4l2_input");
  // Refuses this one name and lets the model handle the other removals as usual.
  b.modele.surcharger("RemoveInput", [](const json& d) -> std::optional<faux::ReponseObsFaux> {
    if (d["inputName"] == "KIVO-Camera-ABC") return faux::ReponseObsFaux::echec(600, "No source was found");
    return std::nullopt;
  });
  // Ids are compared whole, so "abcd" is an orphan although "abc" is valid, and giving an id twice
  // changes nothing. Of the four cameras listed, three are orphans: three removals are sent, one
  // is refused, and the result is 2. The refusal neither stops the cleaning nor makes it fail.
  auto n = b.appeler("nettoyer_sources_camera_orphelines", {{"widgetIdsValides", {"abc", "abc"}}});
  ASSERT_TRUE(n.has_value()) << n.error().texte();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(b.modele.requetes("RemoveInput").size(), 3u);
  EXPECT_TRUE(b.modele.entree("KIVO-Camera-abc"));
  EXPECT_FALSE(b.modele.entree("KIVO-Camera-abcd"));
  EXPECT_TRUE(b.modele.entree("kivo-camera-z"));
  EXPECT_TRUE(b.modele.entree("x KIVO-Camera-y"));

  // An object where a list is expected: both commands must report it rather than answer as if
  // there were no cameras.
  b.modele.surcharger("GetInputList", [](const json&) {
    return faux::ReponseObsFaux::ok({{"inputs", json::object()}});
  });
  for (const char* c : {"lister_sources_camera_obs", "nettoyer_sources_camera_orphelines"}) {
    auto r = b.appeler(c, {{"widgetIdsValides", json::array()}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texte(), "Réponse GetInputList invalide");
  }
}

TEST(Camera, ListeDesPeripheriquesParLaCommande) {
  // Through the command and the blocking pool, as the panel calls it; this
  // machine has no capture node, so the list is empty and comes back at once.
  BancCamera b;
  // Called without connecting, since the devices come from the machine and not from OBS.
  auto r = b.appeler("lister_devices_camera_obs");
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  EXPECT_TRUE(r->is_array());
  // Does nothing on an empty list, and still checks the paths on a machine that has cameras.
  for (const auto& d : *r) EXPECT_TRUE(d["value"].get<std::string>().starts_with("/dev/video"));
}

TEST(Camera, Suppression) {
  BancCamera b;
  b.modele.ajouter_entree("Velqorama", "KIVO-Camera-a", "v4l2_input");
  b.connecter();
  ASSERT_TRUE(b.appeler("supprimer_source_camera_obs", {{"nomSource", "KIVO-Camera-a"}}).has_value());
  EXPECT_FALSE(b.modele.entree("KIVO-Camera-a"));
  // The input is already gone, so the refusal from OBS must reach the caller. Only the start is
  // compared, as the rest is the text OBS gives.
  auto r = b.appeler("supprimer_source_camera_obs", {{"nomSource", "KIVO-Camera-a"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().texte(), ::testing::StartsWith("Requête RemoveInput échouée : "));
}

}  // namespace
}  // namespace kivo::essais
