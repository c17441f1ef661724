// The profiles card's check of a new profile name, before OBS sees it.

export const LONGUEUR_MAX_NOM_PROFIL = 64;

/**
 * The trimmed name to create, or the key of the notification that refuses
 * it: empty, or already a profile (exact, case-sensitive comparison: OBS
 * decides for names that differ only in case).
 * @returns {{nom: string, refus: null | "notifSaisirNom" | "notifProfilExiste"}}
 */
export function verifierNomProfil(saisie, profils) {
  const nom = String(saisie ?? "").trim();
  if (nom === "") return { nom, refus: "notifSaisirNom" };
  if (profils.includes(nom)) return { nom, refus: "notifProfilExiste" };
  return { nom, refus: null };
}
