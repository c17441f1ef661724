// Frames: the clip path that cuts a framed box to its frame's outline, the
// two plain frame drawings (arrondis, carre), the animated glow, and the
// dispatch to the per-style generators. Everything that reaches markup is a
// checked colour, a finite number or a sanitised id: frame records come from
// stored and broadcast data.
import { resoudreStyleCadre } from "./catalogue.js";

/** Per-style SVG generators ({largeur, hauteur, idCadre, strokeWidth, variante, couleur, couleurFin, animationBordure} -> markup). */
export const GENERATEURS_CADRES = {};

const STYLES_SANS_LUEUR = new Set(["tribal-argent", "scorpion-tribal", "scorpion-rouge"]);

/** Number as written in path data and attributes: finite, at most 3 decimals. */
export function nombre(v) {
  const n = Number.isFinite(v) ? Math.round(v * 1000) / 1000 : 0;
  return String(Object.is(n, -0) ? 0 : n);
}

const couleurValide = (c) => typeof c === "string" && /^#[0-9a-fA-F]{6}$/.test(c);

/** Every character other than A-Z, a-z, 0-9, "_" and "-" becomes "-"; no id gives "d". */
export function assainirId(id) {
  if (id === undefined || id === null || id === "") return "d";
  return String(id).replace(/[^A-Za-z0-9_-]/g, "-");
}

/** A frame is drawn (and clips) only when active with a stroke above 0. */
export function cadreActif(cadre) {
  return !!cadre && cadre.actif === true && Number(cadre.strokeWidth ?? 0) > 0;
}

function traitClip(s, min = 1, max = 20, defaut = 4) {
  const n = Number(s);
  return Number.isFinite(n) && s !== null && s !== "" ? Math.min(Math.max(n, min), max) : defaut;
}

const coin = (base, facteur) => (w, h, s) => Math.min(Math.max(base, Math.round(traitClip(s) * facteur)), w / 4, h / 4);

const chemin = (parties) => `path('${parties.map((p) => (typeof p === "number" ? nombre(p) : p)).join(" ")}')`;

function chanfrein(w, h, k, kv = k) {
  return chemin(["M", k, 0, "L", w - k, 0, "L", w, kv, "L", w, h - kv, "L", w - k, h, "L", k, h, "L", 0, h - kv, "L", 0, kv, "Z"]);
}

function arrondi(w, h, k, l = 0) {
  const x0 = l, y0 = l, x1 = w - l, y1 = h - l;
  return chemin([
    "M", x0 + k, y0, "L", x1 - k, y0, "Q", x1, y0, x1, y0 + k, "L", x1, y1 - k, "Q", x1, y1, x1 - k, y1,
    "L", x0 + k, y1, "Q", x0, y1, x0, y1 - k, "L", x0, y0 + k, "Q", x0, y0, x0 + k, y0, "Z",
  ]);
}

function boucles(w, h, k) {
  return chemin([
    "M", k, 0, "L", w - k, 0,
    "C", w - 0.65 * k, -0.12 * k, w - 0.12 * k, -0.12 * k, w - 0.4 * k, 0.08 * k,
    "C", w - 0.68 * k, 0.28 * k, w + 0.12 * k, 0.65 * k, w, k,
    "L", w, h - k,
    "C", w + 0.12 * k, h - 0.65 * k, w - 0.68 * k, h - 0.28 * k, w - 0.4 * k, h - 0.08 * k,
    "C", w - 0.12 * k, h + 0.12 * k, w - 0.65 * k, h + 0.12 * k, w - k, h,
    "L", k, h,
    "C", 0.65 * k, h + 0.12 * k, 0.12 * k, h + 0.12 * k, 0.4 * k, h - 0.08 * k,
    "C", 0.68 * k, h - 0.28 * k, -0.12 * k, h - 0.65 * k, 0, h - k,
    "L", 0, k,
    "C", -0.12 * k, 0.65 * k, 0.68 * k, 0.28 * k, 0.4 * k, 0.08 * k,
    "C", 0.12 * k, -0.12 * k, 0.65 * k, -0.12 * k, k, 0,
    "Z",
  ]);
}

function encoches(w, h, k, a, b) {
  return chemin([
    "M", k, 0, "L", w / 2 - a, 0, "L", w / 2, b, "L", w / 2 + a, 0, "L", w - k, 0, "L", w, k,
    "L", w, h / 2 - b, "L", w + a, h / 2, "L", w, h / 2 + b, "L", w, h - k, "L", w - k, h,
    "L", w / 2 + a, h, "L", w / 2, h - b, "L", w / 2 - a, h, "L", k, h, "L", 0, h - k,
    "L", 0, h / 2 + b, "L", -a, h / 2, "L", 0, h / 2 - b, "L", 0, k, "Z",
  ]);
}

