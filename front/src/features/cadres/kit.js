// The kit every frame drawing is built on: one writer for the numbers that
// reach markup, the element and path-data writers, the id scheme, the root
// SVG with its margin, the usual defs (gradients, glows, clips), corner
// mirroring, spreading along edges and the seeded scatters.
//
// Frame records come from stored scenes and broadcast snapshots: whatever a
// generator computes goes through `nombre` (finite, or 0) and lengths through
// the element writer's floor at 0, so no NaN, Infinity or negative length is
// ever written, and only ids made of [A-Za-z0-9_-] and checked colours reach
// the text.

// Tests watch for non-finite values reaching the writer (it hides them as 0).
let temoinNonFini = null;
/** Calls `cb(valeur)` for every non-finite number given to the writer; null stops. */
export function surveillerNombres(cb) {
  temoinNonFini = typeof cb === "function" ? cb : null;
}

/** A number as written in markup: finite (else 0), at most 3 decimals, no "-0". */
export function nombre(v) {
  if (typeof v !== "number" || !Number.isFinite(v)) {
    if (temoinNonFini) temoinNonFini(v);
    return "0";
  }
  const n = Math.round(v * 1000) / 1000;
  return Object.is(n, -0) || n === 0 ? "0" : String(n);
}

/** A length: as `nombre`, never below 0. */
export const longueur = (v) => nombre(Number.isFinite(v) ? Math.max(0, v) : v);

// Attributes that are lengths: written with a floor at 0.
const LONGUEURS = new Set(["width", "height", "r", "rx", "ry", "stroke-width", "stdDeviation", "font-size"]);

/**
 * One element. Attribute values: numbers go through the writer (lengths
 * floored at 0), arrays of numbers are joined by blanks, false/null/undefined
 * leave the attribute out, strings are written as they are (internal
 * keywords, checked colours and sanitised ids only).
 */
export function el(balise, attributs = {}, ...enfants) {
  let t = `<${balise}`;
  for (const [cle, v] of Object.entries(attributs)) {
    if (v === null || v === undefined || v === false) continue;
    let texte;
    if (typeof v === "number") texte = LONGUEURS.has(cle) ? longueur(v) : nombre(v);
    else if (Array.isArray(v)) texte = v.map((x) => (typeof x === "number" ? nombre(x) : String(x))).join(" ");
    else texte = String(v);
    t += ` ${cle}="${texte}"`;
  }
  const corps = enfants.flat(Infinity).filter((e) => e !== null && e !== undefined && e !== false && e !== "").join("");
  return corps ? `${t}>${corps}</${balise}>` : `${t}/>`;
}

// Shortcuts for the elements every drawing uses.
export const g = (attributs, ...contenu) => el("g", attributs, ...contenu);
export const rect = (x, y, w, h, attributs, ...enfants) => el("rect", { x, y, width: w, height: h, ...attributs }, ...enfants);
export const disque = (x, y, r, attributs, ...enfants) => el("circle", { cx: x, cy: y, r, ...attributs }, ...enfants);
export const chemin = (dd, attributs, ...enfants) => el("path", { d: dd, ...attributs }, ...enfants);
export const trait = (x1, y1, x2, y2, attributs) => el("line", { x1, y1, x2, y2, ...attributs });

/** Path data: a tagged template whose numbers go through the writer. */
export function d(morceaux, ...valeurs) {
  let t = morceaux[0];
  valeurs.forEach((v, i) => {
    t += (typeof v === "number" ? nombre(v) : Array.isArray(v) ? v.map((x) => (typeof x === "number" ? nombre(x) : x)).join(" ") : String(v)) + morceaux[i + 1];
  });
  return t;
}

/** Polygon points from [[x, y], ...]. */
export const points = (pts) => pts.map(([x, y]) => `${nombre(x)},${nombre(y)}`).join(" ");

