// The illustrated frame styles: a tactical visor, a mecha cockpit, a
// pixel-art band, a naval console, glowing vines, a game-console case, a
// night skyline, a film strip and a rain of digits. Hand-written on the kit;
// none reads the record's colours.
import { contexte } from "./moteur.js";
import {
  chemin,
  coins,
  d,
  degrade,
  dispersion,
  disque,
  el,
  g,
  indice,
  lueur,
  max,
  miroir,
  points,
  polaire,
  polygone,
  rad,
  rect,
  rnd,
  trait,
  url,
} from "./kit.js";
import { rectanglesFusionnes } from "./rectangles.js";


/** Chamfered octagon over the rectangle (x0, y0)-(x1, y1) with corner k. */
const octogone = (x0, y0, x1, y1, k) =>
  d`M ${x0 + k} ${y0} L ${x1 - k} ${y0} L ${x1} ${y0 + k} L ${x1} ${y1 - k} L ${x1 - k} ${y1} L ${x0 + k} ${y1} L ${x0} ${y1 - k} L ${x0} ${y0 + k} Z`;

/** Rounded rectangle inset by `l` on each side of the box, radius r. */
const encart = (x, l, r, attributs) => rect(l, l, x.w - 2 * l, x.h - 2 * l, { rx: r, fill: "none", ...attributs });

function metalGearSolid(props) {
  const x = contexte("metal-gear-solid", "mgs", props, { vide: "default" });
  const { w, h, c, p } = x;
  const b = max(12, rnd(3.5 * c));
  const grad = x.degrade("grad", [[0, p.or], [30, p.vertMilitaire], [60, p.orSombre], [85, p.rougeCrimson], [100, p.or]]);
  const equerre = (pts, attributs) => coins(w, h, 0, 0).map((coin) => el("polyline", { points: points(pts.map(miroir(w, h, coin))), fill: "none", ...attributs }));
  const vm = { stroke: p.vertMilitaire, "stroke-width": 1.5 };
  return x.racine(c / 2 + max(4, c),
    rect(0, 0, w, h, { fill: "none", stroke: grad, "stroke-width": c }),
    rect(c / 2, c / 2, w - c, h - c, { fill: "none", stroke: p.noirVert, "stroke-width": max(1, 0.25 * c), opacity: 0.6 }),
    equerre([[0, b], [0, 0], [b, 0]], { stroke: p.or, "stroke-width": max(1.5, 0.45 * c) }),
    equerre([[c, b - c], [c, c], [b - c, c]], { stroke: p.rougeCrimson, "stroke-width": max(1, 0.3 * c), opacity: 0.85 }),
    [1, h - 1].map((y) => [trait(b + 6, y, b + 14, y, vm), trait(w - b - 14, y, w - b - 6, y, vm)]),
    trait(w / 2 - 10, 1, w / 2 + 10, 1, { stroke: p.brunTactical, "stroke-width": 1, opacity: 0.8 }),
    [1, w - 1].map((xx) => [trait(xx, b + 6, xx, b + 14, vm), trait(xx, h - b - 14, xx, h - b - 6, vm)]),
    [[3, 3], [w - 7, 3], [3, h - 7], [w - 7, h - 7]].map(([a, y]) => rect(a, y, 4, 4, { fill: p.rougeCrimson, opacity: 0.7 })),
  );
}

