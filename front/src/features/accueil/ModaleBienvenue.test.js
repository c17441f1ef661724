import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pont = vi.hoisted(() => ({ courant: null }));
vi.mock("../../lib/coquille.js", async () => (await import("../connexions/pont-factice.js")).moduleCoquille(pont));
// The templates as the modal lists them, with an application the test drives.
const modeles = vi.hoisted(() => ({ appliquer: null }));
vi.mock("../scenes/modeles.js", async (original) => {
  const vrai = await original();
  return {
    ...vrai,
    MODELES_SCENES: vrai.MODELES_SCENES.map((m) => ({ ...m, appliquer: () => (modeles.appliquer ?? m.appliquer)() })),
  };
});

import { creerPontFactice } from "../connexions/pont-factice.js";
import * as obs from "../obs/obs.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitReglages } from "../reglages/reglages.js";
import { _reinitialiserPourTests as reinitTwitch } from "../twitch/twitch.js";
import { cartesOuvertes } from "../cartes/cartes-flottantes.js";
import { MODELES_SCENES } from "../scenes/modeles.js";
import { adresseActivationSure } from "./bienvenue.js";
import { onboardingVu } from "./onboarding.js";
import ModaleBienvenue from "./ModaleBienvenue.svelte";
import GuideDemarrage from "./GuideDemarrage.svelte";

let vue = null;
let onFermer;

const vider = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
  flushSync();
  await tick();
};
const $ = (css) => document.querySelector(css);
const action = (a) => $(`[data-action="${a}"]`);
const escape = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));

async function monter() {
  vue = mount(ModaleBienvenue, { target: document.body, props: { onFermer } });
  await vider();
}

const detection = { port: 4455, serverSecret: "secret-obs", authActive: true, source: "standard", urlSuggeree: "ws://127.0.0.1:4455" };

