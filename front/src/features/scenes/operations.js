// Every change to the scenes: each operation builds a new store value in
// which only the records along the changed path are new copies (untouched
// scenes and widgets are shared) and sets the store once. `version` counts
// changes of scene content; selecting a widget does not touch it.
import { get } from "svelte/store";
import {
  CADRE_DEFAUT,
  creerScene,
  creerWidget,
  declencherTransition,
  genererIdScene,
  genererIdWidget,
  sceneActiveDe,
  scenesStore,
} from "./scenes.js";

const objet = (r) => (r && typeof r === "object" && !Array.isArray(r) ? r : {});
const versionDe = (etat) => (Number.isInteger(etat?.version) ? etat.version : 0);
const zDe = (w) => (typeof w?.zIndex === "number" && Number.isFinite(w.zIndex) ? w.zIndex : 0);

// --- Stacking order ---------------------------------------------------------

/**
 * zIndex 1..n by current stacking (ties keep list order), list order kept;
 * a widget whose number does not change keeps its record.
 */
export function normaliserZIndex(widgets) {
  if (!Array.isArray(widgets)) return [];
  const rangs = widgets
    .map((w, i) => ({ w, i }))
    .sort((a, b) => zDe(a.w) - zDe(b.w) || a.i - b.i);
  const nouveauZ = new Array(widgets.length);
  rangs.forEach(({ i }, k) => {
    nouveauZ[i] = k + 1;
  });
  return widgets.map((w, i) => (w?.zIndex === nouveauZ[i] ? w : { ...w, zIndex: nouveauZ[i] }));
}

const zMax = (widgets) => widgets.reduce((m, w) => Math.max(m, zDe(w)), 0);
const zMin = (widgets) => widgets.reduce((m, w) => Math.min(m, zDe(w)), 0);

// --- Helpers over the store -------------------------------------------------

// Replaces the active scene by `transformer(scene)`; nothing without one.
function changerSceneActive(transformer) {
  const etat = get(scenesStore);
  const active = sceneActiveDe(etat);
  if (!active) return false;
  scenesStore.set({
    ...etat,
    scenes: etat.scenes.map((s) => (s === active ? transformer(s) : s)),
    version: versionDe(etat) + 1,
  });
  return true;
}

// Replaces the active scene's widget list by `transformer(widgets)`.
function changerWidgets(transformer) {
  return changerSceneActive((s) => ({ ...s, widgets: transformer(Array.isArray(s.widgets) ? s.widgets : []) }));
}

// Applies `transformer` to the widget `id` of the active scene; the list is
// replaced (and `version` goes up) even when no widget has that id.
function changerWidget(id, transformer) {
  return changerWidgets((widgets) => widgets.map((w) => (w?.id === id ? transformer(w) : w)));
}

// Replaces the scene `id` (any scene) by `transformer(scene)`; `version` + 1.
function changerScene(id, transformer) {
  const etat = get(scenesStore);
  scenesStore.set({
    ...etat,
    scenes: etat.scenes.map((s) => (s?.id === id ? transformer(s) : s)),
    version: versionDe(etat) + 1,
  });
}

// --- Scene operations -------------------------------------------------------

/** Appends a new scene ("Scène {n}" by default) and makes it active. */
export function creerNouvelleScene(nom) {
  const etat = get(scenesStore);
  const scene = creerScene(nom ?? `Scène ${etat.scenes.length + 1}`);
  scenesStore.set({
    ...etat,
    scenes: [...etat.scenes, scene],
    sceneActiveId: scene.id,
    widgetSelectionneId: null,
    version: versionDe(etat) + 1,
  });
  return scene;
}

/** Removes the scene(s) `id`; the list is never left empty. */
export function supprimerScene(id) {
  const etat = get(scenesStore);
  let restantes = etat.scenes.filter((s) => s?.id !== id);
  if (restantes.length === 0) restantes = [creerScene("Scène 1")];
  const activeReste = restantes.some((s) => s.id === etat.sceneActiveId);
  scenesStore.set({
    ...etat,
    scenes: restantes,
    sceneActiveId: activeReste ? etat.sceneActiveId : restantes[0].id,
    widgetSelectionneId: null,
    version: versionDe(etat) + 1,
  });
}

/** Sets the scene's name as given (the tab bar trims and refuses empty names). */
export function renommerScene(id, nom) {
  changerScene(id, (s) => ({ ...s, nom }));
}