function mechaViewport(props) {
  const x = contexte("mecha-viewport", null, props, { trait: [2, 24, 6] });
  const { w, h, p } = x;
  const s = x.c;
  const P = max(12, rnd(2.8 * s));
  const gb = 1.8 * s;
  const N = max(1, 0.32 * s);
  const O = max(12, rnd(1.1 * P));
  const gm = url(x.def(x.id("gm"), (i) => degrade(i, [[0, "#5c6e7d"], [15, "#45525e"], [40, "#2e3842"], [70, "#1c2329"], [100, "#12161a"]], "v")));
  const gv = url(x.def(x.id("gv"), (i) => degrade(i, [[0, p.glowClair], [30, p.glow], [100, p.glowDark]], "v")));
  const gl = url(x.def(x.id("gl"), (i) => lueur(i, 5, { double: true, region: [-60, -60, 220, 220] })));
  const coupe = url(x.def(x.id("clip"), (i) => el("clipPath", { id: i }, rect(0, 0, w, h, { rx: P }))));
  const plaque = (coin) => {
    const m = miroir(w, h, coin);
    const pts = [[0.3 * P, 0.2 * gb], [O, 0.2 * gb], [O, 0.45 * O], [0.45 * O, O], [0.2 * gb, O], [0.2 * gb, 0.3 * P]].map(m);
    const [bx, by] = m([0.35 * O, 0.35 * O]);
    return [
      chemin(d`M ${pts[0]} L ${pts[1]} L ${pts[2]} L ${pts[3]} L ${pts[4]} L ${pts[5]} Q ${m([0.2 * gb, 0.2 * gb])} ${pts[0]} Z`, { fill: "#1c2329", stroke: "#45525e", "stroke-width": 1.5 }),
      disque(bx, by, max(2, 0.3 * s), { fill: "#5c6e7d" }),
      disque(bx, by, max(1, 0.15 * s), { fill: "#12161a" }),
    ];
  };
  const fl = max(10, 1.2 * s);
  const fh = max(6, 0.7 * s);
  const V = max(4, rnd(0.7 * s));
  return x.racine(s / 2 + max(10, 2.5 * s),
    g({ "clip-path": coupe },
      rect(-2, -2, w + 4, h + 4, { rx: P + 2, fill: "none", stroke: "#000000", "stroke-width": gb + 4, opacity: 0.4 }),
      rect(0, 0, w, h, { rx: P, fill: "none", stroke: "#12161a", "stroke-width": gb }),
      encart(x, 0.4 * s, P - 0.2 * s, { stroke: gm, "stroke-width": s }),
      encart(x, 0.45 * gb, P - 0.2 * gb, { stroke: "#45525e", "stroke-width": N, opacity: 0.6 }),
      encart(x, 0.55 * gb, P - 0.3 * gb, { stroke: "#0a0d10", "stroke-width": N, opacity: 0.9 }),
    ),
    coins(w, h, 0, 0).map(plaque),
    [P + 4, w - P - 4 - fl].map((fx) => [
      rect(fx, 0.15 * gb - fh / 2, fl, fh, { rx: 2, fill: "#12161a" }),
      g({ filter: gl }, disque(fx + fl / 2, 0.15 * gb, max(2.5, 0.4 * s), { fill: p.glow })),
    ]),
    [0.18 * gb, w - 0.18 * gb].map((cx) => [
      rect(cx - V / 2, 0.22 * h, V, 0.56 * h, { rx: V / 2, fill: "#12161a", opacity: 0.8 }),
      g({ filter: gl }, rect(cx - max(1, V - 2) / 2, 0.25 * h, max(1, V - 2), 0.5 * h, { rx: max(0.5, V / 2 - 1), fill: gv })),
    ]),
    Array.from({ length: 5 }, (_, i) => rect(w / 2 - 18 + 9 * i, h - 0.25 * gb - 3, 5, 3, { rx: 1, fill: "#d0dae3", opacity: 0.85 })),
    [[0.15 * w, 0.25 * w], [0.75 * w, 0.85 * w]].map(([a, b]) => trait(a, 0.08 * gb, b, 0.08 * gb, { stroke: "#45525e", "stroke-width": 1, opacity: 0.5 })),
    [0.25 * gb, w - 0.25 * gb - 3].flatMap((sx) => [0.12 * h, h - 0.12 * h - 4].map((sy) => rect(sx, sy, 3, 4, { rx: 1, fill: "#5c6e7d", opacity: 0.6 }))),
  );
}

