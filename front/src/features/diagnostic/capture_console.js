// The page's console while a diagnostic runs: every message of every module
// is kept (secrets masked) for the report, then handed on unchanged. Only the
// count and the last entries are kept, each cut short, and a huge or
// circular argument costs a bounded amount of work.
import { masquerSecrets } from "./secrets.js";

export const ENTREES_GARDEES = 50;
export const TAILLE_MAX_ENTREE = 4096;
const NOEUDS_MAX = 2000;
const NIVEAUX = ["log", "warn", "error", "info"];

/** An argument as text: an error as "name: message", an object as its JSON text, else its plain form. */
export function texteArgument(v) {
  if (v instanceof Error) return `${v.name}: ${v.message}`;
  if (v !== null && typeof v === "object") {
    let noeuds = 0;
    try {
      const j = JSON.stringify(v, (_, val) => (++noeuds > NOEUDS_MAX ? undefined : val));
      if (typeof j === "string") return j.slice(0, TAILLE_MAX_ENTREE);
    } catch {
      // circular or not serialisable: its plain form below
    }
  }
  try {
    return String(v).slice(0, TAILLE_MAX_ENTREE);
  } catch {
    return Object.prototype.toString.call(v);
  }
}

export function creerTampon() {
  return { total: 0, entrees: [] };
}

export function ajouterEntree(tampon, niveau, msg, t = Date.now()) {
  tampon.total += 1;
  tampon.entrees.push({ niveau, msg: masquerSecrets(String(msg).slice(0, TAILLE_MAX_ENTREE)), t });
  if (tampon.entrees.length > ENTREES_GARDEES) tampon.entrees.splice(0, tampon.entrees.length - ENTREES_GARDEES);
}

/** Wraps the four console functions into `tampon`; returns the function that puts them back. */
export function capturerConsole(tampon, cible = globalThis.console, fenetre = globalThis.window) {
  const originaux = {};
  for (const niveau of NIVEAUX) {
    const original = cible[niveau];
    originaux[niveau] = original;
    cible[niveau] = (...args) => {
      try {
        ajouterEntree(tampon, niveau, args.map(texteArgument).join(" "));
      } catch {
        // the capture never stands in the way of the message
      }
      return original.apply(cible, args);
    };
  }
  const surErreur = (e) =>
    ajouterEntree(tampon, "error", `Uncaught: ${e?.message} @ ${e?.filename}:${e?.lineno}:${e?.colno}`);
  fenetre?.addEventListener?.("error", surErreur);
  return () => {
    for (const niveau of NIVEAUX) cible[niveau] = originaux[niveau];
    fenetre?.removeEventListener?.("error", surErreur);
  };
}
