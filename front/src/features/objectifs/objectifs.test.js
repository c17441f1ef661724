import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import * as communaute from "../communaute/communaute.js";
import { creerScene, etatInitial, scenesStore } from "../scenes/scenes.js";
import * as tw from "../twitch/twitch.js";
import { deplacerBoite } from "./boite.js";
import * as o from "./objectifs.js";

const goal = (type, extra = {}) => ({ id: `g-${type}`, type, titre: type, cible: 100, unite: "", actif: true, couleur: "#22d3ee",
  position: { x: 50, y: 50, largeur: 10, hauteur: 5 }, valeurManuelle: 0, ...extra });

describe("goal values and progression", () => {
  it.each([
    ["half way", 50, 100, 0.5],
    ["beyond the target", 250, 100, 1],
    ["below zero", -5, 100, 0],
    ["target zero", 5, 0, 0],
    ["negative target", 5, -10, 0],
    ["value not finite", NaN, 100, 0],
    ["target infinite", 5, Infinity, 0],
    ["target a text", 5, "100", 0],
  ])("%s", (_, valeur, cible, attendu) => {
    expect(o.progression(valeur, cible)).toBe(attendu);
  });

  it.each([
    ["custom shows its manual value even with live values", goal("custom", { valeurManuelle: 7 }), { custom: 99 }, 7],
    ["live value when known", goal("follower", { valeurManuelle: 3 }), { follower: 42 }, 42],
    ["manual value when the live one is unknown", goal("sub", { valeurManuelle: 3 }), {}, 3],
    ["a live zero counts", goal("bits", { valeurManuelle: 3 }), { bits: 0 }, 0],
    ["manual value not finite", goal("custom", { valeurManuelle: Infinity }), {}, 0],
    ["coming kinds are never counted", goal("donation", { valeurManuelle: 50 }), { donation: 80 }, 0],
  ])("%s", (_, g, live, attendu) => {
    expect(o.valeurObjectif(g, live)).toBe(attendu);
  });

  it("snapshot: one record per goal, coming kinds marked, viewer box value", () => {
    const s = o.construireSnapshotObjectifs(
      { goals: [goal("follower"), goal("charity", { valeurManuelle: 9 }), "x"], encartViewers: { actif: true, position: { x: 90 } } },
      { follower: 25 },
      12,
    );
    expect(s.goals.map((g) => [g.type, g.valeurCourante, g.progression, g.aVenir ?? false])).toEqual([
      ["follower", 25, 0.25, false],
      ["charity", 0, 0, true],
    ]);
    expect(s.encartViewers).toEqual({ actif: true, position: { x: 90 }, valeur: 12 });
    expect(o.construireSnapshotObjectifs(null, {}, undefined)).toEqual({ goals: [], encartViewers: { actif: false, position: null, valeur: 0 } });
  });

  it("live totals are used only once read from Twitch", () => {
    communaute._reinitialiserPourTests();
    communaute.totalFollowers.set(0);
    o.objectifsStore.set({ goals: [goal("follower", { valeurManuelle: 10 })], encartViewers: { actif: false } });
    expect(o.snapshotObjectifs().goals[0].valeurCourante).toBe(10);
    communaute.totalFollowers.set(0);
    communaute.totauxConnus.set({ followers: true, abonnes: false, bits: false });
    expect(o.snapshotObjectifs().goals[0].valeurCourante).toBe(0);
    tw.streamInfo.set(null);
    expect(o.snapshotObjectifs().encartViewers.valeur).toBe(0);
  });
});

