import { get } from "svelte/store";
import { beforeEach, describe, expect, it } from "vitest";
import {
  TYPES_WIDGETS,
  WIDGET_DIMENSIONS_PAR_TYPE,
  creerScene,
  creerWidget,
  etatInitial,
  genererIdScene,
  genererIdWidget,
  sceneActive,
  sceneActiveId,
  scenesStore,
  widgetSelectionne,
  widgetsActifs,
} from "./scenes.js";

describe("widget kinds and constructors", () => {
  it("offers the six kinds in order, frozen, each with its size", () => {
    expect(TYPES_WIDGETS.map((t) => t.id)).toEqual(["vide", "media", "chat", "input_viewer", "camera", "speedrun"]);
    expect(Object.isFrozen(TYPES_WIDGETS) && Object.isFrozen(TYPES_WIDGETS[0])).toBe(true);
    expect(Object.isFrozen(WIDGET_DIMENSIONS_PAR_TYPE.chat)).toBe(true);
    for (const { id } of TYPES_WIDGETS) expect(WIDGET_DIMENSIONS_PAR_TYPE[id]).toBeDefined();
  });

  it.each([
    ["vide", {}, { titre: "Widget", x: 720, y: 405, largeur: 480, hauteur: 270, trouObs: false, contenu: null }],
    ["media", {}, { titre: "Média", x: 720, y: 405, largeur: 480, hauteur: 270, trouObs: false }],
    ["chat", {}, { titre: "Chat Twitch", x: 720, y: 270, largeur: 480, hauteur: 540, contenu: { mediaArrierePlan: null } }],
    ["chat", { largeur: 400 }, { x: 760, y: 270, largeur: 400, hauteur: 540 }],
    ["input_viewer", {}, { titre: "Input Viewer", x: 640, y: 360, largeur: 640, hauteur: 360 }],
    ["camera", {}, { titre: "Caméra", x: 720, y: 405, largeur: 480, hauteur: 270, trouObs: true }],
    ["speedrun", {}, { titre: "Splitter", x: 800, y: 270, largeur: 320, hauteur: 540 }],
    ["hologramme", {}, { titre: "Widget", largeur: 480, hauteur: 270, contenu: null, trouObs: false }],
    ["media", { largeur: 0, hauteur: 0, titre: "" }, { largeur: 480, hauteur: 270, titre: "Média" }],
    ["vide", { largeur: 301, hauteur: 101 }, { x: 810, y: 490 }], // halves round upwards
    ["vide", { x: 3, id: "w_fixe", zIndex: 7, trouObs: true }, { x: 3, y: 405, id: "w_fixe", zIndex: 7, trouObs: true }],
  ])("creerWidget(%s, %j)", (type, overrides, attendu) => {
    expect(creerWidget(type, overrides)).toMatchObject({ type, ...attendu });
  });

  it("builds a complete widget record in field order, with fresh nested records", () => {
    const a = creerWidget();
    expect(Object.keys(a)).toEqual([
      "id", "type", "titre", "x", "y", "largeur", "hauteur", "zIndex", "verrouille", "reduit", "visible", "trouObs",
      "modeFlottant", "contenu", "transformations", "filtres", "bordure", "ombre", "modeFusion",
    ]);
    expect(a).toMatchObject({ type: "vide", zIndex: 1, visible: true, modeFusion: "normal", verrouille: false });
    expect(a.transformations).toMatchObject({ rotation: 0, scale: 1, alignement: "none", perspective: 600 });
    expect(a.bordure).toEqual({ active: false, epaisseur: 1, couleur: "#67e8f9", radius: 0, style: "solid" });
    expect(a.ombre).toEqual({ active: false, offsetX: 0, offsetY: 4, blur: 10, spread: 0, couleur: "#000000" });
    const b = creerWidget("speedrun");
    // Nested records are never shared between widgets.
    b.transformations.rotation = 90;
    b.contenu.settings.start = false;
    expect(creerWidget().transformations.rotation).toBe(0);
    expect(creerWidget("speedrun").contenu.settings.start).toBe(true);
    expect(creerWidget("camera").contenu).toEqual({
      deviceId: null, deviceLabel: null, resolution: { width: 1280, height: 720 }, miroir: true, flash: false, nomSourceObs: null,
    });
  });

  it("builds a scene with its defaults and a fresh goals record", () => {
    const s = creerScene();
    expect(Object.keys(s)).toEqual([
      "id", "nom", "fond", "widgets", "cadreWidget", "cadreApp", "transformationsFond", "filtresFond", "scanlinesFond",
      "objectifs", "privee", "miseEnAvant",
    ]);
    expect(s).toMatchObject({ nom: "Scène", fond: null, widgets: [], scanlinesFond: false, privee: false, miseEnAvant: false });
    expect(s.cadreWidget).toEqual({
      style: "carre", variante: null, couleur: "#ffffff", couleurFin: "#000000", strokeWidth: 4, degrade: false,
      actif: false, animationBordure: false,
    });
    expect(s.objectifs.goals.map((g) => [g.type, g.titre, g.position.x])).toEqual([
      ["follower", "Followers", 9], ["sub", "Abonnés", 25.4], ["gift_sub", "Subs Offerts", 41.8], ["bits", "Bits", 58.2],
      ["viewer", "Viewers", 74.6], ["custom", "Personnalisé", 91],
    ].map(([t, n, x]) => [t, n, expect.closeTo(x, 9)]));
    expect(creerScene("X").objectifs.goals[0]).not.toBe(s.objectifs.goals[0]);
  });

  it("makes ids of the documented shape, distinct from one call to the next", () => {
    const ids = new Set();
    for (let i = 0; i < 200; i++) {
      const s = genererIdScene();
      const w = genererIdWidget();
      expect(s).toMatch(/^s_[0-9a-z]+_[0-9a-z]{1,6}$/);
      expect(w).toMatch(/^w_[0-9a-z]+_[0-9a-z]{1,6}$/);
      ids.add(s).add(w);
    }
    expect(ids.size).toBe(400);
  });
});

describe("scenesStore and its derived stores", () => {
  beforeEach(() => scenesStore.set(etatInitial()));

  it("starts with one active 'Scène 1', no selection, version 0", () => {
    const e = get(scenesStore);
    expect(e.scenes).toHaveLength(1);
    expect(e).toMatchObject({ sceneActiveId: e.scenes[0].id, widgetSelectionneId: null, version: 0 });
    expect(e.scenes[0].nom).toBe("Scène 1");
    expect(get(sceneActive)).toBe(e.scenes[0]);
  });

  it("derives the active scene, its widgets and the selected widget, null when they name nothing", () => {
    const w = creerWidget("chat", { id: "w1" });
    const a = { ...creerScene("A"), widgets: [w] };
    const b = { ...creerScene("B"), widgets: [creerWidget("vide", { id: "w2" })] };
    scenesStore.set({ scenes: [a, b], sceneActiveId: a.id, widgetSelectionneId: "w1", version: 3 });
    expect(get(sceneActiveId)).toBe(a.id);
    expect(get(widgetsActifs)).toEqual([w]);
    expect(get(widgetSelectionne)).toBe(w);

    // A selection naming a widget of another scene, or nothing, yields null.
    scenesStore.update((e) => ({ ...e, widgetSelectionneId: "w2" }));
    expect(get(widgetSelectionne)).toBeNull();
    scenesStore.update((e) => ({ ...e, sceneActiveId: "inconnue" }));
    expect(get(sceneActive)).toBeNull();
    expect(get(widgetsActifs)).toEqual([]);
  });
});
