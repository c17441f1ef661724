// The audio engine in jsdom: the element follows the store, waits for the
// media address, plays without an audio context, and restarts a track that
// reached its end.
import { get } from "svelte/store";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

const ecrits = [];
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  ecrireReglages: vi.fn(async (v) => {
    ecrits.push(v);
  }),
}));

const store = await import("./lecteur_musique.js");
const { urlBaseMedias } = await import("../scenes/snapshot.js");
const { arreterMoteurAudio, demarrerMoteurAudio } = await import("./moteur_audio.js");

let lectures;
beforeEach(() => {
  store._reinitialiserPourTests();
  urlBaseMedias.set(null);
  lectures = 0;
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(async () => {
    lectures++;
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  arreterMoteurAudio();
  vi.restoreAllMocks();
});

it("joue la piste courante dès que l'adresse des médias est connue, sans contexte audio", () => {
  demarrerMoteurAudio();
  demarrerMoteurAudio(); // a second start does nothing
  expect(document.querySelectorAll("audio")).toHaveLength(1);
  store.ajouterPiste("abc.mp3");
  const audio = document.querySelector("audio");
  expect(audio.getAttribute("src")).toBeNull(); // no address yet: nothing set
  urlBaseMedias.set("http://127.0.0.1:4321/medias");
  expect(audio.src).toBe("http://127.0.0.1:4321/medias/abc.mp3");
  expect(lectures).toBeGreaterThan(0);
  expect(console.warn).toHaveBeenCalledWith("[LecteurMusique] Web Audio API non disponible — EQ désactivé");
  store.definirVolume(0.3);
  expect(audio.volume).toBeCloseTo(0.3);
  expect(get(store.filtresEgaliseur)).toBeNull();
});

it("une piste seule en répétition « tout » repart de zéro à sa fin", () => {
  urlBaseMedias.set("http://127.0.0.1:4321/medias");
  demarrerMoteurAudio();
  store.basculerModeRepetition(); // tout
  store.ajouterPiste("seule.mp3");
  const audio = document.querySelector("audio");
  const avant = lectures;
  audio.currentTime = 42;
  audio.dispatchEvent(new Event("ended"));
  expect(audio.currentTime).toBe(0);
  expect(lectures).toBe(avant + 1);
  expect(get(store.enLecture)).toBe(true);
});

it("l'arrêt retire l'élément et permet un nouveau départ", () => {
  demarrerMoteurAudio();
  arreterMoteurAudio();
  expect(document.querySelectorAll("audio")).toHaveLength(0);
  demarrerMoteurAudio();
  expect(document.querySelectorAll("audio")).toHaveLength(1);
});

it("l'arrêt écrit tout de suite une sauvegarde en attente", async () => {
  await store.chargerConfigLecteurMusique({ lire: async () => ({}) });
  ecrits.length = 0;
  demarrerMoteurAudio();
  store.definirVolume(0.2);
  arreterMoteurAudio();
  expect(ecrits.map((v) => v["lecteur-musique-volume"])).toEqual([0.2]);
});
