// The most decorated frame styles: the birthday frame, the arched jukebox
// and the three tribal frames, which animate their own border when the
// record's animationBordure is on. Hand-written on the kit.
import { contexte, surligne } from "./moteur.js";
import {
  assainirId,
  chemin,
  clignotement,
  coins,
  declarerRegle,
  contourArche,
  d,
  degrade,
  disque,
  el,
  etoile,
  g,
  generateur,
  indice,
  lueur,
  max,
  milieux,
  min,
  nombre,
  polaire,
  polygone,
  rad,
  rect,
  rnd,
  url,
} from "./kit.js";

const deux = (v) => Math.round(v * 100) / 100;

/** Path data of a circle, for shapes of one paint drawn as one path (small ones keep their element: engines edge them otherwise). */
const cercle = (cx, cy, r) => d`M ${cx - r} ${cy} a ${r} ${r} 0 1 0 ${2 * r} 0 a ${r} ${r} 0 1 0 ${-2 * r} 0 Z`;

/** A filter def by its full id. */
const filtre = (x, ident, sigma, options) => url(x.def(ident, (i) => lueur(i, sigma, options)));
const grad = (x, ident, stops, sens) => url(x.def(ident, (i) => degrade(i, stops, sens)));
const coupeDef = (x, ident, dd) => url(x.def(ident, (i) => el("clipPath", { id: i }, el("path", { d: dd }))));

// --- jukebox-neon -----------------------------------------------------------

/**
 * A whole turn about (cx, cy) every `dur` s, linear, from the page's time 0,
 * as a CSS animation: the style of the turning group (the keyframes, one
 * rule for every such turn, are declared on the page).
 */
function tourCss(cx, cy, dur) {
  declarerRegle("kr-360", "@keyframes kr-360{0%{transform:rotate(0deg)}100%{transform:rotate(360deg)}}");
  return `transform-box:view-box;transform-origin:${nombre(cx)}px ${nombre(cy)}px;animation:kr-360 ${nombre(dur)}s linear 0s infinite`;
}

