// Frames: the clip path that cuts a framed box to its frame's outline, the
// two plain frame drawings (arrondis, carre), the animated glow, and the
// dispatch to the per-style generators. Everything that reaches markup is a
// checked colour, a finite number or a sanitised id: frame records come from
// stored and broadcast data.
import { resoudreStyleCadre } from "./catalogue.js";
import { DECOUPES_CADRES, contourCadre } from "./decoupes.js";
import { animePas, animeParPas, assainirId, calque, clignotementParPas, contourArrondi, d, declarerRegle, el, feuilleParPas, lueur, min, nombre, racine, url, valeursParPas } from "./kit.js";
import { deplacer, polylignes, tiretSur } from "./parcours.js";
import { GENERATEURS_ORNEMENTAUX } from "./ornementaux.js";
import { GENERATEURS_ILLUSTRES } from "./illustres.js";
import { GENERATEURS_FESTIFS } from "./festifs.js";

export { DECOUPES_CADRES, assainirId, nombre, contourCadre };

/** Per-style SVG generators ({largeur, hauteur, idCadre, strokeWidth, variante, couleur, couleurFin, animationBordure, marque} -> markup). */
export const GENERATEURS_CADRES = Object.freeze({ ...GENERATEURS_ORNEMENTAUX, ...GENERATEURS_ILLUSTRES, ...GENERATEURS_FESTIFS });

// From this box area on, the glow blurs the stretch its light covers rather
// than the whole box: a blur costs in proportion to its area, while a light
// that changes shape each step costs the page some layout. Widgets stay below,
// the canvas frame (1920 x 1080) is far above.
export const AIRE_LUEUR_PAR_TRONCON = 250_000;

const STYLES_SANS_LUEUR = new Set(["tribal-argent", "scorpion-tribal", "scorpion-rouge"]);

// Bounds that keep a hostile record's drawing small and quick.
export const COTE_MAX = 8192;
export const TRAIT_MAX = 100;

const couleurValide = (c) => typeof c === "string" && /^#[0-9a-fA-F]{6}$/.test(c);

// How frames move on this page. Chromium (OBS's browser source, the
// broadcast page) runs CSS animations of opacity and transform on their
// layers, off the page's main thread and without drawing them again, where
// its SVG animation elements cost main-thread work and a new drawing of
// what they change at every step. WebKitGTK (the dashboard) steps CSS
// animations on its main thread at every frame, and updates SVG animation
// elements only when a step changes: frames keep those there.
let parCompositeur = false;
/** From now on, frames drawn on this page move by CSS animations (the broadcast page). */
export function animerCadresParCompositeur(oui = true) {
  parCompositeur = oui === true;
}
/** Whether frames move by CSS animations on this page. */
export const cadresParCompositeur = () => parCompositeur;

// Page-unique marks of the drawing instances.
let derniereMarque = 0;
/** A fresh mark ("m1", "m2", ...) for a frame drawing created on this page. */
export function nouvelleMarque() {
  derniereMarque += 1;
  return `m${derniereMarque}`;
}

/** A frame is drawn (and clips) only when active with a stroke above 0. */
export function cadreActif(cadre) {
  return !!cadre && cadre.actif === true && Number(cadre.strokeWidth ?? 0) > 0;
}

/** A side: positive and finite (else null), at most COTE_MAX. */
function cote(v) {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? min(n, COTE_MAX) : null;
}

/** An id as text (a stored record may hold anything), or null. */
export const texteId = (v) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : null);

/** A stroke as given (finite, floor 1, at most TRAIT_MAX), else `defaut`. */
function trait(v, defaut = 4) {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? Math.min(Math.max(1, n), TRAIT_MAX) : defaut;
}

/**
 * Clip path (CSS value "path('...')") of a resolved style for a w x h box,
 * or null: the content then stays rectangular.
 */
