import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as ops from "./operations.js";
import { brancherTransitions, creerScene, creerWidget, etatInitial, scenesStore, widgetSelectionne } from "./scenes.js";

const etat = () => get(scenesStore);
const active = () => etat().scenes.find((s) => s.id === etat().sceneActiveId);
const zs = () => active().widgets.map((w) => w.zIndex);

// A store with one active scene holding widgets of the given zIndex (ids w1, w2, ...).
function avecWidgets(zIndex, extra = {}) {
  const scene = { ...creerScene("A"), widgets: zIndex.map((z, i) => creerWidget("vide", { id: `w${i + 1}`, zIndex: z, ...extra })) };
  scenesStore.set({ scenes: [scene, creerScene("B")], sceneActiveId: scene.id, widgetSelectionneId: null, version: 10 });
  return scene;
}

let declencher;
beforeEach(() => {
  declencher = vi.fn(() => ({ idAnim: "t1" }));
  brancherTransitions({ declencherTransition: declencher, getTransitionEnCours: () => null });
  scenesStore.set(etatInitial());
});
afterEach(() => brancherTransitions());

describe("stacking order", () => {
  it.each([
    ["bringing the first to the front", [1, 2, 3], (o) => o.mettreAuPremierPlan("w1"), [3, 1, 2]],
    ["sending the third to the back", [1, 2, 3], (o) => o.mettreEnArrierePlan("w3"), [2, 3, 1]],
    ["equal zIndex normalise in list order", [2, 2, 2], (o) => o.mettreAuPremierPlan("absent"), [1, 2, 3]],
    ["sending back below negative values", [-4, 7, 0], (o) => o.mettreEnArrierePlan("w2"), [2, 1, 3]],
    ["deleting renumbers the rest", [5, 9, 1], (o) => o.supprimerWidget("w2"), [2, 1]],
    ["adding to 1..5 gives 6", [1, 2, 3, 4, 5], (o) => o.ajouterWidget("chat"), [1, 2, 3, 4, 5, 6]],
    ["adding above negative ones gives 1", [-3, -1], (o) => o.ajouterWidget(), [-3, -1, 1]],
  ])("%s", (_, depart, operation, attendu) => {
    avecWidgets(depart);
    operation(ops);
    expect(zs()).toEqual(attendu);
    expect(etat().version).toBe(11);
  });

  it("keeps the records of widgets whose number did not change, and the list order", () => {
    const liste = [creerWidget("vide", { id: "a", zIndex: 1 }), creerWidget("vide", { id: "b", zIndex: 3 }), creerWidget("vide", { id: "c", zIndex: 2 })];
    const r = ops.normaliserZIndex(liste);
    expect(r.map((w) => w.id)).toEqual(["a", "b", "c"]);
    expect(r[0]).toBe(liste[0]);
    expect(r[2]).toBe(liste[2]);
    expect(r[1]).toMatchObject({ id: "b", zIndex: 3 });
    expect(ops.normaliserZIndex([{ id: "x" }, { id: "y", zIndex: -1 }]).map((w) => w.zIndex)).toEqual([2, 1]);
  });
});

