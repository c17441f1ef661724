// Rectangles painted in order, drawn as few elements as paint the same
// pixels: a town of hundreds of windows, lights and walls costs the page a
// few dozen elements, which it styles, lays out and paints far quicker.
import { d, el, nombre, rect } from "./kit.js";

// A path of at most FUSION_MAX rectangles: a huge box's town stays quick to draw.
const FUSION_MAX = 64;
// Side of the cells of the index that finds what a rectangle overlaps.
const CELLULE = 32;
// Paths of one fill tried for each piece, the latest first.
const ESSAIS = 4;

/**
 * The pieces on whole pixels that paint what the rectangle [x0, x1) x [y0,
 * y1) paints: the engines antialias a rectangle's edge between pixels by
 * the share of each pixel it covers, which a piece one pixel across shows
 * at that share of the see-through. (A path's edge between pixels is
 * antialiased coarser: only pieces on whole pixels join a path.)
 * [[x0, y0, x1, y1, share], ...]
 */
function morceaux(x0, y0, x1, y1) {
  const tranches = (a, b) => {
    const [pa, pb] = [Math.floor(a), Math.ceil(b)];
    if (pb - pa === 1) return [[pa, pb, b - a]];
    const t = [];
    if (a > pa) t.push([pa, pa + 1, pa + 1 - a]);
    if (Math.floor(b) > Math.ceil(a)) t.push([Math.ceil(a), Math.floor(b), 1]);
    if (b < pb) t.push([pb - 1, pb, b - (pb - 1)]);
    return t;
  };
  return tranches(x0, x1).flatMap(([a, b, px]) => tranches(y0, y1).map(([c, e, py]) => [a, c, b, e, px * py]));
}

/**
 * Rectangles painted in this order, each
 * - [x, y, w, h, fill, fillOpacity]: one colour;
 * - [x, y, w, h, fill, fillOpacity, "boite"]: a fill that spans the
 *   rectangle's own box and changes only from its top to its bottom (a
 *   vertical gradient in bounding-box units): such rectangles share a path
 *   only with others of the same top and bottom, on whole pixels;
 * - [x, y, w, h, markup]: an element of its own.
 * `decalage`: where the device's pixels lie in the drawing's units (a
 * root of margin M is placed at -M px, and the engine puts it on whole
 * pixels: a pixel's edge lies where x + M - round(M) is whole).
 * Returns the markup of as few elements as paint the same pixels. Pieces
 * of one fill and see-through become one path as long as none shares a
 * pixel with another of that path; elements move past each other only
 * where they share no pixel, so each covers and is covered as before.
 */
