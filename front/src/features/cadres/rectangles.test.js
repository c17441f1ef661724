import { describe, expect, it } from "vitest";
import { rectanglesFusionnes } from "./rectangles.js";

// A small painter of what the engines paint: each pixel covered by the share
// of its area a rectangle covers (a path's pieces on whole pixels cover
// theirs whole, once however many of them do), blended over what is there.
// "url(#g)" is a fill that runs from red at the top of the element's box to
// blue at its bottom.
const COULEURS = { "#ff0000": [1, 0, 0], "#00ff00": [0, 1, 0], "#ffffff": [1, 1, 1] };
const COTE = 40;
function peindre(elements, o) {
  const image = Array.from({ length: COTE * COTE }, () => [0.2, 0.2, 0.2]);
  for (const { boites, fill, opacite } of elements) {
    const [haut, bas] = [Math.min(...boites.map((b) => b[1])), Math.max(...boites.map((b) => b[3]))];
    for (let j = 0; j < COTE; j++) for (let i = 0; i < COTE; i++) {
      const part = Math.min(1, boites.reduce((s, [x0, y0, x1, y1]) => s + Math.max(0, Math.min(i + 1, x1 + o) - Math.max(i, x0 + o)) * Math.max(0, Math.min(j + 1, y1 + o) - Math.max(j, y0 + o)), 0));
      if (part === 0) continue;
      const t = (j + 0.5 - o - haut) / (bas - haut);
      const c = fill === "url(#g)" ? [1 - t, 0, t] : COULEURS[fill];
      const a = opacite * part;
      image[j * COTE + i] = image[j * COTE + i].map((v, k) => v * (1 - a) + c[k] * a);
    }
  }
  return image;
}

// The elements of the markup as the painter takes them.
function elements(balisage) {
  const d = document.createElement("div");
  d.innerHTML = `<svg xmlns="http://www.w3.org/2000/svg">${balisage.join("")}</svg>`;
  return [...d.firstChild.children].map((e) => ({
    boites: e.localName === "path"
      ? [...e.getAttribute("d").matchAll(/M (\S+) (\S+) h (\S+) v (\S+) h \S+ Z/g)].map((m) => { const [x, y, w, h] = m.slice(1).map(Number); return [x, y, x + w, y + h]; })
      : [["x", "y", "width", "height"].map((a) => Number(e.getAttribute(a)))].map(([x, y, w, h]) => [x, y, x + w, y + h]),
    fill: e.getAttribute("fill"),
    opacite: Number(e.getAttribute("fill-opacity") ?? 1),
  }));
}

// What the rectangles paint one after the other, as given.
const unParUn = (liste) => liste.flatMap(([x, y, w, h, fill, opacite]) => {
  if (opacite === undefined) return elements([fill]);
  return w > 0 && h > 0 && Number.isFinite(x + y + w + h) ? [{ boites: [[x, y, x + w, y + h]], fill, opacite }] : [];
});

function comparer(liste, decalage = 0) {
  const fusion = elements(rectanglesFusionnes(liste, { decalage }));
  const [a, b] = [peindre(unParUn(liste), decalage), peindre(fusion, decalage)];
  const ecart = Math.max(...a.map((p, i) => Math.max(...p.map((v, k) => Math.abs(v - b[i][k])))));
  return { ecart, elements: fusion.length };
}

