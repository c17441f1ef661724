// Pure maths of the scene editor: canvas scaling, drag and resize steps,
// OBS holes and their clip paths, alignment guides, dropped-file placement.
// Everything here works in canvas pixels of the fixed 1920 x 1080 stage
// unless a name says "ecran" (screen pixels).
import { writable } from "svelte/store";

export const LARGEUR_CANVAS = 1920;
export const HAUTEUR_CANVAS = 1080;
export const SEUIL_DRAG = 5;
export const LARGEUR_MIN = 50;
export const HAUTEUR_MIN = 30;
export const TOLERANCE_CENTRE = 6;

const fini = (v, defaut = 0) => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : defaut;
};
const borner = (v, min, max) => Math.min(Math.max(v, min), max);

/**
 * Scale and placement of the 1920 x 1080 stage inside a W x H container:
 * fit, centred. A zero (or unreadable) size keeps the previous placement.
 */
export function calculerEchelle(largeur, hauteur, precedent = { echelle: 1, left: 0, top: 0 }) {
  const W = fini(largeur);
  const H = fini(hauteur);
  if (W <= 0 || H <= 0) return precedent;
  const echelle = Math.min(W / LARGEUR_CANVAS, H / HAUTEUR_CANVAS);
  return { echelle, left: (W - LARGEUR_CANVAS * echelle) / 2, top: (H - HAUTEUR_CANVAS * echelle) / 2 };
}

/**
 * One pointer move of a drag or resize started at (departX, departY) on
 * screen. Returns null while the pointer is within the drag threshold of the
 * press point (always measured from it), else the new geometry:
 * {x, y} for "drag", {largeur, hauteur} for "resize", whole canvas pixels.
 */
export function pasEdition(operation, clientX, clientY, echelle) {
  const ddx = fini(clientX) - fini(operation.departX);
  const ddy = fini(clientY) - fini(operation.departY);
  if (Math.hypot(ddx, ddy) < SEUIL_DRAG) return null;
  const s = fini(echelle, 1) > 0 ? fini(echelle, 1) : 1;
  const dx = ddx / s;
  const dy = ddy / s;
  if (operation.mode === "resize") {
    let largeur = Math.max(LARGEUR_MIN, fini(operation.largeur) + dx);
    let hauteur = Math.max(HAUTEUR_MIN, fini(operation.hauteur) + dy);
    largeur = Math.min(largeur, LARGEUR_CANVAS - fini(operation.x));
    hauteur = Math.min(hauteur, HAUTEUR_CANVAS - fini(operation.y));
    return { largeur: Math.round(largeur), hauteur: Math.round(hauteur) };
  }
  // A widget larger than the canvas is held at 0 rather than pushed negative.
  const x = borner(fini(operation.x) + dx, 0, Math.max(0, LARGEUR_CANVAS - fini(operation.largeur)));
  const y = borner(fini(operation.y) + dy, 0, Math.max(0, HAUTEUR_CANVAS - fini(operation.hauteur)));
  return { x: Math.round(x), y: Math.round(y) };
}

/** Widgets drawn on the canvas: visible ones, by zIndex, ties in list order. */
export function widgetsDessines(widgets) {
  if (!Array.isArray(widgets)) return [];
  return widgets
    .map((w, i) => ({ w, i }))
    .filter(({ w }) => w && typeof w === "object" && w.visible !== false)
    .sort((a, b) => fini(a.w.zIndex) - fini(b.w.zIndex) || a.i - b.i)
    .map(({ w }) => w);
}

/** Hole rectangles of the visible OBS-hole widgets, in list order. */
export function rectanglesTrous(widgets) {
  if (!Array.isArray(widgets)) return [];
  const trous = [];
  for (const w of widgets) {
    if (!w || typeof w !== "object" || w.trouObs !== true || w.visible === false) continue;
    const x = fini(w.x);
    const y = fini(w.y);
    trous.push({
      left: Math.round(x),
      top: Math.round(y),
      right: Math.round(x + fini(w.largeur)),
      bottom: Math.round(y + fini(w.hauteur)),
      zIndex: fini(w.zIndex),
    });
  }
  return trous;
}

