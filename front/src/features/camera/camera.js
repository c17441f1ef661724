// CameraObs: one OBS camera input per camera widget of the active scene,
// created under the widget's hole, moved with it and removed when it leaves
// the active scene. The process scales the rectangle to OBS's canvas.
//
// What OBS already holds is read (listing, then orphan cleaning, then the
// listing again) only once the stored scenes were read (a failed read would
// leave only the start-up scene, whose ids would condemn every camera) and
// OBS has finished its connection sequence; again at each reconnection.
import { get } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { connexionsObsTerminees } from "../obs/obs.js";
import { scenesLues } from "../scenes/persistance.js";
import { sceneActiveDe, scenesStore } from "../scenes/scenes.js";

export const PREFIXE_CAMERA = "KIVO-Camera-";
export const DELAI_SYNC_CAMERAS = 300;

const nomSource = (id) => `${PREFIXE_CAMERA}${id}`;
const rect = (w) => ({ x: w.x, y: w.y, largeur: w.largeur, hauteur: w.hauteur });

/** widget id -> OBS input name, for the inputs known to exist. */
export const sourcesCameraParWidget = new Map();

let abonnements = [];
let minuteur = null;
let pret = false; // OBS's inputs were read for the current connection
let preparees = 0; // the connection sequence count last prepared for
let lues = false;
let connexions = 0;
let chaine = Promise.resolve(); // syncs and preparations, one after the other

function enFile(f) {
  chaine = chaine.then(f, f);
  return chaine;
}

function camerasActives() {
  const scene = sceneActiveDe(get(scenesStore));
  if (!scene) return null;
  return (Array.isArray(scene.widgets) ? scene.widgets : []).filter((w) => w?.type === "camera" && typeof w.id === "string");
}

async function listerExistantes() {
  const noms = await invoke("lister_sources_camera_obs");
  sourcesCameraParWidget.clear();
  for (const n of Array.isArray(noms) ? noms : []) {
    if (typeof n === "string" && n.startsWith(PREFIXE_CAMERA)) sourcesCameraParWidget.set(n.slice(PREFIXE_CAMERA.length), n);
  }
}

async function preparer() {
  try {
    await listerExistantes();
    if (sourcesCameraParWidget.size > 0) console.info(`[CameraObs] ${sourcesCameraParWidget.size} source(s) existante(s) dans OBS récupérée(s)`);
  } catch (e) {
    console.warn("[CameraObs] Récupération sources existantes échouée :", texteErreur(e));
    return; // tried again at the next connection
  }
  const ids = [];
  for (const s of get(scenesStore).scenes ?? []) {
    for (const w of Array.isArray(s?.widgets) ? s.widgets : []) if (w?.type === "camera" && typeof w.id === "string") ids.push(w.id);
  }
  try {
    const n = await invoke("nettoyer_sources_camera_orphelines", { widgetIdsValides: ids });
    if (n > 0) console.info(`[CameraObs] ${n} source(s) orpheline(s) supprimée(s)`);
    // The cleaning says how many, not which: read the map again.
    await listerExistantes();
  } catch (e) {
    console.warn("[CameraObs] Nettoyage orphelines échoué :", texteErreur(e));
  }
  pret = true;
  await synchroniserCamerasSceneActive();
}

function peutPreparer() {
  if (!lues || connexions <= preparees) return;
  preparees = connexions;
  if (minuteur !== null) {
    clearTimeout(minuteur);
    minuteur = null;
  }
  enFile(preparer);
}