/** Path data of a closed polygon. */
export const polygone = (pts) => pts.map(([x, y], i) => `${i ? "L" : "M"} ${nombre(x)} ${nombre(y)}`).join(" ") + " Z";

// --- Ids --------------------------------------------------------------------

/** Every character other than A-Z, a-z, 0-9, "_" and "-" becomes "-"; no id gives `vide`. */
export function assainirId(id, vide = "d") {
  if (id === undefined || id === null || id === "") return vide;
  return String(id).replace(/[^A-Za-z0-9_-]/g, "-");
}

/**
 * The id maker of one frame: "{role}-{key}-{sanitised idCadre}", followed by
 * the page-unique mark of the drawing instance when there is one, so two
 * frames with the same (or no) idCadre never share a gradient, filter or clip.
 */
export function fabriqueIds(cle, idCadre, marque, vide = "d") {
  const suffixe = `${assainirId(idCadre, vide)}${marque ? `-${assainirId(marque)}` : ""}`;
  return (role) => (cle ? `${role}-${cle}-${suffixe}` : `${role}-${suffixe}`);
}

/** url(#id) */
export const url = (id) => `url(#${id})`;

// --- Shared values ----------------------------------------------------------

/** A stroke clamped to min..max, `defaut` when not a finite number. */
export function borneTrait(s, min = 1, max = 20, defaut = 4) {
  const n = typeof s === "string" && s.trim() !== "" ? Number(s) : s;
  return typeof n === "number" && Number.isFinite(n) ? Math.min(Math.max(n, min), max) : defaut;
}

export const max = Math.max;
export const min = Math.min;
export const rnd = Math.round;

/** The colours of a variant: the named one, else the first (own properties only). */
export function palette(table, variante) {
  if (typeof variante === "string" && Object.hasOwn(table, variante)) return table[variante];
  return table[Object.keys(table)[0]];
}

// --- Root and defs ----------------------------------------------------------

/** The root SVG: the box keeps its own coordinates, M px of margin on every side. */
export function racine(w, h, M, ...contenu) {
  return el(
    "svg",
    {
      xmlns: "http://www.w3.org/2000/svg",
      width: w + 2 * M,
      height: h + 2 * M,
      viewBox: [-M, -M, w + 2 * M, h + 2 * M],
      preserveAspectRatio: "none",
      style: `position:absolute;top:${nombre(-M)}px;left:${nombre(-M)}px;pointer-events:none;overflow:visible`,
    },
    ...contenu,
  );
}

/**
 * A root SVG as `racine`, drawn on its own compositing layer: what moves
 * there is drawn again without the (still) drawing under it.
 */
export function calque(w, h, M, ...contenu) {
  return racine(w, h, M, ...contenu).replace(";overflow:visible\"", ";overflow:visible;will-change:transform\"");
}

/** Gradient stops: [offset %, colour, opacity?]. */
const arrets = (stops) => stops.map(([o, c, op]) => el("stop", { offset: `${nombre(o)}%`, "stop-color": c, "stop-opacity": op ?? 1 }));

/** Linear gradient; sens "diag" (top-left to bottom-right), "v" (top to bottom) or "h". */
export function degrade(id, stops, sens = "diag", extra = {}) {
  const axes = { diag: ["0%", "0%", "100%", "100%"], v: ["0%", "0%", "0%", "100%"], h: ["0%", "0%", "100%", "0%"] }[sens];
  return el("linearGradient", { id, x1: axes[0], y1: axes[1], x2: axes[2], y2: axes[3], ...extra }, arrets(stops));
}

export function degradeRadial(id, stops) {
  return el("radialGradient", { id, cx: "50%", cy: "50%", r: "50%" }, arrets(stops));
}

/**
 * Glow filter: a blur of σ merged under the source; double: blurs of σ and
 * σ2 (2σ unless given) merged in the order σ2, σ, source.
 *
 * Blurred in sRGB: a source of one colour blurs to the same pixels in either
 * space (only its coverage spreads), and the engine then skips converting
 * every pass to linear light and back, most of a glow's cost in WebKitGTK.
 * `lineaire` keeps linear light for a source whose colours mix under the blur.
 */
