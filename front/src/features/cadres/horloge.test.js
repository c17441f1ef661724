import { describe, expect, it } from "vitest";
import { installerHorlogeCadres, reglerAvantInsertion } from "./horloge.js";
import { animePas, clignotement } from "./kit.js";

describe("frames on the page's clock", () => {
  it("a frame root added later starts at the page's time; other drawings, still ones and inner roots keep theirs", async () => {
    const temps = new Map();
    const racine = (parent, classe) => {
      const calque = document.createElement("div");
      calque.className = classe;
      calque.innerHTML = '<svg xmlns="http://www.w3.org/2000/svg"><svg></svg><animate attributeName="opacity" values="0;1" dur="1s"/></svg><svg xmlns="http://www.w3.org/2000/svg"></svg>';
      for (const s of calque.querySelectorAll("svg")) s.setCurrentTime = (t) => temps.set(s, t);
      return calque;
    };
    const arreter = installerHorlogeCadres(document);
    const [cadre, autre] = [racine(null, "calque-cadre"), racine(null, "icone")];
    document.body.append(cadre, autre);
    await new Promise((r) => setTimeout(r, 0));
    const [externe, interne, immobile] = cadre.querySelectorAll("svg");
    expect(temps.has(immobile)).toBe(false);
    expect(temps.get(externe)).toBeGreaterThan(0);
    expect(Math.abs(temps.get(externe) - performance.now() / 1000)).toBeLessThan(1);
    expect(temps.has(interne) || temps.has(autre.firstChild)).toBe(false);
    arreter();
  });

  it("a frame's CSS-animated layers start at the page's time 0; others keep their start", async () => {
    // The page's animations, as the engine lists them: one per animated element.
    const animations = [];
    let lectures = 0;
    document.getAnimations = () => (lectures++, animations);
    const arreter = installerHorlogeCadres(document);
    const ajouter = (classe, style) => {
      const calque = document.createElement("div");
      calque.className = classe;
      calque.innerHTML = `<svg xmlns="http://www.w3.org/2000/svg"><g style="${style}"></g></svg>`;
      const animation = { startTime: 1234, effect: { target: calque.querySelector("g") } };
      animations.push(animation);
      return [calque, animation];
    };
    const ajouts = [ajouter("calque-cadre", "animation:kc-1_0 1s step-end 0s infinite"), ajouter("calque-cadre", "animation:kc-0_1 1s step-end 0s infinite"), ajouter("icone", "animation:x 1s"), ajouter("calque-cadre-app", "opacity:0.5")];
    lectures = 0;
    document.body.append(...ajouts.map(([calque]) => calque));
    await new Promise((r) => setTimeout(r, 0));
    expect(ajouts.map(([, a]) => a.startTime)).toEqual([0, 0, 1234, 1234]);
    // One batch of new roots, one look at the page's animations.
    expect(lectures).toBe(1);
    arreter();
    delete document.getAnimations;
  });

  it("roots added together are all read before any start is set: one style pass for the batch", async () => {
    // Reading the page's animations brings its style up to date; setting a
    // start time or a timeline makes it stale again.
    const ecrites = [];
    const lectures = [];
    const animations = [];
    document.body.replaceChildren();
    document.getAnimations = () => (lectures.push(ecrites.length), animations);
    const arreter = installerHorlogeCadres(document);
    const calques = [1, 2, 3].map(() => {
      const calque = document.createElement("div");
      calque.className = "calque-cadre";
      calque.innerHTML = '<svg xmlns="http://www.w3.org/2000/svg"><g style="animation:kc-1_0 1s step-end 0s infinite"></g><animate attributeName="opacity" values="0;1" dur="1s"/></svg>';
      calque.firstChild.setCurrentTime = () => ecrites.push("temps");
      animations.push({
        effect: { target: calque.querySelector("g") },
        set startTime(v) {
          ecrites.push(v);
        },
      });
      return calque;
    });
    document.body.append(...calques);
    await new Promise((r) => setTimeout(r, 0));
    expect(lectures).toEqual([0]);
    expect(ecrites).toEqual([0, 0, 0, "temps", "temps", "temps"]);
    arreter();
    delete document.getAnimations;
  });

  it("a root set before insertion is set again only where the engine restarted its timeline", async () => {
    const arreter = installerHorlogeCadres(document);
    const poses = [0.01, null].map((ecart) => {
      const calque = document.createElement("div");
      calque.className = "calque-cadre";
      calque.innerHTML = '<svg xmlns="http://www.w3.org/2000/svg"><animate attributeName="opacity" values="0;1" dur="1s"/></svg>';
      const svg = calque.firstChild;
      svg.reglages = [];
      svg.setCurrentTime = (t) => svg.reglages.push(t);
      // Kept: the time set plus a little; restarted: 0.
      svg.getCurrentTime = () => (ecart === null ? 0 : svg.reglages[0] + ecart);
      reglerAvantInsertion([svg]);
      document.body.append(calque);
      return svg;
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(poses.map((s) => s.reglages.length)).toEqual([1, 2]);
    expect(Math.abs(poses[1].reglages[1] - performance.now() / 1000)).toBeLessThan(1);
    arreter();
  });

  it.each([
    // duration, begin -> written duration (whole ninths of a second), begin on a ninth
    [2.5, undefined, "2.555556s", undefined],
    [1.5, "0.3s", "1.555556s", "0.333s"],
    [4, "1.2s", "4s", "1.222s"],
  ])("a stepped animation of %ss starting at %s lasts whole steps", (dur, begin, attendu, debut) => {
    const t = animePas("opacity", [0, 1], dur, begin ? { begin } : {});
    expect(/dur="([^"]*)"/.exec(t)[1]).toBe(attendu);
    expect(/begin="([^"]*)"/.exec(t)?.[1]).toBe(debut);
    // The same grid for a blink run by CSS.
    const cl = clignotement([0, 1], dur, begin ? parseFloat(begin) : 0);
    expect(/ ([\d.]+)s step-end ([\d.]+)s infinite$/.exec(cl.declaration).slice(1)).toEqual([attendu.slice(0, -1), (debut ?? "0s").slice(0, -1)]);
    expect(cl.regle.match(/%\{/g)).toHaveLength(Math.round(parseFloat(attendu) * 9) + 1);
  });
});