function pixelRetro(props) {
  const s0 = contexte("pixel-retro", null, props, { trait: [2, 24, 6] }).c;
  const x = contexte("pixel-retro", `pixel-${String(Math.round(s0 * 1000) / 1000).replace(/[^A-Za-z0-9_-]/g, "-")}`, props, { trait: [2, 24, 6] });
  const { w, h, p } = x;
  const s = x.c;
  const S = max(2, s);
  const px = max(2, rnd(0.6 * s));
  // x.id("glow") is "glow-pixel-{s}-{id}", as the other ids of this style.
  const motif = url(x.def(x.id("pat1"), (i) =>
    el("pattern", { id: i, x: 0, y: 0, width: 2 * px, height: 2 * px, patternUnits: "userSpaceOnUse" },
      rect(0, 0, px, px, { fill: p.cOrange }), rect(px, px, px, px, { fill: p.cOrange }),
      rect(px, 0, px, px, { fill: p.cRed }), rect(0, px, px, px, { fill: p.cRed }))));
  const coupe = url(x.def(x.id("clip"), (i) => el("clipPath", { id: i }, rect(-S, -S, w + 2 * S, h + 2 * S))));
  const bande = d`M ${-S} ${-S} L ${w + S} ${-S} L ${w + S} ${h + S} L ${-S} ${h + S} Z M 0 0 L ${w} 0 L ${w} ${h} L 0 ${h} Z`;
  return x.racine(S + 8,
    g({ "clip-path": coupe },
      chemin(bande, { "fill-rule": "evenodd", fill: motif, stroke: "#000000", "stroke-width": 1, opacity: 0.35, transform: "translate(3 3)" }),
      x.sousLueur("glow", 3, { region: [-30, -30, 160, 160] }, chemin(bande, { "fill-rule": "evenodd", fill: motif })),
      rect(0, 0, w, h, { fill: "none", stroke: p.cDark, "stroke-width": max(1, rnd(0.25 * s)), opacity: 0.8 }),
    ),
    coins(w, h, 0, 0).map((coin) => chemin(polygone([[-S, -S], [-S / 2, -S], [-S, -S / 2]].map(miroir(w, h, coin))), { fill: p.cLight })),
    [[2, 2], [w - 2 - px, 2], [2, h - 2 - px], [w - 2 - px, h - 2 - px]].map(([a, b]) => rect(a, b, px, px, { fill: p.cLight, opacity: 0.9 })),
  );
}