function jukeboxNeon(props) {
  const x = contexte("jukebox-neon", null, props);
  const { w, h, c, p } = x;
  const M = max(22, 5.5 * c);
  const A = max(20, min(0.22 * w, 0.28 * h, 80));
  const arche = contourArche(w, h, A, false);
  const t1 = max(2.5, c);
  const t2 = max(1.5, 0.55 * c);
  const gNeon = filtre(x, x.idNu("glow-neon"), 3, { double: true, sigma2: 7 });
  const gNeon2 = filtre(x, x.idNu("glow-neon2"), 2, { double: true, sigma2: 5 });
  const gVinyle = filtre(x, x.idNu("glow-vinyle"), 2);
  const coupe = coupeDef(x, x.idNu("clip-jukebox"), arche);
  const S = max(10, min(0.55 * A, 4 * c, 22));
  const [cx, cy] = [w / 2, -0.35 * M];
  const n = max(5, Math.floor(w / 40));
  // Where frames move by CSS animations, each bulb and the arch's light
  // blink as glowing layers of their own, which Chromium shows by opacity
  // without blurring them again: blinking inside the blur, 50 frames kept
  // the page's main thread and raster threads busy at every step.
  const parCalques = x.anime && x.props.compositeur === true;
  const r = max(1.5, 0.35 * c);
  // A bulb alone is small beside its glow: the usual region (half its box
  // round it) would cut its halo to a square twice its size. Three
  // deviations of the wider blur round it, as the whole row has.
  const marge = (100 * 3 * 5) / (2 * r);
  const gAmpoule = parCalques ? filtre(x, x.idNu("glow-ampoule"), 2, { double: true, sigma2: 5, region: [-marge, -marge, 100 + 2 * marge, 100 + 2 * marge] }) : null;
  const ampoules = Array.from({ length: n + 1 }, (_, i) => {
    const f = i / n;
    const a = Math.PI * (1 - f);
    const [bx, by] = [deux(w / 2 - (w / 2) * Math.cos(a)), deux(A - A * Math.sin(a))];
    if (parCalques) return clignoteSous(gAmpoule, [0.4, 1, 0.4], 1.5 + 1.5 * f, 1.5 * f, disque(bx, by, r, { fill: p.neon2Clair }));
    return disque(bx, by, r, { fill: p.neon2Clair, opacity: 0.9 }, x.animPas("opacity", [0.4, 1, 0.4], 1.5 + 1.5 * f, { begin: `${nombre(1.5 * f)}s` }));
  });
  const note = (nx, ny, r) => [
    el("ellipse", { cx: nx, cy: ny + 0.6 * r, rx: 0.7 * r, ry: 0.5 * r, transform: d`rotate(-20 ${nx} ${ny + 0.6 * r})` }),
    rect(nx + 0.5 * r, ny - 1.4 * r, 0.22 * r, 2.3 * r),
    chemin(d`M ${nx + 0.5 * r} ${ny - 1.4 * r} Q ${nx + 1.5 * r} ${ny - 1.1 * r} ${nx + 1.25 * r} ${ny - 0.35 * r} Z`),
  ];
  const K = min(0.4 * w, 140);
  const hd = max(8, 2.2 * c);
  const [dx, dy] = [(w - K) / 2, h + 0.45 * M];
  const cases = [];
  for (let ligne = 0; ligne < 2; ligne++) {
    for (let col = 0; col < 10; col++) if ((ligne + col) % 2 === 0) cases.push(rect(dx + (col * K) / 10, dy + (ligne * hd) / 2, K / 10, hd / 2, { fill: p.damier, opacity: 0.85 }));
  }
  // The record turns as a whole glowing layer: its blur stays still. Where
  // frames move by CSS animations, the turn is one, which Chromium runs on
  // the record's own layer: as an animation element, 50 records kept the
  // page's main thread and its raster threads busy at every frame.
  const tour = parCalques ? tourCss(cx, cy, 8) : null;
  const traitArche = { fill: "none", stroke: p.bordureClair, "stroke-width": max(1, 0.35 * t1), "stroke-linejoin": "round", "stroke-linecap": "round" };
  return x.racine(M,
    g({ style: tour },
      g({ filter: gVinyle },
        disque(cx, cy, S, { fill: "#0a0a0a", stroke: "#1a1a1a", "stroke-width": 1 }),
        [0.35, 0.5, 0.65, 0.8].map((f) => disque(cx, cy, f * S, { fill: "none", stroke: "#222222", "stroke-width": 0.5, opacity: 0.6 })),
        disque(cx, cy, 0.32 * S, { fill: p.vinyleLabel, opacity: 0.95 }),
        disque(cx, cy, 0.08 * S, { fill: "#0a0a0a" }),
        el("ellipse", { cx: cx - 0.3 * S, cy: cy - 0.3 * S, rx: 0.15 * S, ry: 0.08 * S, fill: p.neon2Clair, opacity: 0.25, transform: d`rotate(-30 ${cx - 0.3 * S} ${cy - 0.3 * S})` }),
      ),
      tour ? "" : x.animTransform("rotate", [d`0 ${cx} ${cy}`, d`360 ${cx} ${cy}`], 8),
    ),
    parCalques ? ampoules : g({ filter: gNeon2 }, ampoules),
    g({ filter: gNeon2 }, g({ opacity: 0.75, fill: p.note },
      note(-0.4 * M, 0.35 * h, max(2.5, 0.6 * c)), note(w + 0.4 * M, 0.65 * h, max(2.5, 0.6 * c)),
      note(-0.5 * M, 0.7 * h, max(2, 0.45 * c)), note(w + 0.5 * M, 0.3 * h, max(2, 0.45 * c)))),
    rect(dx, dy, K, hd, { fill: p.damierFond }),
    cases,
    g({ "clip-path": coupe }, g({ filter: gNeon },
      chemin(arche, { fill: "none", stroke: grad(x, x.idNu("grad-neon"), [[0, p.neon], [50, p.neonClair], [100, p.neon]], "h"), "stroke-width": t1, "stroke-linejoin": "round", "stroke-linecap": "round" }))),
    g({ "clip-path": coupe }, g({ filter: gNeon2, opacity: 0.85 },
      el("path", {
        d: arche,
        fill: "none",
        stroke: grad(x, x.idNu("grad-neon2"), [[0, p.neon2], [50, p.neon2Clair], [100, p.neon2]], "h"),
        "stroke-width": t2,
        "stroke-linejoin": "round",
        "stroke-linecap": "round",
        transform: d`translate(${0.7 * c} ${0.7 * c}) scale(${max(0.01, (w - 1.4 * c) / w)} ${max(0.01, (h - 1.4 * c) / h)})`,
      }))),
    parCalques
      ? clignoteSous(null, [0.2, 0.6, 0.2], 3, 0, g({ "clip-path": coupe }, g({ filter: gNeon, opacity: 0.4 }, chemin(arche, traitArche))))
      : g({ "clip-path": coupe }, g({ filter: gNeon, opacity: 0.4 }, chemin(arche, traitArche, x.animPas("opacity", [0.2, 0.6, 0.2], 3)))),
  );
}

