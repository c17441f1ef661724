// The numeric pad: 14 keypad keys in 3 banks, each holding a sound played in
// the dashboard or a picture shown on stream for a while. Its store, the
// operations of the card and the shortcut actions, the settings, the sync of
// the shown picture to the broadcast window, and what the dashboard starts
// for it (the keypad events of the input viewer, the input capture while the
// pad is on). This system gives the application no keyboard outside its
// window, so keypad keys reach the pad only through the card's test button.
import { get, writable } from "svelte/store";
import { dansCoquille, emit, invoke, listen } from "../../lib/coquille.js";
import { padNumeriqueDiffusionStore } from "../diffusion/stores.js";
import { modeDiffusion } from "../diffusion/mode.js";
import { arreterCaptureInput, demarrerCaptureInput, numpadFlash } from "../input_viewer/input-viewer.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { construireUrlMedia, urlBaseMedias } from "../scenes/snapshot.js";

export { numpadFlash };

export const EVENEMENT_CLAVIER_INPUT_VIEWER = "input-viewer:clavier";
export const EVENEMENT_SYNC_PAD = "pad-numerique:sync";
export const CLE_CONFIG_PAD = "pad-numerique-config";

export const DISPOSITION_PAD = Object.freeze([
  ["Numpad7", "Numpad8", "Numpad9", "NumpadDivide"],
  ["Numpad4", "Numpad5", "Numpad6", "NumpadMultiply"],
  ["Numpad1", "Numpad2", "Numpad3", "NumpadSubtract"],
  ["Numpad0", "NumpadDecimal", "NumpadEnter", "NumpadAdd"],
]);
export const TOUCHES_RESERVEES = Object.freeze(["NumpadAdd", "NumpadSubtract"]);
export const CODES_TOUCHES_ASSIGNABLES = Object.freeze([
  ...["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"].map((d) => `Numpad${d}`),
  "NumpadDecimal",
  "NumpadEnter",
  "NumpadMultiply",
  "NumpadDivide",
]);
export const NOMS_AFFICHAGE = Object.freeze({
  ...Object.fromEntries(["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"].map((d) => [`Numpad${d}`, d])),
  NumpadDecimal: ".",
  NumpadEnter: "↵",
  NumpadAdd: "+",
  NumpadSubtract: "-",
  NumpadMultiply: "×",
  NumpadDivide: "÷",
});
export const NB_PLAGES = 3;

// What the two imports accept: sounds go through the music player's import,
// pictures and videos through the media import (neither takes svg or bmp).
export const EXTENSIONS_AUDIO = Object.freeze(["mp3", "wav", "ogg", "flac", "m4a", "aac"]);
export const EXTENSIONS_VIDEO = Object.freeze(["mp4", "webm", "m4v", "mov", "ogv"]);
export const EXTENSIONS_IMAGE = Object.freeze(["png", "jpg", "jpeg", "gif", "webp"]);

export const obtenirNomAffichage = (code) => NOMS_AFFICHAGE[code] ?? String(code ?? "").replace(/^Numpad/, "");

const toucheDefaut = (code) => ({
  nom: obtenirNomAffichage(code),
  mediaType: null,
  mediaUrl: null,
  mediaNom: null,
  actif: false,
  duree: 5,
  volume: 1,
  bounce: false,
  zoom: false,
});

export function touchesDefaut() {
  const t = {};
  for (let plage = 0; plage < NB_PLAGES; plage++) for (const code of CODES_TOUCHES_ASSIGNABLES) t[`${code}_${plage}`] = toucheDefaut(code);
  return t;
}

export const configPadDefaut = () => ({ actif: true, plageActuelle: 0, touches: touchesDefaut() });

export const padNumeriqueStore = writable(configPadDefaut());
/** The picture on stream, or null. */
export const mediaEnLecturePad = writable(null);

const cle = (code, plage) => `${code}_${plage}`;

function majTouche(code, plage, patch) {
  padNumeriqueStore.update((p) => {
    const k = cle(code, plage);
    if (!p.touches?.[k]) return p;
    return { ...p, touches: { ...p.touches, [k]: { ...p.touches[k], ...patch } } };
  });
}

export const activerPad = (actif) => padNumeriqueStore.update((p) => ({ ...p, actif: actif === true }));