describe("rectangles painted as few elements as paint the same pixels", () => {
  const mur = (x, y, w, h) => [x, y, w, h, `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="#00ff00" fill-opacity="0.7"/>`];
  it.each([
    ["far apart, one colour: one path", [[0, 0, 2, 2, "#ff0000", 0.5], [10, 0, 2, 2, "#ff0000", 0.5]], 1],
    ["another see-through: apart", [[0, 0, 2, 2, "#ff0000", 0.5], [10, 0, 2, 2, "#ff0000", 0.3]], 2],
    ["overlapping, one colour: apart (overlaps would be blended once)", [[0, 0, 2, 2, "#ff0000", 0.5], [1, 1, 2, 2, "#ff0000", 0.5]], 2],
    ["edge to edge on whole pixels: one path", [[0, 0, 2, 2, "#ff0000", 0.5], [2, 0, 2, 2, "#ff0000", 0.5]], 1],
    ["a wall over the first stays over it, the second keeps its own path over the wall",
      [[0, 0, 2, 2, "#ff0000", 1], mur(1, 1, 4, 4), [2, 2, 2, 2, "#ff0000", 1]], 3],
    ["a wall over the first, the second elsewhere: one path", [[0, 0, 2, 2, "#ff0000", 1], mur(1, 1, 4, 4), [10, 0, 2, 2, "#ff0000", 1]], 2],
    ["lights on their own walls stay over them, in one path", [mur(0, 0, 8, 8), [1, 1, 1, 1, "#ffffff", 1], mur(20, 0, 8, 8), [21, 1, 1, 1, "#ffffff", 1]], 3],
    ["between pixels: edges shown by share, the pieces of one share in one path",
      [[0.5, 0.25, 2, 2, "#ff0000", 0.8], [10.5, 0.25, 2, 2, "#ff0000", 0.8], [20.3, 5.7, 0.4, 0.2, "#ff0000", 0.8]], 7],
    ["between pixels, touching another's piece: apart", [[0.5, 0, 1, 1, "#ff0000", 0.8], [1.5, 0, 1, 1, "#ff0000", 0.8]], 2],
    ["one colour over itself, either way round: two paths",
      [[0, 0, 2, 1, "#ffffff", 0.5], [1, 0, 2, 1, "#ffffff", 0.3], [10, 0, 2, 1, "#ffffff", 0.3], [11, 0, 2, 1, "#ffffff", 0.5]], 2],
    ["two colours over each other, either way round: the order kept, three paths",
      [[0, 0, 2, 1, "#ffffff", 0.5], [1, 0, 2, 1, "#ff0000", 0.3], [10, 0, 2, 1, "#ff0000", 0.3], [11, 0, 2, 1, "#ffffff", 0.5]], 3],
    ["a fill spanning the box: one path for one top and bottom", [[0, 0, 4, 8, "url(#g)", 0.9, "boite"], [6, 0, 4, 8, "url(#g)", 0.9, "boite"], [12, 2, 4, 6, "url(#g)", 0.9, "boite"]], 2],
    ["a fill spanning the box, between pixels: a rectangle", [[0, 0.5, 4, 7.5, "url(#g)", 0.9, "boite"], [6, 0.5, 4, 7.5, "url(#g)", 0.9, "boite"]], 2],
    ["no side or a non-finite one: nothing", [[0, 0, 0, 2, "#ff0000", 1], [0, 0, 2, -1, "#ff0000", 1], [NaN, 0, 2, 2, "#ff0000", 1]], 0],
  ])("%s", (_, liste, n) => {
    const r = comparer(liste);
    expect(r.ecart).toBeLessThan(0.003);
    expect(r.elements).toBe(n);
  });

  it("where the device's pixels lie half a unit off, the pieces follow them", () => {
    const liste = [[0.5, 0.5, 2, 2, "#ff0000", 0.8], [4.5, 0.5, 2, 2, "#ff0000", 0.8], [8, 0.5, 2, 2, "#ff0000", 0.8]];
    // The first two on whole pixels there, the third's middle of the same see-through: one path, and its edges.
    const r = comparer(liste, -0.5);
    expect(r.ecart).toBeLessThan(0.003);
    expect(r.elements).toBe(2);
    expect(comparer(liste, 0).elements).toBe(3);
  });

  it("a dense town of overlapping walls, lights and windows paints the same in far fewer elements", () => {
    let s = 7;
    const tirer = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
    const liste = [];
    for (let q = 0; q < 120; q++) {
      const [x, y] = [Math.floor(tirer() * 34), Math.floor(tirer() * 30)];
      const quart = (v) => Math.round(v * 4) / 4;
      if (q % 5 === 0) liste.push(tirer() < 0.5 ? mur(quart(x + tirer()), quart(y + tirer()), 3, 6) : [x, y, 3, 6, "url(#g)", 0.9, "boite"]);
      else liste.push([quart(x + 2 * tirer()), quart(y + 2 * tirer()), quart(0.5 + 2 * tirer()), quart(0.5 + 2 * tirer()), ["#ff0000", "#ffffff"][q % 2], [0.9, 0.3][q % 3 ? 0 : 1]]);
    }
    const r = comparer(liste);
    expect(r.ecart).toBeLessThan(0.005);
    expect(r.elements).toBeLessThan(liste.length);
  });
});