/**
 * `contenu` (under the filter `filtre`, when given) in a group whose opacity
 * steps through `valeurs` over `dur` s from `debut` s by a CSS animation, on
 * the grid of kit.animePas.
 */
function clignoteSous(filtre, valeurs, dur, debut, contenu) {
  const cl = clignotement(valeurs, dur, debut);
  declarerRegle(cl.nom, cl.regle);
  return g({ style: cl.declaration }, filtre ? g({ filter: filtre }, contenu) : contenu);
}

// --- anniversaire -----------------------------------------------------------
//
// Its ornaments move smoothly, some 45 animations a frame. Where frames move
// by CSS animations (the broadcast page), each is a CSS animation of opacity
// or transform, which Chromium runs on the element's layer: as SVG animation
// elements, 50 frames kept the page's main thread busy at every frame. Same
// keyframes, timing (linear, evenly spaced) and start, on the page's clock
// (horloge.js starts both kinds at the page's time 0).

const entier = (v) => String(Math.round(1000 * v)).replace("-", "m");
const duree = (v) => `${nombre(v)}s`;

/**
 * One element's smooth animation as a CSS animation: the keyframes `nom`
 * (named after what they hold, so equal ones share one rule), declared on
 * the page, and the element's style. The helpers below give either form:
 * {style} where frames move by CSS animations, else {enfant}, the SVG
 * animation element.
 */
function mouvementCss(x, nom, images, dur, debut, transform) {
  if (!x.anime) return { style: null, enfant: "" };
  const pas = images.length - 1;
  declarerRegle(nom, `@keyframes ${nom}{${images.map((v, i) => `${nombre((100 * i) / pas)}%{${v}}`).join("")}}`);
  const origine = transform ? "transform-origin:0 0;transform-box:view-box;" : "";
  return { style: `${origine}animation:${nom} ${duree(dur)} linear ${duree(debut)} infinite`, enfant: "" };
}

/** An element's opacity through `valeurs` (evenly spaced) over `dur` s, from `debut` s. */
function opaciteAnimee(x, valeurs, dur, debut) {
  if (x.props.compositeur !== true) return { style: null, enfant: x.anim("opacity", valeurs, dur, debut === undefined ? {} : { begin: duree(debut) }) };
  return mouvementCss(x, `ka-o-${valeurs.map(entier).join("_")}`, valeurs.map((v) => `opacity:${nombre(v)}`), dur, debut ?? 0, false);
}

/** A group moved vertically by `dy` (evenly spaced, user units) over `dur` s, from `debut` s. */
function montee(x, dy, dur, debut) {
  if (x.props.compositeur !== true) return { style: null, enfant: x.animTransform("translate", dy.map((v) => d`0 ${v}`), dur, { begin: duree(debut) }) };
  return mouvementCss(x, `ka-y-${dy.map(entier).join("_")}`, dy.map((v) => `transform:translate(0px,${nombre(v)}px)`), dur, debut, true);
}

/**
 * An ellipse centred on (cx, cy) whose centre runs through `cxs` and its
 * vertical radius through `rys` (evenly spaced) over `dur` s: as a CSS
 * animation, a shift and a vertical scale about (cx, cy) of the ellipse
 * drawn with rys[0], interpolated step by step as the attributes would be.
 */