export function cheminDecoupeCadre(style, variante, largeur, hauteur, strokeWidth) {
  const w = cote(largeur);
  const h = cote(hauteur);
  if (typeof style !== "string" || w === null || h === null) return null;
  if (style === "carre") return null;
  if (style === "arrondis") return `path('${contourArrondi(w, h, min(8, w / 4, h / 4))}')`;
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
export function genererLueurCadre({ style, variante, largeur, hauteur, strokeWidth = 4, idCadre, couleur = "#67e8f9", marque = null, compositeur = parCompositeur } = {}) {
  const w = cote(largeur);
  const h = cote(hauteur);
  if (w === null || h === null) return "";
  const u = trait(strokeWidth);
  idCadre = texteId(idCadre);
  let dd = null;
  if (typeof style === "string" && Object.hasOwn(DECOUPES_CADRES, style)) {
    try {
      const m = /path\(['"]?(.*?)['"]?\)/.exec(DECOUPES_CADRES[style](w, h, u, variante) ?? "");
      dd = m ? m[1] : null;
    } catch {
      dd = null;
    }
  }
  if (!dd) dd = style === "arrondis" ? contourArrondi(w, h, min(8, w / 4, h / 4)) : d`M 0 0 L ${w} 0 L ${w} ${h} L 0 ${h} Z`;
  const L = 2 * (w + h);
  const D = Math.max(20, Math.round(0.12 * L));
  // A tiny box's perimeter is shorter than the smallest dash: no gap then.
  const G = Math.max(0, Math.round(L - D));
  const c = couleurValide(couleur) ? couleur : "#67e8f9";
  const id = `anim-glow-${idCadre ? assainirId(idCadre) : "anim"}${marque ? `-${assainirId(marque)}` : ""}`;
  // The blur reaches 3σ past the light (and the margin an outline may reach out into).
  const bord = 18 + Math.max(2, 0.5 * u) + u;
  const trace = { fill: "none", stroke: c, "stroke-width": Math.max(2, 0.5 * u), "stroke-linejoin": "miter", "stroke-linecap": "round" };
  if (compositeur !== true) return lueurParElements({ w, h, u, dd, L, D, G, id, bord, trace });
  // The light runs round in 4 s and pulses, in steps. Each step is drawn
  // once, blurred over the stretch it lights, on a layer of its own, and
  // the engine shows one step after the other by CSS animations that run
  // without computing any blur again or running the page's main thread.
  // A step is the stretch it lights, as a path. On a small box the steps lie
  // side by side on a sheet that slides under a window the size of the box,
  // one step at a time: one animation (of transform) per light. On a large
  // box each step is shown by an animation of opacity during its step: a
  // sheet of such boxes would reach past what the engine keeps drawn.
  const contour = polylignes(dd);
  const decalages = valeursParPas([0, -L], 4, (v) => v);
  const pouls = valeursParPas([0.4, 1, 0.4], 4, (v) => v);
  const grand = w * h >= AIRE_LUEUR_PAR_TRONCON;
  const troncons = decalages.map((decalage) => tiretSur(contour, D, D + G, decalage));
  // Along a side, each step's picture next to the one before in the way the
  // stretch runs: a side's steps then stay one layer in Chromium.
  const sens = troncons.map(({ boite: b }) => (b && b[3] - b[1] > b[2] - b[0] ? "v" : "h"));
  const feuille = grand ? null : feuilleParPas(decalages.length, w + 2 * bord, h + 2 * bord, 4, sens);
  // One filter for every step: its region is each step's own box (the
  // filter's units are the filtered group's), which an unpainted rectangle
  // sets to the stretch and the light's reach around it. A filter per step
  // with that region in user units drew the same, with 36 times the filters
  // for the page to parse and style.
  const fid = `${id}-f`;
  const filtres = [lueur(fid, 3, { double: true, sigma2: 6, region: [0, 0, 100, 100] })];
  const pas = troncons.map((t, i) => {
    const b = t.boite;
    // A step the light does not reach draws nothing.
    if (!b) return "";
    // Each step is the stretch it lights, as a path of its own, blurred
    // over that stretch alone: at its place on the sheet when small.
    const [x, y] = grand ? [0, 0] : feuille.ou(i);
    const ici = grand ? t.d : deplacer(t.d, x, y);
    const [ox, oy] = ici ? [x, y] : [0, 0];
    const etendue = el("rect", { x: ox + b[0] - bord, y: oy + b[1] - bord, width: b[2] - b[0] + 2 * bord, height: b[3] - b[1] + 2 * bord, fill: "none" });
    // A stroke alone: its see-through is the element's.
    const lumiere = el("g", { filter: url(fid), transform: ici ? null : feuille.place(i) }, etendue, el("path", { d: ici ?? t.d, ...trace, "stroke-opacity": pouls[i] }));
    if (!grand) return lumiere;
    const visible = clignotementParPas(decalages.map((_, k) => (k === i ? 1 : 0)), 4);
    declarerRegle(visible.nom, visible.regle);
    return el("g", { style: `opacity:0;${visible.declaration}` }, lumiere);
  });
  if (grand) return calque(w, h, u, el("defs", {}, filtres), pas);
  declarerRegle(feuille.nom, feuille.regle);
  // The window: a root over the box and the light's reach, cutting off the rest of the sheet.
  const fenetre = racine(w, h, bord, el("defs", {}, filtres), el("g", { style: feuille.declaration }, pas));
  return fenetre.replace(";overflow:visible\"", ";overflow:hidden\"");
}

/**
 * The glow moved by SVG animation elements: the light runs under the blur in
 * steps, both on one grid, so the blur is computed again only when the light
 * has moved. On a large box the light is, at each step, the one stretch of
 * the outline it covers, and the blur region follows it.
 */
function lueurParElements({ w, h, u, dd, L, D, G, id, bord, trace }) {
  const pouls = animePas("opacity", [0.4, 1, 0.4], 4);
  const tirets = (t) => ({ ...trace, "stroke-dasharray": t, opacity: 0.9 });
  if (w * h < AIRE_LUEUR_PAR_TRONCON) {
    return calque(w, h, u,
      el("defs", {}, lueur(id, 3, { double: true, sigma2: 6, zone: [-bord, -bord, w + 2 * bord, h + 2 * bord] })),
      el("g", { filter: url(id) }, el("path", { d: dd, ...tirets([D, G]) }, animePas("stroke-dashoffset", [0, -L], 4), pouls)),
    );
  }
  const contour = polylignes(dd);
  const pas = valeursParPas([0, -L], 4, (decalage) => tiretSur(contour, D, D + G, decalage));
  const zones = pas.map(({ boite: b }) => (b ? [b[0] - bord, b[1] - bord, b[2] - b[0] + 2 * bord, b[3] - b[1] + 2 * bord] : [0, 0, 0, 0]));
  const filtre = lueur(id, 3, { double: true, sigma2: 6, zone: zones[0] }).replace(
    "</filter>",
    ["x", "y", "width", "height"].map((a, i) => animeParPas(a, zones.map((z) => z[i]), 4)).join("") + "</filter>",
  );
  return calque(w, h, u,
    el("defs", {}, filtre),
    el("g", { filter: url(id) }, el("path", { d: pas[0].d, ...tirets(null) }, animeParPas("d", pas.map((p) => p.d), 4), pouls)),
  );
}

/**
 * The markup CadreSVG inserts: the frame drawing then the glow. Plain styles
 * are drawn here; the others go to their generator (none: nothing). `marque`
 * is the drawing instance's page-unique mark, carried by every id. A side
 * that is not positive and finite draws nothing; a generator that throws
 * loses only its own frame.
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
  marque = null,
  compositeur = parCompositeur,
} = {}) {
  const w = cote(largeur);
  const h = cote(hauteur);
  if (w === null || h === null) return "";
  idCadre = texteId(idCadre);
  const debut = couleurValide(couleur) ? couleur : "#ffffff";
  const fin = couleurValide(couleurFin) ? couleurFin : debut;
  const P = trait(strokeWidth);
  const r = resoudreStyleCadre(style);
  const v = typeof variante === "string" && variante !== "" ? variante : r.variante;
  const mq = marque ? `-${assainirId(marque)}` : "";
  let cadre = "";
  if (r.id === "arrondis" || r.id === "carre") {
    const g = P / 2;
    const grad = `grad-cadre-${assainirId(idCadre)}-${r.id}${mq}`;
    const rayon = r.id === "arrondis" ? 8 : 0;
    cadre = racine(w, h, g,
      el("defs", {}, el("linearGradient", { id: grad, x1: "0%", y1: "0%", x2: "100%", y2: "100%" },
        el("stop", { offset: "0%", "stop-color": debut, "stop-opacity": 1 }), el("stop", { offset: "100%", "stop-color": fin, "stop-opacity": 1 }))),
      el("rect", { x: 0, y: 0, width: w, height: h, rx: rayon, ry: rayon, fill: "none", stroke: url(grad), "stroke-width": P }),
    );
  } else if (typeof r.id === "string" && Object.hasOwn(GENERATEURS_CADRES, r.id)) {
    try {
      cadre = String(GENERATEURS_CADRES[r.id]({ largeur: w, hauteur: h, idCadre, strokeWidth: P, variante: v, couleur: debut, couleurFin: fin, animationBordure: animationBordure === true, marque, compositeur: compositeur === true }) ?? "");
    } catch (e) {
      console.error(`[Cadres] Échec du dessin du cadre ${r.id} :`, e);
      cadre = "";
    }
  }
  let halo = "";
  if (animationBordure === true && !STYLES_SANS_LUEUR.has(r.id)) {
    halo = genererLueurCadre({ style: r.id, variante: v, largeur: w, hauteur: h, strokeWidth, idCadre: idCadre ? `${idCadre}-anim` : undefined, marque, compositeur: compositeur === true });
  }
  return cadre + halo;
}
