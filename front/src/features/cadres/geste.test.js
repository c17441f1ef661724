import { describe, expect, it } from "vitest";
import { garderAnimationsSuspendues, reprendreAnimationsCadres, suspendreAnimationsCadres } from "./geste.js";

// jsdom has no SMIL clock: each root notes its own pauses.
function racine(parent, classe) {
  const calque = document.createElement("div");
  calque.className = classe;
  calque.innerHTML = '<svg xmlns="http://www.w3.org/2000/svg"></svg>';
  const svg = calque.firstChild;
  let arrete = false;
  // and its CSS animations (a blinking light), their own state each.
  const lumiere = { playState: "running", pause: () => (lumiere.playState = "paused"), play: () => (lumiere.playState = "running") };
  Object.assign(svg, {
    pauseAnimations: () => (arrete = true),
    unpauseAnimations: () => (arrete = false),
    // Both held or both running; anything else is a fault the checks below see.
    animationsPaused: () => (arrete === (lumiere.playState === "paused") ? arrete : "mixed"),
    getAnimations: ({ subtree } = {}) => (subtree ? [lumiere] : []),
  });
  parent.append(calque);
  return svg;
}

describe("frames held still during an editor gesture", () => {
  it("holds the canvas's frames, the ones drawn during the gesture too, and lets them go at its end; other pages' frames run on", () => {
    const canevas = document.createElement("div");
    const ailleurs = document.createElement("div");
    const [widget, app, galerie] = [racine(canevas, "calque-cadre"), racine(canevas, "calque-cadre-app"), racine(ailleurs, "calque-cadre")];
    suspendreAnimationsCadres(canevas);
    expect([widget, app, galerie].map((s) => s.animationsPaused())).toEqual([true, true, false]);
    const redessine = racine(canevas, "calque-cadre");
    const ailleursRedessine = racine(ailleurs, "calque-cadre");
    garderAnimationsSuspendues([redessine, ailleursRedessine]);
    expect([redessine, ailleursRedessine].map((s) => s.animationsPaused())).toEqual([true, false]);
    reprendreAnimationsCadres();
    expect([widget, app, redessine].map((s) => s.animationsPaused())).toEqual([false, false, false]);
    // Without a gesture, nothing is held.
    const apres = racine(canevas, "calque-cadre");
    garderAnimationsSuspendues([apres]);
    expect(apres.animationsPaused()).toBe(false);
  });
});