export function lueur(id, sigma, { double = false, sigma2 = 2 * sigma, region = [-50, -50, 200, 200], zone = null, lineaire = false } = {}) {
  const flous = double
    ? [el("feGaussianBlur", { in: "SourceGraphic", stdDeviation: sigma2, result: "b2" }), el("feGaussianBlur", { in: "SourceGraphic", stdDeviation: sigma, result: "b1" })]
    : [el("feGaussianBlur", { in: "SourceGraphic", stdDeviation: sigma, result: "b1" })];
  const noeuds = (double ? ["b2", "b1"] : ["b1"]).concat("SourceGraphic").map((n) => el("feMergeNode", { in: n }));
  // The region is a share of the bounding box, or, with `zone` ([x, y, w, h]
  // in user units), exactly that: a blur costs in proportion to its area.
  const [x, y, lw, lh] = zone ?? region;
  const cadre = zone
    ? { id, filterUnits: "userSpaceOnUse", x, y, width: lw, height: lh }
    : { id, x: `${nombre(x)}%`, y: `${nombre(y)}%`, width: `${nombre(lw)}%`, height: `${nombre(lh)}%` };
  return el("filter", { ...cadre, "color-interpolation-filters": lineaire === true ? null : "sRGB" }, flous, el("feMerge", {}, noeuds));
}

export const clip = (id, dd) => el("clipPath", { id }, el("path", { d: dd }));
export const clipRect = (id, x, y, w, h) => el("clipPath", { id }, el("rect", { x, y, width: w, height: h }));

// --- Outlines (path data in the box's coordinates) --------------------------

export function contourChanfrein(w, h, k, kv = k) {
  return d`M ${k} 0 L ${w - k} 0 L ${w} ${kv} L ${w} ${h - kv} L ${w - k} ${h} L ${k} ${h} L 0 ${h - kv} L 0 ${kv} Z`;
}

/** Rounded rectangle with quadratic corners of size k, inset by l. */
export function contourArrondi(w, h, k, l = 0) {
  const [x0, y0, x1, y1] = [l, l, w - l, h - l];
  return d`M ${x0 + k} ${y0} L ${x1 - k} ${y0} Q ${x1} ${y0} ${x1} ${y0 + k} L ${x1} ${y1 - k} Q ${x1} ${y1} ${x1 - k} ${y1} L ${x0 + k} ${y1} Q ${x0} ${y1} ${x0} ${y1 - k} L ${x0} ${y0 + k} Q ${x0} ${y0} ${x0 + k} ${y0} Z`;
}

export function contourBoucles(w, h, k) {
  return d`M ${k} 0 L ${w - k} 0 C ${w - 0.65 * k} ${-0.12 * k} ${w - 0.12 * k} ${-0.12 * k} ${w - 0.4 * k} ${0.08 * k} C ${w - 0.68 * k} ${0.28 * k} ${w + 0.12 * k} ${0.65 * k} ${w} ${k} L ${w} ${h - k} C ${w + 0.12 * k} ${h - 0.65 * k} ${w - 0.68 * k} ${h - 0.28 * k} ${w - 0.4 * k} ${h - 0.08 * k} C ${w - 0.12 * k} ${h + 0.12 * k} ${w - 0.65 * k} ${h + 0.12 * k} ${w - k} ${h} L ${k} ${h} C ${0.65 * k} ${h + 0.12 * k} ${0.12 * k} ${h + 0.12 * k} ${0.4 * k} ${h - 0.08 * k} C ${0.68 * k} ${h - 0.28 * k} ${-0.12 * k} ${h - 0.65 * k} 0 ${h - k} L 0 ${k} C ${-0.12 * k} ${0.65 * k} ${0.68 * k} ${0.28 * k} ${0.4 * k} ${0.08 * k} C ${0.12 * k} ${-0.12 * k} ${0.65 * k} ${-0.12 * k} ${k} 0 Z`;
}