function flamme(x, { cx, cy, rx, cxs, rys, dur, ...attributs }) {
  if (x.props.compositeur !== true || !x.anime || !(rys[0] > 0)) {
    return el("ellipse", { cx, cy, rx, ry: rys[0], ...attributs }, x.anim("ry", rys, dur), x.anim("cx", cxs, dur));
  }
  const images = cxs.map((v, i) => `transform:translate(${nombre(v - cx)}px,${nombre(cy)}px) scale(1,${nombre(rys[i] / rys[0])}) translate(0px,${nombre(-cy)}px)`);
  const nom = `ka-f-${entier(cy)}-${cxs.map((v) => entier(v - cx)).join("_")}-${rys.map((v) => entier(v / rys[0])).join("_")}`;
  const m = mouvementCss(x, nom, images, dur, 0, true);
  return el("ellipse", { cx, cy, rx, ry: rys[0], ...attributs, style: m.style });
}

// A confetto's opacity runs from its floor (0.5 to 0.7, by thousandths, from
// the draw) up by 0.3 and back: 201 keyframes rules, which the first frame
// drawn by CSS animations declares at once. A rule added to the page while
// animations run has the engine restyle every element it animates: 50
// frames, switched one by one, brought 700 rules, each step restyling the
// confetti, balloons and lights of every frame switched before.
const pulsationConfetti = (k) => [(500 + k) / 1000, (800 + k) / 1000, (500 + k) / 1000];
let pulsationsDeclarees = false;
function declarerPulsationsConfettis(x) {
  if (pulsationsDeclarees || !x.anime || x.props.compositeur !== true) return;
  pulsationsDeclarees = true;
  for (let k = 0; k <= 200; k++) opaciteAnimee(x, pulsationConfetti(k), 1, 0);
}

