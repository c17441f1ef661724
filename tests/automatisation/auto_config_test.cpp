// The automatic set-up against the OBS model: the step lines, the requests,
// and what OBS holds afterwards.
#include "features/auto_config/auto_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "automatisation/banc_modele.h"

namespace kivo::essais {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every run in these tests is given this address; the model only stores it, so no page has to
// answer there.
constexpr const char* URL = "http://127.0.0.1:7373/diffusion";
// Input kinds of an OBS without browser_source. The X11 capture stays in the list so that the
// fallback creation can succeed.
const std::vector<std::string> SANS_NAVIGATEUR = {"image_source", "xcomposite_input", "v4l2_input"};

// GoogleTest calls TearDown once, after the last test has ended, so no test can still be waiting
// on the runtime when it stops.
class ArretRuntime : public ::testing::Environment {
 public:
  void TearDown() override { execution::arreter_runtime(); }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so it must not be deleted here as well.
const auto* const arret = ::testing::AddGlobalTestEnvironment(new ArretRuntime);

// Blocks the test's thread until the run ends, which also keeps the bench alive for as long as the
// set-up uses its client.
Resultat lancer(BancModele& b) { return execution::attendre(features::auto_config::configurer(*b.client, URL)); }

// A failed run gives an empty list, so compare the lines only after checking that the run
// succeeded.
std::vector<std::string> lignes(const Resultat& r) {
  std::vector<std::string> l;
  if (r)
    for (const auto& a : (*r)["actions"]) l.push_back(a.get<std::string>());
  return l;
}

// One row of the table. `preparer` fills the model before the client connects, `erreur` decides
// whether the run must fail, and `kind_final` is checked after failures and successes alike.
struct Cas {
  const char* nom;
  std::function<void(faux::ModeleObs&)> preparer;
  std::vector<std::string> lignes;        // the whole list, when the run succeeds
  // When set, `lignes` is not compared, which is why the failing rows leave it empty.
  std::optional<std::string> erreur;      // part of the failure text
  std::optional<std::string> kind_final;  // kind of "KIVO" afterwards (none: no input)
  // False only skips the check: it does not demand that a RemoveInput was sent.
  bool requete_absente_remove = false;    // RemoveInput must not be sent
};

TEST(AutoConfig, TableDesCas) {
  // The value the set-up itself writes for its X11 capture, as CaptureDeLaFenetreVisee checks.
  // Storing it in a row therefore stands for a capture made by an earlier run.
  const std::string capture_x11 = "0\r\nKIVO Diffusion\r\nKivo-dashboard";
  const std::vector<Cas> cas = {
      {"OBS neuf",
       [](auto& m) { m.ajouter_scene("Scène"); },
       {"Scène 'Velqorama' créée", "Source browser_source 'KIVO' créée dans 'Velqorama' (1920x1080)"},
       {},
       "browser_source",
       true},
      {"OBS sans aucune scène",
       [](auto&) {},
       {"Scène 'Velqorama' créée", "Source browser_source 'KIVO' créée dans 'Velqorama' (1920x1080)"},
       {},
       "browser_source",
       true},
      {"source déjà en place, même canvas",
       [](auto& m) {
         // The stored size equals the canvas, so no "Résolution changée" line may appear between
         // the two expected lines.
         m.ajouter_scene("Velqorama");
         m.ajouter_entree("Velqorama", "KIVO", "browser_source", {{"width", 1920}, {"height", 1080}});
       },
       {"Scène 'Velqorama' existe déjà", "Source browser_source 'KIVO' mise à jour (1920x1080)"},
       {},
       "browser_source",
       true},
      {"canvas agrandi : mise à jour sur place",
       [](auto& m) {
         // The canvas is now larger than the stored 1920x1080. The change is reported on a line of
         // its own, then the same input takes the new size without being removed.
         m.canvas(2560, 1440);
         m.ajouter_scene("Velqorama");
         m.ajouter_entree("Velqorama", "KIVO", "browser_source", {{"width", 1920}, {"height", 1080}});
       },
       {"Scène 'Velqorama' existe déjà", "Résolution changée (1920x1080 → 2560x1440) : mise à jour de la source 'KIVO'",
        "Source browser_source 'KIVO' mise à jour (2560x1440)"},
       {},
       "browser_source",
       true},
      {"source sans taille : mise à jour",
       [](auto& m) {
         // With no stored width or height there is no old size to compare, so the size is set
         // without reporting a change of resolution.
         m.ajouter_scene("Velqorama");
         m.ajouter_entree("Velqorama", "KIVO", "browser_source");
       },
       {"Scène 'Velqorama' existe déjà", "Source browser_source 'KIVO' mise à jour (1920x1080)"},
       {},
       "browser_source",
       true},
      {"image de l'utilisateur nommée KIVO",
       [](auto& m) {
         // The name is taken by an input of another kind, which belongs to the user. The run must
         // stop with that input intact and without having created its scene.
         m.ajouter_scene("Scène");
         m.ajouter_entree("Scène", "KIVO", "image_source", {{"file", "/tmp/logo.png"}});
       },
       {},
       "une source OBS de type image_source",
       "image_source",
       true},
      {"scène nommée KIVO",
       [](auto& m) { m.ajouter_scene("KIVO"); },
       {},
       "Le nom « KIVO » est déjà utilisé par une scène OBS.",
       std::nullopt,
       true},
      {"browser_source absent : capture X11 de la fenêtre",
       [&](auto& m) {
         // The first CreateInput is refused for its kind and the second, for xcomposite_input, is
         // accepted. The refusal text from OBS becomes part of the step line, so the wording is
         // compared in full.
         m.kinds(SANS_NAVIGATEUR);
         m.ajouter_scene("Scène");
       },
       {"Scène 'Velqorama' créée",
        "Échec browser_source : Requête CreateInput échouée : Your specified input kind is not supported by OBS. Check "
        "that your specified kind is properly versioned and that any necessary plugins are loaded. — fallback "
        "xcomposite_input",
        "Source xcomposite_input 'KIVO' créée (fallback)",
        "La capture n'affiche la page que tant que la fenêtre « KIVO Diffusion » est ouverte"},
       {},
       "xcomposite_input",
       true},
      {"seule la capture PipeWire",
       [](auto& m) {
         // This fallback adds a line asking the user to pick the window, which the X11 row does
         // not have.
         m.kinds({"pipewire-window-capture-source"});
         m.ajouter_scene("Scène");
       },
       {"Scène 'Velqorama' créée",
        "Échec browser_source : Requête CreateInput échouée : Your specified input kind is not supported by OBS. Check "
        "that your specified kind is properly versioned and that any necessary plugins are loaded. — fallback "
        "pipewire-window-capture-source",
        "Source pipewire-window-capture-source 'KIVO' créée (fallback)",
        "Choisissez la fenêtre « KIVO Diffusion » dans les propriétés de la source 'KIVO' dans OBS",
        "La capture n'affiche la page que tant que la fenêtre « KIVO Diffusion » est ouverte"},
       {},
       "pipewire-window-capture-source",
       true},
      {"les deux créations refusées",
       [](auto& m) {
         // Neither kind can be created, so the run fails and no input may be left. This failure
         // comes after the scene step, hence the unchanged scene list is not demanded for it
         // below.
         m.kinds({"image_source"});
         m.ajouter_scene("Scène");
       },
       {},
       "Impossible de créer la source « KIVO » : browser_source : Requête CreateInput échouée",
       std::nullopt,
       true},
      {"notre capture devient browser_source",
       [&](auto& m) {
         // An input cannot change kind in place, so our capture is removed and created again. This
         // is the one row where RemoveInput may be sent.
         m.ajouter_scene("Velqorama");
         m.ajouter_entree("Velqorama", "KIVO", "xcomposite_input", {{"capture_window", capture_x11}});
       },
       {"Scène 'Velqorama' existe déjà", "Ancienne source xcomposite_input supprimée (recréation en browser_source)",
        "Source browser_source 'KIVO' créée dans 'Velqorama' (1920x1080)"},
       {},
       "browser_source",
       false},
      {"notre capture gardée sans browser_source",
       [&](auto& m) {
         // The same capture as in the row above, but this OBS has no browser_source to replace it
         // with, so it must be kept and never removed.
         m.kinds(SANS_NAVIGATEUR);
         m.ajouter_scene("Velqorama");
         m.ajouter_entree("Velqorama", "KIVO", "xcomposite_input", {{"capture_window", capture_x11}});
       },
       {"Scène 'Velqorama' existe déjà",
        "Capture xcomposite_input 'KIVO' conservée (browser_source indisponible dans cet OBS)"},
       {},
       "xcomposite_input",
       true},
      {"capture X11 d'une autre fenêtre : celle de l'utilisateur",
       [](auto& m) {
         // Same kind and name as our own capture, but another window in capture_window. That
         // setting tells the two apart, and the user's input must survive.
         m.ajouter_scene("Scène");
         m.ajouter_entree("Scène", "KIVO", "xcomposite_input", {{"capture_window", "12\r\nFirefox\r\nfirefox"}});
       },
       {},
       "une source OBS de type xcomposite_input",
       "xcomposite_input",
       true},
  };
  // Each row gets its own server, model and client, so nothing carries over. A failed ASSERT
  // leaves the whole test, and the rows after it do not run.
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BancModele b;
    c.preparer(b.modele);
    // Taken after the preparation and before the run, so a difference can only come from the run
    // itself.
    const auto scenes_avant = b.modele.noms_scenes();
    b.connecter();
    auto r = lancer(b);
    if (c.erreur) {
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error().texte(), HasSubstr(*c.erreur));
      // Name conflicts must be found before the first change. The "Impossible de créer" failure
      // starts with neither text and is left out, since the scene may exist by then.
      if (c.erreur->starts_with("Le nom") || c.erreur->starts_with("une source"))
        EXPECT_EQ(b.modele.noms_scenes(), scenes_avant) << "rien ne change avant l'échec";
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().texte();
      // The exact list: a missing, extra or reordered line fails the row.
      EXPECT_EQ(lignes(r), c.lignes);
      EXPECT_EQ((*r)["action"], "configure");
      EXPECT_THAT((*r)["scenes"].get<std::vector<std::string>>(), Contains("Velqorama"));
      // One item exactly: none would leave the page out of the scene, and two would show it twice,
      // for instance if a run added an item beside the existing one.
      auto items = b.modele.items("Velqorama");
      EXPECT_EQ(std::count_if(items.begin(), items.end(), [](auto& i) { return i.source == "KIVO"; }), 1);
    }
    // Read after both branches, because a failed run must also leave the right input, or none,
    // behind.
    auto kivo = b.modele.entree("KIVO");
    if (c.kind_final) {
      ASSERT_TRUE(kivo.has_value());
      EXPECT_EQ(kivo->kind, *c.kind_final);
    } else {
      EXPECT_FALSE(kivo.has_value());
    }
    if (c.requete_absente_remove) EXPECT_TRUE(b.modele.requetes("RemoveInput").empty());
  }
}

