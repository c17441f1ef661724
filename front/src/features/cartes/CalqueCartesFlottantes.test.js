import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", () => ({
  chargerMagasin: async () => {
    throw "hors application";
  },
}));

import CalqueCartesFlottantes from "./CalqueCartesFlottantes.svelte";
import { cartesOuvertes, fermerToutesCartes, ouvrirCarte } from "./cartes-flottantes.js";
import { _reinitialiserPourTests, etatsContenus } from "./contenus.js";

let vue;
const ouvrirConnexion = vi.fn();

beforeEach(() => {
  fermerToutesCartes();
  _reinitialiserPourTests();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vue = mount(CalqueCartesFlottantes, { target: document.body, props: { ouvrirConnexion } });
});

afterEach(() => {
  unmount(vue);
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const carte = (id) => document.querySelector(`.carte-flottante[data-carte="${id}"]`);
const souris = (cible, type, x, y) =>
  cible.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y }));

async function ouvrir(...ids) {
  for (const id of ids) ouvrirCarte(id);
  flushSync();
  await tick();
}

describe("CalqueCartesFlottantes", () => {
  it("exists only while a card is open and draws the cards in opening order", async () => {
    expect(document.querySelector(".calque-cartes")).toBeNull();
    await ouvrir("planning", "camera");
    const cartes = [...document.querySelectorAll(".carte-flottante")];
    expect(cartes.map((c) => c.dataset.carte)).toEqual(["planning", "camera"]);
    expect(cartes[0].getAttribute("role")).toBe("dialog");
    expect(cartes[0].getAttribute("aria-label")).toBe("Planning");
    expect(cartes[0].classList.contains("section-planning")).toBe(true);
    expect(cartes[0].classList.contains("mode-transparent")).toBe(true);
    // The camera card is empty but for its title.
    expect(carte("camera").querySelector(".corps").textContent.trim()).toBe("");
  });

  it("a click in a card closes nothing; a click or Escape on the backdrop closes all", async () => {
    await ouvrir("planning", "diagnostic");
    carte("planning").querySelector(".corps").click();
    expect(Object.keys(get(cartesOuvertes))).toEqual(["planning", "diagnostic"]);
    document.querySelector(".fond").click();
    expect(get(cartesOuvertes)).toEqual({});

    await ouvrir("guide");
    const fond = document.querySelector(".fond");
    expect(document.activeElement).toBe(fond);
    fond.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(get(cartesOuvertes)).toEqual({});
  });

  it("moves a card by its header and stores the place on release", async () => {
    await ouvrir("planning");
    const depart = get(cartesOuvertes).planning;
    souris(carte("planning").querySelector(".entete"), "mousedown", 500, 300);
    souris(window, "mousemove", 420, 350);
    flushSync();
    expect(carte("planning").style.left).toBe(`${depart.x - 80}px`);
    expect(get(cartesOuvertes).planning.x).toBe(depart.x);
    souris(window, "mouseup", 420, 350);
    expect(get(cartesOuvertes).planning).toMatchObject({ x: depart.x - 80, y: depart.y + 50 });
    // Released: later moves change nothing.
    souris(window, "mousemove", 0, 0);
    flushSync();
    expect(carte("planning").style.left).toBe(`${depart.x - 80}px`);
  });

  it("a press on a header button does not start a drag", async () => {
    await ouvrir("planning");
    const depart = get(cartesOuvertes).planning;
    souris(carte("planning").querySelector(".fermer"), "mousedown", 10, 10);
    souris(window, "mousemove", 200, 200);
    souris(window, "mouseup", 200, 200);
    expect(get(cartesOuvertes).planning).toEqual(depart);
  });

  it("resizes from the handle down to 240 x 160 at most", async () => {
    await ouvrir("planning");
    souris(carte("planning").querySelector(".poignee"), "mousedown", 900, 600);
    souris(window, "mousemove", -2000, -2000);
    souris(window, "mouseup", -2000, -2000);
    expect(get(cartesOuvertes).planning).toMatchObject({ largeur: 240, hauteur: 160 });
  });

  it("shows the loading text, then the module; a failed module shows its failure text", async () => {
    etatsContenus.set({ profils: { etat: "echec" } });
    await ouvrir("presentation", "profils");
    expect(carte("presentation").textContent).toContain("Loading…");
    await vi.waitFor(() => expect(carte("presentation").querySelector('[data-carte-contenu="presentation"]')).not.toBeNull());
    expect(carte("profils").textContent).toContain("Loading failed");
    // Closing and reopening still shows the failure.
    document.querySelector(".fond").click();
    await ouvrir("profils");
    expect(carte("profils").textContent).toContain("Loading failed");
  });

  it("the close button closes only its card", async () => {
    await ouvrir("planning", "guide");
    carte("planning").querySelector(".fermer").click();
    expect(Object.keys(get(cartesOuvertes))).toEqual(["guide"]);
  });
});
