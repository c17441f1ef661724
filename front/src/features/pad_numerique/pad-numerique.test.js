import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [] }));
vi.mock("../reglages/reglages.js", async (original) =>
  (await import("../reglages/reglages-factices.js")).reglagesFactices(await original(), h),
);

const p = await import("./pad-numerique.js");
const { raccourcisStore, executerAction } = await import("../raccourcis_clavier/raccourcis.js");
const { urlBaseMedias } = await import("../scenes/snapshot.js");

beforeEach(() => {
  h.stock = {};
  h.ecrits = [];
  p.padNumeriqueStore.set(p.configPadDefaut());
  p.arreterPad();
  raccourcisStore.set({});
});
afterEach(() => vi.useRealTimers());

describe("banks", () => {
  it("the keypad's + stops at bank 2, the shortcut action wraps to 0; 'up' and NumLock do nothing", async () => {
    p.changerPlage(2);
    p.gererToucheClavierPad({ touche: "NumpadAdd", etat: "down" });
    expect(get(p.padNumeriqueStore).plageActuelle).toBe(2);
    p.gererToucheClavierPad({ touche: "NumpadSubtract", etat: "up" });
    p.gererToucheClavierPad({ touche: "NumLock", etat: "down" });
    expect(get(p.padNumeriqueStore).plageActuelle).toBe(2);
    await executerAction("pad:plage-suivante");
    expect(get(p.padNumeriqueStore).plageActuelle).toBe(0);
    p.changerPlage(3);
    expect(get(p.padNumeriqueStore).plageActuelle).toBe(0);
  });

  it("has 42 keys, clamps duration and volume", () => {
    expect(Object.keys(get(p.padNumeriqueStore).touches)).toHaveLength(42);
    p.mettreAJourDureePad("Numpad1", 0, 0);
    expect(p.obtenirInfoTouche("Numpad1", 0).duree).toBe(1);
    p.mettreAJourDureePad("Numpad1", 0, 90);
    expect(p.obtenirInfoTouche("Numpad1", 0).duree).toBe(60);
    p.mettreAJourVolumePad("Numpad1", 0, 1.5);
    expect(p.obtenirInfoTouche("Numpad1", 0).volume).toBe(1);
    expect(p.obtenirInfoTouche("NumpadAdd", 0)).toBeNull();
  });
});

describe("loading", () => {
  it("a saved configuration without actif loads inactive and keeps stored keys whole", async () => {
    h.stock["pad-numerique-config"] = { plageActuelle: 1, touches: { Numpad5_1: { nom: "5", actif: true, mediaType: "image", mediaUrl: "a.png" } } };
    await p.chargerConfigPad();
    const c = get(p.padNumeriqueStore);
    expect([c.actif, c.plageActuelle, c.touches.Numpad5_1.mediaUrl, c.touches.Numpad5_0.actif]).toEqual([false, 1, "a.png", false]);
  });
  it("nothing saved: active", async () => {
    await p.chargerConfigPad();
    expect(get(p.padNumeriqueStore).actif).toBe(true);
  });
});

describe("playing a key", () => {
  it("each picture lasts its own time: a later play cancels the earlier clearing", () => {
    vi.useFakeTimers();
    p.importerMediaPad("Numpad1", 0, "image", "a.png", "a.png");
    p.importerMediaPad("Numpad2", 0, "video", "b.mp4", "b.mp4");
    p.declencherTouchePad("Numpad1", 0);
    expect(get(p.mediaEnLecturePad)).toMatchObject({ type: "image", url: "a.png", duree: 5 });
    vi.advanceTimersByTime(3000);
    p.declencherTouchePad("Numpad2", 0);
    vi.advanceTimersByTime(2500);
    expect(get(p.mediaEnLecturePad)?.url).toBe("b.mp4");
    vi.advanceTimersByTime(2500);
    expect(get(p.mediaEnLecturePad)).toBeNull();
  });

  it("stopping takes the picture down and cancels the clearing", () => {
    vi.useFakeTimers();
    p.importerMediaPad("Numpad1", 0, "image", "a.png", "a.png");
    p.declencherTouchePad("Numpad1", 0);
    p.arreterPad();
    expect(get(p.mediaEnLecturePad)).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a sound plays in the dashboard at its volume and shows nothing; an empty key only logs", () => {
    const jouer = vi.fn(async () => {});
    urlBaseMedias.set("http://127.0.0.1:9/medias");
    p.importerMediaPad("Numpad3", 1, "audio", "s.mp3", "s.mp3");
    p.mettreAJourVolumePad("Numpad3", 1, 0.4);
    p.declencherTouchePad("Numpad3", 1, { jouer });
    expect(jouer).toHaveBeenCalledWith("http://127.0.0.1:9/medias/s.mp3", 0.4);
    expect(get(p.mediaEnLecturePad)).toBeNull();
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    p.declencherTouchePad("Numpad4", 1, { jouer });
    expect(info.mock.calls[0]).toEqual(["[PadNumérique] Touche non assignée:", "Numpad4_1"]);
    expect(jouer).toHaveBeenCalledTimes(1);
  });
});

describe("importing a file", () => {
  it.each([
    ["clip.MP4", "video", "media"],
    ["son.flac", "audio", "audio"],
    ["img.webp", "image", "media"],
    ["dessin.svg", null, null],
    ["photo.bmp", null, null],
    ["sansextension", null, null],
  ])("%s", async (chemin, type, par) => {
    const imports = { audio: vi.fn(async () => "aaa.flac"), media: vi.fn(async () => "bbb.mp4") };
    const r = await p.importerFichierPad(`/home/x/${chemin}`, "Numpad7", 2, imports);
    expect(r.type).toBe(type);
    expect(imports.audio).toHaveBeenCalledTimes(par === "audio" ? 1 : 0);
    expect(imports.media).toHaveBeenCalledTimes(par === "media" ? 1 : 0);
    if (type) expect(p.obtenirInfoTouche("Numpad7", 2)).toMatchObject({ mediaType: type, mediaNom: chemin, actif: true });
  });

  it("takes the music import's unique name as the reference", async () => {
    const invoquer = vi.fn(async () => ({ nom_unique: "0123abcd.mp3", nom_original: "s.mp3" }));
    const imports = { audio: async (c) => (await invoquer(c))?.nom_unique, media: vi.fn() };
    await p.importerFichierPad("s.mp3", "Numpad0", 0, imports);
    expect(p.obtenirInfoTouche("Numpad0", 0).mediaUrl).toBe("0123abcd.mp3");
  });
});
