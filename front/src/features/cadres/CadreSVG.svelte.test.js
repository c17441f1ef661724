// A frame drawing on a page whose frames move by CSS animations: drawn anew
// (resized, restyled) it comes with SVG animation elements, and with CSS
// animations once it has held still.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { animerCadresParCompositeur } from "./cadres.js";
import CadreSVG from "./CadreSVG.svelte";

afterEach(() => {
  animerCadresParCompositeur(false);
  // Animation frames asked for are seen through, as a page would.
  if (vi.isFakeTimers()) vi.runOnlyPendingTimers();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("CadreSVG", () => {
  it("redraws a resized or restyled frame in the quick-to-draw form, then in the compositor's once it holds", () => {
    vi.useFakeTimers();
    animerCadresParCompositeur(true);
    const props = $state({ style: "carre", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true });
    const vue = mount(CadreSVG, { target: document.body, props });
    flushSync();
    const forme = () => [document.body.innerHTML.includes("animation:kf-"), document.body.querySelectorAll("animate").length > 0];
    expect(forme()).toEqual([true, false]);
    props.largeur = 161;
    flushSync();
    expect(forme()).toEqual([false, true]);
    vi.advanceTimersByTime(200);
    props.largeur = 162;
    flushSync();
    vi.advanceTimersByTime(300);
    flushSync();
    expect(forme()).toEqual([false, true]);
    vi.advanceTimersByTime(150);
    flushSync();
    expect(forme()).toEqual([true, false]);
    expect(document.body.querySelector("rect").getAttribute("width")).toBe("162");
    // Another style: drawn at once, then in the compositor's form.
    props.style = "arrondis";
    flushSync();
    expect(forme()).toEqual([false, true]);
    vi.advanceTimersByTime(450);
    flushSync();
    expect(forme()).toEqual([true, false]);
    unmount(vue);
  });

  it("a switch of form keeps in place the roots it draws the same: only the glow is drawn again", () => {
    vi.useFakeTimers();
    animerCadresParCompositeur(true);
    const props = $state({ style: "megadrive", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true });
    const vue = mount(CadreSVG, { target: document.body, props });
    flushSync();
    const racines = () => [...document.body.querySelectorAll("svg")].filter((n) => !n.ownerSVGElement);
    props.largeur = 170;
    flushSync();
    const [cadre, lueur] = racines();
    expect(lueur.querySelector("animate")).not.toBeNull();
    vi.advanceTimersByTime(450);
    flushSync();
    const apres = racines();
    expect(apres).toHaveLength(2);
    expect(apres[0]).toBe(cadre);
    expect(apres[1]).not.toBe(lueur);
    expect(apres[1].innerHTML).toContain("animation:kf-");
    expect(lueur.isConnected).toBe(false);
    unmount(vue);
  });

  it("a live resize: its steps drawn at most once per animation frame, in the quick-to-draw form, the compositor's once it holds", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    animerCadresParCompositeur(true);
    const props = $state({ style: "carre", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true });
    const vue = mount(CadreSVG, { target: document.body, props });
    flushSync();
    const vu = () => [document.body.querySelector("rect").getAttribute("width") === "163", document.body.innerHTML.includes("animation:kf-"), document.body.querySelectorAll("animate").length > 0];
    vi.advanceTimersToNextFrame();
    // Three steps in one animation frame: the first drawn at once (it leaves
    // the compositor's form), the last of the others at the next frame.
    for (const largeur of [161, 162, 163]) {
      props.largeur = largeur;
      flushSync();
    }
    expect(vu()).toEqual([false, false, true]);
    vi.advanceTimersToNextFrame();
    expect(vu()).toEqual([true, false, true]);
    vi.advanceTimersByTime(400);
    flushSync();
    expect(vu()).toEqual([true, true, false]);
    unmount(vue);
    expect(document.body.querySelector("svg")).toBeNull();
  });
});