export async function synchroniserCamerasSceneActive() {
  if (!pret) return;
  const cameras = camerasActives();
  if (cameras === null) return;
  const ids = new Set(cameras.map((w) => w.id));
  for (const [id, nom] of [...sourcesCameraParWidget]) {
    if (ids.has(id)) continue;
    try {
      await invoke("supprimer_source_camera_obs", { nomSource: nom });
      sourcesCameraParWidget.delete(id);
      console.info(`[CameraObs] Source '${nom}' supprimée (widget supprimé)`);
    } catch (e) {
      console.warn(`[CameraObs] Suppression source '${nom}' échouée :`, texteErreur(e));
    }
  }
  for (const w of cameras) {
    const nom = nomSource(w.id);
    if (sourcesCameraParWidget.has(w.id)) {
      await invoke("mettre_a_jour_source_camera_obs", { nomSource: nom, ...rect(w) }).catch(() => {});
      continue;
    }
    try {
      await invoke("creer_source_camera_obs", { nomSource: nom, deviceId: "", ...rect(w) });
      sourcesCameraParWidget.set(w.id, nom);
      console.info(`[CameraObs] Source '${nom}' créée pour widget ${w.id}`);
      const device = w.contenu?.deviceId;
      if (typeof device === "string" && device !== "") await invoke("changer_device_camera_obs", { nomSource: nom, deviceId: device });
    } catch (e) {
      console.warn(`[CameraObs] Création source '${nom}' échouée, tentative mise à jour :`, texteErreur(e));
      try {
        await invoke("mettre_a_jour_source_camera_obs", { nomSource: nom, ...rect(w) });
        sourcesCameraParWidget.set(w.id, nom);
      } catch (e2) {
        console.warn("[CameraObs] Mise à jour fallback échouée :", texteErreur(e2));
      }
    }
  }
}

/** One sync DELAI_SYNC_CAMERAS after the last of a burst of changes. */
export function planifierSyncCameras() {
  if (minuteur !== null) clearTimeout(minuteur);
  minuteur = setTimeout(() => {
    minuteur = null;
    enFile(() => synchroniserCamerasSceneActive().catch((e) => console.warn("[CameraObs] Sync échouée :", texteErreur(e))));
  }, DELAI_SYNC_CAMERAS);
}

/**
 * Gives the widget's input the device; creates the input first when it is
 * not known. Never rejects: {ok: true} once OBS took the device, else
 * {ok: false, erreur}.
 */
export async function changerDeviceCamera(widgetId, deviceId) {
  const nom = nomSource(widgetId);
  if (!sourcesCameraParWidget.has(widgetId)) {
    const w = (camerasActives() ?? []).find((x) => x.id === widgetId);
    if (w) {
      try {
        await invoke("creer_source_camera_obs", { nomSource: nom, deviceId: "", ...rect(w) });
        sourcesCameraParWidget.set(widgetId, nom);
        console.info(`[CameraObs] Source '${nom}' créée avant changement device`);
      } catch (e) {
        console.warn(`[CameraObs] Création source '${nom}' avant changement device échouée :`, texteErreur(e));
      }
    }
  }
  try {
    await invoke("changer_device_camera_obs", { nomSource: nom, deviceId });
    console.info(`[CameraObs] Device changé pour '${nom}' → '${deviceId}'`);
    return { ok: true };
  } catch (e) {
    console.warn("[CameraObs] Changement device échoué :", texteErreur(e));
    return { ok: false, erreur: texteErreur(e) };
  }
}

/** The module's start (once per page life while it runs); returns its stop. */
export function demarrerCameraObs() {
  if (abonnements.length > 0) return arreterCameraObs;
  abonnements = [
    scenesLues.subscribe((v) => {
      lues = v === true;
      peutPreparer();
    }),
    connexionsObsTerminees.subscribe((n) => {
      connexions = Number.isInteger(n) ? n : 0;
      if (connexions > preparees) pret = false;
      peutPreparer();
    }),
    scenesStore.subscribe(() => planifierSyncCameras()),
  ];
  return arreterCameraObs;
}

/** Teardown: stops following; OBS's inputs stay. */
export function arreterCameraObs() {
  for (const a of abonnements) a();
  abonnements = [];
  if (minuteur !== null) clearTimeout(minuteur);
  minuteur = null;
}

export function _reinitialiserPourTests() {
  arreterCameraObs();
  sourcesCameraParWidget.clear();
  pret = false;
  preparees = 0;
  lues = false;
  connexions = 0;
  chaine = Promise.resolve();
}