/** Makes the scene active; a change of scene starts the configured transition first. */
export function selectionnerScene(id) {
  const etat = get(scenesStore);
  if (!etat.scenes.some((s) => s?.id === id)) return;
  // The transition record is set before the store changes, so the first
  // snapshot of the new scene already carries it.
  if (id !== etat.sceneActiveId) declencherTransition();
  const courant = get(scenesStore);
  scenesStore.set({ ...courant, sceneActiveId: id, widgetSelectionneId: null, version: versionDe(courant) + 1 });
}

/** A deep copy of the scene with new ids, right after it, made active. */
export function dupliquerScene(id) {
  const etat = get(scenesStore);
  const index = etat.scenes.findIndex((s) => s?.id === id);
  if (index < 0) return null;
  const source = etat.scenes[index];
  const copie = JSON.parse(JSON.stringify(source));
  copie.id = genererIdScene();
  copie.nom = `${source.nom} (copie)`;
  copie.widgets = (Array.isArray(copie.widgets) ? copie.widgets : []).map((w) => ({ ...w, id: genererIdWidget() }));
  const liste = [...etat.scenes];
  liste.splice(index + 1, 0, copie);
  scenesStore.set({
    ...etat,
    scenes: liste,
    sceneActiveId: copie.id,
    widgetSelectionneId: null,
    version: versionDe(etat) + 1,
  });
  return copie;
}

export function basculerPriveeScene(id) {
  changerScene(id, (s) => ({ ...s, privee: !s.privee }));
}

export function basculerMiseEnAvantScene(id) {
  changerScene(id, (s) => ({ ...s, miseEnAvant: !s.miseEnAvant }));
}

// A frame default without `variante`, for a scene that has no frame record.
const { variante: _sansVariante, ...CADRE_SANS_VARIANTE } = CADRE_DEFAUT;

export function mettreAJourCadreScene(patch) {
  changerSceneActive((s) => ({ ...s, cadreWidget: { ...(s.cadreWidget ?? CADRE_SANS_VARIANTE), ...objet(patch) } }));
}

export function mettreAJourCadreApp(patch) {
  changerSceneActive((s) => ({ ...s, cadreApp: { ...(s.cadreApp ?? CADRE_SANS_VARIANTE), ...objet(patch) } }));
}

export function mettreAJourTransformationsFond(patch) {
  changerSceneActive((s) => ({ ...s, transformationsFond: { ...objet(s.transformationsFond), ...objet(patch) } }));
}

export function mettreAJourFiltresFond(patch) {
  changerSceneActive((s) => ({ ...s, filtresFond: { ...objet(s.filtresFond), ...objet(patch) } }));
}

export function basculerScanlinesFond() {
  changerSceneActive((s) => ({ ...s, scanlinesFond: !s.scanlinesFond }));
}

/** Sets (or, with null, removes) the active scene's background; `version` + 1. */
export function definirFondScene(fond) {
  changerSceneActive((s) => ({ ...s, fond: fond ?? null }));
}

// --- Widget operations (active scene) ------------------------------------------

/** Adds a widget built by `creerWidget`, in front of every other; not selected. */
export function ajouterWidget(type = "vide", overrides = {}) {
  let ajoute = null;
  changerWidgets((widgets) => {
    ajoute = creerWidget(type, { ...objet(overrides), zIndex: zMax(widgets) + 1 });
    return [...widgets, ajoute];
  });
  return ajoute;
}

/** Removes the widget and renumbers the stacking; clears the selection if it was selected. */
export function supprimerWidget(id) {
  changerWidgets((widgets) => normaliserZIndex(widgets.filter((w) => w?.id !== id)));
  const etat = get(scenesStore);
  if (etat.widgetSelectionneId === id && id !== null && id !== undefined) {
    scenesStore.set({ ...etat, widgetSelectionneId: null });
  }
}

export function deplacerWidget(id, x, y) {
  changerWidget(id, (w) => ({ ...w, x, y }));
}

export function redimensionnerWidget(id, largeur, hauteur) {
  changerWidget(id, (w) => ({ ...w, largeur, hauteur }));
}

export function mettreAuPremierPlan(id) {
  changerWidgets((widgets) => {
    const z = zMax(widgets) + 1;
    return normaliserZIndex(widgets.map((w) => (w?.id === id ? { ...w, zIndex: z } : w)));
  });
}

