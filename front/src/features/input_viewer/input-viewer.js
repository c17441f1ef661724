// The input viewer, shared by the dashboard and the broadcast page: the
// capture references on the process capture, the listeners of the input
// events, the stores the widget draws, the gamepad family and its D-pad.
// This system gives the application no keyboard or pointer outside its
// window: only the gamepad events ever arrive here.
import { get, writable } from "svelte/store";
import { dansCoquille, invoke, listen } from "../../lib/coquille.js";

export const EVENEMENT_CLAVIER = "input-viewer:clavier";
export const EVENEMENT_SOURIS = "input-viewer:souris";
export const EVENEMENT_MANETTE = "input-viewer:manette";

export const MODES_INPUT_VIEWER = Object.freeze([
  { id: "manette", label: "Manette" },
  { id: "clavier", label: "Clavier" },
  { id: "souris", label: "Souris" },
  { id: "numpad", label: "Pavé numérique" },
]);
export const LAYOUTS_CLAVIER = Object.freeze([
  { id: "azerty", label: "AZERTY" },
  { id: "qwerty", label: "QWERTY" },
]);
export const MODELES_MANETTE = Object.freeze([
  { id: "auto", label: "Auto" },
  { id: "xinput", label: "X-Input" },
  { id: "dinput", label: "D-Input" },
  { id: "sinput", label: "S-Input" },
  { id: "retro", label: "Rétro" },
]);
export const TOUCHES_FLASH_NUMPAD = Object.freeze([
  "NumLock",
  "NumpadDivide",
  "NumpadMultiply",
  "NumpadSubtract",
  "NumpadAdd",
  "NumpadEnter",
  "NumpadDecimal",
]);
export const DUREE_FLASH_MS = 80;
export const INTERVALLE_FLASH_MS = 400;

export const etatSourisInitial = () => ({ gauche: false, milieu: false, droite: false, x: 0, y: 0 });
export const etatManetteInitial = () => ({
  connectee: false,
  id: "",
  boutons: Array(20).fill(false),
  axes: Array(6).fill(0),
});

export const touchesPressees = writable({});
export const etatSouris = writable(etatSourisInitial());
export const etatManette = writable(etatManetteInitial());
export const numpadFlash = writable({});
/** True once this page's start of the process capture succeeded (a start in flight counts as on for the references). */
export const captureInputActive = writable(false);

// Private state.
let captureDemarree = false;
let demarrageEnCours = null;
let referencesCapture = 0;
let referencesEcoute = 0;
let desabonnements = [];
let derniersFlash = new Map();
let minuteursFlash = new Map();

function viderFlashs() {
  for (const m of minuteursFlash.values()) clearTimeout(m);
  minuteursFlash = new Map();
}

function reinitialiserStores() {
  viderFlashs();
  touchesPressees.set({});
  numpadFlash.set({});
  etatSouris.set(etatSourisInitial());
  etatManette.set(etatManetteInitial());
}

// Outside the application (the page opened in a browser) there is no
// process capture: nothing to start or stop.
const appelParDefaut = () => (dansCoquille() ? invoke : null);

/** Takes one capture reference; the first starts the process capture. */
export async function demarrerCaptureInput({ appeler = appelParDefaut() } = {}) {
  if (!appeler) return undefined;
  referencesCapture += 1;
  if (captureDemarree || demarrageEnCours) return demarrageEnCours ?? undefined;
  demarrageEnCours = (async () => {
    try {
      await appeler("input_viewer_demarrer");
      captureDemarree = true;
      captureInputActive.set(true);
    } catch (e) {
      console.error("[InputViewer] Erreur démarrage capture :", e);
      referencesCapture = Math.max(0, referencesCapture - 1);
    } finally {
      demarrageEnCours = null;
    }
  })();
  await demarrageEnCours;
  // Every reference was released while the start was in flight.
  if (captureDemarree && referencesCapture === 0) await arreterPourDeBon(appeler);
}

async function arreterPourDeBon(appeler) {
  try {
    await appeler("input_viewer_arreter");
  } catch (e) {
    console.error("[InputViewer] Erreur arrêt capture :", e);
  }
  captureDemarree = false;
  captureInputActive.set(false);
  reinitialiserStores();
}

/** Releases one capture reference; the last stops the capture and resets the stores. */
export async function arreterCaptureInput({ appeler = appelParDefaut() } = {}) {
  if (!appeler) return;
  referencesCapture = Math.max(0, referencesCapture - 1);
  if (referencesCapture > 0 || !captureDemarree) return;
  await arreterPourDeBon(appeler);
}

/** The capture is on or being started: what a toggle reads. */
export const captureEnCours = () => get(captureInputActive) || demarrageEnCours !== null;

function recevoirClavier(charge, maintenant = Date.now()) {
  const touche = charge?.touche;
  if (typeof touche !== "string" || touche === "") return;
  if (TOUCHES_FLASH_NUMPAD.includes(touche)) {
    if (charge.etat !== "down") return;
    const dernier = derniersFlash.get(touche);
    if (dernier !== undefined && maintenant - dernier < INTERVALLE_FLASH_MS) return;
    derniersFlash.set(touche, maintenant);
    numpadFlash.update((f) => ({ ...f, [touche]: true }));
    clearTimeout(minuteursFlash.get(touche));
    minuteursFlash.set(
      touche,
      setTimeout(() => {
        minuteursFlash.delete(touche);
        numpadFlash.update((f) => {
          const { [touche]: _, ...reste } = f;
          return reste;
        });
      }, DUREE_FLASH_MS),
    );
    return;
  }
  touchesPressees.update((t) => {
    if (charge.etat === "down") return { ...t, [touche]: true };
    const { [touche]: _, ...reste } = t;
    return reste;
  });
}