function navalTech(props) {
  const x = contexte("naval-tech", null, props);
  const { w, h, c, p } = x;
  const I = max(12, rnd(2.5 * c));
  const P = 1.8 * c;
  const O = max(8, rnd(1.1 * c));
  const navy = url(x.def(x.id("grad-navy"), (i) => degrade(i, [[0, "#1c3a5c"], [40, "#0f1f35"], [100, "#060e1a"]])));
  const cyan = url(x.def(x.id("grad-cyan"), (i) => degrade(i, [[0, p.subtle, 0.6], [30, p.accent, 1], [70, p.accent, 1], [100, p.subtle, 0.6]], "h")));
  const cadran = (coin) => {
    const gauche = coin.sx > 0;
    const [cx, cy] = miroir(w, h, coin)([O, O]);
    const ex = cx + (gauche ? 1 : -1) * O * Math.sin(0.28 * Math.PI);
    const ey = cy - O * Math.cos(0.28 * Math.PI);
    return [
      disque(cx, cy, O, { fill: "none", stroke: p.accent, "stroke-width": max(1, 0.25 * c), opacity: 0.3 }),
      disque(cx, cy, 0.65 * O, { fill: "none", stroke: p.pulse, "stroke-width": max(0.6, 0.18 * c), opacity: 0.35 }),
      disque(cx, cy, 0.32 * O, { fill: "none", stroke: p.accent, "stroke-width": max(0.4, 0.12 * c), opacity: 0.2 }),
      chemin(Array.from({ length: 8 }, (_, i) => {
        const a = rad(45 * i);
        return d`M ${polaire(cx, cy, 0.72 * O, a)} L ${polaire(cx, cy, 0.85 * O, a)}`;
      }).join(" "), { stroke: p.subtle, "stroke-width": max(0.5, 0.12 * c), opacity: 0.5 }),
      chemin(d`M ${cx} ${cy - O} A ${O} ${O} 0 0 ${gauche ? 1 : 0} ${ex} ${ey}`, { fill: "none", stroke: p.accent, "stroke-width": max(1.2, 0.4 * c), opacity: 0.7 }),
      disque(cx, cy, max(2, 0.3 * c), { fill: p.accent, opacity: 0.75 }),
      disque(cx, cy, max(1, 0.15 * c), { fill: p.whiteSubtle, opacity: 0.8 }),
    ];
  };
  const F = 1.4 * O;
  const signal = [[0, 0], [0.3 * F, -0.15 * F], [0.5 * F, 0.05 * F], [0.7 * F, -0.2 * F], [F, 0]].map(([a, b]) => [2.2 * O + a, 0.4 * O + b]);
  const tirets = (L) => [[1.4 * O, 1.4 * O + L, p.electric, 0.6], [1.4 * O + L + 4, 1.4 * O + L + 10, p.accent, 0.8]];
  const lignesBord = [];
  for (const y of [3, h - 3]) {
    for (const [a, b, couleur, op] of tirets(22)) {
      lignesBord.push(trait(a, y, b, y, { stroke: couleur, "stroke-width": 1.2, opacity: op }), trait(w - b, y, w - a, y, { stroke: couleur, "stroke-width": 1.2, opacity: op }));
    }
  }
  for (const xx of [3, w - 3]) {
    for (const [a, b, couleur, op] of tirets(18)) {
      lignesBord.push(trait(xx, a, xx, b, { stroke: couleur, "stroke-width": 1.2, opacity: op }), trait(xx, h - b, xx, h - a, { stroke: couleur, "stroke-width": 1.2, opacity: op }));
    }
  }
  return x.racine(c / 2 + max(8, 2 * c),
    rect(-1, -1, w + 2, h + 2, { rx: I + 1, fill: "none", stroke: "#03060c", "stroke-width": P + 2, opacity: 0.9 }),
    rect(0, 0, w, h, { rx: I, fill: "none", stroke: navy, "stroke-width": P, opacity: 0.95 }),
    encart(x, 0.35 * c, I - 0.18 * c, { stroke: cyan, "stroke-width": c, opacity: 0.85 }),
    encart(x, 0.45 * P, I - 0.2 * P, { stroke: p.subtle, "stroke-width": max(1, 0.3 * c), opacity: 0.5 }),
    encart(x, 0.55 * P, I - 0.28 * P, { stroke: "#060e1a", "stroke-width": max(0.5, 0.18 * c), opacity: 0.9 }),
    coins(w, h, 0, 0).map(cadran),
    coins(w, h, 0, 0).map((coin) => {
      const pts = points(signal.map(miroir(w, h, coin)));
      return g({ opacity: 0.7 },
        el("polyline", { points: pts, fill: "none", stroke: p.accent, "stroke-width": max(1.2, 0.3 * c), opacity: 0.5, "stroke-linejoin": "round" }),
        el("polyline", { points: pts, fill: "none", stroke: p.whiteSubtle, "stroke-width": max(0.5, 0.12 * c), opacity: 0.25, "stroke-linejoin": "round" }));
    }),
    coins(w, h, 0, 0).map((coin) => chemin(polygone([[3, 3], [0.5 * O, 3], [3, 0.5 * O]].map(miroir(w, h, coin))), { fill: "#0f1f35", stroke: p.electric, "stroke-width": 1, opacity: 0.675 })),
    lignesBord,
    [5, h - 8].flatMap((y) => Array.from({ length: 5 }, (_, i) => rect(0.22 * w + 14 * i, y, 6, 3, { rx: 1.5, fill: p.accent, opacity: 0.65 }))),
    [[w / 2, 4], [w / 2, h - 4], [4, h / 2], [w - 4, h / 2]].map(([a, b]) => disque(a, b, max(2, 0.3 * c), { fill: p.accent, opacity: 0.8 })),
    [6, h - 6].flatMap((y) => [[0.12 * w, 0.18 * w], [0.82 * w, 0.88 * w]].map(([a, b]) => trait(a, y, b, y, { stroke: p.whiteSubtle, "stroke-width": 1, opacity: 0.4 }))),
  );
}