export function contourEncoches(w, h, k, a, b) {
  return d`M ${k} 0 L ${w / 2 - a} 0 L ${w / 2} ${b} L ${w / 2 + a} 0 L ${w - k} 0 L ${w} ${k} L ${w} ${h / 2 - b} L ${w + a} ${h / 2} L ${w} ${h / 2 + b} L ${w} ${h - k} L ${w - k} ${h} L ${w / 2 + a} ${h} L ${w / 2} ${h - b} L ${w / 2 - a} ${h} L ${k} ${h} L 0 ${h - k} L 0 ${h / 2 + b} L ${-a} ${h / 2} L 0 ${h / 2 - b} L 0 ${k} Z`;
}

/** Arch over the top (height H) with every number in two decimals, as the clip writes it. */
export function contourArche(w, h, H, deuxDecimales = true) {
  const f = (v) => (deuxDecimales ? (Number.isFinite(v) ? v : 0).toFixed(2) : nombre(v));
  return `M 0 ${f(H)} A ${f(w / 2)} ${f(H)} 0 0 1 ${f(w)} ${f(H)} L ${f(w)} ${f(h)} L 0 ${f(h)} Z`;
}

// --- Placement --------------------------------------------------------------

/** The four points at (a, b) from each corner: top-left, top-right, bottom-left, bottom-right, with mirror signs. */
export function coins(w, h, a, b) {
  return [
    { x: a, y: b, sx: 1, sy: 1 },
    { x: w - a, y: b, sx: -1, sy: 1 },
    { x: a, y: h - b, sx: 1, sy: -1 },
    { x: w - a, y: h - b, sx: -1, sy: -1 },
  ];
}

/** A figure drawn for the top-left corner, mirrored into corner `c` ({sx, sy}) of a w x h box. */
export const miroir = (w, h, c) => ([x, y]) => [c.sx > 0 ? x : w - x, c.sy > 0 ? y : h - y];

/** The four edge mid-points: top, bottom, left, right. */
export const milieux = (w, h) => [[w / 2, 0], [w / 2, h], [0, h / 2], [w, h / 2]];

/** n = max(0, floor((a1 - a0) / S)) positions spread evenly strictly between a0 and a1. */
export function repartir(a0, a1, S) {
  const n = max(0, Math.floor((a1 - a0) / S));
  return Array.from({ length: Number.isFinite(n) ? n : 0 }, (_, i) => a0 + ((i + 1) * (a1 - a0)) / (n + 1));
}

/**
 * Ornaments spread on the four edge lines with spacing S, from `debut` (k + a
 * style's max(E0, E1·c)) to the opposite end: [{x, y, cote}], cote in
 * "haut", "bas", "gauche", "droite".
 */
export function bords(w, h, debut, S) {
  const sortie = [];
  for (const x of repartir(debut, w - debut, S)) sortie.push({ x, y: 0, cote: "haut" }, { x, y: h, cote: "bas" });
  for (const y of repartir(debut, h - debut, S)) sortie.push({ x: 0, y, cote: "gauche" }, { x: w, y, cote: "droite" });
  return sortie;
}

/** Point at distance r in the direction a (radians) from (x, y). */
export const polaire = (x, y, r, a) => [x + r * Math.cos(a), y + r * Math.sin(a)];
export const rad = (deg) => (deg * Math.PI) / 180;

// --- Scatters ---------------------------------------------------------------

// Drawings made from one copy (modeles.js) must know whether the idCadre
// reached more than the ids: every seed is read through graine() or
// generateur(), which count here.
let graines = 0;
/** How many seeds were read so far on this page. */
export const grainesLues = () => graines;

/** Literal fractional part, always in [0, 1). */
export const frac = (x) => x - Math.floor(x);

