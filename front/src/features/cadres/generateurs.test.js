// Every style drawn in every variant, on boxes from a thumbnail to the full
// canvas, with strokes in and out of range and hostile ids: the markup must be
// well-formed, finite, self-contained and stable.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { balisageCadre, cheminDecoupeCadre, GENERATEURS_CADRES } from "./cadres.js";
import { CATALOGUE_CADRES } from "./catalogue.js";
import { echantillons, reglesDeclarees, surveillerNombres } from "./kit.js";

const HISTOIRES = ["pink-story", "blue-story", "purple-story", "green-story", "orange-story", "yellow-story"];
const TAILLES = [[480, 270], [1920, 1080], [120, 68], [40, 30]];
const TRAITS = [1, 4, 30, "x"];
const IDS = ["w-abc", undefined, '"><b>'];
const LONGUEURS = ["width", "height", "r", "rx", "ry", "stroke-width", "stdDeviation", "font-size"];

let nonFinis = [];
beforeAll(() => surveillerNombres((v) => nonFinis.push(v)));
afterAll(() => surveillerNombres(null));

const analyseur = new DOMParser();
function analyser(balisage) {
  const doc = analyseur.parseFromString(`<racine>${balisage}</racine>`, "application/xml");
  const erreur = doc.getElementsByTagName("parsererror")[0];
  return { doc, erreur: erreur ? erreur.textContent : null };
}

// A strict reader of the XML subset the writer emits (elements, double-quoted
// attributes, plain text): quick enough for the whole table, where jsdom's
// parser takes seconds on the largest drawings. jsdom's parser still reads a
// sample of every style below.
const JETON = /<(\/?)([A-Za-z][\w:-]*)((?:\s+[\w:-]+="[^"<&]*")*)\s*(\/?)>|([^<>&]+)/y;
const ATTRIBUT = /([\w:-]+)="([^"]*)"/g;
function lire(balisage) {
  const pile = [];
  const elements = [];
  const racines = [];
  JETON.lastIndex = 0;
  while (JETON.lastIndex < balisage.length) {
    const depart = JETON.lastIndex;
    const m = JETON.exec(balisage);
    if (!m) return { erreur: `unreadable at ${depart}: ${balisage.slice(depart, depart + 40)}` };
    if (m[5] !== undefined) continue;
    const [, fin, nom, attributs, vide] = m;
    if (fin) {
      if (pile.pop()?.nom !== nom) return { erreur: `</${nom}> does not close its element` };
      continue;
    }
    const e = { nom, attributs: Object.fromEntries([...attributs.matchAll(ATTRIBUT)].map((a) => [a[1], a[2]])), parent: pile.at(-1) ?? null };
    if (Object.keys(e.attributs).length !== [...attributs.matchAll(ATTRIBUT)].length) return { erreur: `${nom}: repeated attribute` };
    elements.push(e);
    if (!e.parent) racines.push(e);
    if (!vide) pile.push(e);
  }
  if (pile.length) return { erreur: `<${pile.at(-1).nom}> not closed` };
  return { elements, racines };
}

