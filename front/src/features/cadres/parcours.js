// Walking an outline by length: the outlines' path data (absolute M, L, Q,
// C, A, Z, as the kit writes them) flattened into polylines with their
// lengths, and the stretch of an outline a dash covers, written as its own
// short path. A glow that blurs only that stretch blurs a region the size
// of the dash, where a dashed whole outline is blurred over the whole box.
import { nombre } from "./kit.js";

// Curves become chords that stray at most this far (px) from them, so a dash
// lies where the engine's own dashing of the curve would put it.
const ECART = 0.02;
// Bound on the pieces of one curve (a side is at most 8192 px).
const PIECES_MAX = 4096;
const pieces = (n) => Math.min(PIECES_MAX, Math.max(1, Math.ceil(Number.isFinite(n) ? n : 1)));

const quad = (a, b, c, t) => (1 - t) * (1 - t) * a + 2 * (1 - t) * t * b + t * t * c;
const cubique = (a, b, c, e, t) => (1 - t) ** 3 * a + 3 * (1 - t) ** 2 * t * b + 3 * (1 - t) * t * t * c + t ** 3 * e;

// Points of an elliptical arc from (x1, y1) to (x2, y2), start excluded.
function pointsArc(x1, y1, rx, ry, phiDeg, grand, sens, x2, y2) {
  rx = Math.abs(rx);
  ry = Math.abs(ry);
  if (rx === 0 || ry === 0 || (x1 === x2 && y1 === y2)) return [[x2, y2]];
  const phi = (phiDeg * Math.PI) / 180;
  const [c, s] = [Math.cos(phi), Math.sin(phi)];
  const dx = (x1 - x2) / 2;
  const dy = (y1 - y2) / 2;
  const xp = c * dx + s * dy;
  const yp = -s * dx + c * dy;
  const lambda = (xp * xp) / (rx * rx) + (yp * yp) / (ry * ry);
  if (lambda > 1) {
    rx *= Math.sqrt(lambda);
    ry *= Math.sqrt(lambda);
  }
  const num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  const den = rx * rx * yp * yp + ry * ry * xp * xp;
  const k = (grand === sens ? -1 : 1) * Math.sqrt(Math.max(0, num / den));
  const cxp = (k * rx * yp) / ry;
  const cyp = (-k * ry * xp) / rx;
  const cx = c * cxp - s * cyp + (x1 + x2) / 2;
  const cy = s * cxp + c * cyp + (y1 + y2) / 2;
  const angle = (ux, uy, vx, vy) => Math.atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  const t1 = angle(1, 0, (xp - cxp) / rx, (yp - cyp) / ry);
  let dt = angle((xp - cxp) / rx, (yp - cyp) / ry, (-xp - cxp) / rx, (-yp - cyp) / ry);
  if (!sens && dt > 0) dt -= 2 * Math.PI;
  else if (sens && dt < 0) dt += 2 * Math.PI;
  const r = Math.max(rx, ry);
  const n = pieces(r > ECART ? Math.abs(dt) / (2 * Math.acos(1 - ECART / r)) : 1);
  const sortie = [];
  for (let i = 1; i <= n; i++) {
    const t = t1 + (dt * i) / n;
    const ex = rx * Math.cos(t);
    const ey = ry * Math.sin(t);
    sortie.push(i === n ? [x2, y2] : [c * ex - s * ey + cx, s * ex + c * ey + cy]);
  }
  return sortie;
}

/**
 * The subpaths of absolute path data (M, L, H, V, Q, C, A, Z) as polylines:
 * [{ points: [[x, y], ...], cumul: [0, ...lengths so far] }]. Unknown
 * commands end the reading: what was read so far is kept.
 */
