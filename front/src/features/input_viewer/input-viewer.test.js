import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as iv from "./input-viewer.js";
import WidgetInputViewer from "./WidgetInputViewer.svelte";

const appels = [];
const appeler = (reponses = {}) =>
  vi.fn(async (cmd) => {
    appels.push(cmd);
    if (reponses[cmd] instanceof Error) throw reponses[cmd];
    return null;
  });

beforeEach(() => {
  appels.length = 0;
  iv._reinitialiserInputViewer();
});

describe("capture references", () => {
  it("two starts and one stop keep the capture; the last release stops it and resets every store", async () => {
    const f = appeler();
    await iv.demarrerCaptureInput({ appeler: f });
    await iv.demarrerCaptureInput({ appeler: f });
    expect(appels).toEqual(["input_viewer_demarrer"]);
    iv.gestionnaires["input-viewer:manette"]({ connectee: true, id: "Pad", boutons: [true], axes: [] });
    iv.gestionnaires["input-viewer:clavier"]({ touche: "KeyA", etat: "down" });
    await iv.arreterCaptureInput({ appeler: f });
    expect(get(iv.captureInputActive)).toBe(true);
    await iv.arreterCaptureInput({ appeler: f });
    expect(appels).toEqual(["input_viewer_demarrer", "input_viewer_arreter"]);
    expect(get(iv.captureInputActive)).toBe(false);
    expect(get(iv.etatManette)).toEqual(iv.etatManetteInitial());
    expect(get(iv.touchesPressees)).toEqual({});
    // Never below zero: a further release does nothing, and one start starts again.
    await iv.arreterCaptureInput({ appeler: f });
    await iv.demarrerCaptureInput({ appeler: f });
    expect(appels.filter((a) => a === "input_viewer_demarrer")).toHaveLength(2);
  });

  it("a failed start gives its reference back and leaves the capture off", async () => {
    const erreur = vi.spyOn(console, "error").mockImplementation(() => {});
    const f = appeler({ input_viewer_demarrer: new Error("refus") });
    await iv.demarrerCaptureInput({ appeler: f });
    expect(get(iv.captureInputActive)).toBe(false);
    expect(erreur.mock.calls[0][0]).toBe("[InputViewer] Erreur démarrage capture :");
    await iv.arreterCaptureInput({ appeler: f });
    expect(appels).toEqual(["input_viewer_demarrer"]);
    erreur.mockRestore();
  });

  it("a start in flight counts as on, and a release during it stops once it lands", async () => {
    let finir;
    const f = vi.fn((cmd) => {
      appels.push(cmd);
      return cmd === "input_viewer_demarrer" ? new Promise((r) => (finir = r)) : Promise.resolve(null);
    });
    const demarrage = iv.demarrerCaptureInput({ appeler: f });
    expect(iv.captureEnCours()).toBe(true);
    iv.demarrerCaptureInput({ appeler: f });
    iv.arreterCaptureInput({ appeler: f });
    iv.arreterCaptureInput({ appeler: f });
    finir(null);
    await demarrage;
    await Promise.resolve();
    expect(appels).toEqual(["input_viewer_demarrer", "input_viewer_arreter"]);
    expect(get(iv.captureInputActive)).toBe(false);
  });
});

describe("keyboard events", () => {
  afterEach(() => vi.useRealTimers());

  it("flash keys light 80 ms, at most once per 400 ms, and never count as held", () => {
    vi.useFakeTimers({ now: 10_000 });
    const clavier = iv.gestionnaires["input-viewer:clavier"];
    clavier({ touche: "NumpadAdd", etat: "down" });
    expect(get(iv.numpadFlash)).toEqual({ NumpadAdd: true });
    vi.advanceTimersByTime(80);
    expect(get(iv.numpadFlash)).toEqual({});
    vi.advanceTimersByTime(220);
    clavier({ touche: "NumpadAdd", etat: "down" }); // 300 ms after
    expect(get(iv.numpadFlash)).toEqual({});
    vi.advanceTimersByTime(100);
    clavier({ touche: "NumpadAdd", etat: "down" }); // 400 ms after
    expect(get(iv.numpadFlash)).toEqual({ NumpadAdd: true });
    clavier({ touche: "NumpadAdd", etat: "up" });
    expect(get(iv.touchesPressees)).toEqual({});
  });

  it("a down then up adds and removes a key; an up alone or no key changes nothing", () => {
    const clavier = iv.gestionnaires["input-viewer:clavier"];
    clavier({ touche: "KeyA", etat: "down" });
    expect(iv.estPressee("KeyA")).toBe(true);
    clavier({ touche: "KeyA", etat: "up" });
    clavier({ touche: "KeyB", etat: "up" });
    clavier({ etat: "down" });
    expect(get(iv.touchesPressees)).toEqual({});
  });
});

