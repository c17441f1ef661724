import fr from "./fr.js";
import en from "./en.js";

export const dictionnaires = { fr, en };

// Looks a key up in the language's dictionary (French as fallback, then the
// key itself) and fills the {name} placeholders. The result is plain text:
// callers put it in text nodes, never in HTML.
export function traduire(cle, valeurs = {}, langue = "fr") {
  const modele = dictionnaires[langue]?.[cle] ?? fr[cle] ?? cle;
  return modele.replace(/\{(\w+)\}/g, (tout, nom) => (Object.hasOwn(valeurs, nom) ? String(valeurs[nom]) : tout));
}
