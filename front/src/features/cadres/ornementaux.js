// The outline-and-ornament styles, described as data for the engine: one
// gradient line on the style's outline (glowing, sometimes clipped to
// itself), a thin inner highlight, and ornaments at the corners, the edge
// mid-points or spread along the edges. Scatters (stars, confetti), vias and
// halftone dots are ornaments like the others.
import {
  bords,
  chemin,
  coins,
  contourArrondi,
  contourChanfrein,
  d,
  degrade,
  degradeRadial,
  dispersion,
  disque,
  el,
  etoile,
  g,
  indice,
  losange,
  max,
  milieux,
  miroir,
  points,
  polaire,
  polygone,
  rad,
  rect,
  regulier,
  rnd,
  url,
} from "./kit.js";
import { ligne, styleDecrit, surligne } from "./moteur.js";

const auxCoins = (ctx, a, b, dessin) => coins(ctx.w, ctx.h, a, b).map((coin, i) => dessin(coin, i));
const auxMilieux = (ctx, dessin) => milieux(ctx.w, ctx.h).map(([x, y], i) => dessin(x, y, i));

/** Heart of size n centred at (x, y). */
const coeur = (x, y, n) =>
  d`M ${x} ${y + 0.25 * n} C ${x - 0.42 * n} ${y - 0.08 * n} ${x - 0.42 * n} ${y - 0.42 * n} ${x} ${y - 0.18 * n} C ${x + 0.42 * n} ${y - 0.42 * n} ${x + 0.42 * n} ${y - 0.08 * n} ${x} ${y + 0.25 * n} Z`;

/** Snow flake of radius r: six arms, each with two side branches at 0.6r. */
function flocon(x, y, r) {
  let t = "";
  for (let i = 0; i < 6; i++) {
    const a = rad(60 * i);
    const [ex, ey] = polaire(x, y, r, a);
    const [bx, by] = polaire(x, y, 0.6 * r, a);
    const [b1x, b1y] = polaire(bx, by, 0.35 * r, a - rad(60));
    const [b2x, b2y] = polaire(bx, by, 0.35 * r, a + rad(60));
    t += d`M ${x} ${y} L ${ex} ${ey} M ${bx} ${by} L ${b1x} ${b1y} M ${bx} ${by} L ${b2x} ${b2y} `;
  }
  return t.trim();
}

/** Five-petal blossom of size n turned by r degrees. */
function fleur(x, y, n, r) {
  const o = (i) => polaire(x, y, n, rad(72 * i - 90 + r));
  const ip = (i) => polaire(x, y, 0.4 * n, rad(72 * i - 90 + r + 36));
  let t = d`M ${o(0)} L ${ip(0)}`;
  for (let i = 1; i < 5; i++) t += d` Q ${o(i)} ${ip(i)} L ${ip(i)}`;
  return t + " Z";
}

/** Where the i-th piece of a scatter lands: side, fraction along it, offset across it. */
function posDispersee(ctx, cote, p, q) {
  const { w, h } = ctx;
  return [[p * w, q], [w + q, p * h], [p * w, h + q], [q, p * h]][cote];
}

