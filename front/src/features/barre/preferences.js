// Display preferences of the dashboard: interface font size, clock date
// format, CRT scanlines on the cards and the cards' display mode. Each is
// applied in memory at once and written to the settings store afterwards,
// so the interface never waits for the disk.
import { writable } from "svelte/store";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";

export const TAILLES_UI = Object.freeze({
  compact: Object.freeze({ base: "11px", petite: "9px" }),
  normal: Object.freeze({ base: "12px", petite: "10px" }),
  large: Object.freeze({ base: "14px", petite: "12px" }),
});

export const FORMATS_DATE = Object.freeze(["compact", "normal", "complet", "millisecondes"]);
export const MODES_AFFICHAGE = Object.freeze(["transparent", "theme"]);

export const CLES_PREFERENCES = Object.freeze({
  taille: "ui-taille-police",
  format: "ui-format-date",
  scanlines: "ui-scanlines-actives",
  mode: "ui-mode-affichage",
});

const DEFAUTS = Object.freeze({ taille: "normal", format: "compact", scanlines: true, mode: "transparent" });

export const tailleUiStore = writable(DEFAUTS.taille);
export const formatDateStore = writable(DEFAUTS.format);
export const scanlinesStore = writable(DEFAUTS.scanlines);
export const modeAffichageStore = writable(DEFAUTS.mode);

/** True while the page is visible. */
export const animationsActives = writable(true);

const racine = () => globalThis.document?.documentElement ?? null;

function appliquerTaille(taille) {
  const r = racine();
  if (!r) return;
  r.style.setProperty("--dashboard-ui-font-size", TAILLES_UI[taille].base);
  r.style.setProperty("--dashboard-ui-font-size-small", TAILLES_UI[taille].petite);
}

function appliquerScanlines(actives) {
  racine()?.style.setProperty("--scanlines-actives", actives ? "1" : "0");
}

// Preferences the user changed while the stored ones were still loading:
// the load must not put the older stored value back over them.
const changeesPendantChargement = new Set();
let chargementEnCours = false;

function noterChangement(nom) {
  if (chargementEnCours) changeesPendantChargement.add(nom);
}

async function sauver(cle, valeur, message) {
  try {
    await ecrireReglages({ [cle]: valeur });
  } catch (e) {
    console.warn(message, e);
  }
}

export function definirTailleUi(taille) {
  if (typeof taille !== "string" || !Object.hasOwn(TAILLES_UI, taille)) return Promise.resolve();
  noterChangement("taille");
  tailleUiStore.set(taille);
  appliquerTaille(taille);
  return sauver(CLES_PREFERENCES.taille, taille, "[UI] Sauvegarde taille police échouée :");
}

export function definirFormatDate(format) {
  if (!FORMATS_DATE.includes(format)) return Promise.resolve();
  noterChangement("format");
  formatDateStore.set(format);
  return sauver(CLES_PREFERENCES.format, format, "[UI] Sauvegarde format date échouée :");
}

export function definirScanlines(actives) {
  const valeur = Boolean(actives);
  noterChangement("scanlines");
  scanlinesStore.set(valeur);
  appliquerScanlines(valeur);
  return sauver(CLES_PREFERENCES.scanlines, valeur, "[UI] Sauvegarde scanlines échouée :");
}

export function definirModeAffichage(mode) {
  if (!MODES_AFFICHAGE.includes(mode)) return Promise.resolve();
  noterChangement("mode");
  modeAffichageStore.set(mode);
  return sauver(CLES_PREFERENCES.mode, mode, "[UI] Sauvegarde mode affichage échouée :");
}

/** Reads the four preferences and applies them (start-up). Never rejects. */
export async function chargerPreferencesUi() {
  chargementEnCours = true;
  changeesPendantChargement.clear();
  const garder = (nom) => !changeesPendantChargement.has(nom);
  try {
    const v = await lireReglages(Object.values(CLES_PREFERENCES));
    if (garder("taille")) {
      const taille = v[CLES_PREFERENCES.taille];
      const retenue = typeof taille === "string" && Object.hasOwn(TAILLES_UI, taille) ? taille : DEFAUTS.taille;
      tailleUiStore.set(retenue);
      appliquerTaille(retenue);
    }
    if (garder("format") && FORMATS_DATE.includes(v[CLES_PREFERENCES.format])) {
      formatDateStore.set(v[CLES_PREFERENCES.format]);
    }
    if (garder("scanlines")) {
      const stockee = v[CLES_PREFERENCES.scanlines];
      const actives = stockee === undefined || stockee === null ? DEFAUTS.scanlines : Boolean(stockee);
      scanlinesStore.set(actives);
      appliquerScanlines(actives);
    }
    if (garder("mode")) {
      const mode = v[CLES_PREFERENCES.mode];
      modeAffichageStore.set(MODES_AFFICHAGE.includes(mode) ? mode : DEFAUTS.mode);
    }
  } catch (e) {
    console.warn("[UI] Chargement préférences UI échoué :", e);
    // Defaults in memory only: nothing is written for a key whose read failed.
    if (garder("taille")) {
      tailleUiStore.set(DEFAUTS.taille);
      appliquerTaille(DEFAUTS.taille);
    }
    if (garder("scanlines")) {
      scanlinesStore.set(DEFAUTS.scanlines);
      appliquerScanlines(DEFAUTS.scanlines);
    }
    if (garder("mode")) modeAffichageStore.set(DEFAUTS.mode);
  } finally {
    chargementEnCours = false;
    changeesPendantChargement.clear();
  }
}