TEST(AutoConfig, ReglagesDuNavigateurEtRequetes) {
  BancModele b;
  b.modele.ajouter_scene("Scène");
  // Different from 1920x1080, the size used when OBS gives no readable one, so the sizes expected
  // below can only come from GetVideoSettings.
  b.modele.canvas(1280, 720);
  b.connecter();
  ASSERT_TRUE(lancer(b).has_value());
  auto kivo = b.modele.entree("KIVO");
  ASSERT_TRUE(kivo);
  // Compares the whole object, so an unexpected extra setting fails too. Width, height and css are
  // still there although the last SetInputSettings omits them: it merges into the stored settings
  // and does not replace them.
  EXPECT_EQ(kivo->reglages, (json{{"url", URL},
                                  {"width", 1280},
                                  {"height", 720},
                                  {"css", "body { background: transparent; margin: 0; padding: 0; overflow: hidden; }"},
                                  {"reroute_audio", true},
                                  {"shutdown", false}}));
  // Pins the number and order of the requests of a first run. GetSceneList is sent twice, a count
  // DeuxAppelsPartagentUneCourse relies on to tell how many runs took place.
  EXPECT_THAT(b.modele.types_requetes(),
              ElementsAre("GetVideoSettings", "GetSceneList", "GetInputList", "CreateScene", "GetInputKindList",
                          "CreateInput", "SetInputSettings", "GetSceneItemList", "GetSceneList", "SetInputSettings"));
  // The last request refreshes the page without size or style.
  EXPECT_EQ(b.modele.requetes("SetInputSettings").back()["inputSettings"],
            (json{{"url", URL}, {"reroute_audio", true}, {"shutdown", false}}));
}

