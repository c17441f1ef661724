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