const DESCRIPTIONS = {
  "diamond-cut": {
    cle: "diamond",
    marge: (c) => max(10, 2.5 * c),
    couches: [
      (x) => ligne(x, { stops: (p) => [[0, p.clair], [50, p.principal], [100, p.profond]], joint: "miter", lueur: { sigma: 3 }, soi: true }),
      (x) => surligne(x, x.p.accent, max(1, 0.15 * x.c), 0.4),
      (x) => {
        const gm = max(6, 2 * x.c);
        const facette = url(x.def(x.id("facet"), (i) => el("linearGradient", { id: i, x1: "0%", y1: "0%", x2: "100%", y2: "100%" },
          el("stop", { offset: "0%", "stop-color": x.p.clair, "stop-opacity": 0.8 }), el("stop", { offset: "100%", "stop-color": x.p.accent, "stop-opacity": 0.3 }))));
        const gemmes = auxCoins(x, 0.5 * x.k, 0.5 * x.k, ({ x: cx, y: cy }) =>
          g({},
            chemin(losange(cx, cy, gm), { fill: facette, stroke: x.p.principal, "stroke-width": max(1, 0.3 * x.c), opacity: 0.85 }),
            chemin(
              d`M ${cx} ${cy - gm} L ${cx - 0.5 * gm} ${cy - 0.3 * gm} M ${cx} ${cy - gm} L ${cx + 0.5 * gm} ${cy - 0.3 * gm} ` +
                d`M ${cx - gm} ${cy} L ${cx - 0.5 * gm} ${cy + 0.3 * gm} M ${cx + gm} ${cy} L ${cx + 0.5 * gm} ${cy + 0.3 * gm} ` +
                d`M ${cx} ${cy + gm} L ${cx - 0.3 * gm} ${cy + 0.5 * gm} M ${cx} ${cy + gm} L ${cx + 0.3 * gm} ${cy + 0.5 * gm}`,
              { fill: "none", stroke: x.p.clair, "stroke-width": max(0.5, 0.15 * x.c), opacity: 0.6 },
            ),
          ),
        );
        return x.sousLueur("glow", 3, {}, gemmes);
      },
      (x) => g({ opacity: 0.6 }, auxMilieux(x, (mx, my) => chemin(losange(mx, my, max(3, 0.7 * x.c)), { fill: x.p.principal, opacity: 0.7 }))),
    ],
  },

  hexagon: {
    cle: "hex",
    marge: (c) => max(10, 2.5 * c),
    couches: [
      (x) => ligne(x, { stops: (p) => [[0, p.principal], [100, p.profond]], joint: "miter", lueur: { sigma: 4 }, soi: true }),
      (x) => {
        const v = max(5, 1.4 * x.c);
        return g({ opacity: 0.7 },
          auxCoins(x, 0.5 * x.k, 0.35 * x.k, ({ x: cx, y: cy }) => chemin(regulier(cx, cy, v, 6, -30), { fill: "none", stroke: x.p.clair, "stroke-width": max(1, 0.35 * x.c) })),
          [[x.w / 2, 0], [x.w / 2, x.h]].map(([mx, my]) => chemin(regulier(mx, my, 0.7 * v, 6, -30), { fill: "none", stroke: x.p.clair, "stroke-width": max(1, 0.3 * x.c), opacity: 0.5 })),
        );
      },
      (x) => surligne(x, x.p.clair, max(1, 0.2 * x.c), 0.4),
    ],
  },

  "thin-line": {
    cle: "thin",
    marge: (c) => max(4, c),
    couches: [
      (x) => rect(0, 0, x.w, x.h, { rx: x.k, ry: x.k, fill: "none", stroke: x.p.principal, "stroke-width": x.c }),
      (x) => {
        const L = max(10, 3 * x.c);
        const e = max(3, 0.8 * x.c);
        return auxCoins(x, 0, 0, (coin) =>
          el("polyline", { points: points([[-e, L + e], [-e, -e], [L + e, -e]].map(miroir(x.w, x.h, coin))), fill: "none", stroke: x.p.accent, "stroke-width": max(1, 0.6 * x.c), "stroke-linecap": "square" }),
        );
      },
      (x) => auxMilieux(x, (mx, my) => disque(mx, my, max(2, 0.5 * x.c), { fill: x.p.accent })),
    ],
  },

  "neon-pulse": {
    cle: "np",
    marge: (c) => max(8, 2.5 * c),
    couches: [
      (x) => ligne(x, { stops: (p) => [[0, p.principal], [50, p.clair], [100, p.profond]], lueur: { sigma: 5, double: true } }),
      (x) => rect(0.8 * x.c, 0.8 * x.c, max(1, x.w - 1.6 * x.c), max(1, x.h - 1.6 * x.c), { rx: max(1, x.k - 0.8 * x.c), fill: "none", stroke: x.p.clair, "stroke-width": max(1, 0.25 * x.c), opacity: 0.5 }),
    ],
  },

  "art-deco-gold": {
    cle: "deco",
    marge: (c) => max(12, 3 * c),
    couches: [
      (x) => ligne(x, { stops: (p) => [[0, p.clair], [50, p.principal], [100, p.profond]], lueur: { sigma: 3 }, soi: true }),
      (x) => {
        const r = max(8, 2.5 * x.c);
        const arcs = [180, 270, 90, 0];
        return x.sousLueur("glow", 3, {}, auxCoins(x, 0.3 * x.k, 0.3 * x.k, ({ x: cx, y: cy }, i) =>
          chemin(polygone([[cx, cy], ...Array.from({ length: 7 }, (_, j) => polaire(cx, cy, r, rad(arcs[i] + 15 * j)))]), { fill: x.p.principal, opacity: 0.8 })));
      },
      (x) => g({ opacity: 0.7 }, auxMilieux(x, (mx, my) => chemin(losange(mx, my, max(3, 0.8 * x.c)), { fill: x.p.clair }))),
    ],
  },

  "dog-tag": {
    cle: "dogtag",
    marge: (c) => max(6, 1.5 * c),
    couches: [
      (x) => ligne(x, { stops: (p) => [[0, p.clair], [50, p.principal], [100, p.profond]], lueur: { sigma: 2 }, soi: true }),
      (x) => surligne(x, x.p.accent, max(1, 0.2 * x.c), 0.3, { t: 0.5, f: 1 }),
      (x) => {
        const L = max(3, 0.8 * x.c);
        const y = max(L + 2, x.c);
        return [
          disque(x.w / 2, y, L, { fill: "none", stroke: x.p.profond, "stroke-width": max(1, 0.4 * x.c) }),
          disque(x.w / 2, y, max(1, 0.5 * L), { fill: x.p.profond, opacity: 0.5 }),
        ];
      },
      (x) => x.sousLueur("glow", 2, {}, auxCoins(x, 0.5 * x.k, 0.3 * x.k, ({ x: cx, y: cy }) => disque(cx, cy, max(2, 0.5 * x.c), { fill: x.p.accent, opacity: 0.8 }))),
    ],
  },

  "circuit-board": {
    cle: "circuit",
    marge: (c) => max(8, 2 * c),
    couches: [
      (x) => ligne(x, { stops: (p) => [[0, p.clair], [100, p.profond]] }),
      (x) => {
        const v = max(6, 2 * x.c);
        const D = max(3, x.c);
        const pos = [[D, D], [x.w - D - v, D], [D, x.h - D - v], [x.w - D - v, x.h - D - v]];
        return x.sousLueur("glow", 2, {}, pos.map(([a, b]) => rect(a, b, v, v, { rx: max(1, 0.3 * x.c), fill: x.p.pad, opacity: 0.85 })));
      },
      (x) => {
        const v = max(6, 2 * x.c);
        const R = max(20, 5 * x.c);
        const r = max(2, 0.6 * x.c);
        const n = (cote) => max(0, Math.floor((cote - 2 * v - R) / R));
        const vias = [];
        for (let i = 0; i < n(x.w); i++) {
          const px = 2 * v + R * (i + 1) - R / 2;
          vias.push(disque(px, 0.5 * x.c, r), disque(px, x.h - 0.5 * x.c, r));
        }
        for (let i = 0; i < n(x.h); i++) {
          const py = 2 * v + R * (i + 1) - R / 2;
          vias.push(disque(0.5 * x.c, py, r), disque(x.w - 0.5 * x.c, py, r));
        }
        return g({ fill: x.p.clair, opacity: 0.7 }, vias);
      },
    ],
  },

  "snow-flake": {
    cle: "snow",
    marge: (c) => max(12, 3 * c),
    couches: [
      (x) => ligne(x, { stops: (p) => [[0, p.clair], [50, p.principal], [100, p.profond]], lueur: { sigma: 3 } }),
      (x) => x.sousLueur("glow", 3, {}, auxCoins(x, 0.5 * x.k, 0.5 * x.k, ({ x: cx, y: cy }) =>
        chemin(flocon(cx, cy, max(8, 2.2 * x.c)), { fill: "none", stroke: x.p.accent, "stroke-width": max(1, 0.4 * x.c), "stroke-linecap": "round", opacity: 0.9 }))),
      (x) => g({ opacity: 0.6 }, bords(x.w, x.h, x.k + max(20, 4 * x.c), 75).map(({ x: bx, y: by }) =>
        chemin(flocon(bx, by, max(4, x.c)), { fill: "none", stroke: x.p.principal, "stroke-width": max(1, 0.25 * x.c), "stroke-linecap": "round" }))),
    ],
  },

  "orbit-ring": {
    cle: "orbit",
    marge: (c) => max(12, 3 * c),
    couches: [
      // Its corner ornaments mix colours under the glow: linear light, as before.
      (x) => ligne(x, { stops: (p) => [[0, p.clair], [50, p.principal], [100, p.profond]], lueur: { sigma: 4, double: true, lineaire: true } }),
      (x) => {
        const v = max(4, 1.2 * x.c);
        const tours = [0, 45, 90, 135];
        return x.sousLueur("glow", 4, { double: true }, auxCoins(x, 0.5 * x.k, 0.5 * x.k, ({ x: cx, y: cy }, i) => [
          el("ellipse", { cx, cy, rx: 1.8 * v, ry: 0.5 * v, fill: "none", stroke: x.p.clair, "stroke-width": max(1, 0.2 * x.c), opacity: 0.6, transform: d`rotate(${tours[i]} ${cx} ${cy})` }),
          disque(cx, cy, v, { fill: i === 0 || i === 3 ? x.p.accent : x.p.clair, opacity: 0.85 }),
        ]));
      },
      (x) => {
        const R = dispersion(x.props.idCadre, 19.345, 54321.987);
        const a = max(2, 0.6 * x.c);
        const etoiles = [];
        for (let i = 0; i < 12; i++) {
          const [sx, sy] = posDispersee(x, indice(R(i), 4), R(7 * i + 3), (R(41 * i + 19) - 0.5) * 1.2 * x.M);
          etoiles.push(chemin(d`M ${sx - a} ${sy} L ${sx + a} ${sy} M ${sx} ${sy - a} L ${sx} ${sy + a}`, {}));
        }
        return g({ fill: "none", stroke: x.p.star, "stroke-width": max(1, 0.2 * x.c), "stroke-linecap": "round", opacity: 0.7 }, etoiles);
      },
    ],
  },

  "comic-burst": {
    cle: "comic",
    marge: (c) => max(12, 3 * c),
    couches: [
      // Its bursts (two colours) share this glow: linear light, as before.
      (x) => x.sousLueur("glow", 3, { lineaire: true }, rect(0, 0, x.w, x.h, { rx: 0.5 * x.k, fill: "none", stroke: x.p.dot, "stroke-width": 1.4 * x.c })),
      (x) => rect(0.5 * x.c, 0.5 * x.c, max(1, x.w - x.c), max(1, x.h - x.c), { rx: max(1, 0.4 * x.k), fill: "none", stroke: x.p.principal, "stroke-width": 0.6 * x.c }),
      (x) => {
        const v = max(8, 2.5 * x.c);
        const tours = [0, 45, -45, 90];
        return x.sousLueur("glow", 3, {}, auxCoins(x, 0.3 * x.k, 0.3 * x.k, ({ x: cx, y: cy }, i) =>
          chemin(etoile(cx, cy, v, 0.4 * v, 8, tours[i]), { fill: x.p.accent, stroke: x.p.dot, "stroke-width": max(1, 0.2 * x.c), opacity: 0.9 })));
      },
      (x) => {
        const p = max(8, 2 * x.c);
        const E = max(2, 0.5 * x.c);
        const rayon = (i, n) => E * (1 - (Math.abs(i - n / 2) / n) * 0.5);
        const points = [];
        const n = max(0, Math.floor((x.w - 2 * x.k) / p));
        for (let i = 0; i < n; i++) points.push(disque(x.k + p * (i + 0.5), 0.5 * x.c, rayon(i, n)), disque(x.k + p * (i + 0.5), x.h - 0.5 * x.c, rayon(i, n)));
        const m = max(0, Math.floor((x.h - 2 * x.k) / p));
        for (let i = 0; i < m; i++) points.push(disque(0.5 * x.c, x.k + p * (i + 0.5), rayon(i, m)), disque(x.w - 0.5 * x.c, x.k + p * (i + 0.5), rayon(i, m)));
        return g({ fill: x.p.dot, opacity: 0.4 }, points);
      },
    ],
  },

  story: {
    cle: "story",
    marge: (c) => max(max(8, 3 * c), max(10, 2.5 * c)),
    couches: [
      (x) =>
        x.coupe("clip", x.contour,
          x.sousLueur("glow", 4, { double: true }, el("path", { d: x.contour, fill: "none", stroke: x.degrade("grad", [[0, x.p.vif], [50, x.p.clair], [100, x.p.profond]]), "stroke-width": x.c, "stroke-linejoin": "round" })),
          el("path", {
            d: x.contour,
            fill: "none",
            stroke: url(x.def(x.id("grad-inner"), (i) => el("linearGradient", { id: i, x1: "0%", y1: "0%", x2: "100%", y2: "100%" },
              el("stop", { offset: "0%", "stop-color": "#ffffff", "stop-opacity": 0.7 }), el("stop", { offset: "50%", "stop-color": x.p.pale, "stop-opacity": 0.5 }), el("stop", { offset: "100%", "stop-color": "#ffffff", "stop-opacity": 0.7 })))),
            "stroke-width": max(1, 0.3 * x.c),
            "stroke-linejoin": "round",
            opacity: 0.7,
          }),
        ),
      (x) => x.sousLueur("glow", 4, { double: true }, auxCoins(x, 0.25 * x.k, 0.25 * x.k, ({ x: cx, y: cy }) => chemin(coeur(cx, cy, max(6, 1.5 * x.c)), { fill: "#ffffff", opacity: 0.92 }))),
      (x) => g({ opacity: 0.75 }, bords(x.w, x.h, x.k + max(15, 3 * x.c), 70).map(({ x: bx, y: by }) => chemin(coeur(bx, by, max(3, 0.7 * x.c)), { fill: "#ffffff" }))),
    ],
  },

  "vapor-wave": {
    cle: "vapor",
    marge: (c) => max(10, 2.5 * c),
    couches: [
      (x) => x.sousLueur("glow", 4, { double: true }, rect(0, 0, x.w, x.h, { rx: max(2, x.c), fill: "none", stroke: x.degrade("grad", [[0, x.p.principal], [50, x.p.accent], [100, x.p.profond]]), "stroke-width": x.c })),
      (x) => {
        const soleil = url(x.def(x.id("sun"), (i) => degradeRadial(i, [[0, x.p.clair, 0.9], [60, x.p.principal, 0.5], [100, x.p.profond, 0]])));
        const r = max(8, 3 * x.c);
        return g({ opacity: 0.6 }, disque(2 * x.c, 2 * x.c, r, { fill: soleil }), disque(x.w - 2 * x.c, x.h - 2 * x.c, r, { fill: soleil }));
      },
      (x) => rect(0.8 * x.c, 0.8 * x.c, max(1, x.w - 1.6 * x.c), max(1, x.h - 1.6 * x.c), { rx: max(1, 0.5 * x.c), fill: "none", stroke: x.p.clair, "stroke-width": max(1, 0.2 * x.c), opacity: 0.4 }),
    ],
  },

  cyberpunk: {
    cle: "cyberpunk",
    vide: "default",
    marge: (c) => c / 2 + max(6, 2.5 * c),
    couches: [
      (x) => {
        // The drawn chamfer keeps its size on small boxes; only the content's clip shrinks.
        const dd = contourChanfrein(x.w, x.h, max(8, rnd(3.5 * x.c)));
        const interieur = url(x.def(x.idNu("grad-inner"), (i) => el("linearGradient", { id: i, x1: "0%", y1: "0%", x2: "100%", y2: "100%" },
          el("stop", { offset: "0%", "stop-color": x.p.c3, "stop-opacity": 0.9 }), el("stop", { offset: "50%", "stop-color": x.p.c1, "stop-opacity": 0.6 }), el("stop", { offset: "100%", "stop-color": x.p.c3, "stop-opacity": 0.9 }))));
        return x.coupe("clip", dd,
          x.sousLueur("glow", 6, { double: true, region: [-60, -60, 220, 220] }, el("path", { d: dd, fill: "none", stroke: x.degrade("grad", [[0, x.p.c1], [50, x.p.c2], [100, x.p.c1]]), "stroke-width": x.c, "stroke-linejoin": "miter" })),
          el("path", { d: dd, fill: "none", stroke: interieur, "stroke-width": max(1, 0.35 * x.c), "stroke-linejoin": "miter", opacity: 0.8 }),
        );
      },
    ],
  },

  confetti: {
    cle: "confetti",
    marge: (c) => max(10, 2.5 * c),
    couches: [
      (x) => x.sousLueur("glow", 3, {}, el("path", {
        d: x.contour,
        fill: "none",
        stroke: x.degrade("grad", [[0, x.p.bordure], [100, x.p.bordure, 0.6]]),
        "stroke-width": x.c,
        "stroke-dasharray": [max(4, 1.5 * x.c), max(2, 0.5 * x.c)],
      })),
      (x) => {
        const R = dispersion(x.props.idCadre, 17.345, 98765.4321);
        const pieces = [];
        for (let i = 0; i < 20; i++) {
          const [px, py] = posDispersee(x, indice(R(i), 4), R(7 * i + 3), (R(41 * i + 19) - 0.5) * 1.5 * x.M);
          const couleur = x.p.confettis[indice(R(13 * i + 7), 8)];
          const tour = R(23 * i + 11) * 360;
          const s = max(4, 1.2 * x.c) * (0.6 + 0.8 * R(31 * i + 17));
          const forme = indice(R(53 * i + 23), 3);
          const transform = d`rotate(${tour} ${px} ${py})`;
          if (forme === 0) pieces.push(chemin(polygone([[px, py - s], [px + s, py + s], [px - s, py + s]]), { fill: couleur, transform }));
          else if (forme === 1) pieces.push(disque(px, py, s, { fill: couleur }));
          else pieces.push(rect(px - 0.7 * s, py - 0.4 * s, 1.4 * s, 0.8 * s, { rx: max(1, 0.2 * s), fill: couleur, transform }));
        }
        return g({ opacity: 0.85 }, pieces);
      },
    ],
  },

  sakura: {
    cle: "sakura",
    marge: (c) => max(12, 3 * c),
    couches: [
      (x) => ligne(x, { stops: (p) => [[0, p.principal], [50, p.clair], [100, p.profond]], lueur: { sigma: 3 } }),
      (x) => {
        const tours = [-45, 45, -135, 135];
        return x.sousLueur("glow", 3, {}, auxCoins(x, 0.3 * x.k, 0.3 * x.k, ({ x: cx, y: cy }, i) => chemin(fleur(cx, cy, max(6, 1.8 * x.c), tours[i]), { fill: x.p.accent, opacity: 0.85 })));
      },
      (x) => {
        const tours = { haut: 0, bas: 180, gauche: -90, droite: 90 };
        return g({ opacity: 0.65 }, bords(x.w, x.h, x.k + max(20, 4 * x.c), 80).map(({ x: bx, y: by, cote }) => chemin(fleur(bx, by, max(3, 0.8 * x.c), tours[cote]), { fill: x.p.principal })));
      },
    ],
  },

  automnal: {
    cle: "automnal",
    vide: "default",
    trait: [2, 20, 6],
    marge: (T) => T / 2 + max(12, rnd(2.5 * T)),
    couches: [
      (x) => {
        const T = x.c;
        const couleur = (v, defaut) => (typeof v === "string" && /^#[0-9a-fA-F]{6}$/.test(v) ? v : defaut);
        const debut = couleur(x.props.couleur, "#DAA520");
        const fin = couleur(x.props.couleurFin, "#A0522D");
        const I = max(6, rnd(1.5 * T));
        const dd = contourArrondi(x.w, x.h, I);
        const coupe = x.def(x.id("clip"), (i) => el("clipPath", { id: i }, el("rect", { x: -T, y: -T, width: x.w + 2 * T, height: x.h + 2 * T })));
        return g({ "clip-path": url(coupe) },
          x.sousLueur("glow", 4, { region: [-40, -40, 180, 180] }, el("path", {
            d: dd,
            fill: "none",
            stroke: x.degrade("grad", [[0, "#F5F5DC"], [25, debut], [50, "#8B4513"], [75, fin], [100, "#B8860B"]]),
            "stroke-width": T,
            "stroke-linecap": "round",
            "stroke-linejoin": "round",
          })),
          el("path", { d: dd, fill: "none", stroke: "#F5F5DC", "stroke-width": max(1, 0.2 * T), opacity: 0.6 }),
        );
      },
      (x) => {
        const T = x.c;
        const E = max(12, rnd(2.5 * T));
        const gf = max(16, rnd(3 * T));
        const feuille = url(x.def(x.idNu("leaf-grad"), (i) => degrade(i, [[0, "#CD853F"], [50, "#A0522D"], [100, "#8B4513"]])));
        return g({ opacity: 0.85 }, coins(x.w, x.h, 0, 0).map((coin) => {
          const m = miroir(x.w, x.h, coin);
          const P = (a, b) => m([-E + a * gf, -E + b * gf]);
          return [
            x.sousLueur("glow", 4, { region: [-40, -40, 180, 180] }, chemin(d`M ${P(0, 0.3)} Q ${P(0.5, -0.2)} ${P(1, 0.1)} Q ${P(0.7, 0.6)} ${P(0.3, 1)} Q ${P(0, 0.7)} ${P(0, 0.3)} Z`, { fill: feuille })),
            chemin(d`M ${P(0.3, 0.3)} L ${P(0.7, 0.7)}`, { stroke: "#8B4513", "stroke-width": max(1, 0.15 * T), opacity: 0.5 }),
          ];
        }));
      },
      (x) => {
        const T = x.c;
        const E = max(12, rnd(2.5 * T));
        const gf = max(16, rnd(3 * T));
        return coins(x.w, x.h, 0, 0).map((coin) => {
          const [px, py] = miroir(x.w, x.h, coin)([-E + 0.4 * gf, -E + 0.4 * gf]);
          return disque(px, py, max(2, 0.3 * T), { fill: "#B8860B", opacity: 0.8 });
        });
      },
    ],
  },
};

/** Generators of the described styles, by style id. */
export const GENERATEURS_ORNEMENTAUX = Object.freeze(Object.fromEntries(Object.entries(DESCRIPTIONS).map(([style, desc]) => [style, styleDecrit(style, desc)])));
