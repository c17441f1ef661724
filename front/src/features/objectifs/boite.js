// Goal boxes on the 1920 x 1080 canvas: positions are percentages of the
// canvas, `x` and `y` the box's centre.
const fini = (v, d) => (typeof v === "number" && Number.isFinite(v) ? v : d);

/** The CSS of a box placed by its centre. */
export function styleBoite(p) {
  const l = fini(p?.largeur, 10), h = fini(p?.hauteur, 5);
  return `left: ${fini(p?.x, 50) - l / 2}%; top: ${fini(p?.y, 50) - h / 2}%; width: ${l}%; height: ${h}%;`;
}

/** A position moved (or resized) by a drag of (dx, dy) canvas pixels, kept on the canvas. */
export function deplacerBoite(p, dx, dy, redimensionner = false) {
  const l = fini(p?.largeur, 10), h = fini(p?.hauteur, 5);
  const px = (dx / 1920) * 100, py = (dy / 1080) * 100;
  const borne = (v, min, max) => Math.min(max, Math.max(min, v));
  if (redimensionner) {
    const largeur = borne(l + px, 2, 100), hauteur = borne(h + py, 2, 100);
    // The top-left corner stays put.
    return { ...p, largeur, hauteur, x: fini(p?.x, 50) - l / 2 + largeur / 2, y: fini(p?.y, 50) - h / 2 + hauteur / 2 };
  }
  return { ...p, x: borne(fini(p?.x, 50) + px, l / 2, 100 - l / 2), y: borne(fini(p?.y, 50) + py, h / 2, 100 - h / 2) };
}
