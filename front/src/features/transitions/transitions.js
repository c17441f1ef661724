// Scene transitions: the settings (saved under "transitions"), the record of
// the transition running on this page and its timer, and the module the
// dashboard starts. The scene operations start a transition through
// `brancherTransitions`; the snapshot carries the running record to the
// broadcast pages, which draw it with the same overlay.
import { derived, get, writable } from "svelte/store";
import { nombreFini } from "../mise_en_forme/styles.js";
import { creerReglageSuivi, fusionnerChamps } from "../reglages/reglage-suivi.js";
import { brancherTransitions } from "../scenes/scenes.js";
import { construireUrlMedia } from "../scenes/snapshot.js";
import { EFFETS_TRANSITION, PALETTES_TRANSITION, effetDe, paletteDe } from "./tables.js";

export const CLE_TRANSITIONS = "transitions";
export const VIDEO_DEFAUT = "/transitions/LOGO_KIVO_L.mp4";
export const DUREE_MIN_MS = 100;
export const DUREE_MAX_MS = 30000;
export const DELAI_SAUVEGARDE_MS = 400;
/** Extra time a record stays after its duration, so the last frame is drawn. */
export const MARGE_FIN_MS = 100;

export const configDefaut = () => ({
  effetId: "fondu",
  paletteId: "kivo-defaut",
  active: true,
  videoNom: VIDEO_DEFAUT,
  videoDureeCoupe: 4000,
  scanlinesActives: false,
});

export const transitionsConfig = writable(configDefaut());
export const effetActif = derived(transitionsConfig, (c) => c.effetId);
export const paletteActive = derived(transitionsConfig, (c) => c.paletteId);
export const transitionsActivees = derived(transitionsConfig, (c) => c.active);
export const videoTransition = derived(transitionsConfig, (c) => (c.videoNom ? c.videoNom : null));
export const dureeCoupeVideo = derived(transitionsConfig, (c) => c.videoDureeCoupe);
export const scanlinesTransitions = derived(transitionsConfig, (c) => c.scanlinesActives);

/** The transition running on this page, or null. */
export const transitionEnCours = writable(null);

// The dashboard keeps its transition video loaded (a media pipeline, some
// 35 MB of the web process) only once a scene switch is in sight: the
// pointer or the focus on the scene tabs, or a first transition. The
// broadcast page always keeps it ready.
export const videoTransitionArmee = writable(false);
export function armerVideoTransition() {
  if (!get(videoTransitionArmee)) videoTransitionArmee.set(true);
}

/** Rounds, then keeps a duration within 100..30000 ms (a non-number gives the default). */
export function bornerDuree(ms) {
  const n = Math.round(nombreFini(ms, configDefaut().videoDureeCoupe));
  return Math.min(DUREE_MAX_MS, Math.max(DUREE_MIN_MS, n));
}

const texteNonVide = (v) => typeof v === "string" && v !== "";

/** The settings record as loaded: each stored field replaces the default only when usable. */
export function configDepuisStockage(stocke) {
  const c = configDefaut();
  if (stocke === null || typeof stocke !== "object" || Array.isArray(stocke)) return c;
  if (texteNonVide(stocke.effetId)) c.effetId = stocke.effetId;
  if (texteNonVide(stocke.paletteId)) c.paletteId = stocke.paletteId;
  if (texteNonVide(stocke.videoNom)) c.videoNom = stocke.videoNom;
  if (typeof stocke.active === "boolean") c.active = stocke.active;
  if (typeof stocke.scanlinesActives === "boolean") c.scanlinesActives = stocke.scanlinesActives;
  if (typeof stocke.videoDureeCoupe === "number" && Number.isFinite(stocke.videoDureeCoupe)) {
    c.videoDureeCoupe = bornerDuree(stocke.videoDureeCoupe);
  }
  return c;
}

const persistance = creerReglageSuivi({
  cle: CLE_TRANSITIONS,
  delai: DELAI_SAUVEGARDE_MS,
  lire: configDepuisStockage,
  courant: () => get(transitionsConfig),
  appliquer: (c) => transitionsConfig.set(c),
  fusionner: fusionnerChamps,
  surErreurChargement: () => {},
  surErreurSauvegarde: (e) => console.warn("[Transitions] Sauvegarde config échouée :", e),
  surCharge: (c, present) => {
    if (!present) return;
    console.info("[Transitions] Config chargée :", c.effetId, c.videoNom ?? "(défaut)", `${c.videoDureeCoupe}ms`);
  },
});

function changer(champ, valeur) {
  transitionsConfig.update((c) => ({ ...c, [champ]: valeur }));
  persistance.noter(champ);
}

export const definirEffet = (id) => changer("effetId", String(id ?? ""));
export const definirPalette = (id) => changer("paletteId", String(id ?? ""));
export const basculerTransitions = (actif) => changer("active", actif === true);
export const definirVideoTransition = (nom) => changer("videoNom", typeof nom === "string" && nom !== "" ? nom : null);
export const definirDureeCoupeVideo = (ms) => changer("videoDureeCoupe", bornerDuree(ms));
export const definirScanlinesTransitions = (actif) => changer("scanlinesActives", actif === true);

/** Loads the stored settings once (dashboard only); a failed read keeps the defaults and writes nothing. */
export const chargerConfigTransitions = () => persistance.charger();