function biolum(props) {
  const x = contexte("biolum", "biolum", props, { vide: "default" });
  const { w, h, c, p } = x;
  const E = max(14, rnd(3.5 * c));
  const N = max(10, rnd(2.5 * c));
  const r = max(2, rnd(0.35 * c));
  const demiTour = ([a, b]) => [w - a, h - b];
  // A vine: its start, then (control, end) pairs of quadratic curves.
  const vigne = (depart, courbes) => d`M ${depart}` + courbes.map(([q, e]) => d` Q ${q} ${e}`).join("");
  const haut = [[0.15 * w, -0.9 * E], [0.3 * w, -0.2 * E], [0.45 * w, 0.4 * E], [0.6 * w, -0.5 * E], [0.75 * w, -E], [0.9 * w, -0.1 * E], [w + 0.05 * E, 0.3 * E], [w + 0.15 * E, -0.2 * E]];
  const droite = [[w + 0.9 * E, 0.15 * h], [w + 0.1 * E, 0.3 * h], [w - 0.4 * E, 0.45 * h], [w + 0.5 * E, 0.6 * h], [w + E, 0.75 * h], [w + 0.1 * E, 0.9 * h], [w - 0.3 * E, h + 0.05 * E], [w + 0.2 * E, h + 0.15 * E]];
  const paires = (pts) => Array.from({ length: pts.length / 2 }, (_, i) => [pts[2 * i], pts[2 * i + 1]]);
  const sombre = url(x.def(x.idNu("grad-dark"), (i) => degrade(i, [[0, p.cDark], [50, p.cDeep], [100, p.cDark]])));
  const vif = x.degrade("grad", [[0, p.cNeon], [50, p.cTurquoise], [100, p.cNeon]]);
  const coupe = url(x.def(x.id("clip"), (i) => el("clipPath", { id: i }, rect(-c, -c, w + 2 * c, h + 2 * c))));
  const glow = { double: true, region: [-60, -60, 220, 220] };
  const spores = [
    [[0.15 * w, -0.5 * E], r, p.cPale, 0.9], [[0.45 * w, 0.1 * E], 0.8 * r, p.cNeon, 0.8], [[0.75 * w, -0.6 * E], 1.1 * r, p.cTurquoise, 0.85],
    [[w + 0.5 * E, 0.2 * h], r, p.cPale, 0.85], [[w + 0.2 * E, 0.5 * h], 0.9 * r, p.cNeon, 0.8], [[w + 0.6 * E, 0.8 * h], 1.2 * r, p.cTurquoise, 0.9],
  ];
  return x.racine(c / 2 + E,
    g({ opacity: 0.9, fill: "none", stroke: sombre, "stroke-linecap": "round", "stroke-width": max(1, 0.6 * c) },
      chemin(vigne([-0.1 * E, -0.3 * E], paires(haut))),
      chemin(vigne([w + 0.3 * E, -0.1 * E], paires(droite))),
      chemin(vigne([w + 0.15 * E, h + 0.2 * E], paires(haut.map(demiTour)))),
      chemin(vigne([-0.2 * E, h + 0.15 * E], paires(droite.map(demiTour)))),
      chemin(d`M ${0.3 * w} ${-0.2 * E} Q ${0.35 * w} ${0.3 * E} ${0.32 * w} ${0.6 * E} Q ${0.3 * w} ${0.8 * E} ${0.28 * w} ${0.5 * E}`, { "stroke-width": max(1, 0.4 * c) }),
    ),
    g({ "clip-path": coupe },
      x.sousLueur("glow", 5, glow, rect(0, 0, w, h, { fill: "none", stroke: vif, "stroke-width": c, "stroke-linejoin": "miter" })),
      rect(0, 0, w, h, { fill: "none", stroke: p.cPale, "stroke-width": max(1, 0.3 * c), opacity: 0.7 }),
    ),
    x.sousLueur("glow", 5, glow, g({ opacity: 0.95 }, coins(w, h, 0, 0).map((coin) => {
      const m = miroir(w, h, coin);
      const P = (a, b) => m([a * N, b * N]);
      return [
        chemin(d`M ${P(0, 0)} Q ${P(-0.5, -0.3)} ${P(-0.4, -0.8)} Q ${P(-0.2, -1.2)} ${P(0.2, -1)} Q ${P(0.5, -0.7)} ${P(0.3, -0.4)} Q ${P(0.1, -0.2)} ${P(0, 0)}`, { fill: "none", stroke: p.cNeon, "stroke-width": max(1, 0.45 * c), "stroke-linecap": "round" }),
        chemin(d`M ${P(-0.3, -0.6)} Q ${P(-0.6, -0.9)} ${P(-0.2, -1.1)} Q ${P(0.1, -0.8)} ${P(-0.3, -0.6)}`, { fill: p.cTurquoise, opacity: 0.8 }),
      ];
    }))),
    x.sousLueur("glow", 5, glow,
      spores.flatMap(([pt, rr, couleur, op]) => [disque(...pt, rr, { fill: couleur, opacity: op }), disque(...demiTour(pt), rr, { fill: couleur, opacity: op })]),
      [[-0.3 * N, -0.9 * N], [w + 0.3 * N, -0.9 * N], [-0.3 * N, h + 0.9 * N], [w + 0.3 * N, h + 0.9 * N]].map(([a, b]) => disque(a, b, 0.7 * r, { fill: p.cPale, opacity: 0.95 })),
    ),
  );
}

