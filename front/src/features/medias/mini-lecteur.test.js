// The video mini player: its rules, its saved preferences, what the
// broadcast page accepts from the overlays push, the keep-playing guard
// (fake timers and a fake element), and the component in jsdom.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const reglages = vi.hoisted(() => ({ fichier: {}, echec: null }));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => {
    if (reglages.echec) throw reglages.echec;
    return Object.fromEntries(cles.filter((c) => Object.hasOwn(reglages.fichier, c)).map((c) => [c, structuredClone(reglages.fichier[c])]));
  }),
  ecrireReglages: vi.fn(async (v) => {
    if (reglages.echec) throw reglages.echec;
    Object.assign(reglages.fichier, structuredClone(v));
  }),
}));

const ml = await import("./mini-lecteur.js");
const { hydraterOverlaysDiffusion } = await import("../diffusion/hydratation.js");
const { default: MiniLecteurMedia } = await import("./MiniLecteurMedia.svelte");

beforeEach(() => {
  reglages.fichier = {};
  reglages.echec = null;
  ml.volumeGlobalStore.set(0);
  ml.bouclesABStore.set({});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("rules", () => {
  it.each([
    ["http://127.0.0.1:9/medias/ab12.webm?v=3", "ab12.webm"],
    ["http://h/a/clip.mp4", "clip.mp4"],
    ["clip.mp4?x=/y/z", "clip.mp4"],
    ["http://h/dossier/", ""],
    [null, ""],
  ])("file key of %s is %j", (src, cle) => expect(ml.cleFichier(src)).toBe(cle));

  it("two addresses with the same last segment share one saved loop", () => {
    const boucles = { "clip.webm": { debut: 2, fin: 5 } };
    const a = ml.boucleEnVigueur(null, boucles, ml.cleFichier("http://a/medias/clip.webm?t=1"));
    const b = ml.boucleEnVigueur(null, boucles, ml.cleFichier("http://b/autre/clip.webm"));
    expect(a).toEqual({ debut: 2, fin: 5 });
    expect(b).toEqual(a);
  });

  it.each([
    ["the caller's loop first", { debut: 1, fin: 3 }, { "f.mp4": { debut: 2, fin: 5 } }, { debut: 1, fin: 3 }],
    ["else the saved one", null, { "f.mp4": { debut: 2, fin: 5 } }, { debut: 2, fin: 5 }],
    ["a caller's loop with B before A counts as none", { debut: 4, fin: 3 }, { "f.mp4": { debut: 2, fin: 5 } }, { debut: 2, fin: 5 }],
    ["none saved", null, {}, null],
    ["an inherited name is not a saved loop", null, {}, null, "constructor"],
  ])("loop in effect: %s", (_, donnee, boucles, attendu, cle = "f.mp4") => {
    expect(ml.boucleEnVigueur(donnee, boucles, cle)).toEqual(attendu);
  });

  it.each([
    [null, 0.3, 0.3],
    [undefined, 0.3, 0.3],
    [0, 0.8, 0],
    [0.5, 0, 0.5],
    [null, 7, 1],
    [null, Number.NaN, 0],
    [2, 0.1, 1],
    [-1, 0.1, 0],
  ])("effective volume of override %s and global %s is %s", (o, g, v) => expect(ml.volumeEffectif(o, g)).toBe(v));

  it.each([
    [0, "0:00"],
    [9.99, "0:09"],
    [65, "1:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725.4, "1:02:05"],
    [-1, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    ["12", "0:00"],
  ])("time %s shows %s", (s, texte) => expect(ml.formaterTemps(s)).toBe(texte));
});

describe("saved preferences", () => {
  it("the volume is clamped, stored and saved; a failed save keeps it in memory", async () => {
    await ml.definirVolumeGlobal(1.7);
    expect(get(ml.volumeGlobalStore)).toBe(1);
    expect(reglages.fichier["mini-lecteur-volume"]).toBe(1);
    reglages.echec = new Error("disque plein");
    await ml.definirVolumeGlobal(0.25);
    expect(get(ml.volumeGlobalStore)).toBe(0.25);
    expect(console.warn).toHaveBeenCalledWith("[MiniLecteur] Sauvegarde volume échouée :", reglages.echec);
  });

  it("loops merge into what is saved, invalid ones and empty keys save nothing, deletion removes one", async () => {
    reglages.fichier["mini-lecteur-boucles-ab"] = { "ancien.mp4": { debut: 0, fin: 1 } };
    await Promise.all([ml.enregistrerBoucleAB("a.webm", { debut: 1, fin: 2 }), ml.enregistrerBoucleAB("b.webm", { debut: 3, fin: 9 })]);
    await ml.enregistrerBoucleAB("c.webm", { debut: 5, fin: 4 });
    await ml.enregistrerBoucleAB("", { debut: 1, fin: 2 });
    expect(reglages.fichier["mini-lecteur-boucles-ab"]).toEqual({
      "ancien.mp4": { debut: 0, fin: 1 },
      "a.webm": { debut: 1, fin: 2 },
      "b.webm": { debut: 3, fin: 9 },
    });
    expect(get(ml.bouclesABStore)).toEqual({ "a.webm": { debut: 1, fin: 2 }, "b.webm": { debut: 3, fin: 9 } });
    await ml.supprimerBoucleAB("a.webm");
    expect(Object.keys(reglages.fichier["mini-lecteur-boucles-ab"])).toEqual(["ancien.mp4", "b.webm"]);
    expect(get(ml.bouclesABStore)).toEqual({ "b.webm": { debut: 3, fin: 9 } });
  });

  it.each([
    ["a number, clamped", { "mini-lecteur-volume": 3, "mini-lecteur-boucles-ab": { "x.mp4": { debut: 1, fin: 2 } } }, 1, { "x.mp4": { debut: 1, fin: 2 } }],
    ["values of the wrong type leave the defaults", { "mini-lecteur-volume": "0.5", "mini-lecteur-boucles-ab": [1] }, 0, {}],
    ["nothing saved", {}, 0, {}],
  ])("start-up load: %s", async (_, fichier, volume, boucles) => {
    reglages.fichier = fichier;
    await ml.chargerPreferencesMiniLecteur();
    expect(get(ml.volumeGlobalStore)).toBe(volume);
    expect(get(ml.bouclesABStore)).toEqual(boucles);
  });

  it("a failed load is a warning and keeps the defaults", async () => {
    reglages.echec = new Error("illisible");
    await ml.chargerPreferencesMiniLecteur();
    expect(console.warn).toHaveBeenCalledWith("[MiniLecteur] Chargement préférences échoué :", reglages.echec);
    expect(get(ml.volumeGlobalStore)).toBe(0);
  });
});

describe("the dashboard's control", () => {
  it("the options panel, with no widget selected, sets, saves and pushes the global volume", async () => {
    const { default: WidgetOptionsPanel } = await import("../scenes/WidgetOptionsPanel.svelte");
    const { construireOverlaysDiffusion } = await import("../diffusion/pousseurs.js");
    ml.volumeGlobalStore.set(0.35);
    const vue = mount(WidgetOptionsPanel, { target: document.body });
    try {
      flushSync();
      document.querySelector(".widget-options-panel .entete").click();
      flushSync();
      const bloc = document.querySelector('[data-contexte="fond"] [data-reglage="volume-global"]');
      expect(bloc.textContent).toContain("35%");
      const curseur = bloc.querySelector('input[type="range"]');
      curseur.value = "0.8";
      curseur.dispatchEvent(new Event("input", { bubbles: true }));
      await vi.waitFor(() => expect(reglages.fichier["mini-lecteur-volume"]).toBe(0.8));
      flushSync();
      expect(get(ml.volumeGlobalStore)).toBe(0.8);
      expect(bloc.textContent).toContain("80%");
      expect(construireOverlaysDiffusion().miniLecteur.volume).toBe(0.8);
    } finally {
      unmount(vue);
      document.body.innerHTML = "";
    }
  });
});

describe("on the broadcast page, from the overlays push", () => {
  it.each([
    [{ volume: 0.6, bouclesAB: {} }, 0.6, {}],
    [{ volume: 9 }, 1, {}],
    [{ volume: "0.5" }, 0, {}],
    [{ volume: null }, 0, {}],
    [
      { bouclesAB: { ok: { debut: 1, fin: 2 }, envers: { debut: 3, fin: 1 }, nan: { debut: null, fin: 2 }, neg: { debut: -1, fin: 2 }, txt: "x" } },
      0,
      { ok: { debut: 1, fin: 2 } },
    ],
  ])("%j gives volume %s and loops %j", (miniLecteur, volume, boucles) => {
    hydraterOverlaysDiffusion({ miniLecteur });
    expect(get(ml.volumeGlobalStore)).toBe(volume);
    expect(get(ml.bouclesABStore)).toEqual(boucles);
  });

  it("a record without the member leaves the page silent", () => {
    hydraterOverlaysDiffusion({ clip: null });
    expect(get(ml.volumeGlobalStore)).toBe(0);
  });
});

// An element that plays when asked, unless `refuser`; `pause()` fires "pause".
function fauxVideo() {
  const v = new EventTarget();
  Object.assign(v, {
    paused: true,
    ended: false,
    muted: false,
    defaultMuted: false,
    playsInline: false,
    isConnected: true,
    src: "http://h/medias/f.mkv",
    currentSrc: "http://h/medias/f.mkv",
    error: null,
    refuser: false,
    play: vi.fn(() => {
      if (v.refuser) return Promise.reject(new DOMException("refusé", "NotAllowedError"));
      v.paused = false;
      return Promise.resolve();
    }),
  });
  v.pauseExterne = () => {
    v.paused = true;
    v.dispatchEvent(new Event("pause"));
  };
  return v;
}

describe("keep-playing guard", () => {
  beforeEach(() => vi.useFakeTimers());

  it("plays at once, silent as asked, and undoes a pause or a stall within a second", () => {
    const v = fauxVideo();
    const g = ml.installerGardeLecture(v, { muet: true });
    expect([v.muted, v.defaultMuted, v.playsInline, v.play.mock.calls.length]).toEqual([true, true, true, 1]);
    v.pauseExterne();
    vi.advanceTimersByTime(999);
    expect(v.play).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(v.play).toHaveBeenCalledTimes(2);
    // Stalled while refused: it keeps trying every second.
    v.paused = true;
    v.refuser = true;
    v.dispatchEvent(new Event("stalled"));
    vi.advanceTimersByTime(3000);
    expect(v.play).toHaveBeenCalledTimes(5);
    v.refuser = false;
    vi.advanceTimersByTime(2000); // plays at 6, then the watchdog stops
    expect(v.play).toHaveBeenCalledTimes(6);
    g.retirer();
    v.pauseExterne();
    v.dispatchEvent(new Event("canplay"));
    vi.advanceTimersByTime(5000);
    expect(v.play).toHaveBeenCalledTimes(6);
  });

  it("a pause asked from the bar holds until the bar plays again; others are still undone", () => {
    const v = fauxVideo();
    const g = ml.installerGardeLecture(v);
    g.pauseDemandee();
    v.pauseExterne();
    v.dispatchEvent(new Event("canplay"));
    vi.advanceTimersByTime(5000);
    expect(v.play).toHaveBeenCalledTimes(1);
    g.lectureDemandee();
    expect(v.play).toHaveBeenCalledTimes(2);
    v.pauseExterne();
    vi.advanceTimersByTime(1000);
    expect(v.play).toHaveBeenCalledTimes(3);
  });

  it("does not play an element outside the page; an error warns once per error with the advice", () => {
    const v = fauxVideo();
    v.isConnected = false;
    ml.installerGardeLecture(v);
    expect(v.play).not.toHaveBeenCalled();
    v.error = { code: 4, message: "MEDIA_ELEMENT_ERROR: Format error" };
    v.dispatchEvent(new Event("error"));
    vi.advanceTimersByTime(5000);
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(console.warn).toHaveBeenCalledWith(
      "[Video] Lecture impossible :",
      "http://h/medias/f.mkv",
      "code=4 MEDIA_ELEMENT_ERROR: Format error",
      "— le CEF d'OBS ne lit ni les conteneurs .mkv/.avi ni le HEVC ; ré-encoder en mp4 (H.264) ou webm (VP9).",
    );
  });
});

describe("the component", () => {
  let vue = null;
  let proto;
  beforeEach(() => {
    proto = HTMLMediaElement.prototype;
    vi.spyOn(proto, "play").mockImplementation(function () {
      Object.defineProperty(this, "paused", { value: false, configurable: true });
      this.dispatchEvent(new Event("play"));
      return Promise.resolve();
    });
    vi.spyOn(proto, "pause").mockImplementation(function () {
      Object.defineProperty(this, "paused", { value: true, configurable: true });
      this.dispatchEvent(new Event("pause"));
    });
    vi.spyOn(proto, "load").mockImplementation(() => {});
  });
  afterEach(() => {
    if (vue) unmount(vue);
    vue = null;
    document.body.innerHTML = "";
  });
  const monter = (props) => {
    vue = mount(MiniLecteurMedia, { target: document.body, props });
    flushSync();
    return document.querySelector("video");
  };
  const survoler = () => {
    document.querySelector(".mini-lecteur").dispatchEvent(new Event("pointerenter"));
    flushSync();
  };
  const temps = (v, t) => {
    Object.defineProperty(v, "currentTime", { value: t, writable: true, configurable: true });
    v.dispatchEvent(new Event("timeupdate"));
    flushSync();
  };

  it("is silent while the global volume is 0 and takes it when it changes; an override replaces it", () => {
    const v = monter({ src: "http://h/medias/a.webm", muted: false });
    expect([v.muted, v.volume]).toEqual([true, 0]);
    ml.volumeGlobalStore.set(0.4);
    flushSync();
    expect([v.muted, v.volume]).toEqual([false, 0.4]);
    unmount(vue);
    const w = monter({ src: "http://h/medias/a.webm", muted: false, volumeOverride: 0.9 });
    expect([w.muted, w.volume]).toEqual([false, 0.9]);
  });

  it("shows its bar only under the pointer and only in live playback", () => {
    monter({ src: "http://h/medias/a.webm" });
    expect(document.querySelector(".barre")).toBe(null);
    survoler();
    expect(document.querySelector(".barre")).not.toBe(null);
    document.querySelector(".mini-lecteur").dispatchEvent(new Event("pointerleave"));
    flushSync();
    expect(document.querySelector(".barre")).toBe(null);
    unmount(vue);
    const v = monter({ src: "http://h/medias/a.webm", mode: "dashboard" });
    survoler();
    expect(document.querySelector(".barre")).toBe(null);
    expect([v.autoplay, v.preload]).toEqual([false, "metadata"]);
  });

  it("A then B saves the loop under the file key and jumps back; B before A saves nothing; off deletes it", async () => {
    const v = monter({ src: "http://h/medias/clip.webm?x=1" });
    survoler();
    document.querySelector(".ab").click();
    flushSync();
    temps(v, 5);
    document.querySelector(".point-b").click();
    temps(v, 8);
    document.querySelector(".point-a").click(); // B (5) before A (8)
    await Promise.resolve();
    expect(get(ml.bouclesABStore)).toEqual({});
    temps(v, 9); // no loop yet: no jump
    expect(v.currentTime).toBe(9);
    document.querySelector(".point-b").click();
    flushSync();
    expect(get(ml.bouclesABStore)).toEqual({ "clip.webm": { debut: 8, fin: 9 } });
    expect(v.loop).toBe(false); // native looping off while A-B runs
    temps(v, 9.1);
    expect(v.currentTime).toBe(8);
    document.querySelector(".ab").click();
    flushSync();
    await vi.waitFor(() => expect(reglages.fichier["mini-lecteur-boucles-ab"]).toEqual({}));
    expect(get(ml.bouclesABStore)).toEqual({});
    expect(v.loop).toBe(true);
  });

  it("a saved loop takes effect once the file's metadata is loaded", () => {
    ml.bouclesABStore.set({ "clip.webm": { debut: 1, fin: 3 } });
    const v = monter({ src: "http://h/medias/clip.webm" });
    Object.defineProperty(v, "duration", { value: 10, configurable: true });
    v.dispatchEvent(new Event("loadedmetadata"));
    flushSync();
    survoler();
    expect(document.querySelector(".ab").classList.contains("actif")).toBe(true);
    expect(document.querySelector(".temps").textContent).toBe("0:00 / 0:10");
    temps(v, 3.2);
    expect(v.currentTime).toBe(1);
  });

  it("the bar's pause holds against the guard; the volume slider sets the global volume", async () => {
    vi.useFakeTimers();
    const v = monter({ src: "http://h/medias/a.webm" });
    survoler();
    expect(v.paused).toBe(false);
    document.querySelector(".lecture").click();
    vi.advanceTimersByTime(3000);
    expect(v.paused).toBe(true);
    document.querySelector(".lecture").click();
    expect(v.paused).toBe(false);
    v.pause(); // not from the bar
    vi.advanceTimersByTime(1000);
    expect(v.paused).toBe(false);

    const curseur = document.querySelector(".volume");
    curseur.value = "0.35";
    curseur.dispatchEvent(new Event("input", { bubbles: true }));
    expect(get(ml.volumeGlobalStore)).toBe(0.35);
  });
});
