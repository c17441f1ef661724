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

  // A filter's region in user units: a share of the box of the circles it blurs.
  const regionFiltre = (filtre, cercles) => {
    const bords = cercles.map((c) => ["cx", "cy", "r"].map((k) => Number(c.getAttribute(k)))).map(([x, y, r]) => [x - r, y - r, x + r, y + r]);
    const [x0, y0] = [Math.min(...bords.map((b) => b[0])), Math.min(...bords.map((b) => b[1]))];
    const [bw, bh] = [Math.max(...bords.map((b) => b[2])) - x0, Math.max(...bords.map((b) => b[3])) - y0];
    const pc = (k) => parseFloat(filtre.getAttribute(k)) / 100;
    return [x0 + pc("x") * bw, y0 + pc("y") * bh, x0 + (pc("x") + pc("width")) * bw, y0 + (pc("y") + pc("height")) * bh];
  };
  // Each bulb with its halo (three deviations of the wider blur), as far as
  // its filter's region lets it show.
  const halos = (racine) =>
    [...racine.querySelectorAll('animate[attributeName="opacity"], g[style*="step-end"]')].slice(0, -1).map((e) => {
      const b = e.localName === "animate" ? e.parentElement : e.querySelector("circle");
      const groupe = b.closest("[filter]");
      const filtre = racine.querySelector(`filter[id="${/#([^)]+)/.exec(groupe.getAttribute("filter"))[1]}"]`);
      const halo = 3 * Math.max(...[...filtre.querySelectorAll("feGaussianBlur")].map((f) => Number(f.getAttribute("stdDeviation"))));
      const [x0, y0, x1, y1] = regionFiltre(filtre, [...groupe.querySelectorAll("circle")]);
      const [cx, cy, r] = ["cx", "cy", "r"].map((k) => Number(b.getAttribute(k)));
      return [Math.max(x0, cx - r - halo), Math.max(y0, cy - r - halo), Math.min(x1, cx + r + halo), Math.min(y1, cy + r + halo)].map((v) => Math.round(v * 1000) / 1000);
    });
  it.each([[[160, 120]], [[480, 270]], [[40, 30]]])("%j: each bulb glowing alone shows at least as much of its halo as the whole row does", (taille) => {
    const attendus = halos(racineCadre(false, taille));
    expect(attendus.length).toBeGreaterThan(4);
    const vus = halos(racineCadre(true, taille));
    expect(vus).toHaveLength(attendus.length);
    // At least as much: never cut closer than the row's region.
    const contient = ([a, b, c, d], [e, f, g, h]) => a <= e && b <= f && c >= g && d >= h;
    vus.forEach((v, i) => expect(contient(v, attendus[i]), `${v} / ${attendus[i]}`).toBe(true));
  });

  it("with the animation off both forms draw the same root", () => {
    const texte = (e) => new XMLSerializer().serializeToString(e);
    expect(texte(racineCadre(true, [160, 120], false))).toBe(texte(racineCadre(false, [160, 120], false)));
  });
});
