// The scenes survive restarts as one record under the key "scenes" of
// "kivo-config.dat": loaded once at dashboard start-up (migrated, with a
// one-time import of the older copy in the page's local storage), then saved
// 300 ms after the last change.
//
// Nothing is ever lost:
//  - until the stored record has been read, nothing is saved, so the
//    start-up "Scène 1" never replaces stored scenes; when the read fails,
//    every later save first reads the key again and refuses to write over
//    scenes it finds there;
//  - a save that falls due while another runs is queued, not dropped, so the
//    last edit is always written; writes go one at a time;
//  - the teardown flush writes the latest state (unless saving is suspended:
//    the full reset suspends it before erasing everything).
import { get, writable } from "svelte/store";
import { creerSauvegardeDifferee, ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { nombreFini } from "../mise_en_forme/styles.js";
import { creerWidget, etatInitial, genererIdScene, genererIdWidget, scenesStore } from "./scenes.js";
import { SCHEMA_VERSION_SCENES, filtrerWidgetsConnus, migrerScenes } from "./migrations.js";

export const CLE_SCENES = "scenes";
export const CLE_SCENES_LOCALE = "kivo-scenes";
export const DELAI_SAUVEGARDE_MS = 300;
/** True once the stored scenes were read (a failed read leaves it false). */
export const scenesLues = writable(false);

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const aDesScenes = (r) => estObjet(r) && Array.isArray(r.scenes);

let charge = false; // the load has finished
let suspendu = false;
let lectureEchouee = false; // the stored "scenes" could not be read at load
let dernier = get(scenesStore);
const ecouteurs = [];

/** The persisted record of a store value. */
function recordDe(etat) {
  return {
    schemaVersion: SCHEMA_VERSION_SCENES,
    scenes: etat.scenes,
    sceneActiveId: etat.sceneActiveId,
    version: Number.isInteger(etat.version) ? etat.version : 0,
  };
}

// True when the key now holds scenes that this page never loaded.
async function scenesStockeesNonLues() {
  const { [CLE_SCENES]: stocke } = await lireReglages([CLE_SCENES]);
  return aDesScenes(stocke) && stocke.scenes.length > 0;
}

async function ecrire() {
  const valeur = dernier;
  if (lectureEchouee) {
    if (await scenesStockeesNonLues()) {
      console.warn("[Scènes] Scènes enregistrées jamais chargées (lecture échouée au démarrage) : elles ne sont pas écrasées");
      return;
    }
    lectureEchouee = false;
  }
  await ecrireReglages({ [CLE_SCENES]: recordDe(valeur) });
  for (const ecouteur of [...ecouteurs]) {
    try {
      ecouteur(valeur);
    } catch (e) {
      console.warn("[Scènes] Écouteur de sauvegarde a levé :", e);
    }
  }
}

const sauvegarde = creerSauvegardeDifferee({
  delai: DELAI_SAUVEGARDE_MS,
  ecrire,
  pret: () => charge && !suspendu,
  surErreur: (e) => console.warn("[Scènes] Sauvegarde dans kivo-config.dat échouée :", e),
});

// Every store value (edits and selection changes alike) re-arms the save.
scenesStore.subscribe((etat) => {
  dernier = etat;
  if (charge && !suspendu) sauvegarde.planifier();
});

// --- Page-local legacy copy ---------------------------------------------------

function stockageLocal() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The legacy record, or null when absent, unparsable or without a scenes list.
function lireCopieLocale() {
  const texte = stockageLocal()?.getItem(CLE_SCENES_LOCALE);
  if (typeof texte !== "string") return null;
  try {
    const r = JSON.parse(texte);
    return aDesScenes(r) ? r : null;
  } catch {
    return null;
  }
}

function retirerCopieLocale() {
  try {
    stockageLocal()?.removeItem(CLE_SCENES_LOCALE);
  } catch {
    // The copy stays; it is read again next time and loses against "scenes".
  }
}

const preparer = (r) => filtrerWidgetsConnus(migrerScenes(r));

/**
 * Reads the stored record: "scenes", else the local copy (imported once),
 * migrated and filtered, and written back. Resolves to the record or null.
 */
export async function lireScenesPersistees() {
  let lu;
  try {
    lu = await lireReglages([CLE_SCENES]);
  } catch (e) {
    lectureEchouee = true;
    console.warn("[Scènes] Chargement depuis kivo-config.dat échoué :", e);
    try {
      const locale = lireCopieLocale();
      return locale ? preparer(locale) : null;
    } catch {
      return null;
    }
  }

  let record = lu[CLE_SCENES];
  if (record === undefined || record === null) {
    record = lireCopieLocale();
    if (record !== null) {
      console.info("[Scènes] Scènes importées une fois depuis le stockage local vers kivo-config.dat");
    }
  }
  if (!aDesScenes(record)) return null;

  const prepare = preparer(record);
  try {
    await ecrireReglages({ [CLE_SCENES]: prepare });
    retirerCopieLocale();
  } catch (e) {
    // The record was read: it is used all the same. The local copy stays
    // until a write-back succeeds, and the stored key keeps its old layout,
    // which the next load migrates again.
    console.warn("[Scènes] Réécriture des scènes migrées dans kivo-config.dat échouée :", e);
  }
  return prepare;
}

// A stored widget as the editor draws it: visible again, and its geometry
// forced to finite numbers (a hand-edited file must not put text into CSS).
function widgetCharge(w) {
  const defaut = creerWidget(typeof w?.type === "string" ? w.type : "vide");
  return {
    ...w,
    x: nombreFini(w?.x, defaut.x),
    y: nombreFini(w?.y, defaut.y),
    largeur: nombreFini(w?.largeur, defaut.largeur),
    hauteur: nombreFini(w?.hauteur, defaut.hauteur),
    zIndex: nombreFini(w?.zIndex, 0),
    visible: true,
  };
}

// Tabs and widgets are keyed by id: a missing or repeated id (a hand-edited
// or damaged file) gets a fresh one, so the editor can draw every record.
function idsUniques(liste) {
  const scenesVues = new Set();
  const widgetsVus = new Set();
  return liste.map((s) => {
    const scene = typeof s.id === "string" && s.id !== "" && !scenesVues.has(s.id) ? s : { ...s, id: genererIdScene() };
    scenesVues.add(scene.id);
    const widgets = scene.widgets.map((w) => {
      const r = typeof w.id === "string" && w.id !== "" && !widgetsVus.has(w.id) ? w : { ...w, id: genererIdWidget() };
      widgetsVus.add(r.id);
      return r;
    });
    return { ...scene, widgets };
  });
}

/** Loads the stored scenes into the store, then enables the automatic save. */
export async function chargerEtAppliquerScenes() {
  let record = null;
  let lu = false;
  try {
    record = await lireScenesPersistees();
    lu = true;
  } catch (e) {
    console.warn("[Scènes] Chargement des scènes échoué :", e);
  }
  if (record && Array.isArray(record.scenes) && record.scenes.length > 0) {
    const liste = idsUniques(
      record.scenes
        .filter(estObjet)
        .map((s) => ({
          ...s,
          widgets: Array.isArray(s.widgets) ? s.widgets.map(widgetCharge) : [],
        })),
    );
    if (liste.length > 0) {
      const active = liste.some((s) => s.id === record.sceneActiveId) ? record.sceneActiveId : liste[0].id;
      scenesStore.set({
        scenes: liste,
        sceneActiveId: active,
        widgetSelectionneId: null,
        version: Number.isInteger(record.version) ? record.version : 0,
      });
    }
  }
  // Set after the store, so the load itself schedules no save.
  charge = true;
  if (lu) scenesLues.set(true);
}

/** Writes the latest state now (cancelling the pending timer); resolves when written. */
export async function flushSauvegardeScenes() {
  // Before the load the store holds only the start-up scene; while
  // suspended the data may be being erased: neither is written.
  if (!charge || suspendu) return;
  sauvegarde.planifier();
  await sauvegarde.vider();
}

/** Suspends (true) or resumes (false) the automatic save; suspending drops the pending one. */
export function setAutoSaveSuspendu(valeur) {
  suspendu = valeur === true;
  if (suspendu) sauvegarde.annuler();
}

/** Registers a function called with the store value after each successful save; returns its remover. */
export function onSauvegardeEffectuee(ecouteur) {
  ecouteurs.push(ecouteur);
  return () => {
    const i = ecouteurs.indexOf(ecouteur);
    if (i >= 0) ecouteurs.splice(i, 1);
  };
}

/** The persisted record of the current store. */
export function snapshotPersistance() {
  return recordDe(get(scenesStore));
}

/** Replaces the store by a persisted record (migrated); a record without scenes gives the start-up store. */
export function hydraterDepuisPersistance(record) {
  if (!aDesScenes(record) || record.scenes.length === 0) {
    scenesStore.set(etatInitial());
    return;
  }
  const r = migrerScenes(record);
  const liste = r.scenes;
  const active = liste.some((s) => s?.id === r.sceneActiveId) ? r.sceneActiveId : liste[0]?.id;
  scenesStore.set({
    scenes: liste,
    sceneActiveId: active,
    widgetSelectionneId: null,
    version: Number.isInteger(r.version) ? r.version : 0,
  });
}

// For the tests: back to a page that has loaded nothing.
export function _reinitialiserPourTests() {
  scenesLues.set(false);
  sauvegarde.annuler();
  charge = false;
  suspendu = false;
  lectureEchouee = false;
  ecouteurs.length = 0;
}
