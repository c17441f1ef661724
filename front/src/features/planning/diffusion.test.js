// The planning on the broadcast: payloads per mode on a fixed clock, the
// boundaries at which the payload is computed again, the settings'
// persistence, the window-event sync, and what a hostile payload becomes.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { creerFauxMagasin } from "../reglages/faux-magasin.js";

const h = vi.hoisted(() => ({ faux: null, emis: [] }));
vi.mock("../../lib/coquille.js", async (origine) => ({
  ...(await origine()),
  chargerMagasin: (f) => h.faux.chargerMagasin(f),
  emit: (nom, charge) => {
    h.emis.push([nom, charge]);
    return Promise.resolve(null);
  },
}));

import { langueStore } from "../../i18n/index.js";
import { _reinitialiserPourTests as reinitialiserReglages } from "../reglages/reglages.js";
import {
  _reinitialiserPourTests,
  basculerPartageDiffusion,
  calculerPlanningDiffusion,
  changerModeAffichageDiffusion,
  chargerConfigDiffusionPlanning,
  demarrerSyncPlanning,
  evenementsAffiches,
  partageDiffusionActif,
  planningDiffusionConfig,
  planningDiffusionStore,
  planningDiffusionSur,
  prochaineEcheance,
} from "./diffusion.js";
import { MOIS_ABREGES, libelleDate } from "./libelles.js";
import { _reinitialiserPourTests as reinitialiserPlanning, evenementsStore } from "./planning.js";
import PlanningOverlay from "./PlanningOverlay.svelte";

// Sunday 27 December 2026, 21:00 local time.
const T = new Date(2026, 11, 27, 21, 0);
const evt = (id, date, heureDebut, heureFin, champs = {}) => ({
  id, titre: id, date, heureDebut, heureFin, description: "", image: "", categorie: "stream", type: "stream", ...champs,
});
const EVENEMENTS = [
  evt("hier", "2026-12-26", "20:00", "22:00"),
  evt("soir", "2026-12-27", "10:00", "23:00"),
  evt("matin", "2026-12-27", "9:00", "10:00"),
  evt("apres-minuit", "2026-12-27", "23:30", "25:30"),
  evt("demain", "2026-12-28", "20:00", "22:00"),
  evt("j7", "2027-01-03", "18:00", "19:00"),
  evt("j8", "2027-01-04", "18:00", "19:00"),
];
const ids = (l) => l.map((e) => e.id);

let vue = null;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  reinitialiserReglages();
  reinitialiserPlanning();
  _reinitialiserPourTests();
  h.faux = creerFauxMagasin();
  h.emis = [];
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("payload per mode", () => {
  it.each([
    ["off: no events", { actif: false, modeAffichage: "jour" }, T, []],
    ["jour: today's, by start as minutes, ended ones too", { actif: true, modeAffichage: "jour" }, T, ["matin", "soir", "apres-minuit"]],
    ["semaine: T to T+7 included, yesterday excluded", { actif: true, modeAffichage: "semaine" }, T,
      ["matin", "soir", "apres-minuit", "demain", "j7"]],
    ["prochain: today's ended events are skipped", { actif: true, modeAffichage: "prochain" }, T, ["soir"]],
    ["prochain at 23:10: the event running past midnight", { actif: true, modeAffichage: "prochain" }, new Date(2026, 11, 27, 23, 10), ["apres-minuit"]],
    ["an unknown mode reads as jour", { actif: true, modeAffichage: "autre" }, T, ["matin", "soir", "apres-minuit"]],
  ])("%s", (_, config, maintenant, attendu) => {
    expect(ids(evenementsAffiches(config, EVENEMENTS, maintenant))).toEqual(attendu);
  });

  it.each([
    ["midnight outside prochain", { actif: true, modeAffichage: "semaine" }, T, new Date(2026, 11, 28)],
    ["the shown event's end in prochain", { actif: true, modeAffichage: "prochain" }, T, new Date(2026, 11, 27, 23, 0)],
    ["midnight when the shown event ends after it", { actif: true, modeAffichage: "prochain" }, new Date(2026, 11, 27, 23, 10), new Date(2026, 11, 28)],
    ["nothing while sharing is off", { actif: false, modeAffichage: "jour" }, T, null],
  ])("next boundary: %s", (_, config, maintenant, attendu) => {
    const montres = evenementsAffiches(config, EVENEMENTS, maintenant);
    expect(prochaineEcheance(config, montres, maintenant)).toEqual(attendu);
  });

  it("the payload is computed again at its boundary: the ended event leaves the box", async () => {
    vi.useFakeTimers({ now: T });
    evenementsStore.set(EVENEMENTS);
    planningDiffusionConfig.set({ actif: true, modeAffichage: "prochain", position: { x: 1, y: 2, largeur: 3, hauteur: 4 } });
    const arreter = demarrerSyncPlanning();
    expect(ids(h.emis.at(-1)[1].evenements)).toEqual(["soir"]);
    await vi.advanceTimersByTimeAsync(2 * 60 * 60 * 1000 + 1000); // 23:00:01
    expect(h.emis.at(-1)[0]).toBe("planning:sync");
    expect(ids(h.emis.at(-1)[1].evenements)).toEqual(["apres-minuit"]);
    arreter();
    const n = h.emis.length;
    await vi.advanceTimersByTimeAsync(24 * 60 * 60 * 1000);
    expect(h.emis).toHaveLength(n);
  });
});

