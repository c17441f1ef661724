// Frames drawn from one parsed copy: node for node the drawing the instance's
// own markup gives, ids of their own per copy, and one generation for a
// whole page of widgets unless the style scatters by idCadre.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { animerCadresParCompositeur, balisageCadre } from "./cadres.js";
import { CATALOGUE_CADRES } from "./catalogue.js";
import { noeudsCadre, oublierModeles } from "./modeles.js";

vi.mock("./cadres.js", async (original) => {
  const m = await original();
  return { ...m, balisageCadre: vi.fn(m.balisageCadre) };
});

beforeEach(() => {
  oublierModeles();
  balisageCadre.mockClear();
});

const texte = (noeuds) => {
  const d = document.createElement("div");
  d.append(...noeuds);
  return d.innerHTML;
};
const parse = (balisage) => {
  const d = document.createElement("div");
  d.innerHTML = balisage;
  return d.innerHTML;
};

const STYLES = CATALOGUE_CADRES.flatMap((e) => [...(e.variantes ?? [{ id: null }]).map((v) => [e.id, v.id]), [e.id, ""], [e.id, "__proto__"]]);
const IDS = ["w-abc", '"><b>', 7];

describe("a frame drawn from a kept copy", () => {
  it.each(STYLES)("%s / %s: the same nodes as its own markup, for every idCadre, glow on and off, in either form", (style, variante) => {
    // The element form and the compositor's of one drawing, one after the
    // other: neither may be drawn from the other's copy.
    for (const compositeur of [false, true]) {
      for (const animationBordure of [true, false]) {
        // Each idCadre twice: once building the copy (or finding the style
        // scatters), once from what was kept.
        for (const idCadre of [...IDS, ...IDS]) {
          const entrees = { style, variante, largeur: 160, hauteur: 120, couleur: "#123456", couleurFin: "#abcdef", strokeWidth: 4, idCadre, animationBordure, compositeur };
          expect(texte(noeudsCadre(entrees, "m42")), `${idCadre}, glow ${animationBordure}, compositor ${compositeur}`).toBe(parse(balisageCadre({ ...entrees, marque: "m42" })));
        }
      }
    }
  });

  it("a copy in the compositor's form finds its keyframes on the page, the page's sheet gone or not; without a form given, the page's form", () => {
    const entrees = { style: "street-of-rage", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true };
    const noms = (noeuds) => [...new Set([...texte(noeuds).matchAll(/animation:([\w-]+)/g)].map((m) => m[1]))];
    const surLaPage = (nom) => [...document.head.querySelectorAll("style")].some((f) => [...f.sheet.cssRules].some((r) => r.name === nom));
    animerCadresParCompositeur(true);
    try {
      const premiere = noeudsCadre(entrees, "m1");
      expect(noms(premiere).length).toBeGreaterThan(0);
      expect(noms(premiere).filter((n) => !surLaPage(n))).toEqual([]);
      // The page's head rebuilt: the next copy (from what was kept) puts the sheet back.
      for (const f of document.head.querySelectorAll("style")) f.remove();
      const copie = noeudsCadre(entrees, "m2");
      expect(balisageCadre).toHaveBeenCalledTimes(1);
      expect(noms(copie)).toEqual(noms(premiere));
      expect(noms(copie).filter((n) => !surLaPage(n))).toEqual([]);
    } finally {
      animerCadresParCompositeur(false);
    }
    // Back in the element form: SVG animation elements, no CSS animation.
    const elements = texte(noeudsCadre(entrees, "m3"));
    expect(elements).toBe(parse(balisageCadre({ ...entrees, marque: "m3" })));
    expect([elements.includes("<animate"), noms([]).length, /animation:/.test(elements)]).toEqual([true, 0, false]);
  });

  it.each([
    ["carre", 1920, 1080, 30],
    ["jukebox-neon", 1920, 1080, 4],
    ["street-of-rage", 40, 30, "x"],
    ["naval-tech", 8192, 8192, 1],
    ["carre", 0, 120, 4],
  ])("%s on %s x %s, stroke %s: the same nodes as its own markup", (style, largeur, hauteur, strokeWidth) => {
    const entrees = { style, largeur, hauteur, strokeWidth, idCadre: "cadre-app", animationBordure: true };
    noeudsCadre(entrees, "m1");
    expect(texte(noeudsCadre(entrees, "m2"))).toBe(parse(balisageCadre({ ...entrees, marque: "m2" })));
  });

  it("two copies on one page: every id their own, every url(#) and href found inside its own copy", () => {
    const page = document.createElement("div");
    const copies = ["m1", "m2"].map((marque) => {
      const d = document.createElement("div");
      d.append(...noeudsCadre({ style: "street-of-rage", largeur: 160, hauteur: 120, idCadre: "w-1", animationBordure: true }, marque));
      page.append(d);
      return d;
    });
    const ids = [...page.querySelectorAll("[id]")].map((e) => e.id);
    expect(ids.length).toBeGreaterThan(2);
    expect(new Set(ids).size).toBe(ids.length);
    for (const copie of copies) {
      const propres = new Set([...copie.querySelectorAll("[id]")].map((e) => e.id));
      const renvois = [...copie.querySelectorAll("*")].flatMap((e) => [...e.attributes].flatMap((a) =>
        /href$/.test(a.name) ? [a.value.replace(/^#/, "")] : [...a.value.matchAll(/url\(#([^)]+)\)/g)].map((m) => m[1])));
      expect(renvois.length).toBeGreaterThan(0);
      expect(renvois.filter((r) => !propres.has(r))).toEqual([]);
    }
  });
});

describe("one generation per distinct drawing", () => {
  const page = (style, n = 5) => Array.from({ length: n }, (_, i) => noeudsCadre({ style, largeur: 160, hauteur: 120, idCadre: `w-${i}`, animationBordure: true }, `m${i}`));

  it("a page of widgets in one style generates its frame once, and again only for a new size", () => {
    page("street-of-rage");
    expect(balisageCadre).toHaveBeenCalledTimes(1);
    page("street-of-rage");
    noeudsCadre({ style: "street-of-rage", largeur: 170, hauteur: 120, idCadre: "w-0", animationBordure: true }, "m9");
    expect(balisageCadre).toHaveBeenCalledTimes(2);
  });

  it("a style that scatters by idCadre draws each widget its own: the patterns differ, and the style is tried once", () => {
    const [a, b] = page("anniversaire", 2).map(texte);
    expect(a.replaceAll("w-0", "").replaceAll("m0", "")).not.toBe(b.replaceAll("w-1", "").replaceAll("m1", ""));
    expect(balisageCadre).toHaveBeenCalledTimes(3);
    page("anniversaire", 2);
    expect(balisageCadre).toHaveBeenCalledTimes(5);
  });

  it("a hostile record is drawn as it is, without a kept copy", () => {
    const entrees = { style: { toString: () => "carre" }, largeur: 160, hauteur: 120, idCadre: "w-1" };
    expect(texte(noeudsCadre(entrees, "m1"))).toBe(parse(balisageCadre({ ...entrees, marque: "m1" })));
    noeudsCadre(entrees, "m2");
    expect(balisageCadre).toHaveBeenCalledTimes(3);
  });
});
