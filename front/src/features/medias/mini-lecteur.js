// The video mini player's rules and saved preferences: the global volume and
// the A-B loops per file, kept in the settings store by the dashboard and
// handed to the broadcast page through the overlays push (the page cannot
// read the settings store), plus the keep-playing guard of live playback.
import { get, writable } from "svelte/store";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";

export const CLE_VOLUME = "mini-lecteur-volume";
export const CLE_BOUCLES = "mini-lecteur-boucles-ab";

/** 0 to 1; 0 (silence) until the dashboard's value is known. */
export const volumeGlobalStore = writable(0);
/** File key → {debut, fin} in seconds. */
export const bouclesABStore = writable({});

/** A number forced into 0..1; anything that is not a finite number gives 0. */
export function borner01(v) {
  const n = typeof v === "number" ? v : Number.NaN;
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
}

/** The last "/"-separated segment of the address before any "?". */
export function cleFichier(src) {
  const s = String(src ?? "").split("?")[0];
  return s.slice(s.lastIndexOf("/") + 1);
}

/** A loop as stored: finite seconds, start at 0 or later, end after start; else null. */
export function boucleValide(b) {
  if (!b || typeof b !== "object") return null;
  const { debut, fin } = b;
  if (typeof debut !== "number" || typeof fin !== "number") return null;
  if (!Number.isFinite(debut) || !Number.isFinite(fin) || debut < 0 || fin <= debut) return null;
  return { debut, fin };
}

/** Only the valid loops of a received object, under non-empty keys. */
export function bouclesValides(o) {
  if (!o || typeof o !== "object" || Array.isArray(o)) return {};
  const sortie = {};
  for (const [cle, b] of Object.entries(o)) {
    const v = cle !== "" ? boucleValide(b) : null;
    if (v) Object.defineProperty(sortie, cle, { value: v, enumerable: true, writable: true, configurable: true });
  }
  return sortie;
}

/** The loop in effect: the caller's, else the file's saved one, else none. */
export function boucleEnVigueur(boucleAB, boucles, cle) {
  const donnee = boucleValide(boucleAB);
  if (donnee) return donnee;
  if (cle && boucles && Object.hasOwn(boucles, cle)) return boucleValide(boucles[cle]);
  return null;
}

/** The caller's volume when given, else the global one, in 0..1. */
export function volumeEffectif(volumeOverride, volumeGlobal) {
  return volumeOverride === null || volumeOverride === undefined ? borner01(volumeGlobal) : borner01(volumeOverride);
}

