// The jukebox moves by CSS animations on the broadcast page and by SVG
// animation elements elsewhere: the record turns, each bulb and the arch's
// light blink with the same steps, periods and starts in both forms, and the
// blinking groups hold what the SVG form blurs.
import { describe, expect, it } from "vitest";
import { balisageCadre } from "./cadres.js";
import { reglesDeclarees } from "./kit.js";

const SMIL = "animate, animateTransform, animateMotion, set";

const racineCadre = (compositeur, [largeur, hauteur], animationBordure = true) => {
  const t = balisageCadre({ style: "jukebox-neon", largeur, hauteur, idCadre: "w-j", strokeWidth: 4, animationBordure, compositeur, marque: "m1" });
  const doc = new DOMParser().parseFromString(`<r>${t}</r>`, "application/xml");
  expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
  // The frame's own root; the glow's root follows.
  return doc.documentElement.children[0];
};

/** [duration s, delay s, [opacity per step]] of a group blinking by a CSS animation. */
function clignotementCss(e) {
  const m = /animation:(\S+) ([\d.]+)s step-end ([\d.]+)s infinite/.exec(e.getAttribute("style") ?? "");
  expect(m, e.getAttribute("style")).not.toBeNull();
  const regle = reglesDeclarees().get(m[1]);
  const pas = [...regle.matchAll(/([\d.]+)%\{opacity:([\d.]+)\}/g)].map((x) => Number(x[2]));
  // The closing 100% keyframe repeats the last step.
  return [Number(m[2]), Number(m[3]), pas.slice(0, -1)];
}

/** The same for an SVG stepped opacity. */
const clignotementSmil = (a) => [parseFloat(a.getAttribute("dur")), a.hasAttribute("begin") ? parseFloat(a.getAttribute("begin")) : 0, a.getAttribute("values").split(";").map(Number)];

describe("jukebox-neon by CSS animations", () => {
  it.each([[[160, 120]], [[480, 270]], [[40, 30]]])("%j: every animation element becomes a CSS animation with the same timing", (taille) => {
    const smil = racineCadre(false, taille);
    const css = racineCadre(true, taille);
    expect(css.querySelectorAll(SMIL)).toHaveLength(0);

    // The record: a whole turn in 8 s about the centre the SVG form turns about.
    const tour = smil.querySelector("animateTransform");
    const [, cx, cy] = tour.getAttribute("values").split(";")[0].split(" ").map(Number);
    const disque = css.querySelector('[style*="kr-360"]');
    expect(disque.getAttribute("style")).toMatch(new RegExp(`transform-origin:${cx}px ${cy}px;animation:kr-360 8s linear 0s infinite`));
    expect(reglesDeclarees().get("kr-360")).toBe("@keyframes kr-360{0%{transform:rotate(0deg)}100%{transform:rotate(360deg)}}");

    // Bulbs then the arch's light: the same steps, periods and starts.
    const pasSmil = [...smil.querySelectorAll('animate[attributeName="opacity"]')];
    const groupes = [...css.querySelectorAll('g[style*="step-end"]')];
    expect(groupes).toHaveLength(pasSmil.length);
    groupes.forEach((g, i) => expect(clignotementCss(g)).toEqual(clignotementSmil(pasSmil[i])));

    // What blinks is what the SVG form drew there, its own opacity left to the animation.
    const ampoules = pasSmil.slice(0, -1).map((a) => a.parentElement);
    ampoules.forEach((b, i) => {
      const c = groupes[i].querySelector("circle");
      expect(c.closest("[filter]")).not.toBeNull();
      for (const k of ["cx", "cy", "r", "fill"]) expect(c.getAttribute(k)).toBe(b.getAttribute(k));
      expect(c.hasAttribute("opacity")).toBe(false);
    });
    const arche = groupes.at(-1).querySelector("path");
    expect(arche.getAttribute("d")).toBe(pasSmil.at(-1).parentElement.getAttribute("d"));
  });

  it("with the animation off both forms draw the same root", () => {
    const texte = (e) => new XMLSerializer().serializeToString(e);
    expect(texte(racineCadre(true, [160, 120], false))).toBe(texte(racineCadre(false, [160, 120], false)));
  });
});