function anniversaire(props) {
  const x = contexte("anniversaire", "anniv", props);
  const { w, h, c, p, k } = x;
  const M = max(20, 5 * c);
  const b = max(8, min(3 * c, w / 14, h / 14));
  const W = max(16, min(8 * c, w / 10));
  const Hc = 0.9 * W;
  const nom = assainirId(props.idCadre);
  const pos = (cote, tirer, pres, loin) => {
    // First x then y, as drawn.
    if (cote === 0) { const px = tirer() * w; return [px, -M * (pres + loin * tirer())]; }
    if (cote === 1) { const px = w + M * (pres + loin * tirer()); return [px, tirer() * h]; }
    if (cote === 2) { const px = tirer() * w; return [px, h + M * (pres + loin * tirer())]; }
    const px = -M * (pres + loin * tirer());
    return [px, tirer() * h];
  };

  const t1 = generateur(nom, 0, 31, 12345);
  declarerPulsationsConfettis(x);
  const confettis = Array.from({ length: 14 }, () => {
    const [px, py] = pos(indice(t1(), 4), t1, 0.3, 0.5);
    const couleur = p.confettis[indice(t1(), 6)];
    const H = max(1.5, 0.35 * c) * (0.7 + 0.6 * t1());
    const tour = t1() * 360;
    const rectangle = t1() < 0.5;
    const op = 0.6 + 0.3 * t1();
    const v = t1();
    const duree = 2 + 2 * t1();
    const debut = 2 * t1();
    const a = opaciteAnimee(x, pulsationConfetti(Math.round(200 * v)), duree, debut);
    return rectangle
      ? el("rect", { x: px - H / 2, y: py - H / 4, width: H, height: H / 2, rx: 0.15 * H, fill: couleur, opacity: op, transform: d`rotate(${tour} ${px} ${py})`, style: a.style }, a.enfant)
      : disque(px, py, 0.4 * H, { fill: couleur, opacity: op, style: a.style }, a.enfant);
  });

  const t2 = generateur(nom, 12345, 37, 67890);
  const etoiles = Array.from({ length: 6 }, () => {
    const [px, py] = pos(indice(t2(), 4), t2, 0.5, 0.3);
    const taille = max(2, 0.5 * c) * (0.6 + 0.5 * t2());
    const duree = 1.5 + 1.5 * t2();
    const debut = 2 * t2();
    const a = opaciteAnimee(x, [0.3, 1, 0.3], duree, debut);
    return chemin(etoile(px, py, taille, 0.4 * taille, 5), { fill: p.etoile, opacity: 0.3, style: a.style }, a.enfant);
  });

  const ballons = [[-0.45 * M, -0.3 * M], [w + 0.45 * M, -0.3 * M], [-0.45 * M, h + 0.3 * M], [w + 0.45 * M, h + 0.3 * M]].map(([bx, by], i) => {
    const couleur = p.ballons[i];
    const decalage = 0.5 * i;
    const yn = by + 1.12 * b;
    const a = montee(x, [0, -0.15 * b, 0], 3 + decalage, decalage);
    return g({ style: a.style },
      el("ellipse", { cx: bx, cy: by, rx: 0.85 * b, ry: b, fill: couleur }),
      el("ellipse", { cx: bx - 0.3 * b, cy: by - 0.35 * b, rx: 0.2 * b, ry: 0.3 * b, fill: p.ballonClair, opacity: 0.6 }),
      chemin(polygone([[bx - 0.1 * b, by + b], [bx + 0.1 * b, by + b], [bx, yn]]), { fill: couleur, opacity: 0.8 }),
      chemin(d`M ${bx} ${yn} Q ${bx + 0.15 * b} ${yn + 0.45 * b} ${bx} ${yn + 0.9 * b} Q ${bx - 0.1 * b} ${yn + 1.35 * b} ${bx} ${yn + 1.8 * b}`, { fill: "none", stroke: couleur, "stroke-width": max(0.5, 0.06 * b), opacity: 0.5 }),
      a.enfant,
    );
  });

  // The cake: its box runs from yh (top) to yb (base).
  const yb = -0.15 * M;
  const yh = yb - Hc;
  const x0 = w / 2 - W / 2;
  const yCorps = yh + 0.35 * Hc;
  const vague = [];
  for (let i = 0; i < 4; i++) vague.push(d`Q ${x0 + W - (i + 0.5) * (W / 4)} ${yh + 0.52 * Hc} ${x0 + W - (i + 1) * (W / 4)} ${yh + 0.48 * Hc}`);
  const bougieL = 0.08 * W;
  const yBougie = yCorps - 0.5 * Hc;
  const longueurBougie = yCorps - yBougie;
  const yMeche = yBougie - 0.05 * Hc;
  const flammeY = yMeche - 0.06 * Hc;
  const vacille = [w / 2, w / 2 + 0.01 * W, w / 2 - 0.01 * W, w / 2 + 0.005 * W, w / 2];
  const lueurFlamme = opaciteAnimee(x, [0.1, 0.2, 0.1], 0.8);
  const halo = disque(w / 2, flammeY, 0.18 * W, { fill: p.flammeClair, opacity: 0.15, style: lueurFlamme.style }, lueurFlamme.enfant);
  const gateau = [
    rect(x0, yb - 0.65 * Hc, W, 0.65 * Hc, { rx: 0.08 * W, fill: p.gateau }),
    chemin(d`M ${x0} ${yh + 0.32 * Hc} L ${x0 + W} ${yh + 0.32 * Hc} L ${x0 + W} ${yh + 0.48 * Hc} ` + vague.join(" ") + " Z", { fill: p.gateauGlacage }),
    chemin([0.15, 0.4, 0.65, 0.9].map((f) => cercle(x0 + f * W, yh + 0.55 * Hc, max(1, 0.04 * W))).join(" "), { fill: p.gateauCreme }),
    rect(w / 2 - bougieL / 2, yBougie, bougieL, longueurBougie, { fill: p.bougie }),
    [0.3, 0.6].map((f) => rect(w / 2 - bougieL / 2, yBougie + f * longueurBougie, bougieL, max(0.5, 0.06 * longueurBougie), { fill: p.gateauGlacage })),
    el("line", { x1: w / 2, y1: yBougie, x2: w / 2, y2: yMeche, stroke: "#333333", "stroke-width": max(0.5, 0.02 * W) }),
    halo,
    flamme(x, { cx: w / 2, cy: flammeY, rx: 0.06 * W, rys: [0.1 * W, 0.12 * W, 0.09 * W, 0.11 * W, 0.1 * W], cxs: vacille, dur: 0.8, fill: p.flammeClair, opacity: 0.8 }),
    flamme(x, { cx: w / 2, cy: flammeY + 0.02 * W, rx: 0.03 * W, rys: [0.06 * W, 0.075 * W, 0.055 * W, 0.07 * W, 0.06 * W], cxs: vacille, dur: 0.8, fill: p.flamme }),
  ];

  const O = max(5, 1.2 * c);
  // The two bows: their loops meet only under the knot, which covers them there.
  const noeuds = [[0, h / 2], [w, h / 2]];
  const boucle = (nx, ny, s) => d`M ${nx - s * O} ${ny} Q ${nx - 0.5 * s * O} ${ny - 0.42 * O} ${nx} ${ny} Q ${nx - 0.5 * s * O} ${ny + 0.42 * O} ${nx - s * O} ${ny} Z`;
  const rubans = [
    chemin(noeuds.flatMap(([nx, ny]) => [boucle(nx, ny, 1), boucle(nx, ny, -1)]).join(" "), { fill: p.ruban, opacity: 0.9 }),
    noeuds.map(([nx, ny]) => disque(nx, ny, 0.25 * O, { fill: p.ruban })),
  ];

  const coupe = url(x.def(x.id("clip"), (i) => el("clipPath", { id: i }, el("path", { d: x.contour }))));
  const bord = x.degrade("grad", [[0, p.bordure[0]], [33, p.bordure[1]], [66, p.bordure[2]], [100, p.bordure[3]]]);
  const point = (px, py, valeurs, dur) => {
    const a = opaciteAnimee(x, valeurs, dur);
    return disque(px, py, max(1, 0.15 * c), { fill: p.bordureClair, style: a.style }, a.enfant);
  };
  const points = [0.1, 0.3, 0.5, 0.7, 0.9].flatMap((f) => [point(f * w, 0, [0.4, 1, 0.4], 1.5 + f), point(f * w, h, [1, 0.4, 1], 1.5 + f)]);
  return x.racine(M,
    confettis,
    etoiles,
    ballons,
    gateau,
    rubans,
    g({ "clip-path": coupe }, x.sousLueur("glow", 2, {}, chemin(x.contour, { fill: "none", stroke: bord, "stroke-width": c, "stroke-linejoin": "round" }))),
    g({ "clip-path": coupe, opacity: 0.5 }, surligne(x, p.bordureClair, max(1, 0.2 * c), 1, { t: 0.7, f: 1.4, joint: "round" })),
    g({ "clip-path": coupe, opacity: 0.8 }, points),
  );
}