const sechevauchent = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Overlapping holes, each wound against the canvas, would leave a winding of
// -1 - 1 + 1 where they meet: drawn, not cut. Cutting their union takes
// disjoint pieces: the grid of every hole edge, its covered cells merged
// into horizontal runs, one rectangle per run.
function morceauxDisjoints(trous) {
  const xs = [...new Set(trous.flatMap((t) => [t.left, t.right]))].sort((a, b) => a - b);
  const ys = [...new Set(trous.flatMap((t) => [t.top, t.bottom]))].sort((a, b) => a - b);
  const morceaux = [];
  for (let j = 0; j + 1 < ys.length; j++) {
    const top = ys[j];
    const bottom = ys[j + 1];
    let debut = null;
    for (let i = 0; i + 1 < xs.length; i++) {
      const couvert = trous.some((t) => t.left <= xs[i] && xs[i + 1] <= t.right && t.top <= top && bottom <= t.bottom);
      if (couvert && debut === null) debut = xs[i];
      if (!couvert && debut !== null) {
        morceaux.push({ left: debut, top, right: xs[i], bottom });
        debut = null;
      }
    }
    if (debut !== null) morceaux.push({ left: debut, top, right: xs[xs.length - 1], bottom });
  }
  return morceaux;
}

/**
 * CSS clip path cutting the given holes out of the whole canvas, or null when
 * there is none. The canvas runs clockwise and every hole the other way;
 * overlapping holes are first split into disjoint pieces so their union is cut.
 */
export function cheminTrous(trous) {
  const valides = (Array.isArray(trous) ? trous : []).filter((t) => t.right > t.left && t.bottom > t.top);
  if (valides.length === 0) return null;
  const chevauchement = valides.some((a, i) => valides.some((b, k) => k > i && sechevauchent(a, b)));
  const morceaux = chevauchement ? morceauxDisjoints(valides) : valides;
  let d = `M0,0 L${LARGEUR_CANVAS},0 L${LARGEUR_CANVAS},${HAUTEUR_CANVAS} L0,${HAUTEUR_CANVAS} Z`;
  for (const t of morceaux) d += ` M${t.left},${t.top} L${t.left},${t.bottom} L${t.right},${t.bottom} L${t.right},${t.top} Z`;
  return `path('${d}')`;
}

/** Clip of a widget on the broadcast page: the holes lying above it, or null. */
export function clipWidgetDiffusion(widget, trous) {
  if (!widget || widget.trouObs === true) return null;
  const z = fini(widget.zIndex);
  return cheminTrous((trous ?? []).filter((t) => t.zIndex > z));
}

// --- Alignment guides ---

export const guidesEtat = writable({ afficherGuides: true, visible: false, widgetRect: null });

export function afficherGuides(rect) {
  guidesEtat.update((g) => ({ ...g, visible: true, widgetRect: { x: rect.x, y: rect.y, width: rect.width, height: rect.height } }));
}

export function masquerGuides() {
  guidesEtat.update((g) => ({ ...g, visible: false, widgetRect: null }));
}

/** True when the rectangle's centre is within 6 px of the canvas centre on either axis. */
export function estCentre(rect) {
  const cx = fini(rect.x) + fini(rect.width) / 2;
  const cy = fini(rect.y) + fini(rect.height) / 2;
  return Math.abs(cx - LARGEUR_CANVAS / 2) < TOLERANCE_CENTRE || Math.abs(cy - HAUTEUR_CANVAS / 2) < TOLERANCE_CENTRE;
}

function etiquette(ctx, texte, cx, cy) {
  ctx.font = "12px sans-serif";
  const largeur = ctx.measureText(texte).width + 12;
  ctx.fillStyle = "rgba(0, 0, 0, 0.75)";
  ctx.fillRect(cx - largeur / 2, cy - 12, largeur, 24);
  ctx.fillStyle = "#ffffff";
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(texte, cx, cy);
}

function ligne(ctx, x1, y1, x2, y2) {
  ctx.beginPath();
  ctx.moveTo(x1, y1);
  ctx.lineTo(x2, y2);
  ctx.stroke();
}

