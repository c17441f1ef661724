// The shortcuts card in jsdom: waiting for a combination, refusals, and what
// the wait holds (the window's keys, the fired-shortcut guard) once it ends.
import { flushSync, mount, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [], lectureEchoue: false }));
vi.mock("../reglages/reglages.js", async (original) =>
  (await import("../reglages/reglages-factices.js")).reglagesFactices(await original(), h),
);
vi.mock("../notifications/notifications.js", () => ({ notifier: vi.fn() }));

const r = await import("./raccourcis.js");
const { langueStore } = await import("../../i18n/index.js");
const { default: RaccourcisClavier } = await import("./RaccourcisClavier.svelte");

let vue = null;
let vusParLaPage = [];
const temoin = (e) => vusParLaPage.push(e.code);

function monter(props = {}) {
  vue = mount(RaccourcisClavier, { target: document.body, props });
  flushSync();
}
const rangee = (id) => document.querySelector(`[data-action-id="${id}"]`);
const badge = (id) => rangee(id).querySelector("[data-badge]").textContent.trim();
function touche(type, code, mods = {}) {
  window.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true, cancelable: true, ...mods }));
  flushSync();
}
function attendreSur(id) {
  rangee(id).querySelector('[data-action="definir"]').click();
  flushSync();
}

beforeEach(() => {
  h.stock = {};
  h.ecrits = [];
  langueStore.set("fr");
  r._reinitialiserRaccourcis();
  r._definirAppel(async () => null);
  r._definirEcoute(() => () => {});
  r.restaurerRaccourcisDefaut();
  vusParLaPage = [];
  window.addEventListener("keydown", temoin);
});

afterEach(() => {
  window.removeEventListener("keydown", temoin);
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
});

describe("the shortcuts card", () => {
  it("shows the held modifiers, assigns the combination, and keeps every key of the wait from the page", () => {
    monter();
    attendreSur("musique:stop");
    expect(get(r.captureRaccourciEnCours)).toBe(true);
    touche("keydown", "ControlLeft", { ctrlKey: true });
    touche("keydown", "ShiftLeft", { ctrlKey: true, shiftKey: true });
    expect(badge("musique:stop")).toBe("Ctrl + Maj + …");
    touche("keydown", "KeyK", { ctrlKey: true, shiftKey: true });
    expect(r.formaterCombinaison(get(r.raccourcisStore)["musique:stop"])).toBe("Ctrl + Maj + K");
    expect(badge("musique:stop")).toBe("Ctrl + Maj + K");
    expect(get(r.captureRaccourciEnCours)).toBe(false);
    expect(vusParLaPage).toEqual([]);
    // The wait is over: keys reach the page again.
    touche("keydown", "KeyK", { ctrlKey: true, shiftKey: true });
    expect(vusParLaPage).toEqual(["KeyK"]);
  });

  it("refuses a combination another action holds, naming it, and goes on waiting; Escape ends the wait unchanged", () => {
    monter();
    const avant = get(r.raccourcisStore)["record:toggle"];
    attendreSur("record:toggle");
    touche("keydown", "KeyS", { ctrlKey: true, shiftKey: true });
    const refus = document.querySelector("[data-refus]");
    expect(refus.textContent).toContain("Ctrl + Maj + S");
    expect(refus.textContent).toContain(r.libelleAction(r.trouverAction("stream:toggle")));
    expect(get(r.captureRaccourciEnCours)).toBe(true);
    touche("keydown", "Escape");
    expect(get(r.raccourcisStore)["record:toggle"]).toEqual(avant);
    expect(get(r.captureRaccourciEnCours)).toBe(false);
    expect(document.querySelector("[data-refus]")).toBeNull();
  });

  it("closed while waiting, it lets go of the keys and of the guard", () => {
    monter();
    attendreSur("musique:stop");
    unmount(vue);
    vue = null;
    expect(get(r.captureRaccourciEnCours)).toBe(false);
    touche("keydown", "KeyA", { ctrlKey: true });
    expect(vusParLaPage).toEqual(["KeyA"]);
    expect(get(r.raccourcisStore)["musique:stop"]).toBeUndefined();
  });

  it("restoring and clearing ask first, and a refusal changes nothing", async () => {
    const reponses = [false, true];
    const confirmer = vi.fn(async () => reponses.shift());
    monter({ confirmer });
    const boutonEffacer = document.querySelector(".pied .danger");
    boutonEffacer.click();
    await vi.waitFor(() => expect(confirmer).toHaveBeenCalledTimes(1));
    await Promise.resolve();
    expect(get(r.nombreRaccourcis)).toBe(11);
    boutonEffacer.click();
    await vi.waitFor(() => expect(get(r.nombreRaccourcis)).toBe(0));
    flushSync();
    expect(badge("stream:toggle")).toBe("Non assigné");
  });
});