describe("overlay settings", () => {
  const finir = () => vi.runAllTimersAsync();

  it("sharing reaches the payload at the 300 ms save, and the stored record is written", async () => {
    vi.useFakeTimers({ now: T });
    await chargerConfigDiffusionPlanning();
    basculerPartageDiffusion();
    changerModeAffichageDiffusion("semaine");
    expect(calculerPlanningDiffusion().actif).toBe(false);
    await vi.advanceTimersByTimeAsync(300);
    await finir();
    expect(calculerPlanningDiffusion()).toMatchObject({ actif: true, modeAffichage: "semaine", position: { x: 60, y: 60, largeur: 600, hauteur: 720 } });
    expect(h.faux.disque["planning-diffusion-config"]).toEqual({ actif: true, modeAffichage: "semaine", position: { x: 60, y: 60, largeur: 600, hauteur: 720 } });
  });

  it("loads over the defaults with hostile values dropped", async () => {
    h.faux = creerFauxMagasin({ "planning-diffusion-config": { actif: "oui", modeAffichage: "<b>", position: { x: 10, y: "Infinity", largeur: null } } });
    await chargerConfigDiffusionPlanning();
    expect(get(planningDiffusionConfig)).toEqual({ actif: false, modeAffichage: "jour", position: { x: 10, y: 60, largeur: 600, hauteur: 720 } });
  });

  it("toggled before the load ends: reaches the broadcast only after the load, and wins over the stored value", async () => {
    vi.useFakeTimers({ now: T });
    h.faux = creerFauxMagasin({ "planning-diffusion-config": { actif: false, modeAffichage: "prochain", position: { x: 5, y: 5, largeur: 50, hauteur: 50 } } });
    const liberer = h.faux.retenirProchaineOuverture();
    const chargement = chargerConfigDiffusionPlanning();
    basculerPartageDiffusion();
    await vi.advanceTimersByTimeAsync(300);
    expect(get(planningDiffusionConfig).actif).toBe(false);
    liberer();
    await chargement;
    expect(get(planningDiffusionConfig)).toEqual({ actif: true, modeAffichage: "prochain", position: { x: 5, y: 5, largeur: 50, hauteur: 50 } });
    await finir();
    expect(h.faux.disque["planning-diffusion-config"].actif).toBe(true);
  });

  it("a failed read: the broadcast still follows, nothing is written until the key reads, then stored values come back", async () => {
    vi.useFakeTimers({ now: T });
    const stocke = { actif: false, modeAffichage: "prochain", position: { x: 7, y: 8, largeur: 90, hauteur: 100 } };
    h.faux = creerFauxMagasin({ "planning-diffusion-config": stocke });
    h.faux.echecLecture = "Magasin illisible";
    await chargerConfigDiffusionPlanning();
    basculerPartageDiffusion();
    await vi.advanceTimersByTimeAsync(300);
    await finir();
    expect(get(planningDiffusionConfig).actif).toBe(true);
    expect(h.faux.ecritures()).toEqual([]);

    h.faux.echecLecture = null;
    basculerPartageDiffusion();
    basculerPartageDiffusion();
    await vi.advanceTimersByTimeAsync(300);
    await finir();
    expect(h.faux.disque["planning-diffusion-config"]).toEqual({ ...stocke, actif: true });
    expect(get(partageDiffusionActif)).toBe(true);
  });
});

