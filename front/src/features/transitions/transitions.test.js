// Transitions: the record and its timer, the switch of scenes, the settings
// persistence over a fake store, the overlay drawn in jsdom, and what a
// hostile record received by the broadcast page becomes.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { creerFauxMagasin } from "../reglages/faux-magasin.js";

const h = vi.hoisted(() => ({ faux: null, ouvert: null, importe: null, messages: [], play: null, pause: null }));
vi.mock("../../lib/coquille.js", async (origine) => ({
  ...(await origine()),
  chargerMagasin: (f) => h.faux.chargerMagasin(f),
  invoke: vi.fn(async (nom, args) => {
    if (nom === "importer_media") return h.importe(args);
    return null;
  }),
  dialog: {
    open: async () => h.ouvert,
    message: async (texte, opts) => {
      h.messages.push({ texte, ...opts });
      return true;
    },
  },
}));

import { _reinitialiserPourTests as reinitialiserReglages } from "../reglages/reglages.js";
import { creerNouvelleScene, selectionnerScene } from "../scenes/operations.js";
import { brancherTransitions, etatInitial, scenesStore } from "../scenes/scenes.js";
import { _reinitialiserTransitionsPourTests, snapshotDiffusion, urlBaseMedias } from "../scenes/snapshot.js";
import { extensionDe, importerVideoTransition } from "./import-video.js";
import { styleEffet } from "./tables.js";
import TransitionOverlay from "./TransitionOverlay.svelte";
import {
  VIDEO_DEFAUT,
  _reinitialiserPourTests,
  basculerTransitions,
  chargerConfigTransitions,
  declencherTransition,
  definirDureeCoupeVideo,
  definirEffet,
  definirPalette,
  definirVideoTransition,
  estFichierFront,
  moduleTransitions,
  transitionEnCours,
  transitionSure,
  transitionsConfig,
  urlVideoTransition,
} from "./transitions.js";

let vue = null;

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  // jsdom plays no media.
  h.play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
  h.pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  reinitialiserReglages();
  _reinitialiserPourTests();
  _reinitialiserTransitionsPourTests();
  h.faux = creerFauxMagasin();
  h.messages = [];
  scenesStore.set(etatInitial());
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  document.head.querySelectorAll("style[data-transition]").forEach((e) => e.remove());
  brancherTransitions();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("a transition's record and timer", () => {
  it.each([
    // [case, settings, effect, duree, effet, cleared at, video]
    ["defaults: the fade over the logo video", {}, undefined, 4000, 600, 4100, VIDEO_DEFAUT],
    ["flash without a video", { videoNom: null }, "flash", 400, 400, 500, null],
    ["unknown effect falls back to the fade's duration", { videoNom: null }, "inconnu", 600, 600, 700, null],
    ["a 1.5 s video", { videoDureeCoupe: 1500 }, "vortex", 1500, 900, 1600, VIDEO_DEFAUT],
  ])("%s", (_, reglages, effet, duree, dureeEffet, efface, video) => {
    vi.useFakeTimers();
    transitionsConfig.update((c) => ({ ...c, ...reglages }));
    const r = declencherTransition(effet);
    expect(Object.keys(r)).toEqual([
      "effetId", "paletteId", "idAnim", "timestamp", "dureeMs", "dureeEffetMs", "videoNom", "videoDureeCoupe", "scanlinesActives",
    ]);
    expect(r).toMatchObject({ dureeMs: duree, dureeEffetMs: dureeEffet, videoNom: video });
    expect(r.videoDureeCoupe).toBe(video ? duree : null);
    expect(r.idAnim).toMatch(/^[0-9a-z]+[0-9a-z]{4}$/);
    expect(get(transitionEnCours)).toBe(r);
    vi.advanceTimersByTime(efface - 1);
    expect(get(transitionEnCours)).toBe(r);
    vi.advanceTimersByTime(1);
    expect(get(transitionEnCours)).toBeNull();
  });

  it("with transitions off: nothing starts, and a switch leaves no transition in the snapshot", () => {
    brancherTransitions({ declencherTransition, getTransitionEnCours: () => get(transitionEnCours) });
    basculerTransitions(false);
    expect(declencherTransition()).toBeNull();
    const autre = creerNouvelleScene("Deux");
    selectionnerScene(get(scenesStore).scenes[0].id);
    selectionnerScene(autre.id);
    expect(get(transitionEnCours)).toBeNull();
    expect(snapshotDiffusion()).not.toHaveProperty("transition");
  });

  it("a switch sets the record before the scene changes, so the new scene's first snapshot carries it", () => {
    brancherTransitions({ declencherTransition, getTransitionEnCours: () => get(transitionEnCours) });
    const premiere = get(scenesStore).scenes[0].id;
    const autre = creerNouvelleScene("Deux");
    selectionnerScene(premiere);
    const vus = [];
    const stop = scenesStore.subscribe(() => vus.push(snapshotDiffusion().transition?.idAnim ?? null));
    selectionnerScene(autre.id);
    stop();
    expect(vus.at(-1)).toBe(get(transitionEnCours).idAnim);
    // Selecting the active scene again starts nothing new.
    const id = get(transitionEnCours).idAnim;
    selectionnerScene(autre.id);
    expect(get(transitionEnCours).idAnim).toBe(id);
  });

  it("50 switches in a row leave one record; each timer clears only its own", () => {
    vi.useFakeTimers();
    transitionsConfig.update((c) => ({ ...c, videoNom: null, effetId: "flash" }));
    let dernier = null;
    for (let i = 0; i < 50; i++) {
      dernier = declencherTransition();
      vi.advanceTimersByTime(20);
    }
    // The first timers have fired by now: the last record stays.
    expect(get(transitionEnCours)).toBe(dernier);
    vue = mount(TransitionOverlay, { target: document.body, props: {} });
    flushSync();
    expect(document.querySelectorAll(".transition-overlay")).toHaveLength(1);
    vi.advanceTimersByTime(500 - 20);
    expect(get(transitionEnCours)).toBeNull();
  });

  it.each([
    [50, 100],
    [40000, 30000],
    [200, 200],
    [1234.6, 1235],
    ["abc", 4000],
  ])("definirDureeCoupeVideo(%s) stores %s", (ms, attendu) => {
    definirDureeCoupeVideo(ms);
    expect(get(transitionsConfig).videoDureeCoupe).toBe(attendu);
  });
});

