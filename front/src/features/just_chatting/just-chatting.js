// Just-chatting mode: a one-click layout that grows the camera on the left,
// puts the chat on the right, hides every other widget and zooms the
// background a little; switching it off puts every widget back. The layout
// each scene had is kept in memory while the mode is on, and the scenes'
// automatic save is suspended meanwhile so the temporary layout is never
// written; it is resumed (and the scenes saved at once) when the mode ends.
import { get, writable } from "svelte/store";
import { JUST_CHATTING_VIDE, justChattingDiffusionStore } from "../diffusion/stores.js";
import { synchroniserEntreFenetres } from "../diffusion/sync-fenetre.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { mettreAJourTransformationsFondScene, modifierWidgetScene } from "../scenes/operations.js";
import { flushSauvegardeScenes, setAutoSaveSuspendu } from "../scenes/persistance.js";
import { sceneActiveDe, sceneActiveId, scenesStore } from "../scenes/scenes.js";

export { justChattingDiffusionStore };

export const CLE_CONFIG_JUST_CHATTING = "just-chatting-config";
export const EVENEMENT_SYNC_JUST_CHATTING = "just-chatting:sync";
export const TITRE_DEFAUT = "Velqorama";
export const ECHELLE_FOND = 1.15;
export const DISPOSITION = Object.freeze({
  camera: Object.freeze({ x: 180, y: 350, largeur: 640, hauteur: 360, zIndex: 100 }),
  chat: Object.freeze({ x: 1400, y: 40, largeur: 480, hauteur: 1000, zIndex: 101 }),
});
const CHAMPS = ["x", "y", "largeur", "hauteur", "zIndex", "visible", "reduit"];

export const justChattingStore = writable({ justChattingActif: false, titrePersonnalise: TITRE_DEFAUT });

export function snapshotJustChatting() {
  const j = get(justChattingStore);
  return { justChattingActif: j?.justChattingActif === true, titrePersonnalise: j?.titrePersonnalise ?? TITRE_DEFAUT };
}

const sceneDe = (id) => get(scenesStore).scenes.find((s) => s?.id === id) ?? null;
const widgetsDe = (scene) => (Array.isArray(scene?.widgets) ? scene.widgets : []);

const dispositionsSauvees = new Map(); // scene id -> {widgets: {id: fields}, echelle}
let sceneCourante = null;
let desabonnementScene = null;

function sauverDisposition(scene) {
  const widgets = {};
  for (const w of widgetsDe(scene)) widgets[w.id] = Object.fromEntries(CHAMPS.map((c) => [c, w[c]]));
  const echelle = scene.transformationsFond?.scale;
  dispositionsSauvees.set(scene.id, { widgets, echelle: typeof echelle === "number" ? echelle : 1 });
}

function appliquerDisposition(sceneId) {
  mettreAJourTransformationsFondScene(sceneId, { scale: ECHELLE_FOND });
  for (const w of widgetsDe(sceneDe(sceneId))) {
    const ligne = DISPOSITION[w.type];
    modifierWidgetScene(sceneId, w.id, ligne ? { ...ligne, visible: true, reduit: false } : { visible: false });
  }
}

function restaurerDisposition(sceneId) {
  const sauvee = dispositionsSauvees.get(sceneId);
  if (!sauvee) return;
  for (const w of widgetsDe(sceneDe(sceneId))) {
    // A widget added while the mode was on has no entry and stays as it is.
    if (Object.hasOwn(sauvee.widgets, w.id)) modifierWidgetScene(sceneId, w.id, sauvee.widgets[w.id]);
  }
  mettreAJourTransformationsFondScene(sceneId, { scale: sauvee.echelle });
}

function suivreScene(id) {
  if (!id || id === sceneCourante) return;
  const scene = sceneDe(id);
  if (!scene) return;
  if (sceneCourante) restaurerDisposition(sceneCourante);
  if (!dispositionsSauvees.has(id)) sauverDisposition(scene);
  sceneCourante = id;
  appliquerDisposition(id);
}

