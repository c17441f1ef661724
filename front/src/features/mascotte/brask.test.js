// The mascot's deliveries under fake timers and frames: where the ghost
// lands, when the widget is created (once, even when a second delivery
// replaces the first or the dashboard goes), records received by pages,
// and pages that stay silent and create nothing.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const etat = vi.hoisted(() => ({ diffusion: false }));
const coquille = vi.hoisted(() => ({
  invoke: vi.fn(() => Promise.resolve(null)),
  emit: vi.fn(() => Promise.resolve(null)),
  listen: vi.fn(() => () => {}),
  dansCoquille: vi.fn(() => true),
}));
vi.mock("../../lib/coquille.js", async (original) => ({ ...(await original()), ...coquille }));
vi.mock("../diffusion/mode.js", async (original) => ({
  ...(await original()),
  get modeDiffusion() {
    return etat.diffusion;
  },
}));

import { creerDepuisCarte, brancherLivraison } from "../scenes/modeles.js";
import { etatInitial, sceneActive, scenesStore } from "../scenes/scenes.js";
import {
  braskAnimation,
  braskTriggerId,
  declencherAnimationBrask,
  ecouterAnimationBrask,
  hydraterAnimationBrask,
  livrerWidgetBrask,
  moduleMascotte,
} from "./brask.js";
import OverlayBrask from "./OverlayBrask.svelte";
import { _reinitialiserPourTests as reinitialiserSon } from "./son.js";

// WebAudio double: counts the tones it is asked to play.
class FauxAudioContext {
  static instances = [];
  constructor() {
    this.state = "running";
    this.currentTime = 0;
    this.destination = {};
    this.oscillateurs = [];
    FauxAudioContext.instances.push(this);
  }
  resume() {
    return Promise.resolve();
  }
  createOscillator() {
    const o = { type: "", frequency: { setValueAtTime: vi.fn() }, connect: vi.fn(), start: vi.fn(), stop: vi.fn() };
    this.oscillateurs.push(o);
    return o;
  }
  createGain() {
    return { gain: { setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() }, connect: vi.fn() };
  }
}
const tons = () => FauxAudioContext.instances.reduce((n, c) => n + c.oscillateurs.length, 0);

let vue = null;
const monter = (props = { canvasScale: 1, offsetX: 0, offsetY: 0 }) => {
  vue = mount(OverlayBrask, { target: document.body, props });
  flushSync();
};
const avancer = (ms) => {
  vi.advanceTimersByTime(ms);
  flushSync();
};
const el = (quoi) => document.querySelector(`[data-brask="${quoi}"]`);
const px = (v) => Number.parseFloat(v);
const boite = (e) => [px(e.style.left), px(e.style.top), px(e.style.width), px(e.style.height)];
const widgets = () => get(sceneActive).widgets;
// The card's "Créer", then the render that follows it.
const creer = (...args) => {
  creerDepuisCarte(...args);
  flushSync();
};

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "performance", "Date"],
  });
  etat.diffusion = false;
  FauxAudioContext.instances = [];
  globalThis.AudioContext = FauxAudioContext;
  reinitialiserSon();
  for (const f of Object.values(coquille)) f.mockClear();
  scenesStore.set(etatInitial());
  braskAnimation.set(null);
  braskTriggerId.set(0);
  moduleMascotte.demarrer();
});

afterEach(() => {
  moduleMascotte.arreter();
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  delete globalThis.AudioContext;
  vi.useRealTimers();
});

describe("a delivery from the creation card", () => {
  it.each([
    // preset, size: the ghost is the widget's own box, the mascot's centre on its left edge
    ["defaut", 480, 270, [720, 405, 480, 270], 540],
    ["360p", 640, 360, [640, 360, 640, 360], 540],
    ["custom", 300, 900, [810, 90, 300, 900], 540],
  ])("%s %i x %i: ghost at the widget's place, widget created at the landing only", (preset, l, h, attendu, centreY) => {
    monter();
    creer("media", preset, l, h, () => 0);
    avancer(1149);
    expect(widgets()).toHaveLength(0);
    expect(el("fantome")).toBeNull();
    avancer(1);
    expect(widgets()).toHaveLength(1);
    const [w] = widgets();
    expect(boite(el("fantome"))).toEqual(attendu);
    expect([w.x, w.y, w.largeur, w.hauteur]).toEqual(attendu);
    expect(el("fantome").textContent.trim()).toBe("Média");
    const m = el("mascotte");
    const [gauche, centre] = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(m.style.transform).slice(1).map(Number);
    expect(gauche + 91).toBeCloseTo(attendu[0], 6);
    expect(centre).toBeCloseTo(centreY, 6);
    expect(el("eclat")).not.toBeNull();
    expect(el("bulle").textContent.trim()).toBe("J'ai déposé ton Média au centre, à toi de jouer !");
    expect(tons()).toBe(3);
    avancer(650);
    expect([el("eclat"), el("bulle"), el("mascotte").dataset.phase]).toEqual([null, null, "leaving"]);
    avancer(799);
    expect(get(braskAnimation)).not.toBeNull();
    avancer(1);
    expect([get(braskAnimation), el("calque")]).toEqual([null, null]);
    expect(widgets()).toHaveLength(1);
  });

  it("sends the wire record once to the window and to the server, without the action", () => {
    livrerWidgetBrask(720, 405, "Salut", () => {}, { largeur: 640, hauteur: 360, label: "Caméra" });
    const envoye = coquille.invoke.mock.calls.find(([n]) => n === "pousser_animation_brask")[1].animation;
    expect(envoye).toEqual({
      etat: "clip", message: "Salut", accent: "success", x: 720, y: 405, type: "delivery",
      widgetLabel: "Caméra", widgetLargeur: 640, widgetHauteur: 360, triggerId: get(braskTriggerId),
    });
    expect(coquille.emit).toHaveBeenCalledWith("brask:animation", envoye);
  });

  it("a second delivery 500 ms later creates the first at once and the second at its own landing", () => {
    monter();
    creer("chat", "defaut", 480, 540);
    avancer(500);
    creer("media", "defaut", 480, 270);
    expect(widgets().map((w) => w.type)).toEqual(["chat"]);
    avancer(1149);
    expect(widgets()).toHaveLength(1);
    avancer(1);
    expect(widgets().map((w) => w.type)).toEqual(["chat", "media"]);
    expect(boite(el("fantome"))).toEqual([720, 405, 480, 270]);
    avancer(5000);
    expect(widgets()).toHaveLength(2);
    expect(tons()).toBe(3);
  });

  it("20 deliveries 100 ms apart give 20 widgets, none twice", () => {
    monter();
    for (let i = 0; i < 20; i++) {
      creerDepuisCarte("vide", "custom", 100 + i, 100);
      avancer(100);
    }
    avancer(3000);
    expect(widgets().map((w) => w.largeur)).toEqual(Array.from({ length: 20 }, (_, i) => 100 + i));
  });

  it("a delivery pending at the teardown is created by it, once", () => {
    creer("chat", "defaut", 480, 540);
    moduleMascotte.arreter();
    expect(widgets()).toHaveLength(1);
    avancer(5000);
    expect(widgets()).toHaveLength(1);
  });

  it("a hidden window (no display frame) still creates at 1150 ms", () => {
    vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation(() => 0);
    monter();
    creer("chat", "defaut", 480, 540);
    avancer(1150);
    expect(widgets()).toHaveLength(1);
  });
});