const formeChanfrein = (base, f) => (w, h, s) => chanfrein(w, h, coin(base, f)(w, h, s));
const formeDemiChanfrein = (base, f) => (w, h, s) => {
  const k = coin(base, f)(w, h, s);
  return chanfrein(w, h, k, k / 2);
};
const formeArrondie = (base, f) => (w, h, s) => arrondi(w, h, coin(base, f)(w, h, s));
const formeEncochee = (base, f, fa, fb) => (w, h, s) => {
  const k = coin(base, f)(w, h, s);
  return encoches(w, h, k, Math.min(fa * k, w / 8), Math.min(fb * k, h / 8));
};

/** Style id -> clip function (w, h, stroke, variante) -> "path('...')". */
export const DECOUPES_CADRES = Object.freeze({
  "diamond-cut": formeChanfrein(12, 4),
  hexagon: formeDemiChanfrein(12, 4),
  story: (w, h, s) => boucles(w, h, coin(12, 4)(w, h, s)),
  "comic-burst": formeArrondie(10, 3),
  "orbit-ring": formeArrondie(8, 2.5),
  "dog-tag": formeDemiChanfrein(8, 2.5),
  "circuit-board": formeArrondie(8, 2.5),
  "snow-flake": formeArrondie(10, 3),
  "neon-pulse": formeArrondie(10, 3),
  "thin-line": formeArrondie(6, 1.5),
  "art-deco-gold": formeChanfrein(14, 4.5),
  confetti: formeArrondie(8, 2.5),
  cyberpunk: formeChanfrein(8, 3.5),
  megadrive: formeChanfrein(6, 1.2),
  "naval-tech": formeArrondie(12, 2.5),
  "vapor-wave": (w, h, s) => arrondi(w, h, Math.min(Math.max(2, traitClip(s)), w / 4, h / 4)),
  sakura: formeArrondie(10, 3.5),
  automnal: (w, h, s) => arrondi(w, h, Math.min(Math.max(6, Math.round(traitClip(s, 2, 20, 6) * 1.5)), w / 4, h / 4)),
  anniversaire: formeArrondie(14, 4),
  "tribal-argent": formeEncochee(16, 5, 0.4, 0.4),
  "scorpion-tribal": formeEncochee(18, 5.5, 0.45, 0.35),
  "scorpion-rouge": formeEncochee(18, 5.5, 0.45, 0.35),
  "mecha-viewport": (w, h, s) => {
    const t = traitClip(s, 2, 24, 6);
    const k0 = Math.max(12, Math.round(2.8 * t));
    const l = 0.9 * t;
    return arrondi(w, h, Math.max(4, Math.min(k0 - l, w / 4, h / 4)), l);
  },
  "jukebox-neon": (w, h) => {
    const H = Math.max(20, Math.min(0.22 * w, 0.28 * h, 80));
    const f = (v) => v.toFixed(2);
    return `path('M 0 ${f(H)} A ${f(w / 2)} ${f(H)} 0 0 1 ${f(w)} ${f(H)} L ${f(w)} ${f(h)} L 0 ${f(h)} Z')`;
  },
});

/**
 * Clip path (CSS value "path('...')") of a resolved style for a w x h box,
 * or null: the content then stays rectangular.
 */
export function cheminDecoupeCadre(style, variante, largeur, hauteur, strokeWidth) {
  const w = Number(largeur);
  const h = Number(hauteur);
  if (!style || !Number.isFinite(w) || !Number.isFinite(h) || w <= 0 || h <= 0) return null;
  if (style === "carre") return null;
  if (style === "arrondis") return arrondi(w, h, Math.min(8, w / 4, h / 4));
  const f = Object.hasOwn(DECOUPES_CADRES, style) ? DECOUPES_CADRES[style] : null;
  if (!f) return null;
  try {
    return f(w, h, strokeWidth, variante) ?? null;
  } catch {
    return null;
  }
}

/** Clip of a frame record (stored style resolved first) for a box, or null when the frame is off. */
export function decoupeDeCadre(cadre, largeur, hauteur) {
  if (!cadreActif(cadre)) return null;
  const r = resoudreStyleCadre(cadre.style ?? "carre");
  return cheminDecoupeCadre(r.id, cadre.variante || r.variante, largeur, hauteur, cadre.strokeWidth);
}

