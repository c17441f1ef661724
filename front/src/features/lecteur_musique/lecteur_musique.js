// The music store: the playlist, the play order, the playing state, volume,
// repeat and shuffle modes and the ten-band equalizer, with the operations
// that change it. The audio engine (moteur_audio.js) follows it.
import { derived, get, writable } from "svelte/store";
import { creerSauvegardeDifferee, ecrireReglages, lireReglages } from "../reglages/reglages.js";

export const BANDES_EGALISEUR = [32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000];
export const libelleBande = (f) => (f >= 1000 ? `${f / 1000}k` : `${f}`);

export const CLES_REGLAGES = Object.freeze({
  playlist: "lecteur-musique-playlist",
  volume: "lecteur-musique-volume",
  equalizer: "lecteur-musique-equalizer",
  modeRepetition: "lecteur-musique-mode-repetition",
  modeAleatoire: "lecteur-musique-mode-aleatoire",
});
const MODES_REPETITION = ["aucun", "tout", "un"];

const etatInitial = () => ({
  playlist: [],
  queue: [],
  indexCourant: 0,
  enLecture: false,
  enPause: false,
  volume: 0.7,
  modeRepetition: "aucun",
  modeAleatoire: false,
  equalizer: new Array(10).fill(0),
  sourceAudioObs: null,
  positionCourante: 0,
  dureeCourante: 0,
});

export const lecteurMusique = writable(etatInitial());
export const filtresEgaliseur = writable(null);

const champ = (nom) => derived(lecteurMusique, (e) => e[nom]);
export const playlist = champ("playlist");
export const queue = champ("queue");
export const indexCourant = champ("indexCourant");
export const enLecture = champ("enLecture");
export const enPause = champ("enPause");
export const volumeMusique = champ("volume");
export const modeRepetition = champ("modeRepetition");
export const modeAleatoire = champ("modeAleatoire");
export const equalizer = champ("equalizer");
export const sourceAudioObs = champ("sourceAudioObs");
export const positionCourante = champ("positionCourante");
export const dureeCourante = champ("dureeCourante");

function courante(e) {
  if (e.queue.length === 0) return null;
  const id = e.queue[e.indexCourant];
  return e.playlist.find((p) => p.id === id) ?? null;
}
export const pisteCourante = derived(lecteurMusique, courante);

// Hooks of the audio engine: put the element back to 0 s when a track
// restarts (the store alone cannot tell "same track again").
let surRemiseAZero = () => {};
export function _definirRemiseAZero(f) {
  surRemiseAZero = typeof f === "function" ? f : () => {};
}

// --- small helpers ---
const borne = (v, min, max) => Math.min(max, Math.max(min, v));
const fini = (v) => typeof v === "number" && Number.isFinite(v);
export const gainBorne = (g) => (fini(g) ? borne(g, -12, 12) : 0);

