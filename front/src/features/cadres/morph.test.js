// A drawing patched in place: it ends as the new drawing would be inserted,
// keeps the nodes it can, and names the elements whose CSS animation it
// wrote, for the page's clock.
import { describe, expect, it } from "vitest";
import { balisageCadre } from "./cadres.js";
import { morpher } from "./morph.js";

const SVG = 'xmlns="http://www.w3.org/2000/svg"';
const parse = (balisage) => {
  const t = document.createElement("template");
  t.innerHTML = balisage;
  return [...t.content.childNodes];
};
const enPlace = (balisage) => {
  const d = document.createElement("div");
  d.innerHTML = balisage;
  document.body.replaceChildren(d);
  return d.firstChild;
};

describe("morpher", () => {
  it.each([
    ["attribute values", `<svg ${SVG} width="10"><rect x="1" y="2"/></svg>`, `<svg ${SVG} width="11"><rect x="3" y="2"/></svg>`],
    ["an attribute removed, another added, in the new one's order", `<svg ${SVG}><rect x="1" fill="red" opacity="0.5"/></svg>`, `<svg ${SVG}><rect y="4" x="1" fill="red"/></svg>`],
    ["text nodes", `<svg ${SVG}><text x="1">7</text><text>8</text></svg>`, `<svg ${SVG}><text x="1">3</text><text>8</text></svg>`],
    ["children added at the end", `<svg ${SVG}><rect x="1"/></svg>`, `<svg ${SVG}><rect x="1"/><rect x="2"/><circle r="1"/></svg>`],
    ["children removed at the end", `<svg ${SVG}><rect x="1"/><rect x="2"/><g><rect/></g></svg>`, `<svg ${SVG}><rect x="1"/></svg>`],
    ["another tag at a place", `<svg ${SVG}><rect x="1"/><path d="M 0 0"/><rect x="3"/></svg>`, `<svg ${SVG}><rect x="1"/><rect x="2"/><path d="M 1 1"/><rect x="3"/></svg>`],
    ["a namespaced attribute", `<svg ${SVG} xmlns:xlink="http://www.w3.org/1999/xlink"><use xlink:href="#a"/></svg>`, `<svg ${SVG} xmlns:xlink="http://www.w3.org/1999/xlink"><use xlink:href="#b"/></svg>`],
    ["SVG animation elements", `<svg ${SVG}><g><animate attributeName="opacity" values="0;1" dur="1s"/></g></svg>`, `<svg ${SVG}><g><animate attributeName="opacity" values="0;0.5;1" dur="2s" begin="1s"/><animate attributeName="x" values="0;1" dur="1s"/></g></svg>`],
    ["an animated layer whose declaration stays, its geometry changing", `<svg ${SVG}><g style="animation:kf-3 1s step-end infinite"><rect x="1"/></g></svg>`, `<svg ${SVG}><g style="animation:kf-3 1s step-end infinite"><rect x="2"/></g></svg>`],
  ])("%s: the root stays, and serialises as the new drawing", (_, avant, apres) => {
    const racine = enPlace(avant);
    const premier = racine.firstElementChild;
    expect(morpher(racine, parse(apres)[0])).toBe(true);
    expect(document.body.firstChild.firstChild).toBe(racine);
    expect(racine.outerHTML).toBe(parse(apres)[0].outerHTML);
    // An element of the same tag at the same place is the same object.
    if (premier && parse(apres)[0].firstElementChild?.localName === premier.localName) expect(racine.firstElementChild).toBe(premier);
  });

  it.each([
    // before, after, the elements (tag, or tag#id) the patch says it wrote a CSS animation into
    ["a CSS animation written anew", `<svg ${SVG}><g><rect/></g></svg>`, `<svg ${SVG}><g style="animation:kf-2 1s infinite"><rect/></g></svg>`, ["g"]],
    ["a CSS animation changed", `<svg ${SVG}><g style="animation:kf-2 1s infinite"/></svg>`, `<svg ${SVG}><g style="animation:kf-3 1s infinite"/></svg>`, ["g"]],
    ["a CSS animation dropped", `<svg ${SVG}><g style="animation:kf-2 1s infinite"/></svg>`, `<svg ${SVG}><g style="opacity:0.5"/></svg>`, []],
    ["animated elements brought in", `<svg ${SVG}><rect/></svg>`, `<svg ${SVG}><rect/><g id="a" style="animation:kf-1 1s infinite"><circle id="b" style="animation:kf-2 1s infinite"/></g></svg>`, ["g#a", "circle#b"]],
    ["an animated element in place of another tag", `<svg ${SVG}><rect/><rect/></svg>`, `<svg ${SVG}><g><circle style="animation:kf-2 1s infinite"/></g><rect/></svg>`, ["circle"]],
    ["an animated element's attribute list changed", `<svg ${SVG}><g style="animation:kf-2 1s infinite"/></svg>`, `<svg ${SVG}><g opacity="0.5" style="animation:kf-2 1s infinite"/></svg>`, ["g"]],
  ])("%s: patched, and the animated elements in place named", (_, avant, apres, attendues) => {
    const racine = enPlace(avant);
    const relancees = [];
    expect(morpher(racine, parse(apres)[0], relancees)).toBe(true);
    expect(racine.outerHTML).toBe(parse(apres)[0].outerHTML);
    expect(relancees.map((e) => e.localName + (e.id ? `#${e.id}` : ""))).toEqual(attendues);
    for (const e of relancees) expect(racine.contains(e)).toBe(true);
  });

  it("another root tag: refused, the drawing in place untouched", () => {
    const racine = enPlace(`<svg ${SVG}><rect/></svg>`);
    const html = racine.outerHTML;
    expect(morpher(racine, parse(`<div></div>`)[0])).toBe(false);
    expect(racine.outerHTML).toBe(html);
  });

  it("nothing to patch: false for a missing side", () => {
    expect(morpher(null, parse(`<svg ${SVG}/>`)[0])).toBe(false);
    expect(morpher(enPlace(`<svg ${SVG}/>`), undefined)).toBe(false);
  });
});