describe("the layer follows the canvas stage", () => {
  it("takes the stage's drawn box as its scale and offset", () => {
    const scene = document.createElement("div");
    scene.className = "canvas-1920";
    scene.getBoundingClientRect = () => ({ left: 40, top: 90, width: 960, height: 540 });
    document.body.append(scene);
    monter({});
    declencherAnimationBrask("clip", { type: "delivery", x: 10, y: 20 });
    flushSync();
    expect(el("calque").style.transform).toBe("translate(40px, 90px) scale(0.5)");
  });
});

describe("records received by a page", () => {
  beforeEach(() => {
    etat.diffusion = true;
  });

  it.each([
    ["null", null],
    ["an array", [1]],
    ["no pose", { message: "x" }],
    ["an empty pose", { etat: "" }],
    ["a pose that is not text", { etat: { toString: () => "clip" } }],
  ])("ignores %s", (_, recu) => {
    hydraterAnimationBrask(recu);
    expect([get(braskAnimation), get(braskTriggerId)]).toEqual([null, 0]);
  });

  it("defaults and forces every member to its kind", () => {
    hydraterAnimationBrask({
      etat: "dance", message: { html: "<b>" }, accent: "rose", x: Number.NaN, y: "12", type: 3,
      widgetLabel: ["<img>"], widgetLargeur: Infinity, widgetHauteur: -5, triggerId: "7",
    });
    expect(get(braskAnimation)).toEqual({
      etat: "dance", message: "", accent: "rose", x: 960, y: 540, type: "celebration",
      widgetLabel: "Widget", widgetLargeur: 480, widgetHauteur: 270, creer: null,
    });
    expect(get(braskTriggerId)).toBe(Date.now());
  });

  it("draws an unknown pose as live, an unknown accent as cyan, and no bubble without a message", () => {
    monter();
    hydraterAnimationBrask({ etat: "dance", accent: "rose", type: "delivery", x: 100, y: 100, triggerId: 5 });
    flushSync();
    expect(el("mascotte").querySelector("img").getAttribute("src")).toBe("/brask/brask-live.png");
    avancer(1150);
    expect(el("fantome").style.getPropertyValue("--accent")).toBe("#67e8f9");
    expect(el("bulle")).toBeNull();
  });

  it("the same record twice (window event and /etat) does not restart the animation", () => {
    monter();
    const r = { etat: "clip", type: "delivery", x: 720, y: 405, triggerId: 1234 };
    hydraterAnimationBrask(r);
    flushSync();
    const premier = el("mascotte");
    avancer(600);
    hydraterAnimationBrask({ ...r });
    flushSync();
    expect(el("mascotte")).toBe(premier);
    avancer(550);
    expect(el("fantome")).not.toBeNull();
  });

  it("plays silent, creates nothing and sends nothing", () => {
    monter();
    brancherLivraison(livrerWidgetBrask);
    const creer = vi.fn();
    declencherAnimationBrask("clip", { type: "delivery", x: 0, y: 0, creer });
    hydraterAnimationBrask({ etat: "clip", type: "delivery", x: 720, y: 405, triggerId: 99 });
    avancer(3000);
    expect([creer.mock.calls.length, tons(), FauxAudioContext.instances.length]).toEqual([0, 0, 0]);
    expect(coquille.invoke).not.toHaveBeenCalled();
    expect(coquille.emit).not.toHaveBeenCalled();
  });

  it("listens to the window event only inside the shell", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    coquille.dansCoquille.mockReturnValueOnce(false);
    ecouterAnimationBrask();
    expect(coquille.listen).not.toHaveBeenCalled();
    expect(info).toHaveBeenCalledWith(expect.stringContaining("WebSocket uniquement"));
    ecouterAnimationBrask();
    const [nom, cb] = coquille.listen.mock.calls[0];
    cb({ etat: "clip", triggerId: 42 });
    expect([nom, get(braskTriggerId)]).toEqual(["brask:animation", 42]);
    info.mockRestore();
  });
});