/**
 * Seed of a frame's scatter: an order-sensitive hash of its idCadre (or
 * "default"), so "w-ab" and "w-ba" differ; small enough to keep sin() precise.
 */
export function graine(idCadre) {
  graines += 1;
  const t = idCadre === undefined || idCadre === null || idCadre === "" ? "default" : String(idCadre);
  let s = 0;
  for (let i = 0; i < t.length; i++) s = (s * 31 + t.charCodeAt(i)) % 1000003;
  return s;
}

/** R(i) = frac(sin(seed + K i) × F). */
export const dispersion = (idCadre, K, F) => {
  const g = graine(idCadre);
  return (i) => frac(Math.sin(g + K * i) * F);
};

/** floor(n × v) kept inside 0..n-1 (a draw of exactly 1 stays in the list). */
export const indice = (v, n) => min(n - 1, max(0, Math.floor(n * v)));

/**
 * Integer generator: state from the characters (s = (a s + code) AND 65535),
 * each draw s = (1103515245 s + inc) AND (2^31 - 1), the product formed in
 * double precision and truncated to 32 bits first; yields s / (2^31 - 1).
 */
export function generateur(texte, depart, a, inc) {
  graines += 1;
  let s = depart;
  for (let i = 0; i < texte.length; i++) s = (a * s + texte.charCodeAt(i)) & 65535;
  return () => {
    s = ((1103515245 * s + inc) | 0) & 2147483647;
    return s / 2147483647;
  };
}

// --- Small figures ----------------------------------------------------------

/** Rhombus centred at (x, y) with half-diagonal g. */
export const losange = (x, y, g) => polygone([[x, y - g], [x + g, y], [x, y + g], [x - g, y]]);

/** Regular figure: n vertices at radius r from (x, y), starting at angle a0 (degrees). */
export const regulier = (x, y, r, n, a0) => polygone(Array.from({ length: n }, (_, i) => polaire(x, y, r, rad(a0 + (360 * i) / n))));

/** Star: 2n vertices alternating r and ri, the first straight up, turned by t degrees. */
export const etoile = (x, y, r, ri, n, t = 0) =>
  polygone(Array.from({ length: 2 * n }, (_, i) => polaire(x, y, i % 2 ? ri : r, rad(-90 + t + (180 * i) / n))));

// --- Animation --------------------------------------------------------------
//
// A blur is costly to compute, and an engine computes it again whenever what
// it blurs changes. So a glow only ever blurs still geometry: what moves
// either sits outside every filtered group (or moves a whole filtered layer
// by opacity or transform from outside it), or, when it must live inside one
// (a light running along a glowing line), it moves in steps, PAS_PAR_SECONDE
// times a second, which keeps it visibly alive at a fraction of the work.

/** Updates per second of a stepped animation. */
export const PAS_PAR_SECONDE = 9;

const listeValeurs = (values) => (Array.isArray(values) ? values.map((v) => (typeof v === "number" ? nombre(v) : v)).join(";") : values);

/** Repeating animate element, smooth: for what no filter blurs. */
export const anime = (attributeName, values, dur, extra = {}) =>
  el("animate", {
    attributeName,
    values: listeValeurs(values),
    dur: `${nombre(dur)}s`,
    repeatCount: "indefinite",
    ...extra,
  });

/**
 * Numeric keyframes (evenly spaced over one period) sampled at n even steps:
 * each step holds the linear value at its start.
 */
export function echantillons(valeurs, n) {
  const k = valeurs.length - 1;
  return Array.from({ length: n }, (_, i) => {
    const t = (i / n) * k;
    const j = Math.min(k - 1, Math.floor(t));
    return k === 0 ? valeurs[0] : valeurs[j] + (valeurs[j + 1] - valeurs[j]) * (t - j);
  });
}

/** Number of steps of a period of `dur` seconds (at least 2). */
// A long period (a light running round a huge box) keeps at most 500 steps.
const PAS_MAX = 500;
const nombrePas = (dur) => Math.min(PAS_MAX, Math.max(2, Math.round((Number.isFinite(dur) ? dur : 0) * PAS_PAR_SECONDE)));