describe("widget operations", () => {
  it.each([
    ["deplacerWidget", (o) => o.deplacerWidget("w1", 12, 34), { x: 12, y: 34 }],
    ["redimensionnerWidget", (o) => o.redimensionnerWidget("w1", 100, 60), { largeur: 100, hauteur: 60 }],
    ["basculerVerrouillage", (o) => o.basculerVerrouillage("w1"), { verrouille: true }],
    ["basculerTrouObs", (o) => o.basculerTrouObs("w1"), { trouObs: true }],
    ["basculerModeFlottant", (o) => o.basculerModeFlottant("w1"), { modeFlottant: true }],
    ["basculerScanlinesWidget on an absent flag", (o) => o.basculerScanlinesWidget("w1"), { scanlines: true }],
    ["mettreAJourTitre", (o) => o.mettreAJourTitre("w1", "  Caméra 2 "), { titre: "  Caméra 2 " }],
    ["mettreAJourWidget", (o) => o.mettreAJourWidget("w1", { type: "media", titre: "x.png" }), { type: "media", titre: "x.png" }],
    ["mettreAJourContenuWidget on a null content", (o) => o.mettreAJourContenuWidget("w1", { deviceId: "v" }), { contenu: { deviceId: "v" } }],
    ["mettreAJourTransformationsWidget merges", (o) => o.mettreAJourTransformationsWidget("w1", { rotation: 5 }), { transformations: { rotation: 5, scale: 1, perspective: 600 } }],
    ["mettreAJourFiltresWidget merges", (o) => o.mettreAJourFiltresWidget("w1", { blur: 2 }), { filtres: { blur: 2, brightness: 100 } }],
    ["mettreAJourBordureWidget merges", (o) => o.mettreAJourBordureWidget("w1", { active: true }), { bordure: { active: true, couleur: "#67e8f9" } }],
    ["mettreAJourOmbreWidget merges", (o) => o.mettreAJourOmbreWidget("w1", { blur: 3 }), { ombre: { blur: 3, offsetY: 4 } }],
    ["mettreAJourModeFusionWidget", (o) => o.mettreAJourModeFusionWidget("w1", "screen"), { modeFusion: "screen" }],
  ])("%s changes the widget, shares the others and counts one change", (_, operation, attendu) => {
    avecWidgets([1, 2]);
    const avant = active();
    operation(ops);
    const apres = active();
    expect(apres.widgets[0]).toMatchObject(attendu);
    expect(apres.widgets[1]).toBe(avant.widgets[1]);
    expect(etat().scenes[1]).toBe(get(scenesStore).scenes[1]);
    expect(avant.widgets[0]).toMatchObject({ x: 720, verrouille: false }); // the old record is untouched
    expect(etat().version).toBe(11);
  });

  it("counts a change even when no widget has the id, but changes nothing without an active scene", () => {
    avecWidgets([1]);
    ops.deplacerWidget("absent", 1, 1);
    expect(etat().version).toBe(11);
    scenesStore.update((e) => ({ ...e, sceneActiveId: "aucune" }));
    const avant = etat();
    ops.ajouterWidget("chat");
    ops.supprimerWidget("w1");
    ops.basculerScanlinesFond();
    expect(etat()).toBe(avant);
  });

  it("adds an unselected widget built from the type and overrides", () => {
    avecWidgets([]);
    const w = ops.ajouterWidget("camera", { largeur: 240, hauteur: 135, x: 10, y: 20 });
    expect(active().widgets).toEqual([w]);
    expect(w).toMatchObject({ type: "camera", zIndex: 1, largeur: 240, x: 10, y: 20, trouObs: true });
    expect(etat().widgetSelectionneId).toBeNull();
  });

  it("viderWidget keeps geometry, stacking and flags (a camera stays a hole)", () => {
    avecWidgets([]);
    const w = ops.ajouterWidget("camera", { x: 5 });
    ops.viderWidget(w.id);
    expect(active().widgets[0]).toMatchObject({ type: "vide", contenu: null, titre: "Widget", x: 5, trouObs: true, zIndex: 1 });
  });

  it("deleting the selected widget clears the selection; deleting another keeps it", () => {
    avecWidgets([1, 2]);
    ops.selectionnerWidget("w2");
    ops.supprimerWidget("w1");
    expect(etat().widgetSelectionneId).toBe("w2");
    ops.supprimerWidget("w2");
    expect(active().widgets).toEqual([]);
    expect(etat().widgetSelectionneId).toBeNull();
  });

  it("selecting does not count as a change; clearing all leaves a dangling id", () => {
    avecWidgets([1]);
    ops.selectionnerWidget("w1");
    expect(get(widgetSelectionne)?.id).toBe("w1");
    ops.deselectionnerWidget();
    ops.selectionnerWidget("pas-verifie");
    expect(etat()).toMatchObject({ version: 10, widgetSelectionneId: "pas-verifie" });
    ops.selectionnerWidget("w1");
    ops.viderTousWidgets();
    expect(etat()).toMatchObject({ version: 11, widgetSelectionneId: "w1" });
    expect(get(widgetSelectionne)).toBeNull();
  });
});