export function activerJustChatting() {
  if (get(justChattingStore).justChattingActif) return;
  const scene = sceneActiveDe(get(scenesStore));
  if (!scene || widgetsDe(scene).length === 0) return;
  sauverDisposition(scene);
  sceneCourante = scene.id;
  setAutoSaveSuspendu(true);
  appliquerDisposition(scene.id);
  desabonnementScene = sceneActiveId.subscribe(suivreScene);
  justChattingStore.update((j) => ({ ...j, justChattingActif: true }));
  console.info("[Just Chatting] Mode activé");
}

export async function desactiverJustChatting() {
  if (!get(justChattingStore).justChattingActif) return;
  desabonnementScene?.();
  desabonnementScene = null;
  const active = get(scenesStore).sceneActiveId;
  restaurerDisposition(active);
  dispositionsSauvees.clear();
  sceneCourante = null;
  setAutoSaveSuspendu(false);
  justChattingStore.update((j) => ({ ...j, justChattingActif: false }));
  console.info("[Just Chatting] Mode désactivé");
  // What was edited while the mode was on (the restored layout included) is written now.
  try {
    await flushSauvegardeScenes();
  } catch (e) {
    console.warn("[Just Chatting] Sauvegarde des scènes échouée :", e);
  }
}

export function toggleJustChatting() {
  return get(justChattingStore).justChattingActif ? desactiverJustChatting() : activerJustChatting();
}

// --- Title ---------------------------------------------------------------------

let minuteurTitre = null;

export async function sauvegarderConfigJustChatting() {
  try {
    await ecrireReglages({ [CLE_CONFIG_JUST_CHATTING]: { titrePersonnalise: get(justChattingStore).titrePersonnalise } });
  } catch (e) {
    console.warn("[Just Chatting] Sauvegarde config échouée :", e);
  }
}

export function setTitrePersonnalise(titre) {
  const t = typeof titre === "string" && titre !== "" ? titre : TITRE_DEFAUT;
  justChattingStore.update((j) => ({ ...j, titrePersonnalise: t }));
  if (minuteurTitre !== null) clearTimeout(minuteurTitre);
  minuteurTitre = setTimeout(() => {
    minuteurTitre = null;
    sauvegarderConfigJustChatting();
  }, 300);
}

export async function chargerConfigJustChatting() {
  try {
    const v = (await lireReglages([CLE_CONFIG_JUST_CHATTING]))[CLE_CONFIG_JUST_CHATTING];
    const titre = v?.titrePersonnalise;
    if (typeof titre === "string" && titre !== "") justChattingStore.update((j) => ({ ...j, titrePersonnalise: titre }));
  } catch (e) {
    console.warn("[Just Chatting] Chargement config échoué :", e);
  }
}

// --- Transport -------------------------------------------------------------------

export function demarrerSyncJustChatting() {
  return synchroniserEntreFenetres({
    evenement: EVENEMENT_SYNC_JUST_CHATTING,
    source: justChattingStore,
    forme: snapshotJustChatting,
    recevoir: (charge) =>
      justChattingDiffusionStore.set({
        justChattingActif: charge?.justChattingActif === true,
        titrePersonnalise: typeof charge?.titrePersonnalise === "string" ? charge.titrePersonnalise : JUST_CHATTING_VIDE.titrePersonnalise,
      }),
  });
}

// For the tests.
export function _reinitialiserJustChattingPourTests() {
  desabonnementScene?.();
  desabonnementScene = null;
  dispositionsSauvees.clear();
  sceneCourante = null;
  if (minuteurTitre !== null) clearTimeout(minuteurTitre);
  minuteurTitre = null;
  justChattingStore.set({ justChattingActif: false, titrePersonnalise: TITRE_DEFAUT });
}