describe("settings persistence", () => {
  const attendreSauvegarde = async () => {
    await vi.advanceTimersByTimeAsync(400);
    await vi.advanceTimersByTimeAsync(0);
  };

  it.each([
    ["usable values replace the defaults",
      { effetId: "vortex", paletteId: "or-noir", active: false, videoNom: "a.webm", videoDureeCoupe: 2500, scanlinesActives: true },
      { effetId: "vortex", paletteId: "or-noir", active: false, videoNom: "a.webm", videoDureeCoupe: 2500, scanlinesActives: true }],
    ["empty texts, wrong types and NaN keep the defaults",
      { effetId: "", paletteId: 7, active: "non", videoNom: "", videoDureeCoupe: "9000", scanlinesActives: 1 },
      {}],
    ["a stored duration out of range is kept within 100..30000", { videoDureeCoupe: 1e9 }, { videoDureeCoupe: 30000 }],
    ["a record that is not an object", ["fondu"], {}],
  ])("load: %s", async (_, stocke, attendu) => {
    h.faux = creerFauxMagasin({ transitions: stocke });
    await chargerConfigTransitions();
    expect(get(transitionsConfig)).toEqual({
      effetId: "fondu", paletteId: "kivo-defaut", active: true, videoNom: VIDEO_DEFAUT, videoDureeCoupe: 4000, scanlinesActives: false,
      ...attendu,
    });
    expect(h.faux.ecritures()).toEqual([]);
  });

  it("a change made while the store is still answering wins over the loaded value, and is then saved", async () => {
    vi.useFakeTimers();
    h.faux = creerFauxMagasin({ transitions: { effetId: "rideau", paletteId: "automnal" } });
    const liberer = h.faux.retenirProchaineOuverture();
    const chargement = chargerConfigTransitions();
    definirPalette("matrix-vert");
    await attendreSauvegarde();
    expect(h.faux.ecritures()).toEqual([]); // nothing before the load
    liberer();
    await chargement;
    expect(get(transitionsConfig)).toMatchObject({ effetId: "rideau", paletteId: "matrix-vert" });
    await attendreSauvegarde();
    expect(h.faux.disque.transitions).toMatchObject({ effetId: "rideau", paletteId: "matrix-vert" });
  });

  it("a failed read is never overwritten; once the key reads, the stored value is taken with the changes on top", async () => {
    vi.useFakeTimers();
    const stocke = { effetId: "lignes", paletteId: "sakura-rose", active: true, videoNom: "perso.webm", videoDureeCoupe: 8000, scanlinesActives: true };
    h.faux = creerFauxMagasin({ transitions: stocke });
    h.faux.echecLecture = "Magasin illisible";
    await chargerConfigTransitions();
    expect(get(transitionsConfig).effetId).toBe("fondu");

    definirEffet("flash");
    await attendreSauvegarde();
    expect(h.faux.ecritures()).toEqual([]);
    expect(h.faux.disque.transitions).toEqual(stocke);

    h.faux.echecLecture = null;
    definirDureeCoupeVideo(2000);
    await attendreSauvegarde();
    const attendu = { ...stocke, effetId: "flash", videoDureeCoupe: 2000 };
    expect(h.faux.disque.transitions).toEqual(attendu);
    expect(get(transitionsConfig)).toEqual(attendu);
  });

  it("saves are queued while one runs: the last edit is the one on disk", async () => {
    vi.useFakeTimers();
    await chargerConfigTransitions();
    const liberer = h.faux.retenirProchaineOuverture();
    definirEffet("balayage");
    await vi.advanceTimersByTimeAsync(400); // first save starts and waits
    definirEffet("vortex");
    await vi.advanceTimersByTimeAsync(400); // falls due while the first runs
    liberer();
    await vi.advanceTimersByTimeAsync(0);
    await vi.runAllTimersAsync();
    expect(h.faux.disque.transitions.effetId).toBe("vortex");
  });

  it("the module plugs into the scene switch on start and unplugs on stop", async () => {
    await moduleTransitions.demarrer();
    const autre = creerNouvelleScene("Deux");
    selectionnerScene(get(scenesStore).scenes[0].id);
    selectionnerScene(autre.id);
    expect(get(transitionEnCours)).not.toBeNull();
    await moduleTransitions.arreter();
    transitionEnCours.set(null);
    selectionnerScene(get(scenesStore).scenes[0].id);
    expect(get(transitionEnCours)).toBeNull();
  });
});