/** Sets the pad's current range; values outside 0..2 are ignored. */
export function changerPlage(plage) {
  if (!Number.isInteger(plage) || plage < 0 || plage > 2) return;
  padNumeriqueStore.update((p) => ({ ...p, plageActuelle: plage }));
}

export const importerMediaPad = (code, plage, type, url, nom) =>
  majTouche(code, plage, { mediaType: type, mediaUrl: url, mediaNom: nom, actif: true });
export const supprimerMediaPad = (code, plage) => majTouche(code, plage, { mediaType: null, mediaUrl: null, mediaNom: null, actif: false });
const borner = (v, min, max) => Math.min(max, Math.max(min, v));
export const mettreAJourDureePad = (code, plage, s) => majTouche(code, plage, { duree: borner(Math.round(Number(s) || 0), 1, 60) });
export const mettreAJourVolumePad = (code, plage, v) => majTouche(code, plage, { volume: borner(Number(v) || 0, 0, 1) });
export const mettreAJourBouncePad = (code, plage, b) => majTouche(code, plage, { bounce: b === true });
export const mettreAJourZoomPad = (code, plage, z) => majTouche(code, plage, { zoom: z === true });
export const obtenirInfoTouche = (code, plage) => get(padNumeriqueStore).touches?.[cle(code, plage)] ?? null;

/** Kind of a file from its extension, or null when no import takes it. */
export function typeDepuisChemin(chemin) {
  const s = String(chemin ?? "");
  const point = s.lastIndexOf(".");
  const ext = point < 0 ? "" : s.slice(point + 1).toLowerCase();
  if (EXTENSIONS_AUDIO.includes(ext)) return "audio";
  if (EXTENSIONS_VIDEO.includes(ext)) return "video";
  if (EXTENSIONS_IMAGE.includes(ext)) return "image";
  return null;
}

// The pending clearing of the shown picture: each play replaces it, so a
// picture always lasts its own time; the teardown cancels it.
let effacement = null;
function annulerEffacement() {
  clearTimeout(effacement);
  effacement = null;
}

function jouerSon(url, volume) {
  const audio = new Audio(url);
  audio.volume = borner(Number(volume) || 0, 0, 1);
  return audio.play();
}

/** Plays one key of one bank. */
export function declencherTouchePad(code, plage, { jouer = jouerSon } = {}) {
  const t = obtenirInfoTouche(code, plage);
  if (!t || !t.actif || !t.mediaUrl) {
    console.info("[PadNumérique] Touche non assignée:", cle(code, plage));
    return;
  }
  if (t.mediaType === "audio") {
    const url = construireUrlMedia(t.mediaUrl, get(urlBaseMedias));
    if (!url) {
      console.warn("[PadNumérique] Erreur audio:", "adresse des médias inconnue");
      return;
    }
    try {
      Promise.resolve(jouer(url, t.volume)).catch((e) =>
        console.warn("[PadNumérique] Erreur audio:", e),
      );
    } catch (e) {
      console.warn("[PadNumérique] Erreur audio:", e);
    }
    return;
  }
  if (t.mediaType !== "image" && t.mediaType !== "video") return;
  annulerEffacement();
  mediaEnLecturePad.set({ type: t.mediaType, url: t.mediaUrl, duree: t.duree, bounce: t.bounce, zoom: t.zoom, volume: t.volume });
  effacement = setTimeout(() => {
    effacement = null;
    mediaEnLecturePad.set(null);
  }, borner(Number(t.duree) || 5, 1, 60) * 1000);
}

/** Cancels the pending clearing and takes the picture down. */
export function arreterPad() {
  annulerEffacement();
  mediaEnLecturePad.set(null);
}

export async function sauvegarderConfigPad() {
  try {
    await ecrireReglages({ [CLE_CONFIG_PAD]: get(padNumeriqueStore) });
  } catch (e) {
    console.warn("[PadNumérique] Sauvegarde config échouée:", e);
  }
}

export async function chargerConfigPad() {
  try {
    const lu = await lireReglages([CLE_CONFIG_PAD]);
    const c = lu[CLE_CONFIG_PAD];
    if (c && typeof c === "object" && !Array.isArray(c)) {
      const touches = touchesDefaut();
      for (const k of Object.keys(touches))
        if (c.touches?.[k] && typeof c.touches[k] === "object") touches[k] = c.touches[k];
      const plage = Number.isInteger(c.plageActuelle) && c.plageActuelle >= 0 && c.plageActuelle <= 2 ? c.plageActuelle : 0;
      padNumeriqueStore.set({ actif: c.actif === true, plageActuelle: plage, touches });
      console.info("[PadNumérique] Configuration chargée");
    }
  } catch (e) {
    console.warn("[PadNumérique] Chargement config échoué:", e);
  }
}