/** The faults of one frame's markup (empty when sound); its ids. */
function defauts(balisage, w, h) {
  const fautes = [];
  const { elements, racines, erreur } = lire(balisage);
  if (erreur) return { fautes: [`XML: ${erreur}`], ids: [] };
  if (/NaN|Infinity|undefined|null/.test(balisage)) fautes.push("NaN, Infinity, undefined or null in the text");
  const ids = elements.map((e) => e.attributs.id).filter((v) => v !== undefined);
  const connus = new Set(ids);
  for (const id of ids) if (!/^[A-Za-z0-9_-]+$/.test(id)) fautes.push(`id ${id}`);
  if (connus.size !== ids.length) fautes.push("ids repeated");
  for (const [, cible] of balisage.matchAll(/url\(#([^)]*)\)/g)) if (!connus.has(cible)) fautes.push(`url(#${cible}) unresolved`);
  // CSS animations name keyframes declared to the page.
  for (const [, nom] of balisage.matchAll(/animation:([\w-]+)/g)) if (!reglesDeclarees().get(nom)?.startsWith(`@keyframes ${nom}{`)) fautes.push(`keyframes ${nom} missing`);
  for (const e of elements) {
    for (const a of LONGUEURS) {
      const v = e.attributs[a];
      if (v !== undefined && /^-?[0-9.]+$/.test(v) && Number(v) < 0) fautes.push(`${e.nom} ${a}=${v}`);
    }
    const tirets = e.attributs["stroke-dasharray"];
    if (tirets && tirets.split(/[ ,]+/).some((t) => !(Number(t) >= 0))) fautes.push(`dash ${tirets}`);
  }
  // Each root covers the box and its margin M on every side: the drawing,
  // its moving layer when it has one, the glow when on.
  const r3 = (n) => Math.round(n * 1000) / 1000;
  if (racines.length < 1 || racines.length > 3) fautes.push(`${racines.length} roots`);
  for (const svg of racines) {
    if (svg.nom !== "svg") fautes.push(`root ${svg.nom}`);
    const [vx, vy, vw, vh] = (svg.attributs.viewBox ?? "").split(" ").map(Number);
    const M = -vx;
    if (!(M >= 0) || vy !== -M || vw !== r3(w + 2 * M) || vh !== r3(h + 2 * M)) fautes.push(`viewBox ${svg.attributs.viewBox}`);
    if (Math.abs(Number(svg.attributs.width) - (w + 2 * M)) > 0.01 || Math.abs(Number(svg.attributs.height) - (h + 2 * M)) > 0.01) fautes.push("root size");
    if (!svg.attributs.style.includes(`top:${-M || 0}px;left:${-M || 0}px`)) fautes.push("root position");
  }
  return { fautes, ids };
}

function verifier(balisage, w, h, contexte) {
  const { fautes, ids } = defauts(balisage, w, h);
  expect(fautes, contexte).toEqual([]);
  return ids;
}

const cas = [];
for (const style of [...CATALOGUE_CADRES.map((e) => e.id), ...HISTOIRES]) {
  const entree = CATALOGUE_CADRES.find((e) => e.id === style);
  const variantes = [...(entree?.variantes ?? []).map((v) => v.id), "", "inconnue", "__proto__"];
  cas.push([style, variantes]);
}

describe("every style, variant, size, stroke and id", () => {
  it.each(cas)("%s draws well-formed, finite, self-contained markup", (style, variantes) => {
    let n = 0;
    for (const variante of variantes) {
      for (const [w, h] of TAILLES) {
        for (const strokeWidth of TRAITS) {
          for (const idCadre of IDS) {
            // Animated half the time, moved by the compositor every other time.
            const [animationBordure, compositeur] = [n % 2 === 0, n++ % 4 === 0];
            const entree = { style, variante, largeur: w, hauteur: h, strokeWidth, idCadre, animationBordure, compositeur, couleur: "#123456", couleurFin: "#abcdef" };
            const contexte = `${style}/${variante}/${w}x${h}/${strokeWidth}/${idCadre}`;
            nonFinis = [];
            const a = balisageCadre({ ...entree, marque: "m1" });
            expect(a, contexte).not.toBe("");
            const idsA = verifier(a, w, h, contexte);
            if (w === 480 && strokeWidth === 4) expect(analyser(a).erreur, contexte).toBeNull();
            expect(nonFinis, `${contexte}: non-finite values written`).toEqual([]);
            expect(balisageCadre({ ...entree, marque: "m1" }), contexte).toBe(a);
            const idsB = (balisageCadre({ ...entree, marque: "m2" }).match(/ id="[^"]*"/g) ?? []).map((id) => id.slice(5, -1));
            const dejaA = new Set(idsA);
            expect(idsB.filter((id) => dejaA.has(id)), `${contexte}: ids shared with a second instance`).toEqual([]);
          }
        }
      }
    }
  }, 60000);

  it("covers the 30 generated styles", () => {
    expect(Object.keys(GENERATEURS_CADRES).sort()).toEqual(CATALOGUE_CADRES.map((e) => e.id).filter((id) => id !== "arrondis" && id !== "carre").sort());
  });
});

describe("hostile records", () => {
  it.each([
    [{ style: "constructor" }, ""],
    [{ style: "__proto__" }, ""],
    [{ style: "toString" }, ""],
    [{ style: "carre", largeur: -5 }, ""],
    [{ style: "carre", largeur: NaN }, ""],
    [{ style: "carre", hauteur: Infinity }, ""],
    [{ style: "story", largeur: 0 }, ""],
  ])("%o draws nothing", (entree, attendu) => {
    expect(balisageCadre({ largeur: 100, hauteur: 50, ...entree })).toBe(attendu);
  });

  it("huge sizes and strokes draw bounded markup quickly, markup in ids and colours stays inert", () => {
    const debut = performance.now();
    for (const style of Object.keys(GENERATEURS_CADRES)) {
      nonFinis = [];
      const m = balisageCadre({ style, largeur: 1e9, hauteur: 1e9, strokeWidth: 1e308, idCadre: '<script>alert(1)</script>"', couleur: '"><script>', animationBordure: true, marque: "m9" });
      verifier(m, 8192, 8192, style);
      expect(nonFinis, style).toEqual([]);
      expect(m).not.toContain("<script");
    }
    expect(performance.now() - debut).toBeLessThan(3000);
  });
});

// --- Constants read back from the markup ---------------------------------

const dessiner = (style, w, h, strokeWidth = 4, plus = {}) => analyser(balisageCadre({ style, largeur: w, hauteur: h, strokeWidth, idCadre: "w-abc", ...plus })).doc;
const marge = (doc) => -Number(doc.querySelector("svg").getAttribute("viewBox").split(" ")[0]);
const clipDe = (doc) => doc.querySelector("clipPath path")?.getAttribute("d");

describe("stated constants", () => {
  it.each([
    ["diamond-cut", 10, "M 16 0"],
    ["art-deco-gold", 12, "M 18 0"],
    ["cyberpunk", 12, "M 14 0"],
    ["tribal-argent", 16, "M 20 0 L 232 0 L 240 8"],
    ["scorpion-tribal", 18, "M 22 0"],
    ["jukebox-neon", 22, "M 0 75.6 A 240 75.6"],
    ["anniversaire", 20, "M 16 0"],
  ])("%s on 480 x 270 with c = 4: margin %i, outline %s", (style, M, debutContour) => {
    const doc = dessiner(style, 480, 270);
    expect(marge(doc)).toBe(M);
    expect(clipDe(doc).startsWith(debutContour)).toBe(true);
  });

  it("thin-line: k = 6, M = 4", () => {
    const doc = dessiner("thin-line", 480, 270);
    expect(marge(doc)).toBe(4);
    expect(doc.querySelector("rect").getAttribute("rx")).toBe("6");
  });

  it("circuit-board on a box 100 wide: three vias along the top with c = 4, none with c = 10", () => {
    const vias = (c) => [...dessiner("circuit-board", 100, 300, c).querySelectorAll("g[opacity='0.7'] circle")].filter((e) => e.getAttribute("cy") === String(0.5 * c)).length;
    expect(vias(4)).toBe(3);
    expect(vias(10)).toBe(0);
  });

  it("street-of-rage on 480 x 270 with c = 4: 60 buildings along the top, 48 along the bottom, 22 on each side, in a few hundred elements", () => {
    const doc = dessiner("street-of-rage", 480, 270);
    // A wall is a rectangle, or one of the pieces of a path of walls.
    const immeubles = [...doc.querySelectorAll("rect, path")].filter((r) => /^url\(#building-shadow-/.test(r.getAttribute("fill")));
    const parOpacite = (o) => immeubles.filter((r) => r.getAttribute("fill-opacity") === o).reduce((n, r) => n + (r.localName === "rect" ? 1 : r.getAttribute("d").split("M").length - 1), 0);
    expect([parOpacite("0.9"), parOpacite("0.85"), parOpacite("0.88")]).toEqual([60, 48, 44]);
    expect(doc.querySelectorAll("*").length).toBeLessThan(300);
  });

  it("scorpions: motif scales 7.2 and 4.4; the red scroll runs dashes of 60 and gaps of 45 in 3.50 s", () => {
    expect(balisageCadre({ style: "scorpion-tribal", largeur: 480, hauteur: 270, strokeWidth: 4 })).toContain("scale(7.2)");
    const rouge = balisageCadre({ style: "scorpion-rouge", largeur: 480, hauteur: 270, strokeWidth: 4, animationBordure: true });
    expect(rouge).toContain("scale(4.4)");
    expect(rouge).toContain('stroke-dasharray="60 45 60 45"');
    expect(rouge).toContain('dur="3.50s"');
  });

  it("jukebox-neon on 480 x 270: a record of radius 16 and 13 bulbs", () => {
    const doc = dessiner("jukebox-neon", 480, 270, 4, { animationBordure: true });
    expect(doc.querySelector("circle").getAttribute("r")).toBe("16");
    expect([...doc.querySelectorAll("circle")].filter((c) => c.querySelector("animate") && c.getAttribute("opacity") === "0.9")).toHaveLength(13);
  });

  it("anniversaire on 480 x 270: balloons of 12, a cake 32 wide", () => {
    const doc = dessiner("anniversaire", 480, 270);
    expect([...doc.querySelectorAll("ellipse")].filter((e) => e.getAttribute("ry") === "12")).toHaveLength(4);
    expect([...doc.querySelectorAll("rect")].some((r) => r.getAttribute("width") === "32")).toBe(true);
  });

  it("mecha-viewport and pixel-retro draw stroke 1 as 2 and 30 as 24", () => {
    for (const style of ["mecha-viewport", "pixel-retro"]) {
      const b = (s) => balisageCadre({ style, largeur: 300, hauteur: 200, strokeWidth: s, idCadre: "x" });
      expect(b(1)).toBe(b(2));
      expect(b(30)).toBe(b(24));
      expect(b(30)).not.toBe(b(2));
    }
  });

  it("film-strip on a box 40 wide keeps two perforations per band", () => {
    const doc = dessiner("film-strip", 40, 100);
    expect([...doc.querySelectorAll("rect")].filter((r) => r.getAttribute("fill") === "#8b6914")).toHaveLength(4);
  });

  it("megadrive's label and vent lie in the margin, outside the box", () => {
    const doc = dessiner("megadrive", 200, 100);
    const M = marge(doc);
    const grille = [...doc.querySelectorAll("rect")].find((r) => /^url\(#vent-/.test(r.getAttribute("fill")));
    expect(Number(grille.getAttribute("x"))).toBeGreaterThan(200);
    expect(Number(grille.getAttribute("x")) + Number(grille.getAttribute("width"))).toBeLessThanOrEqual(200 + M);
    expect(doc.querySelector("text").textContent).toBe("16-BIT");
    expect(Number(doc.querySelector("text").getAttribute("y"))).toBeLessThan(0);
  });

  it("automnal takes the record's colours at its 25% and 75% stops", () => {
    const stops = (plus) => [...dessiner("automnal", 300, 200, 4, plus).querySelectorAll("linearGradient[id^='grad-automnal'] stop")].map((s) => s.getAttribute("stop-color"));
    expect(stops({ couleur: "#ffffff", couleurFin: "#000000" })).toEqual(["#F5F5DC", "#ffffff", "#8B4513", "#000000", "#B8860B"]);
    expect(stops({ couleur: "#DAA520", couleurFin: "#A0522D" })).toEqual(["#F5F5DC", "#DAA520", "#8B4513", "#A0522D", "#B8860B"]);
  });

  it("tribal styles without animation: nothing moves and the sting stays lit at 0.8", () => {
    for (const style of ["tribal-argent", "scorpion-tribal", "scorpion-rouge"]) {
      const m = balisageCadre({ style, largeur: 480, hauteur: 270 });
      expect(m, style).not.toContain("<animate");
      if (style !== "tribal-argent") expect(m).toContain('<circle cx="-1" cy="11" r="0.6" fill="#fff4a0" opacity="0.8"/>'.replace("#fff4a0", style === "scorpion-rouge" ? "#ff6666" : "#fff4a0"));
    }
  });

  it.each([["diamond-cut"], ["hexagon"], ["art-deco-gold"], ["dog-tag"], ["story"], ["cyberpunk"], ["tribal-argent"], ["scorpion-tribal"], ["scorpion-rouge"], ["anniversaire"]])(
    "%s: the line clipped to itself follows the content's clip",
    (style) => {
      const doc = dessiner(style, 480, 270);
      expect(`path('${clipDe(doc)}')`).toBe(cheminDecoupeCadre(style, null, 480, 270, 4));
    },
  );
});

describe("animation", () => {
  const styles = CATALOGUE_CADRES.map((e) => e.id);
  const dansUnFiltre = (n) => {
    for (let e = n.parentElement; e; e = e.parentElement) if (e.hasAttribute("filter")) return true;
    return false;
  };

  it("nothing moves while a frame's animation is off", () => {
    for (const style of styles) expect(balisageCadre({ style, largeur: 480, hauteur: 270, idCadre: "w-1" }), style).not.toMatch(/<animate|<set|animation:/);
  });

  // A blur is computed again whenever what it blurs changes: under a filter
  // only stepped changes (about 9 a second); over a filtered layer, only its
  // opacity or transform.
  it.each(styles)("%s: no smooth change reaches a blur", (style) => {
    const { doc } = analyser(balisageCadre({ style, largeur: 480, hauteur: 270, idCadre: "w-1", animationBordure: true }));
    for (const a of doc.querySelectorAll("animate, animateTransform, animateMotion, animateColor, set")) {
      const cible = a.parentElement;
      const quoi = `${style}: ${a.getAttribute("attributeName")} on <${cible.localName}>`;
      if (dansUnFiltre(a)) {
        expect(a.getAttribute("calcMode"), quoi).toBe("discrete");
        const temps = a.getAttribute("keyTimes").split(";").map(Number);
        const n = a.getAttribute("values").split(";").length;
        expect(temps.length, quoi).toBe(n);
        expect(temps[0], quoi).toBe(0);
        expect(temps.every((t, i) => i === 0 || t > temps[i - 1]) && temps[n - 1] < 1, quoi).toBe(true);
        const pas = parseFloat(a.getAttribute("dur")) / n;
        expect(pas, quoi).toBeGreaterThanOrEqual(0.09);
        expect(pas, quoi).toBeLessThanOrEqual(0.15);
      } else if (cible.querySelector("[filter]")) {
        expect(["opacity", "transform"], quoi).toContain(a.getAttribute("attributeName"));
      }
    }
  });

  it("street-of-rage: the town stays still, its lights blink and the glow runs by CSS animations on their own layers; off, one drawing", () => {
    const racines = (a, compositeur = true) => balisageCadre({ style: "street-of-rage", largeur: 480, hauteur: 270, idCadre: "w-1", animationBordure: a, compositeur }).split(/(?=<svg xmlns)/);
    const [ville, lumieres, lueur] = racines(true);
    // Where SVG animation elements move frames: the same layers, each light stepping by one.
    const parElements = racines(true, false);
    expect(parElements.map((t) => [t.match(/<animate /g)?.length ?? 0, /animation:/.test(t)])).toEqual([[0, false], [9, false], [2, false]]);
    expect(ville).not.toMatch(/<animate|animation:/);
    // By CSS animations each blinking group is a layer, its root is not one
    // more; by SVG animation elements the root is the layer that is drawn again.
    expect([lumieres, parElements[1]].map((t) => t.includes("will-change:transform"))).toEqual([false, true]);
    // 4 diodes and 5 windows, each blinking on its own; the glow's sheet slides in one.
    expect([lumieres, lueur].map((t) => [t.match(/<animate/g)?.length ?? 0, t.match(/animation:kc-/g)?.length ?? 0, t.match(/animation:kf-/g)?.length ?? 0])).toEqual([[0, 9, 0], [0, 0, 1]]);
    expect(racines(false)).toHaveLength(1);
  });

  it.each([
    [[0.4, 1, 0.4], 4, [0.4, 0.7, 1, 0.7]],
    [[0, -300], 4, [0, -75, -150, -225]],
    [[0.6, 1, 0.6], 2, [0.6, 1]],
    [[5], 3, [5, 5, 5]],
  ])("steps %j in %i give %j", (valeurs, n, attendu) => {
    expect(echantillons(valeurs, n)).toEqual(attendu);
  });
});

describe("scatters", () => {
  const motif = (style, idCadre) => balisageCadre({ style, largeur: 480, hauteur: 270, idCadre, marque: "m1" }).replace(/ id="[^"]*"|url\(#[^)]*\)/g, "");
  it.each([["orbit-ring"], ["confetti"], ["anniversaire"], ["matrix-rain"]])("%s: one pattern per idCadre, order-sensitive", (style) => {
    expect(motif(style, "w-ab")).toBe(motif(style, "w-ab"));
    expect(motif(style, "w-ab")).not.toBe(motif(style, "w-ba"));
    expect(motif(style, "w-abc")).not.toBe(motif(style, undefined));
  });

  it("matrix-rain shows digits in both side bands, different ones", () => {
    const doc = dessiner("matrix-rain", 480, 270);
    const textes = [...doc.querySelectorAll("text")];
    const gauche = textes.filter((t) => Number(t.getAttribute("x")) < 240).map((t) => t.textContent).join("");
    const droite = textes.filter((t) => Number(t.getAttribute("x")) > 240).map((t) => t.textContent).join("");
    expect(gauche.length).toBeGreaterThan(10);
    expect(droite.length).toBeGreaterThan(10);
    expect(gauche).not.toBe(droite);
  });
});