export function nouvelId() {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10).padEnd(8, "0")}`;
}

export function melanger(liste, aleatoire = Math.random) {
  const copie = [...liste];
  for (let i = copie.length - 1; i > 0; i--) {
    const j = Math.floor(aleatoire() * (i + 1));
    [copie[i], copie[j]] = [copie[j], copie[i]];
  }
  return copie;
}

/** The title and artist shown for a new track. */
export function nomEtArtiste(nomFichier, nomAffiche = null) {
  let nom = nomAffiche;
  if (typeof nom !== "string") {
    const morceaux = String(nomFichier ?? "").split("?")[0].split(/[/\\]/);
    nom = morceaux[morceaux.length - 1] ?? "";
  }
  nom = nom.replace(/\.[^.]+$/, "");
  if (nom.trim() === "") return { nom: "Piste inconnue", artiste: "Inconnu" };
  const sep = nom.indexOf(" - ", 1);
  if (sep > 0) return { artiste: nom.slice(0, sep).trim(), nom: nom.slice(sep + 3).trim() };
  return { artiste: "Inconnu", nom: nom.trim() };
}

function ordre(e, playlist) {
  const ids = playlist.map((p) => p.id);
  return e.modeAleatoire ? melanger(ids) : ids;
}

// The current track's new place after the queue changed (or the index kept
// when it is gone).
function garderCourante(e, nouvelleQueue) {
  const id = e.queue[e.indexCourant];
  const i = id === undefined ? -1 : nouvelleQueue.indexOf(id);
  if (i >= 0) return i;
  return borne(e.indexCourant, 0, Math.max(0, nouvelleQueue.length - 1));
}

const maj = (f) => lecteurMusique.update((e) => ({ ...e, ...f(e) }));

// --- operations ---
export function ajouterPiste(nomFichier, duree = 0, nomAffiche = null) {
  if (typeof nomFichier !== "string" || nomFichier === "") return null;
  const id = nouvelId();
  maj((e) => {
    const piste = { id, ...nomEtArtiste(nomFichier, nomAffiche), nomFichier, duree: fini(duree) ? duree : 0 };
    const pl = [...e.playlist, piste];
    const q = ordre(e, pl);
    if (!e.enLecture && !e.enPause)
      return { playlist: pl, queue: q, indexCourant: q.indexOf(id), enLecture: true, enPause: false, positionCourante: 0 };
    // Adding never changes the track being heard.
    return { playlist: pl, queue: q, indexCourant: garderCourante(e, q) };
  });
  return id;
}

export function mettreAJourDureePiste(id, duree) {
  if (!id || !fini(duree)) return;
  maj((e) => ({ playlist: e.playlist.map((p) => (p.id === id ? { ...p, duree } : p)) }));
}

export function renommerPiste(id, nom, artiste) {
  if (!id || typeof nom !== "string" || nom.trim() === "") return;
  maj((e) => ({
    playlist: e.playlist.map((p) =>
      p.id === id ? { ...p, nom: nom.trim(), artiste: typeof artiste === "string" ? artiste.trim() : p.artiste } : p,
    ),
  }));
}

export function supprimerPiste(id) {
  maj((e) => {
    const place = e.queue.indexOf(id);
    const pl = e.playlist.filter((p) => p.id !== id);
    const q = e.queue.filter((x) => x !== id);
    let index = e.indexCourant;
    if (place >= 0 && place < index) index = Math.max(0, index - 1);
    if (q.length === 0) return { playlist: pl, queue: q, indexCourant: 0, enLecture: false, enPause: false };
    return { playlist: pl, queue: q, indexCourant: Math.min(index, q.length - 1) };
  });
}

export function deplacerPiste(id, delta) {
  if (!id || !delta) return;
  maj((e) => {
    const place = e.playlist.findIndex((p) => p.id === id);
    if (place < 0) return {};
    const cible = borne(place + delta, 0, e.playlist.length - 1);
    if (cible === place) return {};
    const pl = [...e.playlist];
    const [piste] = pl.splice(place, 1);
    pl.splice(cible, 0, piste);
    if (e.modeAleatoire) return { playlist: pl };
    const q = pl.map((p) => p.id);
    return { playlist: pl, queue: q, indexCourant: garderCourante(e, q) };
  });
}

export function viderPlaylist() {
  maj(() => ({ playlist: [], queue: [], indexCourant: 0, enLecture: false, enPause: false, positionCourante: 0, dureeCourante: 0 }));
}

export function reconstruireQueue() {
  maj((e) => {
    if (e.playlist.length === 0) return { queue: [], indexCourant: 0, enLecture: false, enPause: false };
    const q = ordre(e, e.playlist);
    return { queue: q, indexCourant: borne(e.indexCourant, 0, q.length - 1) };
  });
}

export function lecture(index) {
  maj((e) => {
    if (e.queue.length === 0) return {};
    const i = fini(index) ? borne(Math.trunc(index), 0, e.queue.length - 1) : e.indexCourant;
    return { indexCourant: i, enLecture: true, enPause: false };
  });
}
export const pause = () => maj(() => ({ enLecture: false, enPause: true }));
export const reprendre = () => maj(() => ({ enLecture: true, enPause: false }));
export function arreter() {
  maj(() => ({ enLecture: false, enPause: false, positionCourante: 0 }));
  surRemiseAZero();
}

function aZeroSurLaMeme(avant) {
  const apres = courante(get(lecteurMusique));
  if (apres && avant && apres.id === avant.id) surRemiseAZero();
}

export function pisteSuivante() {
  const avant = courante(get(lecteurMusique));
  maj((e) => {
    if (e.queue.length === 0) return {};
    const joue = { enLecture: true, enPause: false, positionCourante: 0 };
    if (e.modeRepetition === "un") return joue;
    let i = e.indexCourant + 1;
    if (i >= e.queue.length) {
      if (e.modeRepetition !== "tout") return { enLecture: false, enPause: false, positionCourante: 0, indexCourant: 0 };
      i = 0;
    }
    return { ...joue, indexCourant: i };
  });
  if (get(lecteurMusique).enLecture) aZeroSurLaMeme(avant);
}

export function pistePrecedente() {
  const avant = courante(get(lecteurMusique));
  maj((e) => {
    if (e.queue.length === 0) return {};
    if (e.positionCourante > 3) return { positionCourante: 0 };
    let i = e.indexCourant - 1;
    if (i < 0) i = e.modeRepetition === "tout" ? e.queue.length - 1 : 0;
    return { indexCourant: i, enLecture: true, enPause: false, positionCourante: 0 };
  });
  aZeroSurLaMeme(avant);
}

export function jouerPiste(id) {
  const e0 = get(lecteurMusique);
  const i = e0.queue.indexOf(id);
  if (i < 0) return;
  const avant = courante(e0);
  maj(() => ({ indexCourant: i, enLecture: true, enPause: false, positionCourante: 0 }));
  aZeroSurLaMeme(avant);
}

export const definirVolume = (v) => fini(v) && maj(() => ({ volume: borne(v, 0, 1) }));
export const basculerModeRepetition = () =>
  maj((e) => ({ modeRepetition: MODES_REPETITION[(MODES_REPETITION.indexOf(e.modeRepetition) + 1) % 3] }));

export function basculerModeAleatoire() {
  maj((e) => {
    const f = { ...e, modeAleatoire: !e.modeAleatoire };
    const q = ordre(f, e.playlist);
    // The track being heard stays current in the new order.
    return { modeAleatoire: f.modeAleatoire, queue: q, indexCourant: q.length ? garderCourante(e, q) : 0 };
  });
}

export function definirGainBande(index, gain) {
  if (!Number.isInteger(index) || index < 0 || index > 9) return;
  maj((e) => ({ equalizer: e.equalizer.map((g, i) => (i === index ? gainBorne(gain) : g)) }));
}
export const reinitialiserEqualizer = () => maj(() => ({ equalizer: new Array(10).fill(0) }));
export const mettreAJourPosition = (s) => fini(s) && maj(() => ({ positionCourante: s }));
export const mettreAJourDureeCourante = (s) => fini(s) && maj(() => ({ dureeCourante: s }));
export const definirSourceAudioObs = (nom) => maj(() => ({ sourceAudioObs: nom }));

// --- persistence ---
let charge = false;
const champsSauves = (e) => [e.playlist, e.volume, e.equalizer, e.modeRepetition, e.modeAleatoire];
const sauvegarde = creerSauvegardeDifferee({
  delai: 400,
  pret: () => charge,
  ecrire: () => {
    const e = get(lecteurMusique);
    return ecrireReglages({
      [CLES_REGLAGES.playlist]: e.playlist,
      [CLES_REGLAGES.volume]: e.volume,
      [CLES_REGLAGES.equalizer]: e.equalizer,
      [CLES_REGLAGES.modeRepetition]: e.modeRepetition,
      [CLES_REGLAGES.modeAleatoire]: e.modeAleatoire,
    });
  },
  surErreur: (err) => console.warn("[LecteurMusique] Sauvegarde config échouée :", err),
});

// Only the five saved fields schedule a save: the position moves four
// times a second while playing and is not saved.
let derniers = null;
lecteurMusique.subscribe((e) => {
  const f = champsSauves(e);
  const change = derniers === null || f.some((v, i) => v !== derniers[i]);
  derniers = f;
  if (change && charge) sauvegarde.planifier();
});

export async function chargerConfigLecteurMusique({ lire = lireReglages } = {}) {
  try {
    const v = await lire(Object.values(CLES_REGLAGES));
    const f = {};
    const pl = v[CLES_REGLAGES.playlist];
    if (Array.isArray(pl) && pl.length > 0) f.playlist = pl;
    if (fini(v[CLES_REGLAGES.volume])) f.volume = borne(v[CLES_REGLAGES.volume], 0, 1);
    const eq = v[CLES_REGLAGES.equalizer];
    if (Array.isArray(eq) && eq.length === 10) f.equalizer = eq.map(gainBorne);
    if (MODES_REPETITION.includes(v[CLES_REGLAGES.modeRepetition])) f.modeRepetition = v[CLES_REGLAGES.modeRepetition];
    if (typeof v[CLES_REGLAGES.modeAleatoire] === "boolean") f.modeAleatoire = v[CLES_REGLAGES.modeAleatoire];
    maj(() => f);
    reconstruireQueue();
    const e = get(lecteurMusique);
    console.info("[LecteurMusique] Config chargée :", e.playlist.length, e.volume, e.modeRepetition, e.modeAleatoire);
  } catch {
    // The defaults stay.
  } finally {
    charge = true;
    derniers = champsSauves(get(lecteurMusique));
  }
}

/** Writes a pending save now (teardown). */
export const viderSauvegardeLecteurMusique = () => sauvegarde.vider();

// The shared duration text, offered here to the player's views.
export { formaterDuree } from "../mise_en_forme/duree.js";

// For the tests.
export function _reinitialiserPourTests() {
  sauvegarde.annuler();
  charge = false;
  lecteurMusique.set(etatInitial());
  derniers = champsSauves(get(lecteurMusique));
  surRemiseAZero = () => {};
}