// --- tribal styles ----------------------------------------------------------

/** Spike: anchor, the base points at W either side of the direction θ - 90°, the tip at L. */
function pointe(ax, ay, theta, L, W) {
  const a = rad(theta - 90);
  return polygone([[ax, ay], polaire(ax, ay, W, a - 0.35), polaire(ax, ay, L, a), polaire(ax, ay, W, a + 0.35)]);
}

/** Claw: two base points at W either side of θ, curved to the tip at L. */
function griffe(ax, ay, theta, L, W) {
  const a = rad(theta);
  const b1 = polaire(ax, ay, W, a - 0.4);
  const b2 = polaire(ax, ay, W, a + 0.4);
  const t = polaire(ax, ay, L, a);
  const c1 = [(b1[0] + t[0]) / 2 + 0.3 * W, (b1[1] + t[1]) / 2];
  const c2 = [(b2[0] + t[0]) / 2 - 0.3 * W, (b2[1] + t[1]) / 2];
  return d`M ${ax} ${ay} L ${b1} Q ${c1} ${t} Q ${c2} ${b2} Z`;
}

const ANGLES_COINS = [-135, -45, 135, 45];

/** The outline pulled inward by translate(f c, f c) and scale((w - 2f c)/w, (h - 2f c)/h). */
const tire = (x, f) => d`translate(${f * x.c} ${f * x.c}) scale(${max(0.01, (x.w - 2 * f * x.c) / x.w)} ${max(0.01, (x.h - 2 * f * x.c) / x.h)})`;

/** A light running once round the outline per period. */
function lumiereCourante(x, couleur, largeur, opacite, part, duree, valeurs) {
  const L = 2 * (x.w + x.h);
  return chemin(x.contour, {
    fill: "none",
    stroke: couleur,
    "stroke-width": largeur,
    "stroke-linejoin": "miter",
    "stroke-linecap": "round",
    opacity: opacite,
    "stroke-dasharray": [rnd(part * L), rnd((1 - part) * L)],
  }, x.animPas("stroke-dashoffset", [0, -rnd(L)], duree), x.animPas("opacity", valeurs, duree));
}