function recevoirSouris(charge) {
  const b = charge?.boutons ?? {};
  etatSouris.set({
    gauche: b.gauche === true,
    milieu: b.milieu === true,
    droite: b.droite === true,
    x: Number(charge?.x) || 0,
    y: Number(charge?.y) || 0,
  });
}

/** Handlers of the three events, for tests and for the listeners. */
export const gestionnaires = Object.freeze({
  [EVENEMENT_CLAVIER]: recevoirClavier,
  [EVENEMENT_SOURIS]: recevoirSouris,
  [EVENEMENT_MANETTE]: (charge) => etatManette.set(charge),
});

/** Takes one listener reference; the first installs the listeners. */
export function ecouterEventsInputViewer({ ecouter = listen } = {}) {
  referencesEcoute += 1;
  if (referencesEcoute > 1) return;
  try {
    desabonnements = Object.entries(gestionnaires).map(([nom, f]) => ecouter(nom, (charge) => f(charge)));
  } catch {
    // A page without the shell (the broadcast page in OBS): hydration only.
    desabonnements = [];
  }
}

/** Releases one listener reference; the last removes the listeners. */
export function arreterEcouteInputViewer() {
  referencesEcoute = Math.max(0, referencesEcoute - 1);
  if (referencesEcoute > 0) return;
  for (const d of desabonnements) d();
  desabonnements = [];
  derniersFlash = new Map();
}

export const estPressee = (code) => get(touchesPressees)?.[code] === true;
export const estNumpadFlash = (code) => get(numpadFlash)?.[code] === true;

const NOMS_RETRO = ["8bitdo", "m30", "zero 2", "sfc30", "snes30", "fc30", "nes30", "gbros", "modkit", "arcade stick"];
export const VENDOR_8BITDO = 11720;

// One frozen record per family: the same pad gives the same record on every
// press, so what the widget derives from it is not recomputed.
const famille = (type, aJoysticks, label) => Object.freeze({ type, aJoysticks, label });
const FAMILLES = Object.freeze({
  inconnu: famille("inconnu", true, "Manette"),
  huitBitDo: famille("retro", false, "8BitDo"),
  xinput: famille("xinput", true, "Xbox"),
  dinput: famille("dinput", true, "PlayStation"),
  retro: famille("retro", false, "Rétro"),
  generique: famille("generique", true, "Manette"),
  generiqueSansSticks: famille("generique", false, "Manette"),
});

/** The family of a gamepad state: {type, aJoysticks, label} (frozen). */
export function detecterTypeManette(etat) {
  if (!etat || etat.connectee !== true) return FAMILLES.inconnu;
  if (etat.vendor_id === VENDOR_8BITDO) return FAMILLES.huitBitDo;
  const nom = String(etat.id ?? "").toLowerCase();
  if (["xbox", "xinput"].some((m) => nom.includes(m))) return FAMILLES.xinput;
  if (["dualshock", "dualsense", "sony", "playstation"].some((m) => nom.includes(m))) return FAMILLES.dinput;
  if (NOMS_RETRO.some((m) => nom.includes(m))) return FAMILLES.retro;
  const axes = Array.isArray(etat.axes) ? etat.axes.length : 0;
  return axes >= 4 ? FAMILLES.generique : FAMILLES.generiqueSansSticks;
}

/** The D-pad directions; a retro pad's left stick counts as its D-pad. */
export function dpadState(etat, type) {
  const r = { haut: false, bas: false, gauche: false, droite: false };
  if (!etat || etat.connectee !== true) return r;
  const b = Array.isArray(etat.boutons) ? etat.boutons : [];
  r.haut = b[12] === true;
  r.bas = b[13] === true;
  r.gauche = b[14] === true;
  r.droite = b[15] === true;
  if (type === "retro") {
    const x = Number(etat.axes?.[0]) || 0;
    const y = Number(etat.axes?.[1]) || 0;
    if (x < -0.5) r.gauche = true;
    if (x > 0.5) r.droite = true;
    if (y < -0.5) r.haut = true;
    if (y > 0.5) r.bas = true;
  }
  return r;
}

/** Whether the sticks are drawn. */
export function aJoysticks(etat, type, afficherJoysticks) {
  if (["xinput", "dinput", "sinput"].includes(type)) return true;
  if (type === "retro" || afficherJoysticks === false) return false;
  return detecterTypeManette(etat).aJoysticks;
}

/** Labels of one family: face (slots 0-3), shoulders (slots 4, 6, 7, 5), select, start. */
export function libellesFamille(type) {
  switch (type) {
    case "dinput":
      return { faces: ["✕", "○", "□", "△"], epaules: ["L1", "L2", "R2", "R1"], select: "Share", start: "Options" };
    case "sinput":
      return { faces: ["B", "A", "Y", "X"], epaules: ["L", "ZL", "ZR", "R"], select: "−", start: "+" };
    case "retro":
      return { faces: ["A", "B", "X", "Y"], epaules: ["L", "", "", "R"], select: "Select", start: "Start" };
    default:
      return { faces: ["A", "B", "X", "Y"], epaules: ["LB", "LT", "RT", "RB"], select: "View", start: "Menu" };
  }
}

/** A name longer than 40 characters is cut, with "…". */
export const idCourt = (id) => {
  const s = String(id ?? "");
  return [...s].length > 40 ? [...s].slice(0, 40).join("") + "…" : s;
};

/** Tests: back to the state of a fresh page. */
export function _reinitialiserInputViewer() {
  captureDemarree = false;
  demarrageEnCours = null;
  referencesCapture = 0;
  referencesEcoute = 0;
  for (const d of desabonnements) d();
  desabonnements = [];
  derniersFlash = new Map();
  captureInputActive.set(false);
  reinitialiserStores();
}