function megadrive(props) {
  const x = contexte("megadrive", "megadrive", props, { vide: "default" });
  const { w, h, c, p } = x;
  const gc = max(6, rnd(1.2 * c));
  const D = max(8, rnd(2 * c));
  const boitier = x.degrade("grad", [[0, "#1a1a1a"], [50, "#0a0a0a"], [100, "#1a1a1a"]], "v");
  const rouge = url(x.def(x.idNu("grad-red-megadrive"), (i) => degrade(i, [[0, "#1a1a1a"], [15, p.bande], [50, p.bandeClair], [85, p.bande], [100, "#1a1a1a"]], "h")));
  const ombre = url(x.def(x.id("shadow"), (i) => el("filter", { id: i, x: "-50%", y: "-50%", width: "200%", height: "200%" },
    el("feDropShadow", { dx: 0, dy: 1, stdDeviation: 1, "flood-color": "#0a0a0a", "flood-opacity": 0.8 }))));
  const grille = url(x.def(x.id("vent"), (i) => el("pattern", { id: i, x: 0, y: 0, width: 4, height: 4, patternUnits: "userSpaceOnUse" },
    rect(0, 0, 2, 2, { fill: "#2d2d2d", opacity: 0.4 }), rect(2, 2, 2, 2, { fill: "#2d2d2d", opacity: 0.4 }))));
  const etiquette = (i) => {
    // i = 0: the label; i = 1: the same shape 1 px smaller.
    const xg = i, xd = w - i, yh = -D + i, yb = -i;
    return d`M ${gc} ${yh} L ${w - gc} ${yh} L ${xd} ${gc - D} L ${xd} ${gc - i} L ${w - gc} ${yb} L ${gc} ${yb} L ${xg} ${gc - i} L ${xg} ${gc - D} Z`;
  };
  const yl = -D / 2;
  return x.racine(c / 2 + max(6, rnd(1.5 * c)),
    chemin(octogone(0, 0, w, h, gc), { fill: "none", stroke: boitier, "stroke-width": c, "stroke-linejoin": "miter" }),
    chemin(octogone(-1, -1, w + 1, h + 1, gc), { fill: "none", stroke: "#b0b0b0", "stroke-width": 1, opacity: 0.4 }),
    chemin(etiquette(0), { fill: rouge, stroke: "#1a1a1a", "stroke-width": max(1, 0.2 * c) }),
    chemin(etiquette(1), { fill: "none", stroke: "#ffffff", "stroke-width": 1, opacity: 0.6 }),
    [[0.2 * w, 1], [0.8 * w, -1]].map(([px, sg]) => el("polyline", { points: points([[px, yl], [px + 5 * sg, yl - 3], [px + 8 * sg, yl]]), fill: "none", stroke: "#ffffff", "stroke-width": 1, opacity: 0.5 })),
    g({ filter: ombre },
      disque(w / 2 - 15, yl, max(2, 0.4 * c), { fill: "#ffffff", opacity: 0.7 }),
      el("text", { x: w / 2 + 5, y: yl, "font-size": max(6, 1.2 * c), "font-weight": "bold", fill: "#ffffff", opacity: 0.8, "font-family": "Arial, sans-serif", "dominant-baseline": "middle" }, "16-BIT"),
    ),
    rect(w + 2, gc + 4, max(3, 0.6 * c), h - 2 * gc - 8, { fill: grille, stroke: "#2d2d2d", "stroke-width": 1, opacity: 0.7 }),
    chemin(octogone(c, c, w - c, h - c, gc), { fill: "none", stroke: "#808080", "stroke-width": max(1, 0.15 * c), opacity: 0.5 }),
    rect(gc + 4, gc + 4, max(8, 1.5 * c), max(6, 1.2 * c), { fill: "#2d2d2d", stroke: "#808080", "stroke-width": 1, opacity: 0.6 }),
    disque(w - gc - 6, h - gc - 6, max(2, 0.4 * c), { fill: p.bandeClair, opacity: 0.9 }),
    [gc + 8, gc + 20].map((a) => trait(a, h - gc - 2, a + 8, h - gc - 2, { stroke: "#808080", "stroke-width": 1, opacity: 0.4 })),
  );
}