/** Clears the 2-D surface and draws the guides of `etat` (texteCentre: the "CENTRE" label). */
export function dessinerGuides(ctx, etat, texteCentre) {
  ctx.clearRect(0, 0, LARGEUR_CANVAS, HAUTEUR_CANVAS);
  const r = etat?.widgetRect;
  if (!etat?.afficherGuides || !etat.visible || !r) return;
  const l = fini(r.x);
  const t = fini(r.y);
  const rr = l + fini(r.width);
  const b = t + fini(r.height);
  ctx.save();
  ctx.globalAlpha = 1;
  ctx.strokeStyle = "#e74c3c";
  ctx.lineWidth = 2;
  ligne(ctx, l, 0, l, HAUTEUR_CANVAS);
  ligne(ctx, rr, 0, rr, HAUTEUR_CANVAS);
  ligne(ctx, 0, t, LARGEUR_CANVAS, t);
  ligne(ctx, 0, b, LARGEUR_CANVAS, b);
  etiquette(ctx, `${Math.round(l)} px`, l, 18);
  etiquette(ctx, `${Math.round(LARGEUR_CANVAS - rr)} px`, rr, 1062);
  etiquette(ctx, `${Math.round(t)} px`, 42, t);
  etiquette(ctx, `${Math.round(HAUTEUR_CANVAS - b)} px`, 1878, b);
  const centre = estCentre(r);
  const couleur = centre ? "#FFEE00" : "#00E5FF";
  ctx.globalAlpha = centre ? 0.95 : 0.6;
  ctx.strokeStyle = couleur;
  ctx.lineWidth = centre ? 2.5 : 1.5;
  ligne(ctx, LARGEUR_CANVAS / 2, 0, LARGEUR_CANVAS / 2, HAUTEUR_CANVAS);
  ligne(ctx, 0, HAUTEUR_CANVAS / 2, LARGEUR_CANVAS, HAUTEUR_CANVAS / 2);
  ctx.beginPath();
  ctx.arc(LARGEUR_CANVAS / 2, HAUTEUR_CANVAS / 2, centre ? 10 : 6, 0, Math.PI * 2);
  ctx.stroke();
  if (centre) {
    ctx.font = "bold 11px sans-serif";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.lineWidth = 3;
    ctx.strokeStyle = "#000000";
    ctx.strokeText(texteCentre, 982, 526);
    ctx.fillStyle = couleur;
    ctx.fillText(texteCentre, 982, 526);
  }
  ctx.restore();
}

// --- Dropped and picked files ---

export const EXTENSIONS_VIDEO = Object.freeze(["mp4", "webm", "m4v", "mov", "ogv"]);
export const EXTENSIONS_IMAGE_DEPOT = Object.freeze(["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"]);

/** The text after the last "." of the path, lower-cased ("" without one). */
export function extensionDe(chemin) {
  const s = String(chemin ?? "");
  const i = s.lastIndexOf(".");
  return i < 0 ? "" : s.slice(i + 1).toLowerCase();
}

/** The last component of a path, split on "/" and "\", "média" when empty. */
export function nomFichierDe(chemin) {
  const nom = String(chemin ?? "").split(/[/\\]/).pop();
  return nom || "média";
}

/** "video", "image" or null for a dropped file. */
export function genreDepot(chemin) {
  const ext = extensionDe(chemin);
  if (EXTENSIONS_VIDEO.includes(ext)) return "video";
  if (EXTENSIONS_IMAGE_DEPOT.includes(ext)) return "image";
  return null;
}

/**
 * Canvas position of a drop at `position` (device pixels): divided by the
 * device-pixel ratio, mapped through the on-screen box of the stage. (960, 540)
 * when the stage is not on screen.
 */
export function positionDepotCanvas(position, ratio, boite) {
  if (!boite || !(boite.width > 0) || !(boite.height > 0)) return { x: 960, y: 540 };
  const r = fini(ratio, 1) > 0 ? fini(ratio, 1) : 1;
  const px = fini(position?.x) / r;
  const py = fini(position?.y) / r;
  return {
    x: Math.round(((px - boite.left) / boite.width) * LARGEUR_CANVAS),
    y: Math.round(((py - boite.top) / boite.height) * HAUTEUR_CANVAS),
  };
}

/** Overrides of the 480 x 270 media widget made from a drop at (x, y). */
export function widgetDepot(depot, flottant) {
  return {
    titre: depot.nomFichier,
    x: Math.max(0, Math.min(1440, depot.x - 240)),
    y: Math.max(0, Math.min(810, depot.y - 135)),
    largeur: 480,
    hauteur: 270,
    modeFlottant: flottant === true,
    contenu: { kind: depot.kind, cheminAbsolu: depot.url, nomFichier: depot.nomFichier, boucle: true, muet: true, volume: 1 },
  };
}