/**
 * Repeating animate element in steps (calcMode discrete): `valeurs` are the
 * evenly spaced numeric keyframes of one period, as for `anime`.
 */
export function animePas(attributeName, valeurs, dur, extra = {}) {
  const n = nombrePas(dur);
  // Whole steps, and a start on a step: every stepped animation of a page
  // (see horloge.js) then changes on the same instants.
  const pile = n < PAS_MAX ? n / PAS_PAR_SECONDE : dur;
  const surGrille = { ...extra };
  if (typeof extra.begin === "string" && /^-?\d+(\.\d+)?s$/.test(extra.begin)) surGrille.begin = `${nombre(Math.round(parseFloat(extra.begin) * PAS_PAR_SECONDE) / PAS_PAR_SECONDE)}s`;
  return animeParPas(attributeName, echantillons(valeurs, n), pile, surGrille);
}

/** What a stepped animation of `dur` seconds over numeric keyframes `valeurs` holds at each step, mapped by `valeurAuPas`. */
export const valeursParPas = (valeurs, dur, valeurAuPas) => echantillons(valeurs, nombrePas(dur)).map(valeurAuPas);

/** Repeating animate element holding each of `pas` (numbers or texts) for an equal share of `dur` seconds. */
export function animeParPas(attributeName, pas, dur, extra = {}) {
  const n = pas.length;
  return el("animate", {
    attributeName,
    values: listeValeurs(pas),
    keyTimes: listeValeurs(Array.from({ length: n }, (_, i) => i / n)),
    calcMode: "discrete",
    // Six decimals: a period of 23 steps (2.555556 s) stays on the step grid for hours.
    dur: `${Number.isFinite(dur) && dur > 0 ? Number(dur.toFixed(6)) : 0}s`,
    repeatCount: "indefinite",
    ...extra,
  });
}

// Keyframes of the frames' CSS animations: one sheet for the page, each name
// once (a name says what its keyframes hold). Drawings carry none: a sheet
// inserted and removed with every drawing (a resize draws one per step)
// has the engine restyle every animated element of the page each time.
const REGLES = new Map();
let feuillePage = null;

let releve = null; // the keyframes a drawing being generated uses

/**
 * Makes the keyframes `regle`, named `nom`, known to the page (once; the
 * sheet is put back if it has left the page).
 */
export function declarerRegle(nom, regle) {
  releve?.set(nom, regle);
  const connue = REGLES.has(nom);
  if (!connue) REGLES.set(nom, regle);
  const doc = globalThis.document;
  if (!doc?.head) return;
  if (!feuillePage?.isConnected) {
    feuillePage = doc.head.appendChild(doc.createElement("style"));
    feuillePage.textContent = [...REGLES.values()].join("");
    return;
  }
  if (connue) return;
  try {
    feuillePage.sheet.insertRule(regle, feuillePage.sheet.cssRules.length);
  } catch {
    feuillePage.append(regle);
  }
}

/**
 * `generer()`'s result and the keyframes it declared (name -> rule): what a
 * copy of that drawing needs declared on the page where it goes.
 */
export function avecReglesDeclarees(generer) {
  const avant = releve;
  releve = new Map();
  try {
    return [generer(), releve];
  } finally {
    releve = avant;
  }
}

/** The keyframes declared so far: name -> rule. */
export const reglesDeclarees = () => new Map(REGLES);

/**
 * A stepped opacity as a CSS animation, which the engine can run off the
 * page's main thread on the animated element's own layer: the keyframes
 * rule (named after its steps, so equal blinks share one), and the
 * element's `animation` declaration. Steps and start on the page's grid as
 * for `animePas`; before its start the element keeps its own opacity.
 */
export function clignotement(valeurs, dur, debut = 0) {
  const n = nombrePas(dur);
  return clignotementParPas(echantillons(valeurs, n), n < PAS_MAX ? n / PAS_PAR_SECONDE : dur, debut);
}