export function rectanglesFusionnes(liste, { decalage = 0 } = {}) {
  const o = Number.isFinite(decalage) ? decalage : 0;
  const lots = [];
  const parCle = new Map(); // fill and see-through -> their latest paths, the latest last
  const index = new Map(); // cell -> [[pixel box, lot], ...]
  const partout = []; // what covers too many cells: checked against everything
  const cellules = (b, f) => {
    const [i0, j0, i1, j1] = [Math.floor(b[0] / CELLULE), Math.floor(b[1] / CELLULE), Math.floor((b[2] - 1) / CELLULE), Math.floor((b[3] - 1) / CELLULE)];
    if (!((i1 - i0 + 1) * (j1 - j0 + 1) <= 64)) return false;
    for (let i = i0; i <= i1; i++) for (let j = j0; j <= j1; j++) f(i * 1e6 + j);
    return true;
  };
  const touche = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
  // The paths and elements painted before that share a pixel with box b.
  const dessous = (b) => {
    const sous = new Set();
    const voir = (e) => {
      if (touche(e[0], b)) sous.add(e[1]);
    };
    partout.forEach(voir);
    if (!cellules(b, (k) => index.get(k)?.forEach(voir))) for (const l of index.values()) l.forEach(voir);
    return sous;
  };
  // Whether one of `cibles` is painted after `lot`, through what covers what
  // (levels grow along "painted over": only lots of a level up to `haut` can lead there).
  const mene = (lot, cibles, haut) => {
    const vus = new Set();
    const pile = [lot];
    while (pile.length) {
      for (const s of pile.pop().dessus) {
        if (cibles.has(s)) return true;
        if (s.niveau <= haut && !vus.has(s)) vus.add(s), pile.push(s);
      }
    }
    return false;
  };
  const monter = (lot, niveau) => {
    lot.niveau = niveau;
    for (const s of lot.dessus) if (s.niveau <= niveau) monter(s, niveau + 1);
  };
  const poser = (boite, cle, fill, opacite, balisage, uni = false) => {
    const touches = dessous(boite);
    // One colour blended over itself gives the same whichever comes first:
    // only the others order a piece of one colour.
    const commute = (l) => uni && l.uni && l.fill === fill;
    const sous = [...touches].some(commute) ? new Set([...touches].filter((l) => !commute(l))) : touches;
    let haut = -1;
    for (const l of sous) haut = Math.max(haut, l.niveau);
    // The latest path of that fill that can take the piece (a few are tried).
    const libre = (l) => l.morceaux.length < FUSION_MAX && !touches.has(l) && !(l.niveau <= haut && mene(l, sous, haut));
    const deCle = cle === null ? [] : parCle.get(cle) ?? [];
    let lot = null;
    for (let i = deCle.length - 1; !lot && i >= 0; i--) if (libre(deCle[i])) lot = deCle[i];
    if (lot && lot.niveau <= haut) monter(lot, haut + 1);
    if (!lot) {
      lot = { rang: lots.length, niveau: haut + 1, dessus: new Set(), fill, opacite, uni, morceaux: [], balisage };
      lots.push(lot);
      if (cle !== null) parCle.set(cle, [...deCle.slice(1 - ESSAIS), lot]);
    }
    for (const l of sous) l.dessus.add(lot);
    if (balisage === undefined) lot.morceaux.push(d`M ${boite[0] - o} ${boite[1] - o} h ${boite[2] - boite[0]} v ${boite[3] - boite[1]} h ${boite[0] - boite[2]} Z`);
    const e = [boite, lot];
    if (!cellules(boite, (k) => (index.get(k) ?? index.set(k, []).get(k)).push(e))) partout.push(e);
  };
  for (const [x, y, w, h, fill, opacite, sorte] of liste) {
    // As written in markup, on the device's pixels.
    const [x0, y0] = [x, y].map((v) => Number(nombre(v)) + o);
    const [lw, lh] = [w, h].map((v) => Number(nombre(v)));
    const [x1, y1] = [x0 + lw, y0 + lh];
    const pixels = [Math.floor(x0), Math.floor(y0), Math.ceil(x1), Math.ceil(y1)];
    if (opacite === undefined) {
      poser(pixels.every(Number.isFinite) ? pixels : [-Infinity, -Infinity, Infinity, Infinity], null, null, null, fill);
      continue;
    }
    // A side not positive and finite draws nothing.
    if (!(w > 0 && h > 0 && Number.isFinite(x + y + w + h))) continue;
    const entiers = pixels[0] === x0 && pixels[1] === y0 && pixels[2] === x1 && pixels[3] === y1;
    if (sorte === "boite") {
      if (entiers) poser(pixels, `${fill}|${nombre(opacite)}|${y0}|${y1}`, fill, opacite);
      else poser(pixels, null, null, null, rect(x, y, w, h, { fill, "fill-opacity": opacite }));
      continue;
    }
    for (const [a, b, c, e, part] of morceaux(x0, y0, x1, y1)) {
      const vue = Number(nombre(opacite * part));
      if (vue > 0) poser([a, b, c, e], `${fill}|${vue}`, fill, vue, undefined, true);
    }
  }
  return lots
    .sort((a, b) => a.niveau - b.niveau || a.rang - b.rang)
    .map((l) => l.balisage ?? el("path", { d: l.morceaux.join(" "), fill: l.fill, "fill-opacity": l.opacite }));
}
