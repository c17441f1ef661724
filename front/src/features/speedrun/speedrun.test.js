import { get } from "svelte/store";
import { beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [] }));
vi.mock("../reglages/reglages.js", async (original) =>
  (await import("../reglages/reglages-factices.js")).reglagesFactices(await original(), h),
);

const s = await import("./speedrun.js");
const INDISPONIBLE = "Speedrun Splitter non disponible sur cette plateforme (scan mémoire Win32 requis)";
const indisponible = vi.fn(async () => {
  throw INDISPONIBLE;
});

beforeEach(() => {
  h.stock = {};
  h.ecrits = [];
  s._reinitialiserSpeedrun();
  indisponible.mockClear();
});

describe("events", () => {
  it("a split without index advances by one; an empty game time changes nothing; untyped payloads are ignored", () => {
    s.appliquerEvenementSpeedrun({ type: "started" });
    s.appliquerEvenementSpeedrun({ type: "split", time: "00:10.00" });
    s.appliquerEvenementSpeedrun({ type: "gameTime", time: "00:12.00" });
    s.appliquerEvenementSpeedrun({ type: "gameTime", time: "" });
    s.appliquerEvenementSpeedrun({ index: 5 });
    const e = get(s.speedrunStore);
    expect([e.phase, e.indexSplitCourant, e.splits, e.tempsJeu]).toEqual(["Running", 1, [{ index: undefined, time: "00:10.00" }], "00:12.00"]);
    s.appliquerEvenementSpeedrun({ type: "reset" });
    expect(get(s.speedrunStore)).toMatchObject({ phase: "NotRunning", indexSplitCourant: -1, splits: [], tempsJeu: "00:00.00" });
  });
});

describe("on a system without a splitter", () => {
  it("start and load keep the process's text in erreur and pass the failure on", async () => {
    await expect(s.demarrerSplitter(3, { appeler: indisponible })).rejects.toBe(INDISPONIBLE);
    await expect(s.chargerScriptAsl("/x/run.asl", { appeler: indisponible })).rejects.toBe(INDISPONIBLE);
    const e = get(s.speedrunStore);
    expect([e.actif, e.cheminAsl, e.erreur]).toEqual([false, null, INDISPONIBLE]);
    expect(h.ecrits).toEqual([]);
  });

  it("the start-up shows the text at once, and ignores saved settings that are not a list", async () => {
    h.stock["speedrun-settings"] = { start: false };
    h.stock["speedrun-chemin-asl"] = "C:\\runs\\jeu.asl";
    await s.chargerReglagesSpeedrun({ appeler: indisponible });
    const e = get(s.speedrunStore);
    expect([e.settings, e.nomScript, e.erreur]).toEqual([[], "jeu.asl", INDISPONIBLE]);
    expect(indisponible).toHaveBeenCalledWith("speedrun_maj_settings", { start: true, split: true, reset: true });
  });
});

describe("with a splitter", () => {
  it("starts with the script's settings and saves loaded ones", async () => {
    const appeler = vi.fn(async (cmd) => (cmd === "speedrun_charger_asl" ? [{ id: "split", value: false }] : null));
    await s.chargerScriptAsl("/x/run.asl", { appeler });
    await s.demarrerSplitter(undefined, { appeler });
    expect(appeler).toHaveBeenLastCalledWith("speedrun_demarrer", { totalSplits: 0, start: true, split: false, reset: true });
    expect(get(s.speedrunStore)).toMatchObject({ actif: true, nomScript: "run.asl", erreur: null });
    expect(h.ecrits.map((w) => Object.keys(w)[0])).toEqual(["speedrun-chemin-asl", "speedrun-settings"]);
  });
});