/** "m:ss", or "h:mm:ss" from one hour; "0:00" for what is not a finite, non-negative number. */
export function formaterTemps(s) {
  if (typeof s !== "number" || !Number.isFinite(s) || s < 0) return "0:00";
  const total = Math.floor(s);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

// --- Saved preferences (dashboard) ---------------------------------------------

// Loop saves read the stored object and write it back: one at a time, so two
// quick changes never overwrite each other.
let fileBoucles = Promise.resolve();
function enFile(travail) {
  const p = fileBoucles.then(travail);
  fileBoucles = p.catch(() => {});
  return p;
}

const avecCle = (o, cle, v) => ({ ...o, [cle]: v });
const sansCle = (o, cle) => Object.fromEntries(Object.entries(o).filter(([k]) => k !== cle));

export async function definirVolumeGlobal(v) {
  const volume = borner01(typeof v === "string" ? Number(v) : v);
  volumeGlobalStore.set(volume);
  try {
    await ecrireReglages({ [CLE_VOLUME]: volume });
  } catch (e) {
    console.warn("[MiniLecteur] Sauvegarde volume échouée :", e);
  }
}

export function enregistrerBoucleAB(cle, boucle) {
  const b = boucleValide(boucle);
  if (typeof cle !== "string" || cle === "" || !b) return Promise.resolve();
  bouclesABStore.update((o) => avecCle(o, cle, b));
  return enFile(async () => {
    try {
      const lu = (await lireReglages([CLE_BOUCLES]))[CLE_BOUCLES];
      await ecrireReglages({ [CLE_BOUCLES]: avecCle(bouclesValides(lu), cle, b) });
    } catch (e) {
      console.warn("[MiniLecteur] Sauvegarde boucle A-B échouée :", e);
    }
  });
}

export function supprimerBoucleAB(cle) {
  if (typeof cle !== "string" || cle === "") return Promise.resolve();
  bouclesABStore.update((o) => sansCle(o, cle));
  return enFile(async () => {
    try {
      const lu = (await lireReglages([CLE_BOUCLES]))[CLE_BOUCLES];
      await ecrireReglages({ [CLE_BOUCLES]: sansCle(bouclesValides(lu), cle) });
    } catch (e) {
      console.warn("[MiniLecteur] Suppression boucle A-B échouée :", e);
    }
  });
}

/** The dashboard's start-up: the two saved settings over the defaults. */
export async function chargerPreferencesMiniLecteur() {
  try {
    const v = await lireReglages([CLE_VOLUME, CLE_BOUCLES]);
    if (typeof v[CLE_VOLUME] === "number") volumeGlobalStore.set(borner01(v[CLE_VOLUME]));
    const b = v[CLE_BOUCLES];
    if (b && typeof b === "object" && !Array.isArray(b)) bouclesABStore.set(bouclesValides(b));
  } catch (e) {
    console.warn("[MiniLecteur] Chargement préférences échoué :", e);
  }
}

// --- Through the overlays push (broadcast page) ----------------------------------

/** What the dashboard sends under "miniLecteur". */
export function preferencesDiffusees() {
  return { volume: get(volumeGlobalStore), bouclesAB: get(bouclesABStore) };
}

/** The broadcast page takes them, forced finite and in range. */
export function appliquerPreferencesDiffusees(p) {
  if (!p || typeof p !== "object") return;
  if (Object.hasOwn(p, "volume")) volumeGlobalStore.set(borner01(p.volume));
  if (Object.hasOwn(p, "bouclesAB")) bouclesABStore.set(bouclesValides(p.bouclesAB));
}

// --- Keep-playing guard -------------------------------------------------------------

export const PERIODE_VEILLE_MS = 1000;
export const CONSEIL_FORMAT =
  "— le CEF d'OBS ne lit ni les conteneurs .mkv/.avi ni le HEVC ; ré-encoder en mp4 (H.264) ou webm (VP9).";

/**
 * Keeps a live video playing: it starts it, and every second while it is
 * paused or ended starts it again; a pause or a stall wakes the watchdog.
 * A pause asked from the control bar (`pauseDemandee`) holds it off until
 * the next play from the bar (`lectureDemandee`).
 */
export function installerGardeLecture(video, { muet = true } = {}) {
  let retiree = false;
  let pauseVoulue = false;
  let veille = null;

  const essayer = () => {
    if (retiree || pauseVoulue || !video.isConnected) return;
    try {
      Promise.resolve(video.play()).catch(() => {});
    } catch {
      // refused: the watchdog tries again
    }
  };
  const arreterVeille = () => {
    if (veille !== null) clearInterval(veille);
    veille = null;
  };
  const demarrerVeille = () => {
    if (retiree || pauseVoulue || veille !== null) return;
    veille = setInterval(() => {
      if (retiree || pauseVoulue) return arreterVeille();
      if (video.paused || video.ended) essayer();
      else arreterVeille();
    }, PERIODE_VEILLE_MS);
  };
  const surErreur = () => {
    const err = video.error;
    const detail = err ? `code=${err.code}${err.message ? ` ${err.message}` : ""}` : "";
    console.warn("[Video] Lecture impossible :", video.currentSrc || video.src, detail, CONSEIL_FORMAT);
    // An element in error does not play until its source loads again.
    arreterVeille();
  };
  const ecouteurs = [
    ["pause", demarrerVeille],
    ["stalled", demarrerVeille],
    ["loadeddata", essayer],
    ["canplay", essayer],
    ["error", surErreur],
  ];

  const definirMuet = (m) => {
    video.muted = m;
    video.defaultMuted = m;
  };
  definirMuet(muet);
  video.playsInline = true;
  for (const [nom, f] of ecouteurs) video.addEventListener(nom, f);
  essayer();
  demarrerVeille();

  return {
    definirMuet,
    pauseDemandee() {
      pauseVoulue = true;
      arreterVeille();
    },
    lectureDemandee() {
      pauseVoulue = false;
      essayer();
      demarrerVeille();
    },
    retirer() {
      retiree = true;
      arreterVeille();
      for (const [nom, f] of ecouteurs) video.removeEventListener(nom, f);
    },
  };
}