/**
 * The shown picture between windows: the dashboard sends every value, the
 * broadcast window takes them. Answers the stop.
 */
export function demarrerSyncPadNumerique({ emettre = emit, ecouter = listen, diffusion = modeDiffusion } = {}) {
  if (diffusion) {
    try {
      return ecouter(EVENEMENT_SYNC_PAD, (charge) => padNumeriqueDiffusionStore.set(charge ? charge : null));
    } catch {
      return undefined;
    }
  }
  const desabonner = mediaEnLecturePad.subscribe((v) => {
    try {
      Promise.resolve(emettre(EVENEMENT_SYNC_PAD, v)).catch(() => {});
    } catch {
      // outside the shell
    }
  });
  return () => {
    desabonner();
    arreterPad();
  };
}

/**
 * The numeric pad's handling of one "input-viewer:clavier" event: +/- move
 * the range within 0..2, any other Numpad key plays what it is assigned.
 */
export function gererToucheClavierPad(
  charge,
  {
    padNumeriqueStore: store = padNumeriqueStore,
    changerPlage: changer = changerPlage,
    declencherTouchePad: declencher = declencherTouchePad,
  } = {},
) {
  const pad = get(store);
  if (!pad?.actif) return;
  const touche = charge?.touche;
  if (typeof touche !== "string" || touche === "" || charge?.etat !== "down") return;
  const plage = Number.isInteger(pad.plageActuelle) ? pad.plageActuelle : 0;
  if (touche === "NumpadAdd") changer(Math.min(2, plage + 1));
  else if (touche === "NumpadSubtract") changer(Math.max(0, plage - 1));
  else if (touche.startsWith("Numpad")) declencher(touche, plage);
}

/** The start-up's listener of the input viewer's keys (inside the application only). */
export function creerModuleClavierPad({ ecouter = listen, dansApplication = dansCoquille, ...touches } = {}) {
  return {
    nom: "clavier-pad",
    demarrer() {
      if (!dansApplication()) return undefined;
      return ecouter(EVENEMENT_CLAVIER_INPUT_VIEWER, (charge) => gererToucheClavierPad(charge, touches));
    },
  };
}

/**
 * The start-up's follow-up of the pad's `actif`: the input capture is
 * reference-counted, so it is started and stopped only when `actif` flips;
 * the stop ends the follow-up and a capture still running.
 */
export function creerModuleCapturePad({
  pad = padNumeriqueStore,
  demarrerCapture = demarrerCaptureInput,
  arreterCapture = arreterCaptureInput,
} = {}) {
  return {
    nom: "capture-pad",
    demarrer() {
      let demarree = false;
      const desabonner = pad.subscribe((p) => {
        const voulu = p?.actif === true;
        if (voulu === demarree) return;
        demarree = voulu;
        if (voulu) demarrerCapture();
        else arreterCapture();
      });
      return () => {
        desabonner();
        if (demarree) {
          demarree = false;
          arreterCapture();
        }
      };
    },
  };
}

// Imports of the card: sounds through the music player's import (its unique
// name is the reference), pictures and videos through the media import.
export const importsPad = {
  audio: async (chemin) => (await invoke("lecteur_musique_importer", { cheminSource: chemin }))?.nom_unique,
  media: (chemin) => invoke("importer_media", { cheminSource: chemin }),
};

/** Imports a file onto a key of a bank; answers {type} or throws the import's error. */
export async function importerFichierPad(chemin, code, plage, imports = importsPad) {
  const type = typeDepuisChemin(chemin);
  if (!type) return { type: null };
  const nomStocke = type === "audio" ? await imports.audio(chemin) : await imports.media(chemin);
  if (typeof nomStocke !== "string" || nomStocke === "") throw new Error("réponse d'import vide");
  const nomFichier = String(chemin).split(/[/\\]/).pop() || nomStocke;
  importerMediaPad(code, plage, type, nomStocke, nomFichier);
  return { type };
}
