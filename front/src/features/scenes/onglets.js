// Scene tab rules: highlighted scenes first (list order kept otherwise), and
// the name a rename commits (trimmed; an empty one keeps the old name).

export function ordreOnglets(scenes) {
  if (!Array.isArray(scenes)) return [];
  return [...scenes.filter((s) => s?.miseEnAvant === true), ...scenes.filter((s) => s && s.miseEnAvant !== true)];
}

/** The trimmed name, or null when nothing is left. */
export function validerRenommage(texte) {
  const nom = String(texte ?? "").trim();
  return nom === "" ? null : nom;
}
