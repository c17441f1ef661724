// What the frame gallery reads and writes: a frame record with its
// fallbacks, the search and category filter, the thickness patch; and the
// thumbnails' drawings.
import { balisageCadre } from "./cadres.js";

const HEX = /^#[0-9a-fA-F]{6}$/;

/** A frame record as the gallery shows it, every field with its fallback. */
export function lireCadre(cadre) {
  const c = cadre && typeof cadre === "object" ? cadre : {};
  const n = typeof c.strokeWidth === "number" ? c.strokeWidth : Number(c.strokeWidth);
  return {
    style: typeof c.style === "string" ? c.style : "carre",
    variante: typeof c.variante === "string" && c.variante !== "" ? c.variante : null,
    strokeWidth: Number.isFinite(n) && c.strokeWidth !== null && c.strokeWidth !== undefined ? n : 4,
    // Colour pickers only take #rrggbb; anything else shows the default.
    couleur: typeof c.couleur === "string" && HEX.test(c.couleur) ? c.couleur : "#ffffff",
    couleurFin: typeof c.couleurFin === "string" && HEX.test(c.couleurFin) ? c.couleurFin : "#000000",
    actif: c.actif === true,
    animationBordure: c.animationBordure === true,
  };
}

/** Entries in catalogue order that pass the category filter and the trimmed, case-insensitive search. */
export function entreesFiltrees(catalogue, categorie, recherche) {
  const q = String(recherche ?? "").trim().toLowerCase();
  return catalogue.filter(
    (e) => (categorie === "tous" || e.categorie === categorie) && (q === "" || e.nom.toLowerCase().includes(q) || e.id.toLowerCase().includes(q)),
  );
}

/** The thickness slider's patch: its value as a number, clamped to 1..20. */
export function patchEpaisseur(valeur) {
  const n = Number(valeur);
  return { strokeWidth: Number.isFinite(n) ? Math.min(20, Math.max(1, n)) : 4 };
}

/** A thumbnail's box and thickness. */
export const VIGNETTE = Object.freeze({ largeur: 120, hauteur: 68, strokeWidth: 3 });

// Every thumbnail of a style draws the same frame: its markup is built once
// per page with a stand-in mark, which each thumbnail swaps for its own
// (marks only ever appear in ids). Opening the gallery again, or a second
// gallery, runs no generator.
const MARQUE_MODELE = "Mvignette";
const modeles = new Map();

/** The markup of `style`'s thumbnail (variant `variante`) whose ids carry `marque`. */
export function balisageVignette(style, variante, marque) {
  const cle = `${style}\u0000${variante ?? ""}`;
  let modele = modeles.get(cle);
  if (modele === undefined) {
    modele = balisageCadre({ style, variante, ...VIGNETTE, idCadre: `thumb-${style}`, marque: MARQUE_MODELE });
    modeles.set(cle, modele);
  }
  return modele.replaceAll(MARQUE_MODELE, marque);
}

// A blur costs in proportion to its filter region's area, and a thumbnail
// shows only its box (the box cuts the frame's margin): each glowing
// element's region, a share of its bounding box, is cut to that box grown by
// the blur's reach (3σ), beyond which nothing it draws shows in the box. The
// element then takes a copy of its filter with that region in its own user
// units (a filter may serve elements of other boxes and transforms).
// Measured: every region read first, then every copy written, so the page
// lays out once for all the thumbnails of a frame.
const aSerrer = new Set();

/** Cuts the glows of the thumbnail `svg` (box `largeur` x `hauteur`) before the next paint. */
export function serrerLueursVignette(svg, largeur, hauteur) {
  if (typeof svg?.getBBox !== "function" || typeof svg.getScreenCTM !== "function") return;
  if (aSerrer.size === 0) queueMicrotask(serrerEnAttente);
  aSerrer.add([svg, largeur, hauteur]);
}

function serrerEnAttente() {
  const lots = [...aSerrer];
  aSerrer.clear();
  const copies = lots.flatMap(([svg, l, h]) => (svg.isConnected ? regionsSerrees(svg, l, h) : []));
  copies.forEach(([element, filtre, [x0, y0, x1, y1]], i) => {
    const copie = filtre.cloneNode(true);
    copie.id = `${filtre.id}-v${i}`;
    for (const [cle, v] of [["filterUnits", "userSpaceOnUse"], ["x", x0], ["y", y0], ["width", Math.max(0, x1 - x0)], ["height", Math.max(0, y1 - y0)]]) copie.setAttribute(cle, String(v));
    filtre.after(copie);
    element.setAttribute("filter", `url(#${copie.id})`);
  });
}

// [element, filter, region cut] for each glowing element of `svg` whose region is a share of its box.
function regionsSerrees(svg, largeur, hauteur) {
  const racine = svg.getScreenCTM();
  if (!racine) return [];
  const sortie = [];
  for (const element of svg.querySelectorAll("[filter]")) {
    const id = /^url\(#([A-Za-z0-9_-]+)\)$/.exec(element.getAttribute("filter") ?? "")?.[1];
    const filtre = id ? svg.querySelector(`filter[id="${id}"]`) : null;
    if (!filtre || filtre.hasAttribute("filterUnits") || filtre.hasAttribute("primitiveUnits")) continue;
    const versLocal = element.getScreenCTM()?.inverse().multiply(racine);
    if (!versLocal) continue;
    const coins = [[0, 0], [largeur, 0], [0, hauteur], [largeur, hauteur]].map(([x, y]) => new DOMPoint(x, y).matrixTransform(versLocal));
    const sigma = Math.max(0, ...[...filtre.querySelectorAll("feGaussianBlur")].flatMap((f) => String(f.getAttribute("stdDeviation") ?? 0).split(/[\s,]+/).map(Number)));
    const k = Math.ceil(3 * sigma) + 1;
    const xs = coins.map((p) => p.x);
    const ys = coins.map((p) => p.y);
    const b = element.getBBox();
    const part = (cle, defaut) => {
      const v = filtre.getAttribute(cle);
      return v === null ? defaut : v.endsWith("%") ? parseFloat(v) / 100 : parseFloat(v);
    };
    const rx = b.x + part("x", -0.1) * b.width;
    const ry = b.y + part("y", -0.1) * b.height;
    const region = [rx, ry, rx + part("width", 1.2) * b.width, ry + part("height", 1.2) * b.height];
    const cut = [Math.max(region[0], Math.min(...xs) - k), Math.max(region[1], Math.min(...ys) - k), Math.min(region[2], Math.max(...xs) + k), Math.min(region[3], Math.max(...ys) + k)];
    if (cut.every(Number.isFinite)) sortie.push([element, filtre, cut]);
  }
  return sortie;
}