export function mettreEnArrierePlan(id) {
  changerWidgets((widgets) => {
    const z = zMin(widgets) - 1;
    return normaliserZIndex(widgets.map((w) => (w?.id === id ? { ...w, zIndex: z } : w)));
  });
}

export function basculerVerrouillage(id) {
  changerWidget(id, (w) => ({ ...w, verrouille: !w.verrouille }));
}

export function basculerTrouObs(id) {
  changerWidget(id, (w) => ({ ...w, trouObs: !w.trouObs }));
}

export function basculerModeFlottant(id) {
  changerWidget(id, (w) => ({ ...w, modeFlottant: !w.modeFlottant }));
}

export function basculerScanlinesWidget(id) {
  changerWidget(id, (w) => ({ ...w, scanlines: !(w.scanlines === true) }));
}

export function mettreAJourTitre(id, titre) {
  changerWidget(id, (w) => ({ ...w, titre }));
}

/** Back to an empty widget; geometry, stacking, styles and flags stay. */
export function viderWidget(id) {
  changerWidget(id, (w) => ({ ...w, type: "vide", contenu: null, titre: "Widget" }));
}

export function mettreAJourWidget(id, patch) {
  changerWidget(id, (w) => ({ ...w, ...objet(patch) }));
}

// --- Any scene, by id ----------------------------------------------------------

/** Patches the background transformations of the scene `sceneId`; `version` + 1. */
export function mettreAJourTransformationsFondScene(sceneId, patch) {
  changerScene(sceneId, (s) => ({ ...s, transformationsFond: { ...objet(s.transformationsFond), ...objet(patch) } }));
}

const fusionneur = (champ) => (id, patch) => changerWidget(id, (w) => ({ ...w, [champ]: { ...objet(w[champ]), ...objet(patch) } }));

export const mettreAJourContenuWidget = fusionneur("contenu");
export const mettreAJourTransformationsWidget = fusionneur("transformations");
export const mettreAJourFiltresWidget = fusionneur("filtres");
export const mettreAJourBordureWidget = fusionneur("bordure");
export const mettreAJourOmbreWidget = fusionneur("ombre");

export function mettreAJourModeFusionWidget(id, mode) {
  changerWidget(id, (w) => ({ ...w, modeFusion: mode }));
}

/** Empties the active scene; the selection id stays (and names nothing). */
export function viderTousWidgets() {
  changerWidgets(() => []);
}

/** Selects a widget by id, unchecked; `version` unchanged. */
export function selectionnerWidget(id) {
  scenesStore.set({ ...get(scenesStore), widgetSelectionneId: id });
}

export function deselectionnerWidget() {
  scenesStore.set({ ...get(scenesStore), widgetSelectionneId: null });
}

/** The next (pas 1) or previous (pas -1) scene in list order, wrapping around. */
export function selectionnerSceneVoisine(pas = 1) {
  const etat = get(scenesStore);
  const n = etat.scenes.length;
  if (n === 0) return;
  const i = etat.scenes.findIndex((s) => s?.id === etat.sceneActiveId);
  const suivant = (((i < 0 ? 0 : i) + (pas < 0 ? -1 : 1)) % n + n) % n;
  selectionnerScene(etat.scenes[suivant].id);
}

// --- Operations on a given scene (a result aimed at it before the user moved on) ---

/**
 * Patches the widget `idWidget` of the scene `idScene`, whichever scene is
 * active; `version` + 1. False, and nothing changed, when either is gone.
 */
export function modifierWidgetScene(idScene, idWidget, patch) {
  const scene = get(scenesStore).scenes.find((s) => s?.id === idScene);
  if (!scene || !(Array.isArray(scene.widgets) && scene.widgets.some((w) => w?.id === idWidget))) return false;
  changerScene(idScene, (s) => ({ ...s, widgets: s.widgets.map((w) => (w?.id === idWidget ? { ...w, ...objet(patch) } : w)) }));
  return true;
}

/**
 * Sets the background of the scene `idScene` and merges `transformations`
 * into its background transformations; `version` + 1. False when the scene is gone.
 */
export function modifierFondScene(idScene, fond, transformations = {}) {
  if (!get(scenesStore).scenes.some((s) => s?.id === idScene)) return false;
  changerScene(idScene, (s) => ({
    ...s,
    fond: fond ?? null,
    transformationsFond: { ...objet(s.transformationsFond), ...objet(transformations) },
  }));
  return true;
}
