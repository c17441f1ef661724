// Clip outlines of the frame styles: the corner size k of each style and the
// shape its content is cut to. The generators draw their main line on the
// same outline (`contourCadre`), so a line clipped to itself meets the
// content's edge exactly.
import {
  borneTrait,
  contourArche,
  contourArrondi,
  contourBoucles,
  contourChanfrein,
  contourEncoches,
  max,
  min,
  rnd,
} from "./kit.js";

// base, factor, shape [, notch factors a, b]
const FORMES = Object.freeze({
  "diamond-cut": [12, 4, "chanfrein"],
  hexagon: [12, 4, "demi"],
  story: [12, 4, "boucles"],
  "comic-burst": [10, 3, "arrondi"],
  "orbit-ring": [8, 2.5, "arrondi"],
  "dog-tag": [8, 2.5, "demi"],
  "circuit-board": [8, 2.5, "arrondi"],
  "snow-flake": [10, 3, "arrondi"],
  "neon-pulse": [10, 3, "arrondi"],
  "thin-line": [6, 1.5, "arrondi"],
  "art-deco-gold": [14, 4.5, "chanfrein"],
  confetti: [8, 2.5, "arrondi"],
  cyberpunk: [8, 3.5, "chanfrein"],
  megadrive: [6, 1.2, "chanfrein"],
  "naval-tech": [12, 2.5, "arrondi"],
  sakura: [10, 3.5, "arrondi"],
  anniversaire: [14, 4, "arrondi"],
  "tribal-argent": [16, 5, "encoches", 0.4, 0.4],
  "scorpion-tribal": [18, 5.5, "encoches", 0.45, 0.35],
  "scorpion-rouge": [18, 5.5, "encoches", 0.45, 0.35],
});

/** Corner size k of a style for a w x h box and stroke s (0 for a style without one). */
export function coinCadre(style, w, h, s) {
  if (style === "vapor-wave") return min(max(2, borneTrait(s)), w / 4, h / 4);
  if (style === "automnal") return min(max(6, rnd(borneTrait(s, 2, 20, 6) * 1.5)), w / 4, h / 4);
  if (!Object.hasOwn(FORMES, style)) return 0;
  const [base, facteur] = FORMES[style];
  return min(max(base, rnd(borneTrait(s) * facteur)), w / 4, h / 4);
}

/** Notch sizes {a, b} of the tribal outlines. */
export function encochesCadre(style, w, h, k) {
  const [, , , fa, fb] = FORMES[style];
  return { a: min(fa * k, w / 8), b: min(fb * k, h / 8) };
}

/** Path data of a style's outline, or null when it has none. */
export function contourCadre(style, w, h, s) {
  if (style === "vapor-wave" || style === "automnal") return contourArrondi(w, h, coinCadre(style, w, h, s));
  if (style === "mecha-viewport") {
    const t = borneTrait(s, 2, 24, 6);
    const l = 0.9 * t;
    return contourArrondi(w, h, max(4, min(max(12, rnd(2.8 * t)) - l, w / 4, h / 4)), l);
  }
  if (style === "jukebox-neon") return contourArche(w, h, max(20, min(0.22 * w, 0.28 * h, 80)));
  if (!Object.hasOwn(FORMES, style)) return null;
  const k = coinCadre(style, w, h, s);
  switch (FORMES[style][2]) {
    case "chanfrein":
      return contourChanfrein(w, h, k);
    case "demi":
      return contourChanfrein(w, h, k, k / 2);
    case "boucles":
      return contourBoucles(w, h, k);
    case "encoches": {
      const { a, b } = encochesCadre(style, w, h, k);
      return contourEncoches(w, h, k, a, b);
    }
    default:
      return contourArrondi(w, h, k);
  }
}

const enChemin = (dd) => (dd ? `path('${dd}')` : null);

/** Style id -> clip function (w, h, stroke, variante) -> "path('...')": the 24 styles that cut their content. */
export const DECOUPES_CADRES = Object.freeze(
  Object.fromEntries(
    [...Object.keys(FORMES), "vapor-wave", "automnal", "mecha-viewport", "jukebox-neon"].map((id) => [id, (w, h, s) => enChemin(contourCadre(id, w, h, s))]),
  ),
);
