// Just-chatting mode on real scene stores: the layout applied, followed
// across scene switches and put back, with the scenes' automatic save held
// meanwhile and the scenes saved at once at the end.
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ suspendu: [], flush: 0, stock: {} }));
vi.mock("../scenes/persistance.js", async (original) => ({
  ...(await original()),
  setAutoSaveSuspendu: vi.fn((v) => h.suspendu.push(v)),
  flushSauvegardeScenes: vi.fn(async () => {
    h.flush += 1;
  }),
}));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => Object.fromEntries(cles.filter((c) => Object.hasOwn(h.stock, c)).map((c) => [c, h.stock[c]]))),
  ecrireReglages: vi.fn(async (v) => Object.assign(h.stock, v)),
}));

const jc = await import("./just-chatting.js");
const { creerScene, creerWidget, scenesStore } = await import("../scenes/scenes.js");
const ops = await import("../scenes/operations.js");

const etat = () => get(scenesStore);
const scene = (id) => etat().scenes.find((s) => s.id === id);
const boite = (s, id) => {
  const w = s.widgets.find((x) => x.id === id);
  return [w.x, w.y, w.largeur, w.hauteur, w.zIndex, w.visible, w.reduit];
};

let A;
let B;
beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  h.suspendu = [];
  h.flush = 0;
  h.stock = {};
  jc._reinitialiserJustChattingPourTests();
  A = {
    ...creerScene("A"),
    transformationsFond: { scale: 1.3 },
    widgets: [
      creerWidget("camera", { id: "cam", x: 10, y: 20, zIndex: 3, reduit: true }),
      creerWidget("chat", { id: "chat", x: 30, y: 40, zIndex: 2 }),
      creerWidget("texte", { id: "t1", zIndex: 1 }),
      creerWidget("media", { id: "t2", zIndex: 4 }),
      creerWidget("vide", { id: "t3", zIndex: 5, visible: false }),
    ],
  };
  B = { ...creerScene("B"), widgets: [creerWidget("camera", { id: "camB", x: 5, y: 5 }), creerWidget("texte", { id: "tB" })] };
  scenesStore.set({ scenes: [A, B], sceneActiveId: A.id, widgetSelectionneId: null, version: 1 });
});
afterEach(() => {
  jc._reinitialiserJustChattingPourTests();
  vi.restoreAllMocks();
});

describe("just-chatting mode", () => {
  it("applies the layout and puts all five widgets and the scale back", async () => {
    const avant = A.widgets.map((w) => boite(A, w.id));
    jc.activerJustChatting();
    const s = scene(A.id);
    expect(boite(s, "cam")).toEqual([180, 350, 640, 360, 100, true, false]);
    expect(boite(s, "chat")).toEqual([1400, 40, 480, 1000, 101, true, false]);
    expect(["t1", "t2", "t3"].map((id) => boite(s, id)[5])).toEqual([false, false, false]);
    expect(s.transformationsFond.scale).toBe(1.15);
    expect(h.suspendu).toEqual([true]);

    await jc.desactiverJustChatting();
    const r = scene(A.id);
    expect(r.widgets.map((w) => boite(r, w.id))).toEqual(avant);
    expect(r.transformationsFond.scale).toBe(1.3);
    expect(h.suspendu).toEqual([true, false]);
    expect(h.flush).toBe(1);
    expect(get(jc.justChattingStore).justChattingActif).toBe(false);
  });

  it("follows a scene switch: the first scene is restored, the second laid out, then restored", async () => {
    jc.activerJustChatting();
    ops.selectionnerScene(B.id);
    expect(boite(scene(A.id), "cam")).toEqual(boite(A, "cam"));
    expect(boite(scene(B.id), "camB").slice(0, 2)).toEqual([180, 350]);
    expect(boite(scene(B.id), "tB")[5]).toBe(false);
    await jc.desactiverJustChatting();
    expect(boite(scene(B.id), "camB")).toEqual(boite(B, "camB"));
    expect(boite(scene(B.id), "tB")).toEqual(boite(B, "tB"));
  });

  it("a widget added and a text edited while on are kept at deactivation", async () => {
    jc.activerJustChatting();
    const ajoute = ops.ajouterWidget("texte", { x: 333 });
    ops.mettreAJourTitre("chat", "Chat perso");
    await jc.desactiverJustChatting();
    const s = scene(A.id);
    expect(s.widgets.find((w) => w.id === ajoute.id).x).toBe(333);
    expect(s.widgets.find((w) => w.id === "chat").titre).toBe("Chat perso");
  });

  it("does nothing on a scene without widgets", () => {
    scenesStore.set({ ...etat(), scenes: [{ ...creerScene("V") }], sceneActiveId: null });
    jc.activerJustChatting();
    expect(get(jc.justChattingStore).justChattingActif).toBe(false);
    expect(h.suspendu).toEqual([]);
  });

  it("the title is saved 300 ms after the last change; the mode is not", async () => {
    vi.useFakeTimers();
    jc.setTitrePersonnalise("Cui");
    jc.setTitrePersonnalise("Cuisine");
    vi.advanceTimersByTime(299);
    expect(h.stock).toEqual({});
    vi.advanceTimersByTime(1);
    await Promise.resolve();
    expect(h.stock["just-chatting-config"]).toEqual({ titrePersonnalise: "Cuisine" });
    vi.useRealTimers();
  });
});
