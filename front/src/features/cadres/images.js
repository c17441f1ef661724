// Frames drawn as images: each root SVG of a frame's markup becomes one image
// (a data: URL of that markup) placed where the inline root would sit. The
// engine rasterises an image once and moves the bitmap when its box moves,
// where 50 inline drawings with glows were re-painted on every frame of a
// drag. Animations inside the markup still run: both engines play SMIL in
// SVG images. Ids inside an image live in their own document.

// Keyed by markup; a bounded table so a long editing session does not keep
// every size a resize went through.
const CACHE_MAX = 400;
const cache = new Map();

/** The data: URL of one root's markup, the same string for the same markup. */
export function urlImage(balisage) {
  let u = cache.get(balisage);
  if (u !== undefined) {
    // Most recently used last: the oldest goes first when the table is full.
    cache.delete(balisage);
    cache.set(balisage, u);
    return u;
  }
  u = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(balisage)}`;
  cache.set(balisage, u);
  if (cache.size > CACHE_MAX) cache.delete(cache.keys().next().value);
  return u;
}

const attribut = (balise, nom) => {
  const m = new RegExp(`\\s${nom}="([^"]*)"`).exec(balise);
  return m ? m[1] : null;
};

/**
 * The top-level <svg> elements of a frame's markup, in order, each as
 * { balisage, gauche, haut, largeur, hauteur } (px, relative to the box).
 * The markup is the frame writer's own (attribute values never hold "<" or
 * ">"); anything outside a root is ignored.
 */
export function racinesCadre(balisage) {
  const racines = [];
  if (typeof balisage !== "string" || balisage === "") return racines;
  const balises = /<svg\b[^>]*>|<\/svg>/g;
  let profondeur = 0;
  let debut = -1;
  let ouvrante = "";
  for (let m; (m = balises.exec(balisage)); ) {
    const t = m[0];
    if (t === "</svg>") {
      if (profondeur === 0) continue;
      profondeur -= 1;
      if (profondeur === 0) racines.push(racine(balisage.slice(debut, m.index + t.length), ouvrante));
    } else if (t.endsWith("/>")) {
      if (profondeur === 0) racines.push(racine(t, t));
    } else {
      if (profondeur === 0) {
        debut = m.index;
        ouvrante = t;
      }
      profondeur += 1;
    }
  }
  return racines;
}

function racine(texte, ouvrante) {
  const style = attribut(ouvrante, "style") ?? "";
  const position = (nom) => {
    const m = new RegExp(`(?:^|;)${nom}:(-?[0-9.]+)px`).exec(style);
    return m ? Number(m[1]) : 0;
  };
  const cote = (nom) => {
    const n = Number(attribut(ouvrante, nom));
    return Number.isFinite(n) && n > 0 ? n : 0;
  };
  return { balisage: texte, gauche: position("left"), haut: position("top"), largeur: cote("width"), hauteur: cote("height") };
}

// The root's own placement (absolute, shifted by its margin) would move the
// drawing inside the image's viewport: the image box takes it instead.
const sansPlacement = (texte) => texte.replace(/^(<svg\b[^>]*?) style="[^"]*"/, "$1");

/** The images of a frame's markup: { src, style } each, style placing it over the box. */
export function imagesCadre(balisage) {
  return racinesCadre(balisage)
    .filter((r) => r.largeur > 0 && r.hauteur > 0)
    .map((r) => ({
      src: urlImage(sansPlacement(r.balisage)),
      style: `left:${r.gauche}px;top:${r.haut}px;width:${r.largeur}px;height:${r.hauteur}px`,
    }));
}
