// The drawing context every generator works in, and the engine that runs a
// style described as data: margin, main line and a list of layers. Each
// generator receives {largeur, hauteur, idCadre, strokeWidth, variante,
// couleur, couleurFin, animationBordure, marque, compositeur} and returns
// its root SVGs (compositeur: see cadres.js, animerCadresParCompositeur).
import { coinCadre, contourCadre } from "./decoupes.js";
import { anime, animePas, animeTransformation, borneTrait, calque, clignotement, clip, d, declarerRegle, degrade, el, fabriqueIds, lueur, nombre, palette, racine, url } from "./kit.js";
import { PALETTES } from "./palettes.js";

/**
 * Context of one drawing: box w x h, clamped stroke c, corner size k,
 * palette p, the id maker and the defs collected while drawing.
 */
export function contexte(style, cle, props, { vide = "d", trait = [1, 20, 4] } = {}) {
  const w = props.largeur;
  const h = props.hauteur;
  const c = borneTrait(props.strokeWidth, ...trait);
  const defs = [];
  const dessus = [];
  // Whether the top layer holds what the page draws again as it moves (SVG
  // animation elements) or still content: only then is it a layer of its
  // own. Groups blinking by CSS animations are layers of their own already.
  let dessusRedessine = false;
  const deja = new Set();
  const id = fabriqueIds(cle, props.idCadre, props.marque, vide);
  const ctx = {
    style,
    w,
    h,
    c,
    k: coinCadre(style, w, h, props.strokeWidth),
    p: Object.hasOwn(PALETTES, style) ? palette(PALETTES[style], props.variante) : {},
    props,
    id,
    /** Ids without the style key ("grad-inner-{id}"). */
    idNu: fabriqueIds(null, props.idCadre, props.marque, vide),
    anime: props.animationBordure === true,
    // The animation elements of this drawing: nothing when its animation is
    // off (the elements then keep their attributes, the look at rest).
    /** Smooth, for what no filter blurs (kit.anime). */
    anim: (...a) => (ctx.anime ? anime(...a) : ""),
    /** In steps, for what a filter blurs (kit.animePas). */
    animPas: (...a) => (ctx.anime ? animePas(...a) : ""),
    /** Smooth transform of a whole layer (kit.animeTransformation). */
    animTransform: (...a) => (ctx.anime ? animeTransformation(...a) : ""),
    /** Adds a def once (by id) and returns its id. */
    def(ident, fabrique) {
      if (!deja.has(ident)) {
        deja.add(ident);
        defs.push(fabrique(ident));
      }
      return ident;
    },
    /** Group drawn under the glow `role` (σ, options as kit.lueur). */
    sousLueur(role, sigma, options, ...contenu) {
      const f = ctx.def(id(role), (i) => lueur(i, sigma, options));
      return el("g", { filter: url(f) }, ...contenu);
    },
    /** Group clipped to the path data dd. */
    coupe(role, dd, ...contenu) {
      const f = ctx.def(id(role), (i) => clip(i, dd));
      return el("g", { "clip-path": url(f) }, ...contenu);
    },
    degrade(role, stops, sens = "diag") {
      return url(ctx.def(id(role), (i) => degrade(i, stops, sens)));
    },
    /**
     * Drawn over the rest; with the animation on, on its own layer: what
     * moves, so the still drawing is never drawn again. Off, it stays in place.
     */
    dessus(...contenu) {
      if (!ctx.anime) return contenu;
      dessusRedessine = true;
      dessus.push(...contenu);
      return "";
    },
    /**
     * Drawn over the rest, its opacity stepping through `valeurs` over `dur`
     * seconds (from `debut`) by a CSS animation, which the engine runs on
     * the group's own layer without drawing it again; before its start it
     * shows at opacity `repos` (the content then carries none of its own).
     * Off, it stays in place, still. Where frames move by SVG animation
     * elements, the group steps by one on the same grid.
     */
    clignote(valeurs, dur, { debut = 0, repos = 1 } = {}, ...contenu) {
      if (!ctx.anime) return contenu;
      if (props.compositeur !== true) {
        // Where SVG animation elements move frames (see cadres.js). One
        // element without children or opacity of its own steps by itself:
        // a group around it would be one more element to style.
        dessusRedessine = true;
        const pas = animePas("opacity", valeurs, dur, debut ? { begin: `${nombre(debut)}s` } : {});
        const seul = contenu.length === 1 && typeof contenu[0] === "string" ? /^<([a-z]+)((?: [a-z-]+="[^"]*")*)\/>$/.exec(contenu[0]) : null;
        if (seul && !/ opacity=/.test(seul[2])) dessus.push(`<${seul[1]}${seul[2]}${repos === 1 ? "" : ` opacity="${nombre(repos)}"`}>${pas}</${seul[1]}>`);
        else dessus.push(el("g", { opacity: repos === 1 ? null : repos }, ...contenu, pas));
        return "";
      }
      const cl = clignotement(valeurs, dur, debut);
      declarerRegle(cl.nom, cl.regle);
      dessus.push(el("g", { style: `${repos === 1 ? "" : `opacity:${nombre(repos)};`}${cl.declaration}` }, ...contenu));
      return "";
    },
    racine(M, ...contenu) {
      const corps = contenu.flat(Infinity).join("");
      const haut = dessus.flat(Infinity).join("");
      return racine(w, h, M, defs.length ? el("defs", {}, defs) : "", corps) + (haut ? (dessusRedessine ? calque : racine)(w, h, M, haut) : "");
    },
  };
  ctx.contour = contourCadre(style, w, h, props.strokeWidth);
  return ctx;
}

/** The outline drawn again thin and pulled inward (default pull: 0.6c and 1 - 1.2c/w). */
export function surligne(ctx, couleur, largeur, opacite, { t = 0.6, f = 1.2, dd = ctx.contour, joint = null } = {}) {
  const { c, w, h } = ctx;
  const sx = Math.max(0.01, 1 - (f * c) / w);
  const sy = Math.max(0.01, 1 - (f * c) / h);
  return el("path", {
    d: dd,
    fill: "none",
    stroke: couleur,
    "stroke-width": largeur,
    "stroke-linejoin": joint,
    opacity: opacite,
    transform: d`translate(${t * c} ${t * c}) scale(${sx} ${sy})`,
  });
}

/**
 * Main line of a style described as data: {stops(p), sens, joint, largeur(c),
 * lueur: {sigma, double, region}, soi (clipped to itself), forme(ctx) (path
 * data, default the style's outline), dash(c), cap}.
 */
export function ligne(ctx, descr) {
  const dd = descr.forme ? descr.forme(ctx) : ctx.contour;
  let trait = el("path", {
    d: dd,
    fill: "none",
    stroke: descr.stops ? ctx.degrade(descr.grad ?? "grad", descr.stops(ctx.p), descr.sens) : descr.couleur(ctx.p),
    "stroke-width": descr.largeur ? descr.largeur(ctx.c) : ctx.c,
    "stroke-linejoin": descr.joint ?? null,
    "stroke-linecap": descr.cap ?? null,
    "stroke-dasharray": descr.dash ? descr.dash(ctx.c) : null,
    opacity: descr.opacite ?? null,
  });
  if (descr.lueur) trait = ctx.sousLueur("glow", descr.lueur.sigma, descr.lueur, trait);
  return descr.soi ? ctx.coupe("clip", dd, trait) : trait;
}

/**
 * A style described as data: {cle, vide, marge(c), couches: [(ctx) => markup]}.
 * Returns its generator.
 */
export function styleDecrit(style, description) {
  return (props) => {
    const ctx = contexte(style, description.cle, props, { vide: description.vide ?? "d", trait: description.trait });
    const M = description.marge(ctx.c, ctx);
    ctx.M = M;
    const couches = description.couches.map((couche) => couche(ctx));
    return ctx.racine(M, couches);
  };
}