// A live resize of real drawings, growing and shrinking across the sizes
// where rows of buildings, columns of digits or steps of a glow change
// count: at each step, the page holds what inserting the fresh drawing
// would give, and two instances on one page never share an id.
describe("frame drawings resized in place", () => {
  const TAILLES = [[160, 120], [161, 120], [168, 121], [169, 130], [200, 150], [199, 150], [120, 68], [480, 270], [40, 30]];
  it.each([
    ["street-of-rage", false], ["street-of-rage", true], ["matrix-rain", false], ["carre", true], ["arrondis", false],
    ["anniversaire", true], ["jukebox-neon", true], ["naval-tech", false], ["story", true],
  ])("%s, compositor form %s", (style, compositeur) => {
    const calques = ["m1", "m2"].map(() => document.createElement("div"));
    document.body.replaceChildren(...calques);
    const dessin = (marque, [largeur, hauteur]) => balisageCadre({ style, largeur, hauteur, idCadre: "w-1", animationBordure: true, strokeWidth: 4, marque, compositeur });
    calques.forEach((c, k) => (c.innerHTML = dessin(`m${k + 1}`, TAILLES[0])));
    let gardees = 0;
    let enPlace = 0;
    for (const taille of TAILLES.slice(1)) {
      calques.forEach((c, k) => {
        const neufs = parse(dessin(`m${k + 1}`, taille));
        const poses = [...c.childNodes];
        neufs.forEach((n, i) => {
          enPlace += poses[i] ? 1 : 0;
          if (poses[i] && morpher(poses[i], n)) gardees += 1;
          else if (poses[i]) poses[i].replaceWith(n);
          else c.append(n);
        });
        for (const p of poses.slice(neufs.length)) p.remove();
        const frais = document.createElement("div");
        frais.innerHTML = dessin(`m${k + 1}`, taille);
        expect(c.innerHTML, `${taille}`).toBe(frais.innerHTML);
      });
      const ids = calques.map((c) => [...c.querySelectorAll("[id]")].map((e) => e.id));
      expect(ids[0].filter((id) => ids[1].includes(id))).toEqual([]);
      for (const l of ids) expect(new Set(l).size).toBe(l.length);
    }
    // Every step keeps its roots, its CSS animations changing or not.
    expect(gardees).toBe(enPlace);
  });
});