/** Writes a pending change now (teardown). */
export const viderSauvegardeTransitions = () => persistance.vider();

// --- Running a transition ------------------------------------------------------

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** Now in base 36 followed by four random base-36 characters. */
export function nouvelIdAnim(maintenant = Date.now()) {
  let suffixe = "";
  for (let i = 0; i < 4; i++) suffixe += BASE36[Math.floor(Math.random() * 36)];
  return `${maintenant.toString(36)}${suffixe}`;
}

/**
 * Starts a transition with the given (or configured) effect and palette.
 * @returns the transition record, or null when transitions are off
 */
export function declencherTransition(effetId, paletteId) {
  const c = get(transitionsConfig);
  if (!c.active) return null;
  const effet = effetDe(effetId ?? c.effetId);
  const avecVideo = texteNonVide(c.videoNom);
  const maintenant = Date.now();
  const record = {
    effetId: effetId ?? c.effetId,
    paletteId: paletteId ?? c.paletteId,
    idAnim: nouvelIdAnim(maintenant),
    timestamp: maintenant,
    dureeMs: avecVideo ? c.videoDureeCoupe : effet.dureeMs,
    dureeEffetMs: effet.dureeMs,
    videoNom: avecVideo ? c.videoNom : null,
    videoDureeCoupe: avecVideo ? c.videoDureeCoupe : null,
    scanlinesActives: c.scanlinesActives === true,
  };
  transitionEnCours.set(record);
  // Logged once the caller's scene change has been pushed: not on its path.
  queueMicrotask(() =>
    console.info("[Transitions] Transition déclenchée :", record.effetId, record.paletteId, record.videoNom ?? "(sans vidéo)", `${record.dureeMs}ms`),
  );
  // Each timer clears only its own record: a newer transition is left alone.
  setTimeout(() => {
    if (get(transitionEnCours)?.idAnim === record.idAnim) transitionEnCours.set(null);
  }, record.dureeMs + MARGE_FIN_MS);
  return record;
}

export function getTransitionEnCours() {
  return get(transitionEnCours);
}

// --- A record received from the network -----------------------------------------

const ID_EFFETS = new Set(EFFETS_TRANSITION.map((e) => e.id));
const ID_PALETTES = new Set(PALETTES_TRANSITION.map((p) => p.id));
const BORNE_DUREE_RECUE_MS = 60_000;
const dureeRecue = (v) => Math.min(Math.max(nombreFini(v, 0), 0), BORNE_DUREE_RECUE_MS);

/**
 * A transition record as the overlay may draw it: effect and palette only
 * from their tables, durations finite and bounded, texts as text.
 */
export function transitionSure(r) {
  if (r === null || typeof r !== "object" || Array.isArray(r)) return null;
  const videoDureeCoupe = r.videoDureeCoupe === null || r.videoDureeCoupe === undefined ? null : dureeRecue(r.videoDureeCoupe);
  return {
    effetId: ID_EFFETS.has(r.effetId) ? r.effetId : effetDe(null).id,
    paletteId: ID_PALETTES.has(r.paletteId) ? r.paletteId : paletteDe(null).id,
    idAnim: typeof r.idAnim === "string" || typeof r.idAnim === "number" ? String(r.idAnim).slice(0, 64) : "",
    timestamp: nombreFini(r.timestamp, 0),
    dureeMs: dureeRecue(r.dureeMs),
    dureeEffetMs: dureeRecue(r.dureeEffetMs),
    videoNom: texteNonVide(r.videoNom) ? r.videoNom : null,
    videoDureeCoupe,
    scanlinesActives: r.scanlinesActives === true,
  };
}

/** A front-end file: one leading "/", never "//" or "/\" (which leave the page's host). */
export function estFichierFront(nom) {
  return typeof nom === "string" && /^\/(?![/\\])/.test(nom);
}

/**
 * The address the video element loads. A front-end file comes from wherever
 * the page came from, except on a kivo:// page: WebKitGTK's media player
 * cannot read a custom scheme, so the same file is taken from the broadcast
 * server, which serves the same front-end files. Any other name is an
 * imported media under the server's /medias.
 */
export function urlVideoTransition(videoNom, base, protocolePage = globalThis.location?.protocol) {
  if (typeof videoNom !== "string" || videoNom === "") return null;
  if (!estFichierFront(videoNom)) return construireUrlMedia(videoNom, base);
  if (protocolePage !== "kivo:") return videoNom;
  try {
    return typeof base === "string" && base !== "" ? `${new URL(base).origin}${videoNom}` : null;
  } catch {
    return null;
  }
}

// --- The dashboard module ---------------------------------------------------------

export const moduleTransitions = Object.freeze({
  nom: "transitions",
  /** Plugs transitions into the scene switch and loads the settings. */
  demarrer() {
    brancherTransitions({ declencherTransition, getTransitionEnCours });
    return chargerConfigTransitions();
  },
  async arreter() {
    brancherTransitions();
    await viderSauvegardeTransitions();
  },
});

// For the tests: a page that has loaded nothing and runs no transition.
export function _reinitialiserPourTests() {
  persistance._reinitialiser();
  transitionsConfig.set(configDefaut());
  transitionEnCours.set(null);
}
