// A frame drawing on a page whose frames move by CSS animations: drawn anew
// (restyled) it comes with SVG animation elements, and with CSS animations
// once it has held still; resized, it is patched in place in the form it
// has, its roots and their animations kept.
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
  it("redraws a restyled frame in the quick-to-draw form, then in the compositor's once it holds; a resize keeps the form it finds", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    animerCadresParCompositeur(true);
    const props = $state({ style: "carre", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true });
    const vue = mount(CadreSVG, { target: document.body, props });
    flushSync();
    const forme = () => [document.body.innerHTML.includes("animation:kf-"), document.body.querySelectorAll("animate").length > 0];
    expect(forme()).toEqual([true, false]);
    props.largeur = 161;
    flushSync();
    vi.advanceTimersToNextFrame();
    expect(forme()).toEqual([true, false]);
    expect(document.body.querySelector("rect").getAttribute("width")).toBe("161");
    // Another style: drawn at once, then in the compositor's form.
    props.style = "arrondis";
    flushSync();
    expect(forme()).toEqual([false, true]);
    vi.advanceTimersByTime(200);
    // Resized meanwhile: still the quick form, until the frame has held.
    props.largeur = 162;
    flushSync();
    expect(forme()).toEqual([false, true]);
    vi.advanceTimersByTime(250);
    flushSync();
    expect(forme()).toEqual([true, false]);
    expect(document.body.querySelector("rect").getAttribute("width")).toBe("162");
    unmount(vue);
  });

  it("the page's restyled frames switch form together, once the last change has been shown and held; one removed meanwhile is left alone", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    animerCadresParCompositeur(true);
    const monter = (idCadre) => {
      const cible = document.body.appendChild(document.createElement("div"));
      const props = $state({ style: "carre", largeur: 160, hauteur: 120, idCadre, animationBordure: true });
      return { cible, props, vue: mount(CadreSVG, { target: cible, props }) };
    };
    const cadres = ["w-1", "w-2", "w-3"].map(monter);
    flushSync();
    const formes = () => cadres.map(({ cible }) => (cible.querySelector("animate") ? "svg" : cible.innerHTML.includes("animation:kf-") ? "css" : "-"));
    // One snapshot restyles every frame; another, 300 ms later, only the second.
    for (const c of cadres) c.props.style = "arrondis";
    flushSync();
    await vi.advanceTimersByTimeAsync(300);
    cadres[1].props.couleur = "#ff0000";
    flushSync();
    unmount(cadres[2].vue);
    cadres[2].cible.remove();
    expect(formes()).toEqual(["svg", "svg", "-"]);
    // Counted from the second animation frame after that change, not from the change.
    await vi.advanceTimersByTimeAsync(405);
    flushSync();
    expect(formes()).toEqual(["svg", "svg", "-"]);
    await vi.advanceTimersByTimeAsync(50);
    flushSync();
    expect(formes()).toEqual(["css", "css", "-"]);
    expect(vi.getTimerCount()).toBe(0);
    for (const c of cadres.slice(0, 2)) unmount(c.vue);
  });

  // The mark is the instance's own: a fresh instance's drawing, marks aside.
  const sansMarque = (html) => html.replace(/-m\d+\b/g, "-m");
  const frais = (props) => {
    const cible = document.createElement("div");
    const vue = mount(CadreSVG, { target: cible, props });
    flushSync();
    const html = cible.innerHTML;
    unmount(vue);
    return sansMarque(html);
  };

  it.each([[true], [false]])("a resize patches the roots in place, as a fresh drawing of the new size would be (compositor's form %s)", (compositeur) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    animerCadresParCompositeur(compositeur);
    const props = $state({ style: "street-of-rage", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true });
    const vue = mount(CadreSVG, { target: document.body, props });
    flushSync();
    const racines = () => [...document.body.querySelectorAll("svg")].filter((n) => !n.ownerSVGElement);
    const avant = racines();
    expect(avant.length).toBeGreaterThan(1);
    // Across a row of buildings more, growing then shrinking.
    for (const [largeur, hauteur] of [[161, 120], [175, 124], [150, 110]]) {
      Object.assign(props, { largeur, hauteur });
      flushSync();
      vi.advanceTimersToNextFrame();
      expect(racines()).toEqual(avant);
      expect(sansMarque(document.body.innerHTML)).toBe(frais({ ...props }));
    }
    unmount(vue);
  });

  it("a switch of form keeps in place the roots it draws the same: only the glow is drawn again", () => {
    vi.useFakeTimers();
    animerCadresParCompositeur(true);
    const props = $state({ style: "carre", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true });
    const vue = mount(CadreSVG, { target: document.body, props });
    flushSync();
    const racines = () => [...document.body.querySelectorAll("svg")].filter((n) => !n.ownerSVGElement);
    props.style = "megadrive";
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

  it("a live resize: its steps drawn at most once per animation frame, in the form it has", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    animerCadresParCompositeur(true);
    const props = $state({ style: "carre", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true });
    const vue = mount(CadreSVG, { target: document.body, props });
    flushSync();
    const largeur = () => document.body.querySelector("rect").getAttribute("width");
    vi.advanceTimersToNextFrame();
    // Three steps in one animation frame: the first drawn at once, the last
    // of the others at the next frame.
    for (const l of [161, 162, 163]) {
      props.largeur = l;
      flushSync();
    }
    expect(largeur()).toBe("161");
    vi.advanceTimersToNextFrame();
    expect(largeur()).toBe("163");
    expect(document.body.innerHTML).toContain("animation:kf-");
    expect(document.body.querySelectorAll("animate")).toHaveLength(0);
    unmount(vue);
    expect(document.body.querySelector("svg")).toBeNull();
  });
});