function streetOfRage(props) {
  const x = contexte("street-of-rage", null, props);
  const { w, h, c, p } = x;
  const N = max(8, rnd(1.5 * c));
  const B = max(4, rnd(0.8 * c));
  const V = max(2, rnd(0.3 * c));
  const F = max(2, rnd(0.25 * c));
  const dd = max(2, rnd(0.4 * c));
  const ciel = url(x.def(x.id("grad-ciel"), (i) => degrade(i, [[0, "#000000"], [50, "#050a15"], [100, "#0a1525"]], "v")));
  const mur = url(x.def(x.id("building-shadow"), (i) => degrade(i, [[0, "#050a12", 1], [70, "#050a12", 0.9], [100, "#020408", 0.7]], "v")));
  const lw = max(1, 0.5 * V);
  const lh = max(1, 0.5 * F);
  // A town holds hundreds of shapes: each one's see-through is its fill's
  // (the building's share times its own), never a group's or an element's
  // opacity, which would make each shape a layer of its own that the engine
  // sorts again whenever anything on the page moves.
  // Walls (their gradient spans each one's box, top to bottom), lights and
  // windows become as few paths as draw the same (rectanglesFusionnes).
  const immeuble = (q, bx, by, bw, bh, op, fenetres) => [
    [bx, by, bw, bh, mur, op, "boite"],
    ...[[bx + 0.5 * V, by + 0.5 * F], [bx + bw - 0.5 * V - lw, by + 0.5 * F], [bx + 0.5 * V, by + bh - 0.5 * F - lh], [bx + bw - 0.5 * V - lw, by + bh - 0.5 * F - lh]]
      .map(([a, b], j) => [a, b, lw, lh, "#ffffff", op * ((q + j) % 2 ? 0.3 : 0.9)]),
    ...fenetres.map(([a, b, couleur, o]) => [a, b, V, F, couleur, op * o]),
  ];
  const rangs = [];
  const nHaut = Math.floor(w / (2 * B));
  for (let q = 0; q < nHaut; q++) {
    const bx = c + 2 * B * q + (q % 2 === 0 ? 0.5 * B : 0);
    const by = 0.5 * c;
    const f = [];
    if (q % 2 === 0) f.push([bx + V, by + F, p.fenetreBleu, 0.8], [bx + 3 * V, by + 2 * F, p.fenetreJaune, 0.7]);
    if (q % 3 === 0) f.push([bx + 2 * V, by + 3 * F, p.fenetreOrange, 0.75]);
    rangs.push(immeuble(q, bx, by, B, N + (q % 3) * rnd(0.5 * c), 0.9, f));
  }
  const nBas = Math.floor(w / (2.5 * B));
  for (let q = 0; q < nBas; q++) {
    const bx = c + 2.5 * B * q + (q % 2 === 0 ? B : 0);
    const bh = 0.7 * N + (q % 2) * rnd(0.5 * c);
    const by = h - c - 0.7 * bh;
    const f = q % 2 === 0 ? [[bx + V, by + F, p.fenetreBleuClair, 0.7], [bx + 3 * V, by + 2 * F, p.fenetreJaune, 0.6]] : [];
    rangs.push(immeuble(q, bx, by, B, bh, 0.85, f));
  }
  const nCote = Math.floor(h / (1.5 * N));
  for (let q = 0; q < nCote; q++) {
    const by = c + 1.5 * N * q;
    const gauche = 0.8 * B + (q % 2) * rnd(0.3 * c);
    const gx = c - 0.3 * gauche;
    rangs.push(immeuble(q, gx, by, gauche, N, 0.88, q % 3 === 0 ? [[gx + V, by + 2 * F, p.fenetreBleu, 0.75]] : []));
    const droite = 0.8 * B + (q % 2 === 0 ? rnd(0.3 * c) : 0);
    const dx = w - c - 0.7 * droite;
    rangs.push(immeuble(q, dx, by, droite, N, 0.88, q % 3 === 0 ? [[dx - 2 * V, by + 2 * F, p.fenetreOrange, 0.7]] : []));
  }
  const diodes = [
    [c + 2, c + 2, [0.6, 1, 0.6], 2], [w - c - 2 - dd, c + 2, [1, 0.6, 1], 2.5],
    [c + 2, h - c - 2 - dd, [0.7, 1, 0.7], 1.8], [w - c - 2 - dd, h - c - 2 - dd, [0.6, 1, 0.6], 2.2],
  ];
  const M = c / 2 + max(8, 2 * c);
  return x.racine(M,
    rect(0, 0, w, h, { fill: "none", stroke: ciel, "stroke-width": c }),
    rectanglesFusionnes(rangs.flat(), { decalage: M - rnd(M) }),
    // The diodes and the lit windows blink over the town, each on a layer
    // of its own that the engine only blends again; each diode glows on its
    // own (the region reaches past 3σ of the smallest), so its blur is
    // computed once. The filter sits on the diode itself: a group around
    // it alone would be one more element for the page to style.
    diodes.map(([a, b, v, duree]) => x.clignote(v, duree, {},
      el("rect", { x: a, y: b, width: dd, height: dd, fill: p.diodeRouge, filter: url(x.def(x.id("glow"), (i) => lueur(i, 2, { region: [-400, -400, 900, 900] }))) }))),
    Array.from({ length: 5 }, (_, q) => {
      const [cx, cy, r] = [0.15 * w * (q + 1), h - c - 3, max(1, 0.2 * c)];
      return x.clignote([0.3, 0.8, 0.3], 1.5, { debut: Math.round(3 * q) / 10, repos: 0.6 },
        el("circle", { cx, cy, r, fill: p.fenetreJaune, opacity: x.anime ? null : 0.6 }));
    }),
  );
}