describe("scene operations", () => {
  it("creerNouvelleScene names it by count and activates it, without a transition", () => {
    scenesStore.update((e) => ({ ...e, scenes: [...e.scenes, creerScene("Scène 4"), creerScene("X")], widgetSelectionneId: "w" }));
    const s = ops.creerNouvelleScene();
    expect(s.nom).toBe("Scène 4");
    expect(etat()).toMatchObject({ sceneActiveId: s.id, widgetSelectionneId: null, version: 1 });
    expect(etat().scenes.at(-1)).toBe(s);
    expect(ops.creerNouvelleScene("Jeu").nom).toBe("Jeu");
    expect(declencher).not.toHaveBeenCalled();
  });

  it.each([
    ["the only scene", ["a"], "a", "a", (ids, act) => ids.length === 1 && ids[0] !== "a" && act === ids[0]],
    ["an inactive scene", ["a", "b", "c"], "c", "b", (ids, act) => ids.join() === "a,c" && act === "c"],
    ["the active scene", ["a", "b", "c"], "b", "b", (ids, act) => ids.join() === "a,c" && act === "a"],
    ["an unknown id", ["a", "b"], "b", "zz", (ids, act) => ids.join() === "a,b" && act === "b"],
  ])("supprimerScene on %s", (_, ids, activeId, cible, verifier) => {
    scenesStore.set({ scenes: ids.map((id) => ({ ...creerScene(id), id })), sceneActiveId: activeId, widgetSelectionneId: "w", version: 4 });
    ops.supprimerScene(cible);
    const e = etat();
    expect(verifier(e.scenes.map((s) => s.id), e.sceneActiveId)).toBe(true);
    expect(e).toMatchObject({ widgetSelectionneId: null, version: 5 });
    if (ids.length === 1) expect(e.scenes[0]).toMatchObject({ nom: "Scène 1", widgets: [] });
  });

  it("selectionnerScene starts a transition only on a change of scene, before the store changes", () => {
    const [premiere] = etat().scenes;
    const b = ops.creerNouvelleScene("B");
    let activeAuDeclenchement = null;
    declencher.mockImplementation(() => {
      activeAuDeclenchement = etat().sceneActiveId;
    });
    ops.selectionnerWidget("w");
    ops.selectionnerScene(premiere.id);
    expect(declencher).toHaveBeenCalledTimes(1);
    expect(declencher).toHaveBeenCalledWith();
    expect(activeAuDeclenchement).toBe(b.id);
    expect(etat()).toMatchObject({ sceneActiveId: premiere.id, widgetSelectionneId: null, version: 2 });

    ops.selectionnerWidget("w");
    ops.selectionnerScene(premiere.id); // already active: counts, clears, no transition
    expect(declencher).toHaveBeenCalledTimes(1);
    expect(etat()).toMatchObject({ widgetSelectionneId: null, version: 3 });

    const avant = etat();
    ops.selectionnerScene("inconnue");
    expect(etat()).toBe(avant);
  });

  it("dupliquerScene deep-copies with new ids right after the source and activates the copy", () => {
    const source = avecWidgets([2, 1], { trouObs: true });
    const copie = ops.dupliquerScene(source.id);
    const e = etat();
    expect(e.scenes.map((s) => s.nom)).toEqual(["A", "A (copie)", "B"]);
    expect(e).toMatchObject({ sceneActiveId: copie.id, widgetSelectionneId: null, version: 11 });
    expect(copie.id).not.toBe(source.id);
    expect(copie.widgets.map((w) => [w.zIndex, w.x, w.trouObs])).toEqual([[2, 720, true], [1, 720, true]]);
    expect(copie.widgets.every((w, i) => w.id !== source.widgets[i].id && w.id.startsWith("w_"))).toBe(true);
    copie.objectifs.goals[0].titre = "changé";
    copie.widgets[0].transformations.rotation = 45;
    expect(source.objectifs.goals[0].titre).toBe("Followers");
    expect(source.widgets[0].transformations.rotation).toBe(0);

    ops.dupliquerScene(source.id);
    expect(etat().scenes.map((s) => s.nom)).toEqual(["A", "A (copie)", "A (copie)", "B"]);
    ops.dupliquerScene(copie.id);
    expect(etat().scenes.map((s) => s.nom)).toContain("A (copie) (copie)");
    const avant = etat();
    expect(ops.dupliquerScene("inconnue")).toBeNull();
    expect(etat()).toBe(avant);
  });

  it.each([
    ["renommerScene keeps the text as given", (o, id) => o.renommerScene(id, " Nom "), { nom: " Nom " }],
    ["basculerPriveeScene", (o, id) => o.basculerPriveeScene(id), { privee: true }],
    ["basculerMiseEnAvantScene", (o, id) => o.basculerMiseEnAvantScene(id), { miseEnAvant: true }],
    ["basculerScanlinesFond", (o) => o.basculerScanlinesFond(), { scanlinesFond: true }],
    ["mettreAJourCadreScene merges", (o) => o.mettreAJourCadreScene({ actif: true }), { cadreWidget: { actif: true, style: "carre", variante: null } }],
    ["mettreAJourCadreApp merges", (o) => o.mettreAJourCadreApp({ couleur: "#ff0000" }), { cadreApp: { couleur: "#ff0000", strokeWidth: 4 } }],
    ["mettreAJourTransformationsFond merges", (o) => o.mettreAJourTransformationsFond({ zoom: 2 }), { transformationsFond: { zoom: 2, scale: 1 } }],
    ["mettreAJourFiltresFond merges", (o) => o.mettreAJourFiltresFond({ hue: 10 }), { filtresFond: { hue: 10, contrast: 100 } }],
    ["definirFondScene", (o) => o.definirFondScene({ kind: "image", cheminAbsolu: "a.png", nomFichier: "a.png" }), { fond: { cheminAbsolu: "a.png" } }],
  ])("%s, counting one change", (_, operation, attendu) => {
    const { id } = active();
    operation(ops, id);
    expect(active()).toMatchObject(attendu);
    expect(etat().version).toBe(1);
  });

  it("a frame update on a scene without a frame record starts from the default without variante", () => {
    scenesStore.update((e) => ({ ...e, scenes: e.scenes.map((s) => ({ ...s, cadreWidget: undefined, transformationsFond: null })) }));
    ops.mettreAJourCadreScene({ actif: true });
    ops.mettreAJourTransformationsFond({ rotation: 3 });
    expect(active().cadreWidget).toEqual({
      style: "carre", couleur: "#ffffff", couleurFin: "#000000", strokeWidth: 4, degrade: false, actif: true, animationBordure: false,
    });
    expect(active().transformationsFond).toEqual({ rotation: 3 });
  });

  it("selectionnerSceneVoisine wraps around in list order", () => {
    const [a] = etat().scenes;
    const b = ops.creerNouvelleScene();
    const c = ops.creerNouvelleScene();
    ops.selectionnerSceneVoisine(1);
    expect(etat().sceneActiveId).toBe(a.id);
    ops.selectionnerSceneVoisine(-1);
    expect(etat().sceneActiveId).toBe(c.id);
    ops.selectionnerSceneVoisine(-1);
    expect(etat().sceneActiveId).toBe(b.id);
  });
});

describe("patching any scene by id", () => {
  it("changes only that scene's widget and background, not the active scene's", () => {
    const a = avecWidgets([1, 2]);
    const b = { ...creerScene("C"), widgets: [creerWidget("chat", { id: "w1" })] };
    scenesStore.set({ ...etat(), scenes: [...etat().scenes, b] });
    ops.modifierWidgetScene(b.id, "w1", { x: 7, visible: false });
    ops.mettreAJourTransformationsFondScene(b.id, { scale: 1.15 });
    const apres = (id) => etat().scenes.find((s) => s.id === id);
    expect(apres(b.id).widgets[0]).toMatchObject({ x: 7, visible: false, type: "chat" });
    expect(apres(b.id).transformationsFond.scale).toBe(1.15);
    expect(apres(b.id).transformationsFond.rotation).toBe(a.transformationsFond.rotation);
    expect(apres(a.id)).toBe(a);
    expect(etat().version).toBe(12);
  });
});
