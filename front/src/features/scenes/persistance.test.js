import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { creerFauxMagasin } from "../reglages/faux-magasin.js";

const h = vi.hoisted(() => ({ faux: null }));
vi.mock("../../lib/coquille.js", () => ({ chargerMagasin: (f) => h.faux.chargerMagasin(f) }));

import { _reinitialiserPourTests as reinitialiserReglages } from "../reglages/reglages.js";
import { ajouterWidget, deplacerWidget, renommerScene, selectionnerWidget } from "./operations.js";
import {
  _reinitialiserPourTests,
  chargerEtAppliquerScenes,
  flushSauvegardeScenes,
  hydraterDepuisPersistance,
  onSauvegardeEffectuee,
  setAutoSaveSuspendu,
  snapshotPersistance,
} from "./persistance.js";
import { creerScene, creerWidget, etatInitial, scenesStore } from "./scenes.js";

const etat = () => get(scenesStore);
const stocke = () => h.faux.disque.scenes;
const nomsStockes = () => stocke()?.scenes.map((s) => s.nom);
const sauvegardes = () => h.faux.journal.filter(([op]) => op === "save").length;

// A stored record at the current version with the given scenes.
function record(scenes, extra = {}) {
  return { schemaVersion: 9, scenes, sceneActiveId: scenes[0]?.id, version: 4, ...extra };
}

// Makes every save of the settings file wait until `liberer()` is called.
function ralentirSauvegardes() {
  const attentes = [];
  const ouvrir = h.faux.chargerMagasin;
  h.faux.chargerMagasin = async (f) => {
    const p = await ouvrir(f);
    return {
      ...p,
      save: async () => {
        await new Promise((r) => attentes.push(r));
        return p.save();
      },
    };
  };
  return {
    liberer: () => attentes.splice(0).forEach((r) => r()),
    get enAttente() {
      return attentes.length;
    },
  };
}