beforeEach(() => {
  obs._reinitialiserPourTests();
  reinitCoffre();
  reinitReglages();
  reinitTwitch();
  onboardingVu.set(false);
  cartesOuvertes.set({});
  onFermer = vi.fn();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  pont.courant = creerPontFactice({
    obs_connecter: () => new Promise(() => {}), // never answers: OBS stays "connecting"
    obs_lire_config_websocket: () => detection,
  });
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("welcome modal", () => {
  it("fills OBS's own settings; connecting saves the pair and blocks every way of closing", async () => {
    await monter();
    expect($('input[name="url"]').value).toBe("ws://127.0.0.1:4455");
    expect($('input[name="mdp"]').value).toBe("secret-obs");
    expect($(".detecte").textContent).toContain("+ auth");
    action("connecter-obs").click();
    await vider();
    expect(pont.courant.appelsDe("obs_connecter")).toEqual([{ url: "ws://127.0.0.1:4455", motDePasse: "secret-obs" }]);
    expect(pont.courant.magasin.disque.obs_url).toBe("ws://127.0.0.1:4455");
    expect(pont.courant.texteCoffre("obs_password")).toBe("secret-obs");
    // Busy: no close button, Escape and the overlay do nothing, footer disabled.
    expect($(".fermer")).toBe(null);
    escape();
    $(".voile").click();
    action("passer").click();
    await vider();
    expect(onFermer).not.toHaveBeenCalled();
    expect(action("passer").disabled).toBe(true);
    expect($('input[name="ne-plus-afficher"]').disabled).toBe(true);
  });

  it.each([
    ["close button", () => $(".fermer").click()],
    ["Escape", escape],
    ["overlay", () => $(".voile").click()],
    ["skip", () => action("passer").click()],
  ])("%s closes when idle; ticked, the content is marked seen", async (_nom, fermer) => {
    await monter();
    $('input[name="ne-plus-afficher"]').click();
    flushSync();
    fermer();
    await vider();
    expect(onFermer).toHaveBeenCalledTimes(1);
    expect(get(onboardingVu)).toBe(true);
    expect(pont.courant.magasin.disque["onboarding-vu"]).toBe(true);
  });

  it("Escape with the modal open never reaches the cards below", async () => {
    await monter();
    const dessous = vi.fn();
    window.addEventListener("keydown", dessous);
    escape();
    await vider();
    window.removeEventListener("keydown", dessous);
    expect(onFermer).toHaveBeenCalledTimes(1);
    expect(dessous).not.toHaveBeenCalled();
  });

  it("a template blocks closing while it applies and closes the modal even when it fails", async () => {
    await monter();
    let finir;
    modeles.appliquer = () => new Promise((_, rej) => (finir = rej));
    $(`[data-modele="${MODELES_SCENES[0].id}"]`).click();
    await vider();
    escape();
    await vider();
    expect(onFermer).not.toHaveBeenCalled();
    expect($(`[data-modele="${MODELES_SCENES[1].id}"]`).disabled).toBe(true);
    finir(new Error("échec"));
    await vider();
    expect(onFermer).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith("[Bienvenue] Erreur application template :", expect.any(Error));
    modeles.appliquer = null;
  });

  it("the detailed guide opens the guide card and closes without marking seen", async () => {
    await monter();
    $('[data-onglet="guide"]').click();
    flushSync();
    $('input[name="ne-plus-afficher"]').click();
    flushSync();
    action("guide-detaille").click();
    await vider();
    expect(Object.keys(get(cartesOuvertes))).toContain("guide");
    expect(onFermer).toHaveBeenCalledTimes(1);
    expect(get(onboardingVu)).toBe(false);
  });

  it("Twitch polling blocks closing, Cancel ends it, and the modal going away stops it", async () => {
    vi.useFakeTimers();
    pont.courant.commandes.twitch_demarrer_device_flow = () => ({
      device_code: "dc", user_code: "ABCD-EFGH", verification_uri: "https://evil.example/activate", interval: 5, expires_in: 1800,
    });
    pont.courant.commandes.twitch_poller_token = () => Promise.reject("en_attente");
    await monter();
    action("connecter-twitch").click();
    await vider();
    expect($(".code").textContent).toBe("ABCD-EFGH");
    // An address off Twitch's activation host is never shown nor opened.
    expect($(".lien").textContent).toBe("https://www.twitch.tv/activate");
    escape();
    await vider();
    expect(onFermer).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3000);
    expect(pont.courant.appelsDe("twitch_poller_token")).toHaveLength(1);
    unmount(vue);
    vue = null;
    await vi.advanceTimersByTimeAsync(30000);
    expect(pont.courant.appelsDe("twitch_poller_token")).toHaveLength(1);
  });
});

describe("Twitch activation address", () => {
  it.each([
    ["", "https://www.twitch.tv/activate"],
    [null, "https://www.twitch.tv/activate"],
    ["https://www.twitch.tv/activate?device-code=ABCD", "https://www.twitch.tv/activate?device-code=ABCD"],
    ["http://www.twitch.tv/activate", "https://www.twitch.tv/activate"],
    ["https://www.twitch.tv.evil.example/activate", "https://www.twitch.tv/activate"],
    ["https://user@www.twitch.tv/activate", "https://www.twitch.tv/activate"],
    ["javascript:alert(1)", "https://www.twitch.tv/activate"],
  ])("%s → %s", (uri, attendu) => {
    expect(adresseActivationSure(uri)).toBe(attendu);
  });
});

describe("getting-started guide", () => {
  it("one section open at a time, intro first; its header toggles it", async () => {
    vue = mount(GuideDemarrage, { target: document.body, props: {} });
    flushSync();
    const ouvertes = () =>
      [...document.querySelectorAll(".section")].filter((s) => s.querySelector(".entete").getAttribute("aria-expanded") === "true").map((s) => s.dataset.section);
    const entete = (id) => $(`[data-section="${id}"] .entete`);
    expect(document.querySelectorAll(".section")).toHaveLength(7);
    expect(ouvertes()).toEqual(["intro"]);
    entete("connexions").click();
    flushSync();
    expect(ouvertes()).toEqual(["connexions"]);
    // The warning's bold lead-in is drawn as an element, not as markup text.
    expect($(".avertissement strong")).not.toBe(null);
    entete("connexions").click();
    flushSync();
    expect(ouvertes()).toEqual([]);
    expect(entete("intro").textContent).toContain("▶");
  });
});