/** Animated glow running along a frame's outline (always "#67e8f9" unless a colour is given). */
export function genererLueurCadre({ style, variante, largeur, hauteur, strokeWidth = 4, idCadre, couleur = "#67e8f9" } = {}) {
  const w = Number(largeur);
  const h = Number(hauteur);
  if (!Number.isFinite(w) || !Number.isFinite(h) || w <= 0 || h <= 0) return "";
  const su = Number(strokeWidth);
  const u = Number.isFinite(su) && strokeWidth !== null ? Math.max(1, su) : 4;
  let d = null;
  const f = Object.hasOwn(DECOUPES_CADRES, style) ? DECOUPES_CADRES[style] : null;
  if (f) {
    try {
      const m = /path\(['"]?(.*?)['"]?\)/.exec(f(w, h, u, variante) ?? "");
      d = m ? m[1] : null;
    } catch {
      d = null;
    }
  }
  if (!d) d = style === "arrondis" ? /path\('(.*)'\)/.exec(arrondi(w, h, Math.min(8, w / 4, h / 4)))[1] : `M 0 0 L ${nombre(w)} 0 L ${nombre(w)} ${nombre(h)} L 0 ${nombre(h)} Z`;
  const L = 2 * (w + h);
  const D = Math.max(20, Math.round(0.12 * L));
  const G = Math.round(L - D);
  const c = couleurValide(couleur) ? couleur : "#67e8f9";
  const id = `anim-glow-${idCadre ? assainirId(idCadre) : "anim"}`;
  return (
    `<svg width="${nombre(w + 2 * u)}" height="${nombre(h + 2 * u)}" viewBox="${nombre(-u)} ${nombre(-u)} ${nombre(w + 2 * u)} ${nombre(h + 2 * u)}" preserveAspectRatio="none" style="position:absolute;top:${nombre(-u)}px;left:${nombre(-u)}px;pointer-events:none;overflow:visible">` +
    `<defs><filter id="${id}" x="-60%" y="-60%" width="220%" height="220%">` +
    `<feGaussianBlur in="SourceGraphic" stdDeviation="6" result="b6"/><feGaussianBlur in="SourceGraphic" stdDeviation="3" result="b3"/>` +
    `<feMerge><feMergeNode in="b6"/><feMergeNode in="b3"/><feMergeNode in="SourceGraphic"/></feMerge></filter></defs>` +
    `<g filter="url(#${id})"><path d="${d}" fill="none" stroke="${c}" stroke-width="${nombre(Math.max(2, 0.5 * u))}" stroke-linejoin="miter" stroke-linecap="round" stroke-dasharray="${D} ${G}" opacity="0.9">` +
    `<animate attributeName="stroke-dashoffset" from="0" to="${nombre(-L)}" dur="4s" repeatCount="indefinite"/>` +
    `<animate attributeName="opacity" values="0.4;1;0.4" dur="4s" repeatCount="indefinite"/></path></g></svg>`
  );
}

/**
 * The markup CadreSVG inserts: the frame drawing then the glow. Plain styles
 * are drawn here; the others go to their generator (none: nothing).
 */
export function balisageCadre({
  style = "carre",
  variante = null,
  largeur = 100,
  hauteur = 100,
  couleur = "#ffffff",
  couleurFin = "#000000",
  strokeWidth = 4,
  idCadre = null,
  animationBordure = false,
} = {}) {
  const debut = couleurValide(couleur) ? couleur : "#ffffff";
  const fin = couleurValide(couleurFin) ? couleurFin : debut;
  const sn = Number(strokeWidth);
  const P = Number.isFinite(sn) && strokeWidth !== null ? Math.max(1, sn) : 4;
  const r = resoudreStyleCadre(style);
  const v = variante || r.variante;
  const w = Number.isFinite(Number(largeur)) ? Math.max(0, Number(largeur)) : 0;
  const h = Number.isFinite(Number(hauteur)) ? Math.max(0, Number(hauteur)) : 0;
  let cadre = "";
  if (r.id === "arrondis" || r.id === "carre") {
    const g = P / 2;
    const grad = `grad-cadre-${assainirId(idCadre)}-${r.id}`;
    cadre =
      `<svg width="${nombre(w + 2 * g)}" height="${nombre(h + 2 * g)}" viewBox="${nombre(-g)} ${nombre(-g)} ${nombre(w + 2 * g)} ${nombre(h + 2 * g)}" preserveAspectRatio="none" style="position:absolute;top:${nombre(-g)}px;left:${nombre(-g)}px;pointer-events:none">` +
      `<defs><linearGradient id="${grad}" x1="0%" y1="0%" x2="100%" y2="100%">` +
      `<stop offset="0%" stop-color="${debut}" stop-opacity="1"/><stop offset="100%" stop-color="${fin}" stop-opacity="1"/></linearGradient></defs>` +
      `<rect x="0" y="0" width="${nombre(w)}" height="${nombre(h)}" rx="${r.id === "arrondis" ? 8 : 0}" ry="${r.id === "arrondis" ? 8 : 0}" fill="none" stroke="url(#${grad})" stroke-width="${nombre(P)}"/></svg>`;
  } else if (typeof r.id === "string" && Object.hasOwn(GENERATEURS_CADRES, r.id)) {
    try {
      cadre = String(GENERATEURS_CADRES[r.id]({ largeur: w, hauteur: h, idCadre, strokeWidth: P, variante: v, couleur: debut, couleurFin: fin, animationBordure }) ?? "");
    } catch {
      cadre = "";
    }
  }
  let lueur = "";
  if (animationBordure === true && !STYLES_SANS_LUEUR.has(r.id)) {
    lueur = genererLueurCadre({ style: r.id, variante: v, largeur: w, hauteur: h, strokeWidth, idCadre: idCadre ? `${idCadre}-anim` : undefined });
  }
  return cadre + lueur;
}
