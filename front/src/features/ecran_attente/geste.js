// Moving and resizing the title and timer boxes of the dashboard cover. The
// cover sits inside the scaled 1920 x 1080 stage: pointer distances are
// divided by the stage's scale before they become percentages.

const borner = (v, min, max) => Math.min(max, Math.max(min, v));

/** The scale of the first ancestor of `el` whose transform is a matrix with a positive first coefficient, else 1. */
export function echelleAncetre(el) {
  for (let n = el?.parentElement ?? null; n; n = n.parentElement) {
    const transform = getComputedStyle(n).transform;
    const m = /^matrix\(\s*([^,\s)]+)/.exec(transform ?? "");
    const a = m ? Number(m[1]) : Number.NaN;
    if (Number.isFinite(a) && a > 0) return a;
  }
  return 1;
}

/**
 * The box after a gesture: a move shifts the centre (0..100 %), a resize the
 * size (5..100 %).
 * @param {"deplacer" | "redimensionner"} genre
 * @param {{x:number,y:number,largeur:number,hauteur:number}} depart the box when the gesture began
 * @param {number} dxPx @param {number} dyPx pointer travel in screen pixels
 */
export function boiteApresGeste(genre, depart, dxPx, dyPx, echelle) {
  const e = Number.isFinite(echelle) && echelle > 0 ? echelle : 1;
  const dx = (dxPx / e / 1920) * 100;
  const dy = (dyPx / e / 1080) * 100;
  if (genre === "redimensionner") {
    return { largeur: borner(depart.largeur + dx, 5, 100), hauteur: borner(depart.hauteur + dy, 5, 100) };
  }
  return { x: borner(depart.x + dx, 0, 100), y: borner(depart.y + dy, 0, 100) };
}

/** Box geometry: (x, y) is the centre, all in percent of the canvas. */
export const styleBoite = (p) =>
  `left: ${p.x}%; top: ${p.y}%; width: ${p.largeur}%; height: ${p.hauteur}%; transform: translate(-50%, -50%);`;
