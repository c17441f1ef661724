// Accent colours of the top bar's buttons, given as rgba(r, g, b, a).

export const ACCENT_DEFAUT = "rgba(103, 232, 249, 0.92)";

/** The same colour with its last alpha value replaced by `alpha`. */
export function avecAlpha(couleur, alpha) {
  const m = /^rgba\(\s*([^,]+),\s*([^,]+),\s*([^,]+),\s*[^)]+\)$/.exec(String(couleur).trim());
  if (!m) return couleur;
  return `rgba(${m[1].trim()}, ${m[2].trim()}, ${m[3].trim()}, ${alpha})`;
}