TEST(AutoConfig, CaptureDeLaFenetreVisee) {
  BancModele b;
  // No scene is added either, so the first run has to create both the scene and the capture.
  b.modele.kinds(SANS_NAVIGATEUR);
  b.connecter();
  ASSERT_TRUE(lancer(b).has_value());
  auto kivo = b.modele.entree("KIVO");
  ASSERT_TRUE(kivo);
  // The second run recognises its own input by this string. Changing it would make captures from
  // earlier runs look like the user's, and the run would then refuse to go on.
  EXPECT_EQ(kivo->reglages["capture_window"], "0\r\nKIVO Diffusion\r\nKivo-dashboard");
  // A second run finds its own capture and keeps it.
  auto r = lancer(b);
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  // The request log covers both runs, so neither of them removed anything.
  EXPECT_TRUE(b.modele.requetes("RemoveInput").empty());
  EXPECT_EQ(b.modele.entree("KIVO")->kind, "xcomposite_input");
}

TEST(AutoConfig, SourceHorsDeLaSceneProgramme) {
  BancModele b;
  b.modele.ajouter_scene("Velqorama");
  b.modele.ajouter_scene("Autre");
  // The input exists, but only in another scene. The run has to add an item for it to Velqorama,
  // because OBS refuses a second input of the same name.
  b.modele.ajouter_entree("Autre", "KIVO", "browser_source", {{"width", 1920}, {"height", 1080}});
  b.connecter();
  ASSERT_TRUE(lancer(b).has_value());
  auto items = b.modele.items("Velqorama");
  // Stops here on a wrong count, so that items[0] below is never read from an empty list.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].source, "KIVO");
  EXPECT_EQ(b.modele.items("Autre").size(), 1u) << "its other scenes keep it";
}