const POULS = [[[0.5, 1, 0.5]], [[1, 0.5, 1]], [[0.6, 1, 0.6]], [[1, 0.6, 1]]];

function pointsCoins(x, f, couleur, durees) {
  return coins(x.w, x.h, f * x.k, f * x.k).map(({ x: px, y: py }, i) => disque(px, py, max(1, 0.18 * x.c), { fill: couleur }, x.anim("opacity", POULS[i][0], durees[i])));
}

function tribalArgent(props) {
  const x = contexte("tribal-argent", "tribal", props);
  const { w, h, c, p, k } = x;
  const glow = { double: true, region: [-60, -60, 220, 220] };
  const bord = x.degrade("grad", [[0, p.clair], [35, p.principal], [70, p.profond], [100, p.clair]]);
  const couches = [
    x.coupe("clip", x.contour, x.sousLueur("glow", 3, glow, chemin(x.contour, { fill: "none", stroke: bord, "stroke-width": c, "stroke-linejoin": "miter" }))),
    x.coupe("clip", x.contour, g({ opacity: 0.7 }, chemin(x.contour, { fill: "none", stroke: p.clair, "stroke-width": max(1, 0.25 * c), "stroke-linejoin": "miter", transform: tire(x, 0.8) }))),
    x.sousLueur("glow", 3, glow, coins(w, h, 0.5 * k, 0.5 * k).map(({ x: px, y: py }, i) => chemin(pointe(px, py, ANGLES_COINS[i], max(10, 3.5 * c), max(6, 2 * c)), { fill: bord, opacity: 0.95 }))),
    g({ opacity: 0.8 }, milieux(w, h).map(([mx, my], i) => chemin(pointe(mx, my, [-90, 90, 180, 0][i], max(6, 2 * c), max(4, 1.4 * c)), { fill: p.principal, opacity: 0.85 }))),
  ];
  if (x.anime) {
    couches.push(
      x.coupe("clip", x.contour, x.sousLueur("glow", 3, glow, lumiereCourante(x, p.clair, max(2, 0.6 * c), 0.9, 0.12, 4, [0.4, 1, 0.4]))),
      pointsCoins(x, 0.5, p.clair, [2, 2.4, 2.2, 2.6]),
    );
  }
  return x.racine(max(16, 4 * c), couches);
}

// The scorpion in its own units (x right, y down).
const CORPS_SCORPION = (() => {
  const pince = [[-3, 6], [-7, 5], [-9, 3], [-7, 4.5], [-5.5, 4], [-7.5, 2.5], [-9.5, 1.5], [-7, 2], [-5, 3.5], [-3, 5.5]];
  return [
    "M 0 6 Q -3 -2 -7 -1 Q -11 1 -9 6 Q -7 10 -3 9 L -1.5 11 L -0.5 8.5 Z",
    "M -2.5 5 Q -3.5 8 -2 11 L 2 11 Q 3.5 8 2.5 5 Z",
    "M -2 5 L 0 3.5 L 2 5 Z",
    polygone(pince),
    polygone(pince.map(([a, b]) => [-a, b])),
  ].join(" ");
})();
const PATTES_SCORPION = Array.from({ length: 4 }, (_, dd) => {
  const pp = 6.5 + 1.2 * dd;
  const m = 5 + 0.8 * dd;
  return d`M -2.5 ${pp} L ${-m} ${pp + 1.5} L ${-m - 1.5} ${pp + 3} M 2.5 ${pp} L ${m} ${pp + 1.5} L ${m + 1.5} ${pp + 3}`;
}).join(" ");