/** As `clignotement`, each of `pas` (opacities) held for an equal share of `dur` seconds. */
export function clignotementParPas(pas, dur, debut = 0) {
  const n = pas.length;
  const nom = `kc-${pas.map((v) => Math.round(1000 * (Number.isFinite(v) ? v : 0))).join("_")}`;
  const images = pas.map((v, i) => `${nombre((100 * i) / n)}%{opacity:${nombre(v)}}`).join("") + `100%{opacity:${nombre(pas[n - 1])}}`;
  const depart = Number.isFinite(debut) ? Math.round(debut * PAS_PAR_SECONDE) / PAS_PAR_SECONDE : 0;
  return {
    nom,
    regle: `@keyframes ${nom}{${images}}`,
    declaration: `animation:${nom} ${Number.isFinite(dur) && dur > 0 ? Number(dur.toFixed(6)) : 0}s step-end ${nombre(depart)}s infinite`,
  };
}

/**
 * A sheet of `n` pictures of W x H laid out in rows, slid by a CSS animation
 * so that picture i stands at the origin during the i-th of n equal steps of
 * `dur` seconds: `ou(i)` is picture i's place ([x, y]) on the sheet and
 * `place(i)` its transform, `regle` the keyframes, `declaration` the sheet's
 * animation. Under a W x H window (the root's view box, which the slide's
 * percentages refer to), one picture shows at a time, and the engine only
 * moves the sheet; the keyframes depend on the layout, not the size, so
 * every sheet of one layout on a page shares them.
 * With `sens` (a letter per picture), the pictures lie along a path instead:
 * each right of the one before ("h") or under it ("v"). Chromium keeps a
 * run of pictures in one layer where their content lines up along the run
 * (a light along a side), where rows of pictures of every kind each split
 * into several.
 */
export function feuilleParPas(n, W, H, dur, sens = null) {
  const colonnes = Math.max(1, Math.ceil(Math.sqrt(n)));
  const chemin = sens ? [[0, 0]] : null;
  for (let i = 1; chemin && i < n; i++) chemin.push(sens[i] === "v" ? [chemin[i - 1][0], chemin[i - 1][1] + 1] : [chemin[i - 1][0] + 1, chemin[i - 1][1]]);
  const case_ = (i) => (chemin ? chemin[i] : [i % colonnes, Math.floor(i / colonnes)]);
  const ou = (i) => [case_(i)[0] * W, case_(i)[1] * H];
  const decalage = (i) => `transform:translate(${case_(i).map((k) => `${nombre(-100 * k)}%`).join(",")})`;
  const nom = chemin ? `kf-${n}-${Array.from({ length: n - 1 }, (_, i) => (sens[i + 1] === "v" ? "v" : "h")).join("")}` : `kf-${n}`;
  const images = Array.from({ length: n }, (_, i) => `${nombre((100 * i) / n)}%{${decalage(i)}}`).join("") + `100%{${decalage(n - 1)}}`;
  return {
    nom,
    ou,
    largeur: chemin ? (chemin[n - 1][0] + 1) * W : colonnes * W,
    hauteur: chemin ? (chemin[n - 1][1] + 1) * H : Math.ceil(n / colonnes) * H,
    place: (i) => `translate(${ou(i).map(nombre).join(" ")})`,
    regle: `@keyframes ${nom}{${images}}`,
    declaration: `animation:${nom} ${Number.isFinite(dur) && dur > 0 ? Number(dur.toFixed(6)) : 0}s step-end infinite`,
  };
}

/** Repeating animateTransform (type "rotate", "translate"...), smooth; values as path-data strings. */
export const animeTransformation = (type, values, dur, extra = {}) =>
  el("animateTransform", { attributeName: "transform", type, values: listeValeurs(values), dur: `${nombre(dur)}s`, repeatCount: "indefinite", ...extra });