describe("the broadcast page", () => {
  it.each([
    ["a record that is not one", "texte", null],
    ["hostile fields", { actif: "true", modeAffichage: "x", position: { x: "1e999", y: 2, largeur: {}, hauteur: 4 }, evenements: [{ titre: { a: 1 }, image: 5 }, "x"] },
      { actif: false, modeAffichage: "jour", position: { x: 60, y: 2, largeur: 600, hauteur: 4 },
        evenements: [{ id: "", titre: "", date: "", heureDebut: "", heureFin: "", description: "", image: "5", categorie: "", type: "stream" }] }],
    ["no box", { actif: true, modeAffichage: "prochain", position: null, evenements: [] }, { actif: true, modeAffichage: "prochain", position: null, evenements: [] }],
  ])("a received payload: %s", (_, recu, attendu) => {
    expect(planningDiffusionSur(recu)).toEqual(attendu);
  });

  it("month abbreviations are distinct", () => {
    expect(new Set(MOIS_ABREGES).size).toBe(12);
    expect([libelleDate("2026-06-01"), libelleDate("2026-07-01")]).toEqual(["Lun 1 Juin", "Mer 1 Juil"]);
  });

  const monter = (payload) => {
    planningDiffusionStore.set(payload);
    vue = mount(PlanningOverlay, { target: document.body });
    flushSync();
    return document.querySelector(".planning-overlay");
  };
  const BOITE = { x: 60, y: 70, largeur: 600, hauteur: 720 };

  it.each([
    ["fr", "Aucun événement prévu", "Aujourd'hui"],
    ["en", "No events scheduled", "Today"],
  ])("with sharing on and nothing to show (%s)", (langue, vide, mode) => {
    langueStore.set(langue);
    const boite = monter({ actif: true, modeAffichage: "jour", position: BOITE, evenements: [] });
    expect(boite.getAttribute("style")).toContain("left: 60px; top: 70px; width: 600px; height: 720px;");
    expect(boite.textContent).toContain(vide);
    expect(boite.querySelector(".mode").textContent).toBe(mode);
  });

  it("draws the week grouped by date, texts as text; off or without a box draws nothing", () => {
    langueStore.set("fr");
    const e = evt("<img src=x onerror=alert(1)>", "2026-12-28", "20:00", "22:00", { categorie: "pause" });
    const boite = monter({ actif: true, modeAffichage: "semaine", position: BOITE, evenements: [e, { ...e, id: "b", titre: "B", heureDebut: "9:00" }] });
    expect(boite.querySelectorAll(".groupe")).toHaveLength(1);
    expect(boite.querySelector(".date-groupe").textContent).toBe("Lun 28 Déc");
    expect(boite.querySelector(".titre-evt").textContent).toBe("<img src=x onerror=alert(1)>");
    expect(boite.querySelector("img")).toBeNull();
    planningDiffusionStore.set({ actif: false, modeAffichage: "jour", position: BOITE, evenements: [] });
    flushSync();
    expect(document.querySelector(".planning-overlay")).toBeNull();
    planningDiffusionStore.set({ actif: true, modeAffichage: "jour", position: null, evenements: [] });
    flushSync();
    expect(document.querySelector(".planning-overlay")).toBeNull();
  });
});