describe("goals of each scene", () => {
  let a, b;
  beforeEach(() => {
    vi.useFakeTimers();
    o._reinitialiserPourTests();
    a = { ...creerScene("A"), objectifs: { goals: [goal("follower", { titre: "" })], encartViewers: { actif: true } } };
    b = { ...creerScene("B"), objectifs: { goals: [goal("sub")], encartViewers: { actif: false } } };
    scenesStore.set({ ...etatInitial(), scenes: [a, b], sceneActiveId: a.id, version: 1 });
  });
  afterEach(() => {
    o._reinitialiserPourTests();
    vi.useRealTimers();
  });
  const scene = (id) => get(scenesStore).scenes.find((s) => s.id === id);

  it("loading fills missing titles and writes them back to that scene", () => {
    o.chargerObjectifsDepuisScene(a);
    expect(get(o.objectifsStore).goals[0].titre).toBe("Followers");
    expect(scene(a.id).objectifs.goals[0].titre).toBe("Followers");
  });

  it("a change is written 300 ms later to its scene, not at load", () => {
    o.chargerObjectifsDepuisScene(b);
    const version = get(scenesStore).version;
    vi.advanceTimersByTime(1000);
    expect(get(scenesStore).version).toBe(version);
    o.mettreAJourObjectif("g-sub", { cible: 40 });
    vi.advanceTimersByTime(299);
    expect(scene(b.id).objectifs.goals[0].cible).toBe(100);
    vi.advanceTimersByTime(1);
    expect(scene(b.id).objectifs.goals[0].cible).toBe(40);
    expect(get(scenesStore).version).toBe(version + 1);
  });

  it("switching scenes through the store loads each scene's goals and writes nothing back", () => {
    const arreter = o.creerModuleObjectifsScene().demarrer();
    try {
      vi.advanceTimersByTime(1000);
      const version = get(scenesStore).version;
      for (const id of [b.id, a.id, b.id]) scenesStore.update((e) => ({ ...e, sceneActiveId: id }));
      expect(get(o.objectifsStore).goals[0].type).toBe("sub");
      vi.advanceTimersByTime(1000);
      expect(get(scenesStore).version).toBe(version);
      o.mettreAJourObjectif("g-sub", { cible: 70 });
      vi.advanceTimersByTime(300);
      expect(scene(b.id).objectifs.goals[0].cible).toBe(70);
    } finally {
      arreter();
    }
  });

  it("a pending change goes to the scene it was edited in, across a scene switch", () => {
    o.chargerObjectifsDepuisScene(b);
    o.mettreAJourObjectif("g-sub", { cible: 55 });
    scenesStore.update((e) => ({ ...e, sceneActiveId: a.id }));
    o.chargerObjectifsDepuisScene(scene(a.id));
    vi.advanceTimersByTime(1000);
    expect(scene(b.id).objectifs.goals[0].cible).toBe(55);
    expect(scene(a.id).objectifs.goals.map((g) => g.type)).toEqual(["follower"]);
    expect(get(o.objectifsStore).goals[0].type).toBe("follower");
  });

  it("a scene without goals gets the default record", () => {
    o.chargerObjectifsDepuisScene({ id: "x" });
    expect(get(o.objectifsStore).goals.map((g) => g.type)).toEqual(o.TYPES_IMPLEMENTES);
  });

  it("all on adds the missing kinds; all off hides everything", () => {
    o.chargerObjectifsDepuisScene(b);
    o.activerTousObjectifs();
    const s = get(o.objectifsStore);
    expect(s.goals.map((g) => g.type).sort()).toEqual([...o.TYPES_IMPLEMENTES].sort());
    expect(s.goals.every((g) => g.actif) && s.encartViewers.actif).toBe(true);
    o.desactiverTousObjectifs();
    expect(get(o.objectifsStore).goals.some((g) => g.actif) || get(o.objectifsStore).encartViewers.actif).toBe(false);
  });
});

describe("dragging a box", () => {
  it.each([
    ["moves by canvas pixels", { x: 50, y: 50, largeur: 10, hauteur: 10 }, 192, 108, false, { x: 60, y: 60 }],
    ["stays on the canvas", { x: 50, y: 50, largeur: 10, hauteur: 10 }, 5000, -5000, false, { x: 95, y: 5 }],
    ["resizes from the corner, top-left kept", { x: 50, y: 50, largeur: 10, hauteur: 10 }, 192, 0, true, { largeur: 20, x: 55, y: 50 }],
  ])("%s", (_, p, dx, dy, redim, attendu) => {
    expect(deplacerBoite(p, dx, dy, redim)).toMatchObject(attendu);
  });
});