describe("the overlay", () => {
  const monter = (props = {}) => {
    vue = mount(TransitionOverlay, { target: document.body, props });
    flushSync();
  };
  const styles = () => [...document.head.querySelectorAll("style[data-transition]")].map((s) => s.textContent).join("\n");

  // The video shown with the running transition, or null.
  const videoMontree = () => document.querySelector(".couche-video.visible video");

  it("defaults: video, the fade, and its exit layer 3400 ms later; style text in the head while shown", () => {
    vi.useFakeTimers();
    monter();
    const r = declencherTransition();
    flushSync();
    const { classe } = styleEffet("fondu", "kivo-defaut", 0);
    const video = videoMontree();
    expect(video.getAttribute("src")).toBe(VIDEO_DEFAUT);
    expect(video.muted).toBe(true);
    expect(video.loop).toBe(false);
    const couches = document.querySelectorAll(`.couche-effet.${classe}`);
    expect(couches).toHaveLength(2);
    expect(couches[1].getAttribute("style")).toContain("--transition-delai: 3400ms");
    expect(styles()).toContain("@keyframes transition-fondu-a {");
    expect(styles()).toContain("#67e8f9cc 75%");
    vi.advanceTimersByTime(4100);
    flushSync();
    expect(document.querySelector(".transition-overlay")).toBeNull();
    expect(styles()).toBe("");
  });

  it("switch after switch with one effect and palette, the style text is written once; each transition takes the other motion class", () => {
    vi.useFakeTimers();
    monter();
    const premier = declencherTransition();
    flushSync();
    const dessin = document.head.querySelector('style[data-transition="dessin"]');
    const texteDessin = dessin.firstChild;
    const mouvement = document.head.querySelector('style[data-transition="mouvement"]');
    const texteMouvement = mouvement.firstChild;
    const { dessin: look } = styleEffet("fondu", "kivo-defaut", 0);
    expect(dessin.textContent).toContain("#67e8f9cc 75%");
    expect(mouvement.textContent).toMatch(/@keyframes transition-fondu-a \{[^]*@keyframes transition-fondu-b \{/);
    const classes = [];
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(200);
      declencherTransition();
      flushSync();
      const couches = document.querySelectorAll(`.couche-effet.${look.classe}`);
      expect(couches).toHaveLength(2);
      classes.push([...couches].map((c) => [...c.classList].find((n) => n.startsWith("transition-overlay-"))));
      expect(document.head.querySelector('style[data-transition="mouvement"]')).toBe(mouvement);
      expect(mouvement.firstChild).toBe(texteMouvement);
    }
    const [a, b] = ["a", "b"].map((p) => `transition-overlay-fondu-${p}`);
    expect(classes).toEqual([[b, b], [a, a], [b, b]]);
    // The same record received again rewrites nothing either.
    transitionEnCours.set({ ...get(transitionEnCours) });
    flushSync();
    expect(document.querySelectorAll(`.couche-effet.${b}`)).toHaveLength(2);
    expect(document.head.querySelector('style[data-transition="dessin"]')).toBe(dessin);
    expect(dessin.firstChild).toBe(texteDessin);
    definirPalette("cyberpunk");
    declencherTransition();
    flushSync();
    expect(dessin.textContent).toContain("#00f0ffcc 75%");
  });

  it("without preloading, no video until the first transition, then the same element stays for the next ones", () => {
    vi.useFakeTimers();
    monter({ precharger: false });
    expect(document.querySelector("video")).toBeNull();
    declencherTransition();
    flushSync();
    const video = videoMontree();
    expect(video?.getAttribute("src")).toBe(VIDEO_DEFAUT);
    vi.advanceTimersByTime(4100);
    flushSync();
    expect(document.querySelector("video")).toBe(video);
  });

  it("one video element and one pair of effect layers, loaded before the first switch, play each transition from its start and wait hidden between them", () => {
    vi.useFakeTimers();
    const { play, pause } = h;
    monter();
    const video = document.querySelector("video");
    expect(video.getAttribute("src")).toBe(VIDEO_DEFAUT);
    expect(video.getAttribute("preload")).toBe("auto");
    expect(videoMontree()).toBeNull();

    const couches = [...document.querySelectorAll(".calque-transition > div")];
    expect(couches).toHaveLength(2);
    const suivre = [];
    for (let i = 0; i < 3; i++) {
      video.currentTime = 2.5;
      declencherTransition();
      const { classe } = styleEffet("fondu", "kivo-defaut", i % 2);
      flushSync();
      suivre.push([videoMontree(), video.currentTime, play.mock.calls.length]);
      // The same layers, under the other motion class than the transition before: the effect starts again.
      expect([...document.querySelectorAll(`.transition-overlay > .couche-effet.${classe}`)]).toEqual(couches);
      vi.advanceTimersByTime(200);
    }
    expect(suivre).toEqual([[video, 0, 1], [video, 0, 2], [video, 0, 3]]);

    const pausesAvantFin = pause.mock.calls.length;
    vi.advanceTimersByTime(4100);
    flushSync();
    expect(document.querySelector(".transition-overlay")).toBeNull();
    expect(document.querySelectorAll(".couche-effet")).toHaveLength(0);
    expect([...document.querySelectorAll(".calque-transition > div")]).toEqual(couches);
    expect(document.querySelector("video")).toBe(video);
    expect(videoMontree()).toBeNull();
    expect(pause.mock.calls.length).toBeGreaterThan(pausesAvantFin);
  });

  it("without a video: no video layer, no exit layer; scanlines add their class", () => {
    transitionsConfig.update((c) => ({ ...c, videoNom: null, scanlinesActives: true }));
    monter();
    declencherTransition("flash");
    flushSync();
    expect(document.querySelector("video")).toBeNull();
    expect(document.querySelectorAll(".couche-effet")).toHaveLength(1);
    expect(document.querySelector(".transition-overlay").classList.contains("avec-scanlines")).toBe(true);
  });

  it("an imported video goes through the media base address; the broadcast record draws when none runs here", () => {
    urlBaseMedias.set("http://127.0.0.1:4321/medias");
    const recu = { effetId: "rideau", paletteId: "automnal", idAnim: "abc", timestamp: 1, dureeMs: 3000, dureeEffetMs: 800, videoNom: "0a1b.webm", videoDureeCoupe: 3000 };
    monter({ signalDiffusion: recu });
    expect(videoMontree().getAttribute("src")).toBe("http://127.0.0.1:4321/medias/0a1b.webm");
    expect(document.querySelector(".transition-overlay-rideau-a")).not.toBeNull();
    expect(styles()).toContain("transition-rideau-g-a {");
    urlBaseMedias.set(null);
  });

  it.each([
    ["a protocol-relative path is not a front-end file", "//evil.example/x.mp4", null],
    ["nor a backslash one", "/\\evil.example/x.mp4", null],
    ["a single leading slash is", "/transitions/LOGO_KIVO_L.mp4", "/transitions/LOGO_KIVO_L.mp4"],
  ])("%s", (_, videoNom, src) => {
    expect(estFichierFront(videoNom)).toBe(src !== null);
    monter({ signalDiffusion: { idAnim: "x", dureeMs: 900, dureeEffetMs: 600, videoNom } });
    expect(videoMontree()?.getAttribute("src") ?? null).toBe(src);
  });
});

describe("the video's address", () => {
  const BASE = "http://127.0.0.1:4321/medias";
  it.each([
    ["a front-end file on the broadcast page stays as it is", "/transitions/LOGO_KIVO_L.mp4", "http:", "/transitions/LOGO_KIVO_L.mp4"],
    ["on the kivo:// dashboard it comes from the broadcast server (WebKitGTK plays no custom scheme)", "/transitions/LOGO_KIVO_L.mp4", "kivo:", "http://127.0.0.1:4321/transitions/LOGO_KIVO_L.mp4"],
    ["an imported file is under /medias", "0a1b.webm", "kivo:", "http://127.0.0.1:4321/medias/0a1b.webm"],
    ["a protocol-relative name is only a media name", "//evil.example/x.mp4", "http:", "http://127.0.0.1:4321/medias/%2F%2Fevil.example%2Fx.mp4"],
    ["no video", null, "http:", null],
  ])("%s", (_, nom, protocole, attendu) => {
    expect(urlVideoTransition(nom, BASE, protocole)).toBe(attendu);
  });

  it("on the dashboard without the server's address yet: no video", () => {
    expect(urlVideoTransition("/transitions/LOGO_KIVO_L.mp4", null, "kivo:")).toBeNull();
  });
});

describe("a record received from the network", () => {
  it.each([
    ["unknown effect and palette take the tables' first entries",
      { effetId: "x</style><script>", paletteId: "};body{display:none" },
      { effetId: "fondu", paletteId: "cyberpunk" }],
    ["durations become finite and bounded",
      { dureeMs: "Infinity", dureeEffetMs: -5, videoDureeCoupe: 1e12, timestamp: {} },
      { dureeMs: 0, dureeEffetMs: 0, videoDureeCoupe: 60000, timestamp: 0 }],
    ["texts stay texts, other types are dropped",
      { videoNom: { src: "/x" }, idAnim: ["a"], scanlinesActives: "true" },
      { videoNom: null, idAnim: "", scanlinesActives: false }],
  ])("%s", (_, recu, attendu) => {
    expect(transitionSure(recu)).toMatchObject(attendu);
  });

  it("a hostile record never reaches the style text: class and keyframe names come from the tables", () => {
    const r = transitionSure({ idAnim: "a b{}<>\"'/;:", effetId: "}</style>", paletteId: "x;}" });
    const { classe, css, dessin } = styleEffet(r.effetId, r.paletteId, r.idAnim);
    expect(classe).toBe("transition-overlay-fondu-a");
    expect(dessin.classe).toBe("transition-dessin-fondu-cyberpunk");
    expect(css + dessin.css).not.toMatch(/[<>"';]\s*[^\s]*{/);
    expect(transitionSure("texte")).toBeNull();
  });
});

describe("importing a video", () => {
  it.each([
    ["clip.MKV", "mkv"],
    ["/a.b/clip.Mp4", "mp4"],
    ["sans-extension", ""],
  ])("extensionDe(%s) = %s", (chemin, ext) => expect(extensionDe(chemin)).toBe(ext));

  it("a .MKV file shows the warning with .mkv and imports nothing", async () => {
    h.ouvert = "/home/u/Vidéos/clip.MKV";
    h.importe = vi.fn();
    await expect(importerVideoTransition()).resolves.toBeNull();
    expect(h.importe).not.toHaveBeenCalled();
    expect(h.messages[0].texte).toContain(".mkv");
    expect(h.messages[0].genre).toBe("avertissement");
  });

  it("an accepted file is imported and becomes the video; a refused import changes nothing", async () => {
    h.ouvert = "/home/u/clip.webm";
    h.importe = async ({ cheminSource }) => (cheminSource === "/home/u/clip.webm" ? "0123abcd.webm" : null);
    await importerVideoTransition();
    expect(get(transitionsConfig).videoNom).toBe("0123abcd.webm");
    h.importe = async () => {
      throw "Commande « importer_media » pas encore disponible";
    };
    definirVideoTransition(VIDEO_DEFAUT);
    await importerVideoTransition();
    expect(get(transitionsConfig).videoNom).toBe(VIDEO_DEFAUT);
  });
});