let avertissements;
beforeEach(() => {
  _reinitialiserPourTests();
  reinitialiserReglages();
  scenesStore.set(etatInitial());
  localStorage.clear();
  h.faux = creerFauxMagasin();
  avertissements = vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("loading at start-up", () => {
  it("first start: keeps 'Scène 1', writes nothing at load, writes the first change 300 ms later", async () => {
    const depart = etat();
    await chargerEtAppliquerScenes();
    expect(etat()).toBe(depart);
    expect(h.faux.ecritures()).toEqual([]);

    renommerScene(depart.sceneActiveId, "Ma scène");
    await vi.advanceTimersByTimeAsync(299);
    expect(stocke()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(stocke()).toEqual({ schemaVersion: 9, scenes: etat().scenes, sceneActiveId: depart.sceneActiveId, version: 1 });
  });

  it("migrates, filters and writes back the stored record, then applies it with every widget visible", async () => {
    const hostile = { ...creerWidget("media", { id: "w2" }), x: "10px; background: red", largeur: null, zIndex: "3" };
    const a = { ...creerScene("A"), widgets: [creerWidget("chat", { id: "w1", visible: false }), { type: "fenetre" }, hostile] };
    const { widgets: _, ...b } = creerScene("B");
    h.faux = creerFauxMagasin({ scenes: { schemaVersion: 8, scenes: [a, b], sceneActiveId: "disparue", version: 12 } });
    await chargerEtAppliquerScenes();

    expect(stocke().schemaVersion).toBe(9);
    expect(stocke().scenes[0].widgets.map((w) => w.id)).toEqual(["w1", "w2"]);
    expect(stocke().scenes[0].widgets[0].visible).toBe(false); // the write-back is the migrated record
    const e = etat();
    expect(e.scenes.map((s) => s.nom)).toEqual(["A", "B"]);
    expect(e).toMatchObject({ sceneActiveId: a.id, widgetSelectionneId: null, version: 12 });
    expect(e.scenes[0].widgets[0].visible).toBe(true);
    expect(e.scenes[0].widgets[1]).toMatchObject({ x: 720, y: 405, largeur: 480, hauteur: 270, zIndex: 3 });
    expect(e.scenes[1].widgets).toEqual([]);

    // Loading schedules no save of its own.
    const ecrites = h.faux.ecritures().length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.faux.ecritures()).toHaveLength(ecrites);
  });

  it("gives a fresh id to a scene or widget whose id is missing or repeated", async () => {
    const w = (id) => creerWidget("vide", { id });
    const a = { ...creerScene("A"), id: "s1", widgets: [w("w1"), w("w1"), w(undefined)] };
    const b = { ...creerScene("B"), id: "s1", widgets: [w("w1"), w("w2")] };
    h.faux = creerFauxMagasin({ scenes: record([a, b], { sceneActiveId: "s1" }) });
    await chargerEtAppliquerScenes();
    const e = etat();
    expect(e.scenes[0].id).toBe("s1");
    expect(e.sceneActiveId).toBe("s1");
    expect(new Set(e.scenes.map((s) => s.id)).size).toBe(2);
    const ids = e.scenes.flatMap((s) => s.widgets.map((x) => x.id));
    expect(ids[0]).toBe("w1");
    expect(ids.at(-1)).toBe("w2");
    expect(new Set(ids).size).toBe(5);
    expect(ids.every((id) => typeof id === "string" && id !== "")).toBe(true);
  });

  it.each([
    ["only the local copy exists", false, ["Locale"]],
    ["both exist: the settings store wins", true, ["Stockée"]],
  ])("%s, and the local copy is removed after the write-back", async (_, lesDeux, attendu) => {
    localStorage.setItem("kivo-scenes", JSON.stringify({ scenes: [{ ...creerScene("Locale"), widgets: [{ type: "inconnu" }] }] }));
    if (lesDeux) h.faux = creerFauxMagasin({ scenes: record([creerScene("Stockée")]) });
    await chargerEtAppliquerScenes();
    expect(etat().scenes.map((s) => s.nom)).toEqual(attendu);
    expect(nomsStockes()).toEqual(attendu);
    expect(stocke().scenes[0].widgets).toEqual([]);
    expect(localStorage.getItem("kivo-scenes")).toBeNull();
  });

  it.each([
    ["a text that does not parse", "{pas du json"],
    ["a record without a scenes list", JSON.stringify({ scenes: "non" })],
  ])("ignores a local copy holding %s", async (_, texte) => {
    localStorage.setItem("kivo-scenes", texte);
    const depart = etat();
    await chargerEtAppliquerScenes();
    expect(etat()).toBe(depart);
    expect(h.faux.ecritures()).toEqual([]);
  });

  it("an empty stored list is written back, the start-up scene stays, and saving is enabled", async () => {
    h.faux = creerFauxMagasin({ scenes: { schemaVersion: 7, scenes: [] } });
    const depart = etat();
    await chargerEtAppliquerScenes();
    expect(etat()).toBe(depart);
    expect(stocke()).toEqual({ schemaVersion: 9, scenes: [] });
    ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    expect(nomsStockes()).toEqual(["Scène 1"]);
  });

  it("uses a record it read even when writing it back fails, and keeps the local copy", async () => {
    localStorage.setItem("kivo-scenes", JSON.stringify({ scenes: [creerScene("Vieille")] }));
    h.faux = creerFauxMagasin({ scenes: record([creerScene("Récente")]) });
    h.faux.echecSauvegarde = "disque plein";
    await chargerEtAppliquerScenes();
    expect(etat().scenes.map((s) => s.nom)).toEqual(["Récente"]);
    expect(localStorage.getItem("kivo-scenes")).not.toBeNull();
    expect(avertissements).toHaveBeenCalled();
  });
});

describe("a failed read never lets the start-up scene overwrite the stored scenes", () => {
  it("keeps the stored record through edits, a later readable store and the teardown flush", async () => {
    const stockees = record([creerScene("Précieuse")]);
    h.faux = creerFauxMagasin({ scenes: stockees });
    h.faux.echecLecture = "magasin indisponible";
    await chargerEtAppliquerScenes();
    expect(etat().scenes.map((s) => s.nom)).toEqual(["Scène 1"]);
    expect(avertissements.mock.calls[0]).toEqual(["[Scènes] Chargement depuis kivo-config.dat échoué :", "magasin indisponible"]);

    ajouterWidget("chat");
    await vi.advanceTimersByTimeAsync(300);
    h.faux.echecLecture = null; // the store answers again
    ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    await flushSauvegardeScenes();
    expect(h.faux.disque.scenes).toEqual(stockees);
    expect(h.faux.journal.some(([op, cle]) => op === "set" && cle === "scenes")).toBe(false);
  });

  it("falls back to the local copy, writing and removing nothing, and saves once the key proves empty", async () => {
    localStorage.setItem("kivo-scenes", JSON.stringify({ schemaVersion: 8, scenes: [creerScene("Locale")] }));
    h.faux.echecLecture = "magasin indisponible";
    await chargerEtAppliquerScenes();
    expect(etat().scenes.map((s) => s.nom)).toEqual(["Locale"]);
    expect(h.faux.ecritures()).toEqual([]);
    expect(localStorage.getItem("kivo-scenes")).not.toBeNull();

    h.faux.echecLecture = null;
    ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    expect(nomsStockes()).toEqual(["Locale"]);
  });
});

describe("automatic save", () => {
  beforeEach(async () => {
    await chargerEtAppliquerScenes();
  });

  it("a burst of changes 100 ms apart ends in one save of the last state, 300 ms after it", async () => {
    const w = ajouterWidget("vide");
    for (const x of [10, 20]) {
      await vi.advanceTimersByTimeAsync(100);
      deplacerWidget(w.id, x, 0);
    }
    await vi.advanceTimersByTimeAsync(299);
    expect(sauvegardes()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sauvegardes()).toBe(1);
    expect(stocke().scenes[0].widgets[0].x).toBe(20);
    expect(stocke().version).toBe(3);
  });

  it("a selection change is saved too, but the selection is not persisted", async () => {
    const w = ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    selectionnerWidget(w.id);
    await vi.advanceTimersByTimeAsync(300);
    expect(sauvegardes()).toBe(2);
    expect(Object.keys(stocke())).toEqual(["schemaVersion", "scenes", "sceneActiveId", "version"]);
  });

  it("a save falling due while a slow one runs is queued and writes the latest edit", async () => {
    const lent = ralentirSauvegardes();
    const w = ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    expect(lent.enAttente).toBe(1);
    deplacerWidget(w.id, 111, 0);
    await vi.advanceTimersByTimeAsync(300); // expires while the first save runs
    deplacerWidget(w.id, 222, 0);
    await vi.advanceTimersByTimeAsync(300);
    lent.liberer();
    await vi.advanceTimersByTimeAsync(0);
    expect(stocke().scenes[0].widgets[0].x).toBe(720); // the first save wrote its own state
    lent.liberer();
    await vi.advanceTimersByTimeAsync(0);
    expect(stocke().scenes[0].widgets[0].x).toBe(222);
    expect(sauvegardes()).toBe(2);
  });

  it("a failed save is a warning and calls no listener; the next change saves again", async () => {
    const ecouteur = vi.fn();
    onSauvegardeEffectuee(ecouteur);
    h.faux.echecSauvegarde = "refus";
    ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    expect(avertissements).toHaveBeenCalledWith("[Scènes] Sauvegarde dans kivo-config.dat échouée :", "refus");
    expect(ecouteur).not.toHaveBeenCalled();
    h.faux.echecSauvegarde = null;
    ajouterWidget("chat");
    await vi.advanceTimersByTimeAsync(300);
    expect(stocke().scenes[0].widgets).toHaveLength(2);
    expect(ecouteur).toHaveBeenCalledWith(etat());
  });

  it("calls every listener after a save, even after one that throws, until it is removed", async () => {
    const premier = vi.fn(() => {
      throw new Error("boum");
    });
    const second = vi.fn();
    const retirer = onSauvegardeEffectuee(premier);
    onSauvegardeEffectuee(second);
    ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    expect(second).toHaveBeenCalledTimes(1);
    expect(avertissements).toHaveBeenCalledWith("[Scènes] Écouteur de sauvegarde a levé :", expect.any(Error));
    retirer();
    ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    expect(premier).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it("suspending cancels the pending save; changes while suspended wait for a later change", async () => {
    ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(100);
    setAutoSaveSuspendu(true);
    ajouterWidget("chat");
    await vi.advanceTimersByTimeAsync(1000);
    await flushSauvegardeScenes(); // while suspended (a reset may be erasing): nothing
    expect(sauvegardes()).toBe(0);

    setAutoSaveSuspendu(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sauvegardes()).toBe(0);
    ajouterWidget("camera");
    await vi.advanceTimersByTimeAsync(300);
    expect(stocke().scenes[0].widgets.map((w) => w.type)).toEqual(["vide", "chat", "camera"]);
  });
});

describe("flushSauvegardeScenes", () => {
  it("before the load writes nothing", async () => {
    ajouterWidget("vide");
    await flushSauvegardeScenes();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.faux.ecritures()).toEqual([]);
  });

  it("writes the latest state at once and cancels the pending timer", async () => {
    await chargerEtAppliquerScenes();
    ajouterWidget("vide");
    await flushSauvegardeScenes();
    expect(stocke().scenes[0].widgets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sauvegardes()).toBe(1);
  });

  it("while a save runs, resolves only once the latest state is written", async () => {
    await chargerEtAppliquerScenes();
    const lent = ralentirSauvegardes();
    const w = ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    deplacerWidget(w.id, 5, 5);
    let fini = false;
    const flush = flushSauvegardeScenes().then(() => {
      fini = true;
    });
    lent.liberer();
    await vi.advanceTimersByTimeAsync(0);
    expect(fini).toBe(false);
    lent.liberer();
    await flush;
    expect(stocke().scenes[0].widgets[0].x).toBe(5);
  });

  it("writes again after a failed save (nothing pending but the file is behind)", async () => {
    await chargerEtAppliquerScenes();
    h.faux.echecSauvegarde = "refus";
    ajouterWidget("vide");
    await vi.advanceTimersByTimeAsync(300);
    h.faux.echecSauvegarde = null;
    await flushSauvegardeScenes();
    expect(stocke().scenes[0].widgets).toHaveLength(1);
  });
});

describe("snapshotPersistance and hydraterDepuisPersistance", () => {
  it("round-trips the store without the selection, migrating older records", () => {
    ajouterWidget("chat");
    selectionnerWidget("x");
    const r = JSON.parse(JSON.stringify(snapshotPersistance()));
    expect(Object.keys(r)).toEqual(["schemaVersion", "scenes", "sceneActiveId", "version"]);
    scenesStore.set(etatInitial());
    hydraterDepuisPersistance({ ...r, schemaVersion: 4 });
    expect(etat()).toMatchObject({ sceneActiveId: r.sceneActiveId, widgetSelectionneId: null, version: 1 });
    expect(etat().scenes[0]).toMatchObject({ miseEnAvant: false, widgets: [{ type: "chat" }] });
  });

  it.each([null, {}, { scenes: [] }, { scenes: "x" }])("gives the start-up store for %j", (r) => {
    ajouterWidget("chat");
    hydraterDepuisPersistance(r);
    expect(etat()).toMatchObject({ version: 0, widgetSelectionneId: null });
    expect(etat().scenes.map((s) => [s.nom, s.widgets.length])).toEqual([["Scène 1", 0]]);
  });

  it("activates the first scene when the stored id names none", () => {
    const a = creerScene("A");
    hydraterDepuisPersistance(record([a, creerScene("B")], { sceneActiveId: "absente" }));
    expect(etat().sceneActiveId).toBe(a.id);
  });
});
