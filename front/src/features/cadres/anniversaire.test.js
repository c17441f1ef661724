// The birthday frame moves by CSS animations on the broadcast page and by SVG
// animation elements elsewhere: both forms must be the same drawing moving
// the same way (values, timing, start), element for element.
import { describe, expect, it } from "vitest";
import { balisageCadre } from "./cadres.js";
import { reglesDeclarees } from "./kit.js";

const SMIL = new Set(["animate", "animateTransform", "animateMotion", "set"]);

const dessin = (compositeur, [largeur, hauteur], idCadre, variante) =>
  balisageCadre({ style: "anniversaire", variante, largeur, hauteur, idCadre, strokeWidth: 4, animationBordure: true, compositeur, marque: "m1" });

function elements(balisage) {
  const doc = new DOMParser().parseFromString(`<r>${balisage}</r>`, "application/xml");
  expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
  return [...doc.documentElement.querySelectorAll("*")];
}

/** An element's attributes but `style`, as text. */
const attributs = (e) => [...e.attributes].filter((a) => a.name !== "style").map((a) => `${a.name}=${a.value}`).join(" ");

/** The keyframes `nom` declared on the page: [[offset %, declaration]]. */
function images(nom) {
  const regle = reglesDeclarees().get(nom);
  expect(regle, nom).toBeTypeOf("string");
  return [...regle.slice(regle.indexOf("{") + 1).matchAll(/([\d.]+)%\{([^}]*)\}/g)].map((m) => [Number(m[1]), m[2]]);
}

const nombres = (texte) => [...texte.matchAll(/-?[\d.]+/g)].map((m) => Number(m[0]));
const secondes = (t) => (t ? parseFloat(t) : 0);

/** What the CSS animation of `e` runs: name, duration, timing, delay. */
function animation(e) {
  const m = /animation:(\S+) ([\d.]+)s (\S+) ([\d.]+)s infinite/.exec(e.getAttribute("style") ?? "");
  expect(m, attributs(e)).not.toBeNull();
  return { nom: m[1], dur: Number(m[2]), timing: m[3], debut: Number(m[4]) };
}

const CAS = [
  [[160, 120], "w-abc", undefined],
  [[480, 270], "w-b", "rose-pastel"],
  [[40, 30], undefined, "bleu-nuit"],
];

describe("anniversaire by CSS animations", () => {
  it.each(CAS)("%j %s %s: the SMIL drawing, each animation element turned into the same CSS animation", (taille, id, variante) => {
    const smil = elements(dessin(false, taille, id, variante));
    const css = elements(dessin(true, taille, id, variante));
    expect(css.filter((e) => SMIL.has(e.localName))).toEqual([]);
    // The frame's own root (the glow that follows is drawn elsewhere).
    const fin = (liste) => liste.indexOf(liste.filter((e) => e.localName === "svg")[1]);
    const sansAnim = smil.slice(0, fin(smil)).filter((e) => !SMIL.has(e.localName));
    const cssCadre = css.slice(0, fin(css));
    expect(cssCadre.map(attributs)).toEqual(sansAnim.map(attributs));

    let vues = 0;
    sansAnim.forEach((e, i) => {
      const anims = [...e.children].filter((a) => SMIL.has(a.localName));
      const cible = cssCadre[i];
      if (!anims.length) return expect(cible.getAttribute("style")).toBe(e.getAttribute("style"));
      vues += anims.length;
      const a = animation(cible);
      expect(a.timing).toBe("linear");
      expect(a.dur).toBe(secondes(anims[0].getAttribute("dur")));
      expect(a.debut).toBe(secondes(anims[0].getAttribute("begin")));
      const k = images(a.nom);
      const valeurs = anims.map((x) => x.getAttribute("values").split(";").map(nombres));
      // Evenly spaced keyframes, as SMIL spaces its values.
      expect(k.map(([o]) => o)).toEqual(valeurs[0].map((_, j) => Number(((100 * j) / (valeurs[0].length - 1)).toFixed(3))));
      const quoi = anims.map((x) => x.getAttribute("attributeName") + (x.getAttribute("type") ?? "")).join("+");
      k.forEach(([, decl], j) => {
        const n = nombres(decl);
        if (quoi === "opacity") expect(n).toEqual(valeurs[0][j]);
        else if (quoi === "transformtranslate") expect(n).toEqual(valeurs[0][j]);
        else {
          // The flame: a shift of cx and a vertical scale of ry about the centre.
          expect(quoi).toBe("ry+cx");
          const [dx, cy, , s, , moinsCy] = n;
          expect(cy).toBeCloseTo(Number(e.getAttribute("cy")), 3);
          expect(moinsCy).toBeCloseTo(-cy, 3);
          expect(Number(e.getAttribute("cx")) + dx).toBeCloseTo(valeurs[1][j][0], 2);
          expect(Number(e.getAttribute("ry")) * s).toBeCloseTo(valeurs[0][j][0], 2);
        }
      });
    });
    expect(vues).toBeGreaterThan(30);
  });

  it("frames of one size drawn after the first add no keyframes to the page, whatever their scatter", () => {
    // A rule added while the page's frames animate has the engine restyle every animated element.
    dessin(true, [160, 120], "w-premier");
    const avant = reglesDeclarees();
    for (const id of ["w-a", "w-b", "w-ba", "w-42", "w-zz9"]) dessin(true, [160, 120], id);
    expect([...reglesDeclarees().keys()].filter((n) => !avant.has(n))).toEqual([]);
  });

  it("equal animations share one keyframes rule", () => {
    const noms = (t) => new Set(elements(t).map((e) => /animation:(\S+)/.exec(e.getAttribute("style") ?? "")?.[1]).filter(Boolean));
    const a = noms(dessin(true, [160, 120], "w-a"));
    const b = noms(dessin(true, [160, 120], "w-b"));
    // The points along the border and the balloons do not depend on the seed.
    expect([...a].filter((n) => b.has(n)).length).toBeGreaterThanOrEqual(8);
  });
});
