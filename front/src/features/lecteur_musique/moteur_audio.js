// The audio engine: one hidden audio element of the dashboard page that
// follows the music store and plays the current track through ten peaking
// filters. It lives from the dashboard's start-up to its teardown, whatever
// cards are open.
import { get } from "svelte/store";
import { construireUrlMedia, urlBaseMedias } from "../scenes/snapshot.js";
import {
  _definirRemiseAZero,
  BANDES_EGALISEUR,
  filtresEgaliseur,
  lecteurMusique,
  mettreAJourDureeCourante,
  mettreAJourDureePiste,
  mettreAJourPosition,
  pisteCourante,
  pisteSuivante,
  viderSauvegardeLecteurMusique,
} from "./lecteur_musique.js";

let audio = null;
let contexte = null;
let gainSortie = null;
let desabonnements = [];
let dernierId = null;
let dernierEnLecture = null;
let ecouteurs = [];

function construireChaine() {
  if (contexte) return;
  const Contexte = globalThis.AudioContext ?? globalThis.webkitAudioContext;
  if (!Contexte) {
    console.warn("[LecteurMusique] Web Audio API non disponible — EQ désactivé");
    return;
  }
  try {
    const ctx = new Contexte();
    const source = ctx.createMediaElementSource(audio);
    const gains = get(lecteurMusique).equalizer;
    const filtres = BANDES_EGALISEUR.map((f, i) => {
      const filtre = ctx.createBiquadFilter();
      filtre.type = "peaking";
      filtre.frequency.value = f;
      filtre.Q.value = 1;
      filtre.gain.value = gains[i] ?? 0;
      return filtre;
    });
    gainSortie = ctx.createGain();
    gainSortie.gain.value = get(lecteurMusique).volume;
    source.connect(filtres[0]);
    for (let i = 1; i < filtres.length; i++) filtres[i - 1].connect(filtres[i]);
    filtres[filtres.length - 1].connect(gainSortie);
    gainSortie.connect(ctx.destination);
    contexte = ctx;
    filtresEgaliseur.set(filtres);
    console.info("[LecteurMusique] AudioContext + EQ initialisés");
  } catch (e) {
    console.error("[LecteurMusique] Erreur init AudioContext :", e);
    contexte = null;
    gainSortie = null;
  }
}

function appliquer() {
  if (!audio) return;
  const e = get(lecteurMusique);
  const piste = get(pisteCourante);
  let change = false;
  if ((piste?.id ?? null) !== dernierId) {
    dernierId = piste?.id ?? null;
    change = true;
    const src = piste ? construireUrlMedia(piste.nomFichier, get(urlBaseMedias)) : null;
    if (src && src !== audio.src) {
      audio.src = src;
      audio.load();
    }
  }
  if (e.enLecture !== dernierEnLecture || (change && e.enLecture)) {
    dernierEnLecture = e.enLecture;
    if (e.enLecture) {
      construireChaine();
      if (contexte?.state === "suspended") contexte.resume().catch(() => {});
      Promise.resolve(audio.play()).catch((err) => console.warn("[LecteurMusique] Lecture bloquée :", err));
    } else {
      audio.pause();
    }
  }
  audio.volume = e.volume;
  if (gainSortie) gainSortie.gain.value = e.volume;
}

export function demarrerMoteurAudio() {
  if (audio || typeof document === "undefined") return;
  audio = document.createElement("audio");
  audio.preload = "metadata";
  audio.crossOrigin = "anonymous";
  audio.style.display = "none";
  document.body.appendChild(audio);
  const ecouter = (nom, f) => {
    audio.addEventListener(nom, f);
    ecouteurs.push([nom, f]);
  };
  ecouter("timeupdate", () => mettreAJourPosition(audio.currentTime));
  ecouter("loadedmetadata", () => {
    if (!Number.isFinite(audio.duration)) return;
    mettreAJourDureeCourante(audio.duration);
    const p = get(pisteCourante);
    if (p && p.duree === 0) mettreAJourDureePiste(p.id, audio.duration);
  });
  ecouter("ended", () => pisteSuivante());
  _definirRemiseAZero(() => {
    if (!audio) return;
    audio.currentTime = 0;
    // Playing again from the start, even after the element reached its end.
    if (get(lecteurMusique).enLecture) Promise.resolve(audio.play()).catch(() => {});
  });
  desabonnements = [lecteurMusique.subscribe(appliquer), urlBaseMedias.subscribe(() => {
    // The base address arrived after the track was chosen: try again.
    if (audio && !audio.src) dernierId = null;
    appliquer();
  })];
  console.info("[LecteurMusique] Moteur audio démarré (singleton, survit à la fermeture de la modale)");
  return arreterMoteurAudio;
}

export function positionnerLecturePourcent(p) {
  if (!audio || !Number.isFinite(audio.duration)) return;
  audio.currentTime = (p / 100) * audio.duration;
  mettreAJourPosition(audio.currentTime);
}

export function remettreAudioAZero() {
  if (!audio) return;
  audio.pause();
  audio.currentTime = 0;
}

export function arreterMoteurAudio() {
  // The dashboard goes: a save still waiting for its delay is queued now,
  // ahead of the teardown's wait for the settings writes.
  viderSauvegardeLecteurMusique().catch(() => {});
  for (const d of desabonnements) d();
  desabonnements = [];
  _definirRemiseAZero(null);
  if (audio) {
    audio.pause();
    for (const [nom, f] of ecouteurs) audio.removeEventListener(nom, f);
    audio.remove();
  }
  ecouteurs = [];
  audio = null;
  if (contexte) contexte.close().catch(() => {});
  contexte = null;
  gainSortie = null;
  filtresEgaliseur.set(null);
  dernierId = null;
  dernierEnLecture = null;
}