export function polylignes(dd) {
  const jetons = String(dd ?? "").match(/[A-Za-z]|-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/gi) ?? [];
  const sous = [];
  let courant = null;
  let [x, y] = [0, 0];
  let i = 0;
  const n = () => Number(jetons[i++]);
  const ajouter = (p) => {
    if (!courant) return;
    const [px, py] = courant.points.at(-1);
    courant.points.push(p);
    courant.cumul.push(courant.cumul.at(-1) + Math.hypot(p[0] - px, p[1] - py));
  };
  let commande = null;
  while (i < jetons.length) {
    if (/[A-Za-z]/.test(jetons[i])) commande = jetons[i++];
    if (commande === "M") {
      [x, y] = [n(), n()];
      courant = { points: [[x, y]], cumul: [0] };
      sous.push(courant);
      commande = "L";
    } else if (commande === "L") {
      [x, y] = [n(), n()];
      ajouter([x, y]);
    } else if (commande === "H") {
      x = n();
      ajouter([x, y]);
    } else if (commande === "V") {
      y = n();
      ajouter([x, y]);
    } else if (commande === "Q") {
      const [ax, ay, bx, by] = [n(), n(), n(), n()];
      // A chord over 1/m of the curve strays by at most |B''| / (8 m²).
      const m = pieces(Math.sqrt(Math.hypot(x - 2 * ax + bx, y - 2 * ay + by) / (4 * ECART)));
      for (let k = 1; k <= m; k++) ajouter([quad(x, ax, bx, k / m), quad(y, ay, by, k / m)]);
      [x, y] = [bx, by];
    } else if (commande === "C") {
      const [ax, ay, bx, by, ex, ey] = [n(), n(), n(), n(), n(), n()];
      const courbure = Math.max(Math.hypot(x - 2 * ax + bx, y - 2 * ay + by), Math.hypot(ax - 2 * bx + ex, ay - 2 * by + ey));
      const m = pieces(Math.sqrt((3 * courbure) / (4 * ECART)));
      for (let k = 1; k <= m; k++) ajouter([cubique(x, ax, bx, ex, k / m), cubique(y, ay, by, ey, k / m)]);
      [x, y] = [ex, ey];
    } else if (commande === "A") {
      const [rx, ry, phi, grand, sens, ex, ey] = [n(), n(), n(), n(), n(), n(), n()];
      for (const p of pointsArc(x, y, rx, ry, phi, grand !== 0, sens !== 0, ex, ey)) ajouter(p);
      [x, y] = [ex, ey];
    } else if (commande === "Z" || commande === "z") {
      if (courant) {
        const [sx, sy] = courant.points[0];
        ajouter([sx, sy]);
        [x, y] = [sx, sy];
      }
      commande = null;
    } else {
      break;
    }
  }
  return sous.filter((s) => s.points.every(([a, b]) => Number.isFinite(a) && Number.isFinite(b)));
}

// The point at length s along a polyline (0 <= s <= its length), and the
// index of the segment it lies on.
function pointA(p, s) {
  let j = 1;
  while (j < p.cumul.length - 1 && p.cumul[j] < s) j++;
  const [a, b] = [p.cumul[j - 1], p.cumul[j]];
  const t = b > a ? (s - a) / (b - a) : 0;
  const [x0, y0] = p.points[j - 1];
  const [x1, y1] = p.points[j];
  return { point: [x0 + (x1 - x0) * t, y0 + (y1 - y0) * t], j };
}

/** The stretch of a polyline from length a to b (a < b), as points. */
function troncon(p, a, b) {
  const debut = pointA(p, a);
  const fin = pointA(p, b);
  const pts = [debut.point, ...p.points.slice(debut.j, fin.j), fin.point].filter(
    // A stretch starting or ending on a vertex would repeat it: a zero-length piece.
    (q, k, t) => k === 0 || q[0] !== t[k - 1][0] || q[1] !== t[k - 1][1],
  );
  return pts;
}

/**
 * What a dash pattern [D, periode - D] shifted by `decalage` (the
 * stroke-dashoffset) covers on each subpath of `lignes`, each subpath
 * starting the pattern afresh: { d: its path data ("M 0 0", nothing drawn,
 * when it covers nothing), boite: [xmin, ymin, xmax, ymax] or null }.
 */
export function tiretSur(lignes, D, periode, decalage) {
  const morceaux = [];
  if (D > 0 && periode > 0) {
    for (const p of lignes) {
      const longueur = p.cumul.at(-1);
      if (!(longueur > 0)) continue;
      // Dashes start at s with (s + decalage) a multiple of the period.
      const premier = Math.floor((0 - D + decalage) / periode);
      for (let k = premier; ; k++) {
        const a = k * periode - decalage;
        if (a >= longueur) break;
        const [de, a2] = [Math.max(0, a), Math.min(longueur, a + D)];
        if (a2 > de) morceaux.push(troncon(p, de, a2));
      }
    }
  }
  if (!morceaux.length) return { d: "M 0 0", boite: null };
  const tous = morceaux.flat();
  const xs = tous.map((q) => q[0]);
  const ys = tous.map((q) => q[1]);
  return {
    d: morceaux.map((pts) => pts.map(([x, y], k) => `${k ? "L" : "M"} ${nombre(x)} ${nombre(y)}`).join(" ")).join(" "),
    boite: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)],
  };
}

// Which of a command's numbers are x (0) or y (1) coordinates, in turn; A's
// radii, rotation and flags (null) stay as they are.
const AXES = { M: [0, 1], L: [0, 1], T: [0, 1], H: [0], V: [1], Q: [0, 1], S: [0, 1], C: [0, 1], A: [null, null, null, null, null, 0, 1], Z: [] };

/**
 * Absolute path data (as `polylignes` reads) moved by (dx, dy), or null when
 * it holds anything else: a drawing then moves its element instead.
 */
export function deplacer(dd, dx, dy) {
  const jetons = String(dd).match(/[A-Za-z]|-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/g) ?? [];
  const sortie = [];
  let axes = null;
  let k = 0;
  for (const j of jetons) {
    if (/^[A-Za-z]$/.test(j)) {
      if (!Object.hasOwn(AXES, j)) return null;
      axes = AXES[j];
      k = 0;
      sortie.push(j);
      continue;
    }
    if (!axes || !axes.length) return null;
    const axe = axes[k % axes.length];
    k++;
    const v = Number(j);
    sortie.push(axe === null ? j : nombre(v + (axe === 0 ? dx : dy)));
  }
  return sortie.join(" ");
}