TEST(AutoConfig, ReponsesEtranges) {
  {
    SCOPED_TRACE("largeur décimale, hauteur donnée");
    BancModele b;
    b.modele.surcharger("GetVideoSettings", [](const json&) {
      // Each dimension is read by itself: 1280.5 is not an integer and gives way to 1920, while
      // the valid 720 is kept, hence 1920x720.
      return faux::ReponseObsFaux::ok({{"baseWidth", 1280.5}, {"baseHeight", 720}});
    });
    b.connecter();
    auto r = lancer(b);
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(lignes(r), Contains("Source browser_source 'KIVO' créée dans 'Velqorama' (1920x720)"));
  }
  {
    SCOPED_TRACE("liste de scènes illisible");
    BancModele b;
    b.modele.surcharger("GetSceneList", [](const json&) { return faux::ReponseObsFaux::ok({{"scenes", "x"}}); });
    b.connecter();
    auto r = lancer(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().texte(), ::testing::StartsWith("GetSceneList invalide : "));
    // An unreadable list must not pass for an empty one, or the run would try to create a scene
    // that may already exist.
    EXPECT_TRUE(b.modele.requetes("CreateScene").empty());
  }
  {
    SCOPED_TRACE("inputs qui n'est pas une liste, KIVO pourtant présent");
    BancModele b;
    b.modele.ajouter_scene("Velqorama");
    b.modele.ajouter_entree("Velqorama", "KIVO", "browser_source");
    // The inner braces build the object {"a": 1}, not an array, so the set-up cannot see the KIVO
    // input that the model holds.
    b.modele.surcharger("GetInputList", [](const json&) { return faux::ReponseObsFaux::ok({{"inputs", {{"a", 1}}}}); });
    b.connecter();
    auto r = lancer(b);
    // Treated as absent: OBS refuses both creations for the name it holds,
    // and the run says so instead of claiming a set-up.
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().texte(), AllOf(HasSubstr("browser_source"), HasSubstr("already exists")));
    // The input already there must come through the failed run unchanged.
    EXPECT_EQ(b.modele.entree("KIVO")->kind, "browser_source");
  }
  {
    SCOPED_TRACE("tailles en texte ou décimales : mise à jour, jamais recréation");
    BancModele b;
    b.modele.ajouter_scene("Velqorama");
    // A text width and a decimal height are not read as integers. That must count as an unknown
    // size and lead to an update, not to a removal.
    b.modele.ajouter_entree("Velqorama", "KIVO", "browser_source", {{"width", "1920"}, {"height", 1080.0}});
    b.connecter();
    auto r = lancer(b);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(lignes(r).back(), "Source browser_source 'KIVO' mise à jour (1920x1080)");
  }
}

TEST(AutoConfig, DeuxAppelsPartagentUneCourse) {
  BancModele b;
  b.modele.ajouter_scene("Scène");
  // Slow replies make the two calls overlap.
  b.modele.surcharger("GetInputList", [](const json&) -> std::optional<faux::ReponseObsFaux> {
    // Holds the first run open long enough for the second call to arrive, yet well under the
    // bench's 1500 ms request delay. Returning nullopt then lets the model give its usual reply.
    std::this_thread::sleep_for(200ms);
    return std::nullopt;
  });
  b.connecter();
  // The async policy gives each call its own thread. A deferred one would run inside get(), one
  // after the other, and nothing would overlap.
  auto f1 = std::async(std::launch::async, [&] { return lancer(b); });
  auto f2 = std::async(std::launch::async, [&] { return lancer(b); });
  auto r1 = f1.get(), r2 = f2.get();
  ASSERT_TRUE(r1.has_value());
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(*r1, *r2);
  // Two separate runs could both find the name free and both send a creation.
  EXPECT_EQ(b.modele.requetes("CreateInput").size(), 1u);
  EXPECT_EQ(b.modele.requetes("GetSceneList").size(), 2u) << "one run only";
  // Once it ended, a new call runs again.
  ASSERT_TRUE(lancer(b).has_value());
  // Two more requests mean a second full run: the shared result is not kept once the run has
  // ended.
  EXPECT_EQ(b.modele.requetes("GetSceneList").size(), 4u);
}

// The bench is never connected here, so the run must fail with this text at once.
TEST(AutoConfig, NonConnecte) {
  BancModele b;
  auto r = lancer(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().texte(), "Non connecté à OBS");
}

}  // namespace
}  // namespace kivo::essais
