import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installerHorlogeCadres, memeRacine, patcherSurLHorloge, reglerAvantInsertion } from "./horloge.js";
import { morpher } from "./morph.js";
import { animePas, clignotement } from "./kit.js";

// Chromium, where a drawing goes on the clock by its begins.
const CHROMIUM = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
const WEBKIT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";
let moteur;
beforeEach(() => {
  moteur = vi.spyOn(navigator, "userAgent", "get").mockReturnValue(CHROMIUM);
});
afterEach(() => vi.restoreAllMocks());

describe("frames on the page's clock", () => {
  it("a frame root added later begins its animations earlier by the page's time; other drawings and still ones keep theirs", async () => {
    const racine = (classe) => {
      const calque = document.createElement("div");
      calque.className = classe;
      calque.innerHTML = '<svg xmlns="http://www.w3.org/2000/svg"><svg><animate attributeName="x" values="0;1" dur="1s"/></svg><animate attributeName="opacity" values="0;1" dur="1s"/><animate attributeName="opacity" values="1;0" dur="2s" begin="1.5s"/></svg><svg xmlns="http://www.w3.org/2000/svg"></svg>';
      return calque;
    };
    const arreter = installerHorlogeCadres(document);
    const [cadre, autre] = [racine("calque-cadre"), racine("icone")];
    document.body.append(cadre, autre);
    await new Promise((r) => setTimeout(r, 0));
    const maintenant = performance.now() / 1000;
    const debuts = (svg) => [...svg.querySelectorAll("animate")].map((a) => a.getAttribute("begin"));
    const [externe, interne, immobile] = cadre.querySelectorAll("svg");
    const [b0, , b2] = debuts(externe).map(parseFloat);
    expect(Math.abs(-b0 - maintenant)).toBeLessThan(0.5);
    expect(b2 - b0).toBeCloseTo(1.5, 3);
    expect(immobile.attributes.length).toBe(1);
    // An inner root's animations run on the outer one's timeline: moved once, with it.
    expect(debuts(interne).map(parseFloat)).toEqual([b0]);
    expect(debuts(autre.firstChild)).toEqual([null, null, "1.5s"]);
    arreter();
  });

  it.each([
    // engine, begins as drawn -> moved (T = 100 s), or left to the timeline's seek
    [CHROMIUM, ["0s", null, "250ms", "2", "-1s"], ["-100s", "-100s", "-99.75s", "-98s", "-101s"]],
    [CHROMIUM, ["0s", "x.end"], null],
    [CHROMIUM, ["0s;1s"], null],
    [CHROMIUM, ["indefinite"], null],
    [CHROMIUM.replace("Chrome/", "HeadlessChrome/"), ["0.5s"], ["-99.5s"]],
    [WEBKIT, ["0s", null, "250ms"], null],
  ])("%s: begins %j are moved to %j", (ua, debutsDessines, attendus) => {
    moteur.mockReturnValue(ua);
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.innerHTML = debutsDessines.map((b) => `<animate attributeName="opacity" values="0;1" dur="1s"${b === null ? "" : ` begin="${b}"`}/>`).join("");
    const temps = [];
    svg.setCurrentTime = (t) => temps.push(t);
    vi.spyOn(performance, "now").mockReturnValue(100_000);
    reglerAvantInsertion([svg]);
    const debuts = [...svg.children].map((a) => a.getAttribute("begin"));
    expect(debuts).toEqual(attendus ?? debutsDessines);
    // Where begins stay, the timeline is moved instead.
    expect(temps).toEqual(attendus ? [] : [100]);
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
      const animate = calque.querySelector("animate");
      const setAttribute = animate.setAttribute.bind(animate);
      animate.setAttribute = (nom, v) => (ecrites.push(nom), setAttribute(nom, v));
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
    expect(ecrites).toEqual([0, 0, 0, "begin", "begin", "begin"]);
    arreter();
    delete document.getAnimations;
  });

  it.each([
    // kept in place, drawn first, drawn again 30 s later
    ["the same drawing", true, '<animate attributeName="opacity" values="0;1" dur="1s" begin="0.2s"/>', null],
    ["another drawing", false, '<animate attributeName="opacity" values="0;1" dur="1s" begin="0.2s"/>', '<animate attributeName="opacity" values="0;1" dur="2s" begin="0.2s"/>'],
    ["the same still drawing", true, '<rect width="4" height="4"/>', null],
    ["another still drawing", false, '<rect width="4" height="4"/>', '<rect width="5" height="4"/>'],
    ["the same drawing set by its timeline", true, '<animate attributeName="opacity" values="0;1" dur="1s" begin="0s;2s"/>', null],
  ])("%s, drawn again later, is kept in place: %s", (_, garde, premier, second) => {
    const heure = vi.spyOn(performance, "now").mockReturnValue(1_000_000);
    const dessin = (corps) => {
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      svg.innerHTML = corps;
      svg.setCurrentTime = () => {};
      return svg;
    };
    const posee = dessin(premier);
    reglerAvantInsertion([posee]);
    const avant = posee.outerHTML;
    heure.mockReturnValue(1_030_000);
    const nouvelle = dessin(second ?? premier);
    expect(memeRacine(posee, nouvelle)).toBe(garde);
    expect(posee.outerHTML).toBe(avant);
    // Not kept: the new root goes on the clock at its own time.
    reglerAvantInsertion([nouvelle]);
    const debut = nouvelle.querySelector("animate")?.getAttribute("begin");
    if (debut && !debut.includes(";")) expect(parseFloat(debut)).toBeCloseTo(0.2 - 1030, 3);
  });

  it.each([
    [CHROMIUM, ["-1000s", "-999.5s"]],
    [WEBKIT, ["0s", "0.5s"]],
  ])("%s: a resize patched in place keeps the drawing on the clock, a new animation too", (ua, attendus) => {
    moteur.mockReturnValue(ua);
    const heure = vi.spyOn(performance, "now").mockReturnValue(1_000_000);
    const dessin = (largeur, corps) => {
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      svg.setAttribute("width", largeur);
      svg.innerHTML = corps;
      const temps = [];
      svg.setCurrentTime = (t) => temps.push(t);
      svg.temps = temps;
      return svg;
    };
    const a = '<animate attributeName="opacity" values="0;1" dur="1s" begin="0s"/>';
    const b = '<animate attributeName="x" values="0;1" dur="2s" begin="0.5s"/>';
    const posee = dessin(100, a);
    reglerAvantInsertion([posee]);
    const premiere = posee.firstChild;
    heure.mockReturnValue(1_030_000);
    // 30 s later a wider step brings one more animation.
    expect(patcherSurLHorloge(posee, dessin(120, a + b), morpher)).toBe(true);
    expect(posee.getAttribute("width")).toBe("120");
    expect(posee.firstChild).toBe(premiere);
    expect([...posee.children].map((n) => n.getAttribute("begin"))).toEqual(attendus);
    // Moved again later, it starts from the begins as drawn, the new one's included.
    expect(memeRacine(posee, dessin(120, a + b))).toBe(true);
    heure.mockReturnValue(1_060_000);
    reglerAvantInsertion([posee]);
    if (ua === CHROMIUM) expect([...posee.children].map((n) => n.getAttribute("begin"))).toEqual(["-1060s", "-1059.5s"]);
    else expect(posee.temps).toEqual([1000, 1060]);
  });

  it("a resize patched in place starts the CSS animations it wrote at the page's time 0, the others keep theirs", () => {
    const calque = document.createElement("div");
    calque.className = "calque-cadre";
    const corps = (n) => `<svg xmlns="http://www.w3.org/2000/svg"><g id="a" style="animation:kf-${n} 1s step-end infinite"></g><g id="b" style="animation:kc-1_0 1s step-end 0s infinite"></g>${n > 2 ? '<rect id="c" style="animation:kc-0_1 1s step-end 0s infinite"/>' : ""}</svg>`;
    calque.innerHTML = corps(2);
    document.body.replaceChildren(calque);
    const posee = calque.firstChild;
    const dessin = (n) => {
      const t = document.createElement("template");
      t.innerHTML = corps(n);
      return t.content.firstChild;
    };
    // The engine's animations once patched, one per animated element, each started when its declaration was written.
    const animations = new Map();
    const lectures = [];
    posee.getAnimations = (options) => {
      lectures.push(options);
      for (const e of posee.querySelectorAll("[style]")) if (!animations.has(e.id)) animations.set(e.id, { startTime: 1234, effect: { target: e } });
      return [...animations.values()];
    };
    expect(patcherSurLHorloge(posee, dessin(3), morpher)).toBe(true);
    expect(posee.outerHTML).toBe(dessin(3).outerHTML);
    expect(Object.fromEntries([...animations].map(([id, a]) => [id, a.startTime]))).toEqual({ a: 0, b: 1234, c: 0 });
    expect(lectures).toEqual([{ subtree: true }]);
    // Nothing written anew: the page's animations are not even read.
    expect(patcherSurLHorloge(posee, dessin(3), morpher)).toBe(true);
    expect(lectures).toHaveLength(1);
  });

  it("a root set before insertion is set again only where the engine restarted its timeline", async () => {
    const arreter = installerHorlogeCadres(document);
    // Kept: its own time ran from 0 at insertion; restarted (a root moved
    // back in long after): its own time is 0 where the page's went on.
    const poses = [0.01, -30].map((ecart) => {
      const calque = document.createElement("div");
      calque.className = "calque-cadre";
      calque.innerHTML = '<svg xmlns="http://www.w3.org/2000/svg"><animate attributeName="opacity" values="0;1" dur="1s" begin="0.5s"/></svg>';
      const svg = calque.firstChild;
      const heure = performance.now() + Math.min(0, ecart) * 1000;
      vi.spyOn(performance, "now").mockReturnValue(heure);
      reglerAvantInsertion([svg]);
      vi.mocked(performance.now).mockRestore();
      svg.getCurrentTime = () => Math.max(0, ecart);
      svg.debut = svg.firstChild.getAttribute("begin");
      document.body.append(calque);
      return svg;
    });
    await new Promise((r) => setTimeout(r, 0));
    const maintenant = performance.now() / 1000;
    expect(poses[0].firstChild.getAttribute("begin")).toBe(poses[0].debut);
    expect(Math.abs(0.5 - parseFloat(poses[1].firstChild.getAttribute("begin")) - maintenant)).toBeLessThan(0.5);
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
