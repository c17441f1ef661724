// The interface language: two dictionaries of the same shape, a store of the
// current language, and the translate function derived from it.
//
// Every text a view shows comes from here and is plain text: views put it in
// text nodes and attributes. The few texts that carry <strong> go through
// `segmentsBalises`, which splits them into pieces a view renders as elements,
// so neither a dictionary text nor a parameter is ever parsed as HTML.
import { derived, get, writable } from "svelte/store";
import { ecrireReglages, lireReglages } from "../features/reglages/reglages.js";
import fr from "./fr.js";
import en from "./en.js";

export const dictionnaires = Object.freeze({ fr, en });
export const LANGUES = Object.freeze(["fr", "en"]);
export const LANGUE_INITIALE = "en";
export const CLE_LANGUE = "ui-langue";

export function langueValide(code) {
  return typeof code === "string" && LANGUES.includes(code);
}

/** The current language code. */
export const langueStore = writable(LANGUE_INITIALE);

function descendre(racine, parties) {
  let v = racine;
  for (const p of parties) {
    if (v === null || typeof v !== "object" || Array.isArray(v) || !Object.hasOwn(v, p)) return undefined;
    v = v[p];
  }
  return v;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Fills the {name} placeholders that `valeurs` has; the others stay. */
export function remplir(texte, valeurs) {
  if (valeurs === null || typeof valeurs !== "object") return texte;
  return texte.replace(PLACEHOLDER, (tout, nom) => (Object.hasOwn(valeurs, nom) ? String(valeurs[nom]) : tout));
}

/**
 * The text of a dotted key in `langue`: that dictionary, then the English
 * one, then the key itself. The weekday list comes back as a list.
 */
export function traduireEn(langue, cle, valeurs) {
  const parties = String(cle).split(".");
  const dico = dictionnaires[langue] ?? en;
  let v = descendre(dico, parties);
  if (v === undefined) v = descendre(en, parties);
  if (Array.isArray(v)) return [...v];
  if (typeof v !== "string") return String(cle);
  return valeurs === undefined ? v : remplir(v, valeurs);
}

/** The text of a key in the language current now (no subscription). */
export function traduire(cle, valeurs) {
  return traduireEn(get(langueStore), cle, valeurs);
}

/** The translate function of the current language, as a store. */
export const t = derived(langueStore, (langue) => (cle, valeurs) => traduireEn(langue, cle, valeurs));

/**
 * A text with <strong> markup as pieces {texte, gras}. The markup is found in
 * the dictionary text before the parameters go in, so a parameter holding
 * "<strong>" or "<img>" stays literal text.
 */
export function segmentsBalises(modele, valeurs) {
  const morceaux = [];
  let gras = false;
  for (const partie of String(modele).split(/(<\/?strong>)/)) {
    if (partie === "<strong>") gras = true;
    else if (partie === "</strong>") gras = false;
    else if (partie !== "") morceaux.push({ texte: remplir(partie, valeurs), gras });
  }
  return morceaux;
}

function poserAttributLangue(code) {
  const racine = globalThis.document?.documentElement;
  if (racine) racine.lang = code;
}

// Set once the user picked a language in this page: a slower load at start
// must not bring the stored one back over that choice.
let choisiPendantLaSession = false;

/** Switches the language and saves it; an unsupported code does nothing. */
export async function changerLangue(code) {
  if (!langueValide(code)) return;
  choisiPendantLaSession = true;
  langueStore.set(code);
  poserAttributLangue(code);
  try {
    await ecrireReglages({ [CLE_LANGUE]: code });
  } catch (e) {
    console.warn("[i18n] Sauvegarde langue échouée :", e);
  }
}

// The dashboard reads the saved language before it mounts its root view, so
// that its first paint is already in that language; the start-up's own
// "chargerLangue" step then takes over that read instead of asking again.
let lectureAvantMontage = null;

/** Loads the saved language ahead of the start-up (the dashboard page's entry). */
export function chargerLangueAvantMontage() {
  lectureAvantMontage = lireEtPoserLangue();
  return lectureAvantMontage;
}

/** Loads the saved language (start-up). */
export function chargerLangue() {
  const lecture = lectureAvantMontage;
  lectureAvantMontage = null;
  return lecture ?? lireEtPoserLangue();
}

async function lireEtPoserLangue() {
  try {
    const valeurs = await lireReglages([CLE_LANGUE]);
    if (choisiPendantLaSession) return;
    const code = valeurs[CLE_LANGUE];
    if (langueValide(code)) langueStore.set(code);
    poserAttributLangue(langueValide(code) ? code : "en");
  } catch (e) {
    console.warn("[i18n] Chargement langue échoué :", e);
  }
}

/** The locale of dates and times for the current language. */
export function localeDe(langue) {
  return langue === "fr" ? "fr-FR" : "en-US";
}

// For the tests: a page starts in the initial language.
export function _reinitialiserPourTests() {
  choisiPendantLaSession = false;
  lectureAvantMontage = null;
  langueStore.set(LANGUE_INITIALE);
}