/**
 * Follows the page's visibility: while hidden, every CSS animation and every
 * top-level SVG timeline is paused. Returns the function that stops it.
 */
export function installerPauseAnimations() {
  const doc = globalThis.document;
  if (!doc) return () => {};
  let precedent = null;
  const basculer = (svg, actives) => {
    if (svg.ownerSVGElement) return;
    try {
      if (actives) svg.unpauseAnimations();
      else svg.pauseAnimations();
    } catch {
      // a drawing that refuses is skipped
    }
  };
  // A drawing inserted while hidden (a broadcast snapshot) starts paused too.
  const nouveaux = typeof MutationObserver === "function"
    ? new MutationObserver((changements) => {
        for (const c of changements) {
          for (const n of c.addedNodes) {
            if (n.nodeType !== 1) continue;
            if (n.localName === "svg") basculer(n, false);
            for (const svg of n.querySelectorAll?.("svg") ?? []) basculer(svg, false);
          }
        }
      })
    : null;
  const appliquer = () => {
    const actives = !doc.hidden;
    animationsActives.set(actives);
    if (actives === precedent) return;
    precedent = actives;
    doc.documentElement.classList.toggle("animations-en-pause", !actives);
    for (const svg of doc.querySelectorAll("svg")) basculer(svg, actives);
    if (!actives) nouveaux?.observe(doc.documentElement, { childList: true, subtree: true });
    else nouveaux?.disconnect();
  };
  doc.addEventListener("visibilitychange", appliquer);
  appliquer();
  return () => {
    doc.removeEventListener("visibilitychange", appliquer);
    nouveaux?.disconnect();
  };
}

/** The text of the clock's time in `locale`. */
export function formaterHeure(date, format, locale) {
  return formateur(`heure-${format === "millisecondes" ? "ms" : "s"}`, locale, () => {
    const options = { hour: "2-digit", minute: "2-digit", second: "2-digit" };
    if (format === "millisecondes") options.fractionalSecondDigits = 3;
    return options;
  }).format(date);
}

// The clock formats every second (every 50 ms in one format): building an
// ICU formatter is what costs, so each one is built once per locale and kind.
const formateurs = new Map();
function formateur(genre, locale, options) {
  const cle = `${locale}|${genre}`;
  let f = formateurs.get(cle);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options());
    formateurs.set(cle, f);
  }
  return f;
}

/** The text of the clock's date button in `format` and `locale`. */
export function formaterDate(date, format, locale) {
  const jour = { day: "2-digit", month: "2-digit", year: "numeric" };
  switch (format) {
    case "normal":
      return formateur("date-normal", locale, () => ({ ...jour, hour: "2-digit", minute: "2-digit" })).format(date);
    case "complet":
    case "millisecondes":
      return formateur(`date-${format}`, locale, () => {
        const options = {
          weekday: "long",
          day: "numeric",
          month: "long",
          year: "numeric",
          hour: "2-digit",
          minute: "2-digit",
          second: "2-digit",
        };
        if (format === "millisecondes") options.fractionalSecondDigits = 3;
        return options;
      }).format(date);
    default:
      return formateur("date-jour", locale, () => jour).format(date);
  }
}

/** The clock's refresh period for a date format. */
export function periodeHorloge(format) {
  return format === "millisecondes" ? 50 : 1000;
}

// For the tests: a page starts with the defaults.
export function _reinitialiserPourTests() {
  tailleUiStore.set(DEFAUTS.taille);
  formatDateStore.set(DEFAUTS.format);
  scanlinesStore.set(DEFAUTS.scanlines);
  modeAffichageStore.set(DEFAUTS.mode);
  animationsActives.set(true);
  changeesPendantChargement.clear();
  chargementEnCours = false;
}
