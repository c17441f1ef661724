import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ETAPES_MIGRATION_SCENES, SCHEMA_VERSION_SCENES, filtrerWidgetsConnus, migrerScenes } from "./migrations.js";

let info;
let erreur;
beforeEach(() => {
  info = vi.spyOn(console, "info").mockImplementation(() => {});
  erreur = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const goal = (type, titre, position) => ({ type, titre, position });
const scene = (champs) => ({ id: "s", nom: "S", ...champs });
const record = (version, scenes) => ({ schemaVersion: version, scenes, sceneActiveId: "s", version: 3 });
// Runs one step on a record holding one scene and returns that scene.
const etape = (v, champs) => {
  const r = migrerScenes(record(v, [scene(champs)]));
  return r.scenes[0];
};

describe("each migration step", () => {
  it("1 → 2 turns media addresses into file names", () => {
    const s = ETAPES_MIGRATION_SCENES[1](
      record(1, [
        scene({
          fond: { kind: "image", cheminAbsolu: "https://cdn.example/img/fond.jpg" },
          widgets: [
            { type: "media", contenu: { cheminAbsolu: "http://127.0.0.1:4321/medias/abc.png" } },
            { type: "media", contenu: { cheminAbsolu: "deja.png" } },
            { type: "chat", contenu: { cheminAbsolu: "https://x/y.png" } },
            { type: "media", contenu: { cheminAbsolu: "" } },
          ],
        }),
        scene({ fond: null }),
      ]),
    );
    expect(s.scenes[0].fond.cheminAbsolu).toBe("fond.jpg");
    expect(s.scenes[0].widgets.map((w) => w.contenu.cheminAbsolu)).toEqual(["abc.png", "deja.png", "https://x/y.png", ""]);
    expect(s.scenes[1].widgets).toEqual([]);
  });

  it("2 → 3 adds perspective 600 where a transform record lacks it", () => {
    const s = ETAPES_MIGRATION_SCENES[2](
      record(2, [scene({ transformationsFond: { rotation: 1 }, widgets: [{ transformations: { perspective: 900 } }, { transformations: {} }, {}] })]),
    ).scenes[0];
    expect(s.transformationsFond).toEqual({ rotation: 1, perspective: 600 });
    expect(s.widgets.map((w) => w.transformations)).toEqual([{ perspective: 900 }, { perspective: 600 }, undefined]);
  });

  it.each([0, 3])("%i → %i+1 changes nothing but the version", (v) => {
    const entree = record(v, [scene({ widgets: [{ type: "vide" }] })]);
    const sortie = { ...ETAPES_MIGRATION_SCENES[v](entree), schemaVersion: v + 1 };
    expect(sortie).toEqual({ ...entree, schemaVersion: v + 1 });
  });

  it("4 → 5 adds scanlinesFond and a default goals record where missing", () => {
    const [sans, avec] = ETAPES_MIGRATION_SCENES[4](record(4, [scene({}), scene({ scanlinesFond: true, objectifs: { goals: [] } })])).scenes;
    expect(sans.scanlinesFond).toBe(false);
    expect(sans.objectifs.goals.map((g) => g.type)).toEqual(["follower", "sub", "gift_sub", "bits", "viewer", "custom"]);
    expect(avec).toMatchObject({ scanlinesFond: true, objectifs: { goals: [] } });
  });

  it("5 → 6 adds miseEnAvant false where missing", () => {
    const [a, b] = ETAPES_MIGRATION_SCENES[5](record(5, [scene({}), scene({ miseEnAvant: true })])).scenes;
    expect([a.miseEnAvant, b.miseEnAvant]).toEqual([false, true]);
  });

  it("6 → 7 moves the first goal layout into a column, counting per scene", () => {
    const pos = (x, largeur) => ({ x, y: 95, largeur, hauteur: 6 });
    const goals = [goal("a", "A", pos(2, 22)), goal("b", "B", pos(40, 22)), goal("c", "C", pos(5, 22)), goal("d", "D", pos(1, 14))];
    const s = ETAPES_MIGRATION_SCENES[6](record(6, [scene({ objectifs: { goals } }), scene({ objectifs: {} })])).scenes;
    expect(s[0].objectifs.goals.map((g) => g.position)).toEqual([
      { x: 13, y: 78, largeur: 22, hauteur: 6 },
      pos(40, 22),
      { x: 13, y: 69, largeur: 22, hauteur: 6 },
      pos(1, 14),
    ]);
    expect(s[1].objectifs).toEqual({});
    // The counter stops the column at y 8.
    const beaucoup = Array.from({ length: 10 }, () => goal("x", "X", pos(0, 22)));
    const ys = ETAPES_MIGRATION_SCENES[6](record(6, [scene({ objectifs: { goals: beaucoup } })])).scenes[0].objectifs.goals.map((g) => g.position.y);
    expect(ys).toEqual([78, 69, 60, 51, 42, 33, 24, 15, 8, 8]);
  });

  it("7 → 8 narrows the 22-wide goals and translates English titles", () => {
    const goals = [
      goal("sub", "Follower Goal", { x: 13, y: 1, largeur: 22, hauteur: 6 }),
      goal("x", "Charity Goal", { x: 4, y: 2, largeur: 14, hauteur: 6 }),
      goal("x", "Mon objectif", null),
    ];
    const g = ETAPES_MIGRATION_SCENES[7](record(7, [scene({ objectifs: { goals, encartViewers: { actif: true } } })])).scenes[0].objectifs;
    expect(g.goals).toEqual([
      goal("sub", "Followers", { x: 10, y: 1, largeur: 16, hauteur: 6 }),
      goal("x", "Caritatif", { x: 4, y: 2, largeur: 14, hauteur: 6 }),
      goal("x", "Mon objectif", null),
    ]);
    expect(g.encartViewers).toEqual({ actif: true });
  });

  it("8 → 9 gives titles by type and lays the old layouts out in rows of three", () => {
    const goals = [
      goal("bits", "Bits Goal", { x: 2, y: 0, largeur: 22, hauteur: 9, extra: 1 }),
      goal("sub", "Follower Goal", { x: 13, y: 0, largeur: 22, hauteur: 9 }), // title of another type stays
      goal("custom", "Custom Goal", { x: 50, y: 50, largeur: 16, hauteur: 6 }), // layout not matched
      goal("viewer", "V", { x: 10, y: 0, largeur: 16, hauteur: 9 }),
      goal("donation", "Donation Goal", { x: 2, y: 0, largeur: 22, hauteur: 9 }),
    ];
    const g = ETAPES_MIGRATION_SCENES[8](record(8, [scene({ objectifs: { goals } })])).scenes[0].objectifs.goals;
    expect(g.map((x) => x.titre)).toEqual(["Bits", "Follower Goal", "Personnalisé", "V", "Dons"]);
    expect(g.map((x) => x.position)).toEqual([
      { x: 10, y: 90, largeur: 16, hauteur: 6 },
      { x: 32, y: 90, largeur: 16, hauteur: 6 },
      { x: 50, y: 50, largeur: 16, hauteur: 6 },
      { x: 54, y: 90, largeur: 16, hauteur: 6 },
      { x: 10, y: 82, largeur: 16, hauteur: 6 },
    ]);
  });
});

describe("migrerScenes", () => {
  it("runs all nine steps from a record without version, logging each, without changing its input", () => {
    const entree = { scenes: [scene({ widgets: [{ type: "media", contenu: { cheminAbsolu: "https://h/a.webm" } }] })] };
    const copie = structuredClone(entree);
    const r = migrerScenes(entree);
    expect(entree).toEqual(copie);
    expect(r.schemaVersion).toBe(SCHEMA_VERSION_SCENES);
    expect(r.scenes[0]).toMatchObject({ scanlinesFond: false, miseEnAvant: false, widgets: [{ contenu: { cheminAbsolu: "a.webm" } }] });
    expect(info.mock.calls.map((c) => c[0])).toEqual(
      Array.from({ length: 9 }, (_, v) => `[Migrations] Scènes migrées v${v} → v${v + 1}`),
    );
  });

  it("takes goals of the first layout of a version 6 record through steps 7, 8 and 9", () => {
    const goals = Array.from({ length: 5 }, (_, i) => goal("custom", `G${i}`, { x: 2, y: 95, largeur: 22, hauteur: 6 }));
    const r = migrerScenes(record(6, [scene({ objectifs: { goals } })]));
    expect(r.scenes[0].objectifs.goals.map((g) => [g.position.x, g.position.y])).toEqual([
      [10, 90], [32, 90], [54, 90], [10, 82], [32, 82],
    ]);
    expect(info).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["current", 9, 0],
    ["newer", 12, 0],
  ])("passes a %s record unchanged, without a log line", (_, v, lignes) => {
    const r = record(v, [scene({})]);
    expect(migrerScenes(r)).toBe(r);
    expect(info).toHaveBeenCalledTimes(lignes);
  });

  it.each([
    [-1, "[Migrations] Scènes : migration manquante v-1 → v0, abandon"],
    [2.5, "[Migrations] Scènes : migration manquante v2.5 → v3.5, abandon"],
    ["3", "[Migrations] Scènes : migration manquante v3 → v4, abandon"],
  ])("stops at a version without a step (%s) and keeps the record as reached", (v, ligne) => {
    const r = record(v, [scene({})]);
    expect(migrerScenes(r)).toBe(r);
    expect(erreur).toHaveBeenCalledWith(ligne);
    expect(info).not.toHaveBeenCalled();
  });

  it("gives a record without scenes only the new version", () => {
    expect(migrerScenes({ schemaVersion: 4, autre: 1 })).toEqual({ schemaVersion: 9, autre: 1 });
  });
});

describe("filtrerWidgetsConnus", () => {
  it("removes empty entries and unknown kinds, keeping untouched scenes as they were", () => {
    const propre = scene({ widgets: [{ type: "chat" }] });
    const sansListe = scene({});
    const r = filtrerWidgetsConnus(
      record(9, [propre, sansListe, scene({ widgets: [{}, null, { type: "fenetre" }, { type: 3 }, { type: "camera", id: "c" }, "x"] })]),
    );
    expect(r.scenes[0]).toBe(propre);
    expect(r.scenes[1]).toBe(sansListe);
    expect(r.scenes[2].widgets).toEqual([{ type: "camera", id: "c" }]);
  });
});