function scorpion(style, cle, rouge) {
  return (props) => {
    const x = contexte(style, cle, props);
    const { w, h, c, p, k } = x;
    const M = max(18, 4.5 * c);
    const A = rouge ? max(1.6, min(w / 45, 1.1 * c)) : max(2.5, min(w / 28, 1.8 * c));
    const sigma = rouge ? 3 : 4;
    const glow = { double: true, region: [-60, -60, 220, 220] };
    const doux = { region: [-80, -80, 260, 260] };
    const [ax, ay] = [w / 2, -0.55 * M];
    const bord = x.degrade("grad", [[0, p.bordureClair], [40, p.bordure], [70, rouge ? p.scorpionFonce : p.scorpion], [100, p.bordureClair]]);
    const couches = [];
    if (x.anime) {
      // The soft halo fades as a whole blurred layer: its blur stays still.
      couches.push(g({}, x.sousLueur("glow-soft", rouge ? 5 : 6, doux, g({ opacity: rouge ? 0.2 : 0.25 },
        el("ellipse", { cx: ax, cy: ay + 6 * A, rx: 5 * A, ry: 3 * A, fill: p.glow }))),
        x.anim("opacity", rouge ? [0.12, 0.28, 0.12] : [0.15, 0.35, 0.15], 3)));
    }
    couches.push(
      g({ transform: d`translate(${ax} ${ay}) scale(${A})` },
        chemin(CORPS_SCORPION, { fill: p.scorpion, stroke: p.scorpionClair, "stroke-width": 0.3, opacity: 0.95 }),
        chemin(PATTES_SCORPION, { fill: "none", stroke: p.scorpionClair, "stroke-width": 0.5, "stroke-linecap": "round", opacity: 0.9 }),
        x.anime ? disque(-1, 11, 0.6, { fill: p.glowClair }, x.anim("opacity", [0.5, 1, 0.5], 1.8)) : disque(-1, 11, 0.6, { fill: p.glowClair, opacity: 0.8 }),
      ),
      x.coupe("clip", x.contour, x.sousLueur("glow", sigma, glow, chemin(x.contour, { fill: "none", stroke: bord, "stroke-width": c, "stroke-linejoin": "miter" }))),
      x.coupe("clip", x.contour, g({ opacity: rouge ? 0.5 : 0.6 }, chemin(x.contour, { fill: "none", stroke: p.bordureClair, "stroke-width": max(1, 0.2 * c), "stroke-linejoin": "miter", transform: tire(x, 0.8) }))),
      x.sousLueur("glow", sigma, glow, coins(w, h, 0.4 * k, 0.4 * k).map(({ x: px, y: py }, i) => chemin(griffe(px, py, ANGLES_COINS[i], max(14, 4.5 * c), max(8, 2.5 * c)), { fill: bord, opacity: 0.92 }))),
    );
    if (x.anime) {
      if (rouge) {
        const L = 2 * (w + h);
        const Q = max(8, rnd(0.04 * L));
        const N = max(6, rnd(0.03 * L));
        const duree = max(1.5, (2 * (Q + N)) / 60).toFixed(2);
        const defile = url(x.def(x.idNu("grad-rouge"), (i) => degrade(i, [[0, p.glowClair], [50, p.scorpion], [100, p.scorpionFonce]])));
        couches.push(
          x.coupe("clip", x.contour, chemin(x.contour, { fill: "none", stroke: p.noir, "stroke-width": max(2, 0.7 * c), "stroke-linejoin": "miter", "stroke-linecap": "butt" })),
          x.coupe("clip", x.contour, x.sousLueur("glow", sigma, glow, chemin(x.contour, {
            fill: "none",
            stroke: defile,
            "stroke-width": max(2, 0.7 * c),
            "stroke-linejoin": "miter",
            "stroke-linecap": "butt",
            opacity: 0.95,
            "stroke-dasharray": [Q, N, Q, N],
          }, x.animPas("stroke-dashoffset", [0, -2 * (Q + N)], Number(duree), { dur: `${duree}s` })))),
        );
      } else {
        couches.push(x.coupe("clip", x.contour, x.sousLueur("glow", sigma, glow, lumiereCourante(x, p.glow, max(2, 0.5 * c), 0.85, 0.1, 5, [0.3, 0.95, 0.3]))));
      }
      couches.push(pointsCoins(x, 0.4, p.glowClair, [2.2, 2.6, 2.4, 2.8]));
    }
    return x.racine(M, couches);
  };
}

export const GENERATEURS_FESTIFS = Object.freeze({
  "jukebox-neon": jukeboxNeon,
  anniversaire,
  "tribal-argent": tribalArgent,
  "scorpion-tribal": scorpion("scorpion-tribal", "scorp", false),
  "scorpion-rouge": scorpion("scorpion-rouge", "scorp-rouge", true),
});