describe("gamepad family", () => {
  const etat = (id, extra = {}) => ({ connectee: true, id, boutons: Array(20).fill(false), axes: Array(6).fill(0), ...extra });
  it.each([
    ["nothing", null, "inconnu", true, "Manette"],
    ["Xbox in capitals", etat("XBOX Wireless Controller"), "xinput", true, "Xbox"],
    ["DualSense", etat("Sony Interactive DualSense"), "dinput", true, "PlayStation"],
    ["vendor 11720 whatever its name", etat("Xbox pad", { vendor_id: 11720 }), "retro", false, "8BitDo"],
    ["SNES30", etat("SNES30 GamePad"), "retro", false, "Rétro"],
    ["unknown with 2 axes", etat("USB Gamepad", { axes: [0, 0] }), "generique", false, "Manette"],
    ["unknown with 6 axes", etat("USB Gamepad"), "generique", true, "Manette"],
  ])("%s", (_, e, type, sticks, label) => {
    expect(iv.detecterTypeManette(e)).toEqual({ type, aJoysticks: sticks, label });
  });

  it("a retro pad's left stick drives its D-pad, diagonals included", () => {
    const e = etat("x", { axes: [-0.6, 0, 0, 0, 0, 0] });
    expect(iv.dpadState(e, "retro")).toEqual({ haut: false, bas: false, gauche: true, droite: false });
    e.boutons[12] = true;
    expect(iv.dpadState(e, "retro")).toEqual({ haut: true, bas: false, gauche: true, droite: false });
    expect(iv.dpadState(e, "xinput").gauche).toBe(false);
    expect(iv.aJoysticks(e, "generique", false)).toBe(false);
    expect(iv.aJoysticks(e, "sinput", false)).toBe(true);
  });

  it("cuts a name of 41 characters to 40 and an ellipsis", () => {
    expect(iv.idCourt("a".repeat(41))).toBe("a".repeat(40) + "…");
    expect(iv.idCourt("a".repeat(40))).toBe("a".repeat(40));
  });
});

describe("widget", () => {
  let vue;
  let hote;
  afterEach(() => {
    if (vue) unmount(vue);
    vue = null;
    hote?.remove();
  });
  const monter = (contenu) => {
    hote = document.createElement("div");
    document.body.append(hote);
    vue = mount(WidgetInputViewer, { target: hote, props: { contenu } });
    flushSync();
  };

  it("lights the pressed slot with the family's labels and warns while the capture is off", () => {
    monter({ modeAffichage: "manette" });
    expect(hote.querySelector("[data-avertissement=capture]")).not.toBeNull();
    const boutons = Array(20).fill(false);
    boutons[3] = true;
    boutons[12] = true;
    boutons[14] = true;
    iv.etatManette.set({ connectee: true, id: "Wireless Controller DualSense", boutons, axes: [0.16, 0, 0, 0, 0, 0], vendor_id: 1356 });
    iv.captureInputActive.set(true);
    flushSync();
    expect(hote.querySelector("[data-avertissement=capture]")).toBeNull();
    expect(hote.querySelector("[data-statut-manette]").textContent.trim()).toBe("PlayStation — Wireless Controller DualSense");
    const allume = [...hote.querySelectorAll("[data-slot].presse")].map((b) => [b.dataset.slot, b.textContent]);
    expect(allume).toEqual([["3", "△"]]);
    expect(hote.querySelector("[data-dpad=haut-gauche]").classList.contains("presse")).toBe(true);
    expect(hote.querySelector("[data-stick=L] .point").classList.contains("actif")).toBe(true);
    expect(hote.querySelector("[data-stick=R] .point").classList.contains("actif")).toBe(false);
  });

  it("keyboard, mouse and numpad views say this system gives no keyboard outside the window", () => {
    for (const mode of ["clavier", "souris", "numpad"]) {
      monter({ modeAffichage: mode });
      expect(hote.querySelector("[data-note=sans-clavier]")?.textContent).toMatch(/outside its window|en dehors de sa fenêtre/);
      unmount(vue);
      vue = null;
      hote.remove();
    }
  });
});
