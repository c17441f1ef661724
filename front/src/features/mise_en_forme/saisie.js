// The formatting card's input rules: what a slider and a number field write,
// and the tilt pad's geometry.

const COMPLET = /^-?(?:\d+(?:\.\d+)?|\.\d+)$/;

/** The reading of a control's value: integer, or decimal for the decimal fields. */
export function lecture(valeur, decimal) {
  const n = Number(valeur);
  if (!Number.isFinite(n)) return null;
  return decimal ? n : Math.trunc(n) || 0;
}

/** What a slider writes: its reading (the browser keeps it within bounds). */
export function valeurCurseur(texte, { decimal = false, min, max } = {}) {
  const n = lecture(texte, decimal);
  return n === null ? null : Math.min(max, Math.max(min, n));
}

/**
 * What a number field writes for its text. While typing (`valide` false) an
 * empty or partial reading ("", "-", "0.") writes nothing; once committed it
 * writes the field's fallback. A complete reading is clamped to the bounds;
 * 0 is a value like any other.
 */
export function valeurChamp(texte, { decimal = false, min, max, repli }, valide = false) {
  const t = String(texte ?? "").trim();
  if (!COMPLET.test(t)) return valide ? repli : null;
  const n = lecture(t, decimal);
  return n === null ? (valide ? repli : null) : Math.min(max, Math.max(min, n));
}

// --- Tilt pad -------------------------------------------------------------

export const PAVE = Object.freeze({ cote: 200, angleMax: 60, zoneMorte: 8 });

/** {tiltX, tiltY} for a pointer at (x, y) from the pad's top-left corner. */
export function inclinaisonDepuisPosition(x, y) {
  const { cote, angleMax, zoneMorte } = PAVE;
  const px = Math.min(cote, Math.max(0, Number.isFinite(x) ? x : cote / 2));
  const py = Math.min(cote, Math.max(0, Number.isFinite(y) ? y : cote / 2));
  let tiltY = Math.round(((px / cote) * 2 - 1) * angleMax) || 0;
  let tiltX = Math.round((1 - (py / cote) * 2) * angleMax) || 0;
  if (Math.abs(px - cote / 2) <= zoneMorte) tiltY = 0;
  if (Math.abs(py - cote / 2) <= zoneMorte) tiltX = 0;
  return { tiltX, tiltY };
}

/** The handle's position (px) for the current tilt. */
export function positionPoignee(tiltX, tiltY) {
  const { cote, angleMax } = PAVE;
  return { gauche: ((tiltY / angleMax + 1) / 2) * cote, haut: ((1 - tiltX / angleMax) / 2) * cote };
}