function filmStrip(props) {
  const x = contexte("film-strip", "film", props);
  const { w, h, c, p } = x;
  const u = max(12, 3.5 * c);
  const dp = max(6, 2 * c);
  const pp = max(4, 1.2 * c);
  const m = max(8, 2.5 * c);
  const n = max(2, Math.floor((w - m) / (dp + m)));
  const x0 = (w - (n * dp + (n - 1) * m)) / 2;
  const rail = max(1, 0.5 * c);
  const bout = max(2, c);
  return x.racine(max(4, c),
    x.sousLueur("glow", 3, {}, rect(0, 0, w, u, { fill: p.bande }), rect(0, h - u, w, u, { fill: p.bande })),
    [(u - pp) / 2, h - u + (u - pp) / 2].flatMap((y) => Array.from({ length: n }, (_, i) => rect(x0 + i * (dp + m), y, dp, pp, { rx: max(1, 0.2 * c), fill: p.trou }))),
    [0, w - rail].map((a) => rect(a, u, rail, max(1, h - 2 * u), { fill: p.bande, opacity: 0.6 })),
    [0, h - u].flatMap((y) => [0, w - bout].map((a) => rect(a, y, bout, u, { fill: p.accent, opacity: 0.5 }))),
  );
}

const CHIFFRES = [0, 1, 8, 7, 3, 5, 2, 9, 4, 6];

function matrixRain(props) {
  const x = contexte("matrix-rain", "matrix", props, { vide: "default" });
  const { w, h, c, p } = x;
  const u = max(10, 3 * c);
  const q = max(8, 2.2 * c);
  const n = max(1, Math.floor(u / q));
  const f = max(6, 1.5 * c);
  const r = f + 2;
  const lignes = max(3, Math.floor(h / r));
  const R = dispersion(props.idCadre, 12.9898, 43758.5453);
  const colonnes = [];
  for (const [x0, decalage] of [[2, 0], [w - u + 2, 50]]) {
    for (let j = 0; j < n; j++) {
      const k = j + decalage;
      for (let i = 0; i < lignes; i++) {
        const y = i * r + 0.5 * r * R(300 * k + i);
        if (y > h) break;
        colonnes.push(el("text", { x: x0 + j * q, y, "font-size": f, "font-family": "monospace", fill: i === 0 ? p.clair : p.principal, opacity: 0.2 + 0.8 * R(200 * k + i) }, String(CHIFFRES[indice(R(100 * k + i), 10)])));
      }
    }
  }
  const hb = max(2, 0.6 * c);
  const barre = x.degrade("grad", [[0, p.clair, 0.9], [50, p.principal], [100, p.fade, 0.3]], "v");
  return x.racine(max(6, 1.5 * c),
    rect(0, 0, u, h, { fill: p.fade, opacity: 0.4 }),
    rect(w - u, 0, u, h, { fill: p.fade, opacity: 0.4 }),
    x.sousLueur("glow", 3, {}, colonnes),
    x.sousLueur("glow", 3, {}, rect(0, 0, w, hb, { fill: barre }), rect(0, h - hb, w, hb, { fill: barre })),
  );
}

export const GENERATEURS_ILLUSTRES = Object.freeze({
  "metal-gear-solid": metalGearSolid,
  "mecha-viewport": mechaViewport,
  "pixel-retro": pixelRetro,
  "naval-tech": navalTech,
  biolum,
  megadrive,
  "street-of-rage": streetOfRage,
  "film-strip": filmStrip,
  "matrix-rain": matrixRain,
});
