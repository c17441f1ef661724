// The planning on the broadcast: the overlay's settings (saved under
// "planning-diffusion-config"), the payload built from them and the events,
// its window-event sync with the in-app broadcast window, and the payload as
// the broadcast page keeps it after checking what it received.
//
// The payload depends on the clock as well: it is recomputed at its next
// boundary (midnight, and in "prochain" the shown event's end), so the box
// never announces an event that has ended.
import { get, writable } from "svelte/store";
import { dansCoquille, emit, listen } from "../../lib/coquille.js";
import { modeDiffusion } from "../diffusion/mode.js";
import { nombreFini } from "../mise_en_forme/styles.js";
import { creerReglageSuivi, fusionnerChamps } from "../reglages/reglage-suivi.js";
import {
  ajouterJours,
  cleDate,
  cleDecalee,
  comparerDateDebut,
  comparerDebut,
  dateDeCle,
  minutesDe,
  minutesDuJour,
} from "./calendrier.js";
import { evenementSur, evenementsStore } from "./planning.js";

export const CLE_DIFFUSION = "planning-diffusion-config";
export const EVENEMENT_SYNC = "planning:sync";
export const DELAI_SAUVEGARDE_MS = 300;
export const MODES_AFFICHAGE = Object.freeze([
  { id: "jour", label: "Planning du jour" },
  { id: "semaine", label: "Planning de la semaine" },
  { id: "prochain", label: "Prochain événement" },
]);
const ID_MODES = new Set(MODES_AFFICHAGE.map((m) => m.id));
export const POSITION_DEFAUT = Object.freeze({ x: 60, y: 60, largeur: 600, hauteur: 720 });

export const partageDiffusionActif = writable(false);
export const modeAffichageDiffusion = writable("jour");
export const positionDiffusion = writable({ ...POSITION_DEFAUT });
/** The settings that feed the payload, refreshed when they are saved or loaded. */
export const planningDiffusionConfig = writable({ actif: false, modeAffichage: "jour", position: { ...POSITION_DEFAUT } });
/** Ticks at each of the payload's time boundaries, so its followers compute it again. */
export const echeancePlanning = writable(0);

// --- Settings ---------------------------------------------------------------------

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

/** A box with finite numbers over the default one. */
export function positionSure(p, base = POSITION_DEFAUT) {
  const s = estObjet(p) ? p : {};
  return {
    x: nombreFini(s.x, base.x),
    y: nombreFini(s.y, base.y),
    largeur: nombreFini(s.largeur, base.largeur),
    hauteur: nombreFini(s.hauteur, base.hauteur),
  };
}

const reglagesCourants = () => ({
  actif: get(partageDiffusionActif),
  modeAffichage: get(modeAffichageDiffusion),
  position: get(positionDiffusion),
});

function appliquerReglages(r) {
  partageDiffusionActif.set(r.actif);
  modeAffichageDiffusion.set(r.modeAffichage);
  positionDiffusion.set(r.position);
  planningDiffusionConfig.set({ actif: r.actif, modeAffichage: r.modeAffichage, position: { ...r.position } });
}

const persistance = creerReglageSuivi({
  cle: CLE_DIFFUSION,
  delai: DELAI_SAUVEGARDE_MS,
  lire: (v) => ({
    actif: estObjet(v) && v.actif === true,
    modeAffichage: estObjet(v) && ID_MODES.has(v.modeAffichage) ? v.modeAffichage : "jour",
    position: positionSure(estObjet(v) ? v.position : null),
  }),
  courant: reglagesCourants,
  appliquer: appliquerReglages,
  fusionner: fusionnerChamps,
  // What the broadcast shows follows the settings even while the store cannot be read.
  avantSauvegarde: () => planningDiffusionConfig.set({ ...reglagesCourants(), position: { ...get(positionDiffusion) } }),
  surErreurChargement: (e) => console.warn("[PlanningDiffusion] Chargement config échoué :", e),
  surErreurSauvegarde: (e) => console.warn("[PlanningDiffusion] Persistance échouée :", e),
});

function changer(store, champ, valeur) {
  store.set(valeur);
  persistance.noter(champ);
}

export const basculerPartageDiffusion = () => changer(partageDiffusionActif, "actif", !get(partageDiffusionActif));
export function changerModeAffichageDiffusion(mode) {
  if (ID_MODES.has(mode)) changer(modeAffichageDiffusion, "modeAffichage", mode);
}
export const mettreAJourPositionDiffusion = (x, y) =>
  changer(positionDiffusion, "position", positionSure({ ...get(positionDiffusion), x, y }, get(positionDiffusion)));
export const mettreAJourTailleDiffusion = (largeur, hauteur) =>
  changer(positionDiffusion, "position", positionSure({ ...get(positionDiffusion), largeur, hauteur }, get(positionDiffusion)));

/** Loads the settings once (dashboard start-up); never rejects. */
export const chargerConfigDiffusionPlanning = () => persistance.charger();
export const viderSauvegardeDiffusionPlanning = () => persistance.vider();

// --- Payload ------------------------------------------------------------------------

/**
 * The events the box shows for `config` at `maintenant`, in display order.
 * Times are compared as minutes.
 */
export function evenementsAffiches(config, evenements, maintenant = new Date()) {
  if (config?.actif !== true) return [];
  const liste = (Array.isArray(evenements) ? evenements : []).filter((e) => typeof e?.date === "string");
  const t = cleDate(maintenant);
  switch (config.modeAffichage) {
    case "semaine": {
      const fin = cleDecalee(t, 7);
      return liste.filter((e) => e.date >= t && e.date <= fin).sort(comparerDateDebut);
    }
    case "prochain": {
      const n = minutesDuJour(maintenant);
      const aVenir = liste
        .filter((e) => e.date > t || (e.date === t && minutesDe(e.heureFin) > n))
        .sort(comparerDateDebut);
      return aVenir.slice(0, 1);
    }
    default:
      return liste.filter((e) => e.date === t).sort(comparerDebut);
  }
}

/** The payload {actif, modeAffichage, position, evenements} of the current settings and events. */
export function calculerPlanningDiffusion(maintenant = new Date()) {
  const c = get(planningDiffusionConfig);
  return {
    actif: c.actif === true,
    modeAffichage: c.modeAffichage,
    position: c.position ?? null,
    evenements: evenementsAffiches(c, get(evenementsStore), maintenant),
  };
}

/**
 * When the payload computed at `maintenant` changes by itself: next midnight,
 * or sooner in "prochain", the shown event's end.
 * @returns {Date | null} null when nothing is shown
 */
export function prochaineEcheance(config, evenementsMontres, maintenant = new Date()) {
  if (config?.actif !== true) return null;
  const minuit = ajouterJours(new Date(maintenant.getFullYear(), maintenant.getMonth(), maintenant.getDate()), 1);
  if (config.modeAffichage !== "prochain" || evenementsMontres.length === 0) return minuit;
  const e = evenementsMontres[0];
  const jour = dateDeCle(e.date);
  const fin = minutesDe(e.heureFin);
  if (!jour || Number.isNaN(fin)) return minuit;
  const finEvenement = new Date(jour.getFullYear(), jour.getMonth(), jour.getDate(), 0, fin);
  return finEvenement < minuit ? finEvenement : minuit;
}

// --- Boundary timer (dashboard) ----------------------------------------------------------

let minuteurEcheance = null;

function armerEcheance() {
  if (minuteurEcheance !== null) clearTimeout(minuteurEcheance);
  minuteurEcheance = null;
  const maintenant = new Date();
  const c = get(planningDiffusionConfig);
  const quand = prochaineEcheance(c, evenementsAffiches(c, get(evenementsStore), maintenant), maintenant);
  if (!quand) return;
  // One second past the boundary, so the new day or the ended event is seen as such.
  const delai = Math.min(Math.max(quand.getTime() - maintenant.getTime() + 1000, 1000), 2 ** 31 - 1);
  minuteurEcheance = setTimeout(() => {
    minuteurEcheance = null;
    echeancePlanning.update((n) => n + 1);
    armerEcheance();
  }, delai);
}

// --- Window-event sync ---------------------------------------------------------------------

/**
 * Dashboard: emits "planning:sync" with a fresh payload on every change of
 * the settings, the events or the clock's boundary. In-app broadcast window:
 * listens to it. Returns the stop function.
 */
export function demarrerSyncPlanning() {
  if (modeDiffusion) {
    if (!dansCoquille()) return undefined;
    try {
      return listen(EVENEMENT_SYNC, (charge) => {
        const p = planningDiffusionSur(charge);
        if (p) planningDiffusionStore.set(p);
      });
    } catch {
      return undefined; // the overlays push alone feeds the box
    }
  }
  const emettre = () => {
    try {
      Promise.resolve(emit(EVENEMENT_SYNC, calculerPlanningDiffusion())).catch(() => {});
    } catch {
      // outside the application
    }
  };
  const suivre = (store) =>
    store.subscribe(() => {
      armerEcheance();
      emettre();
    });
  const arrets = [suivre(planningDiffusionConfig), suivre(evenementsStore), echeancePlanning.subscribe(emettre)];
  return () => {
    for (const a of arrets) a();
    if (minuteurEcheance !== null) clearTimeout(minuteurEcheance);
    minuteurEcheance = null;
  };
}

// --- Broadcast page ---------------------------------------------------------------------------

export const payloadVide = () => ({ actif: false, modeAffichage: "jour", position: null, evenements: [] });
/** The last payload the broadcast page received. */
export const planningDiffusionStore = writable(payloadVide());

export const MAX_EVENEMENTS_RECUS = 200;

/** A received payload as the box may draw it, or null for what is not one. */
export function planningDiffusionSur(p) {
  if (!estObjet(p)) return null;
  return {
    actif: p.actif === true,
    modeAffichage: ID_MODES.has(p.modeAffichage) ? p.modeAffichage : "jour",
    position: estObjet(p.position) ? positionSure(p.position) : null,
    evenements: (Array.isArray(p.evenements) ? p.evenements : [])
      .filter(estObjet)
      .slice(0, MAX_EVENEMENTS_RECUS)
      .map(evenementSur),
  };
}

// For the tests: a page that has loaded nothing.
export function _reinitialiserPourTests() {
  persistance._reinitialiser();
  appliquerReglages({ actif: false, modeAffichage: "jour", position: { ...POSITION_DEFAUT } });
  planningDiffusionStore.set(payloadVide());
  if (minuteurEcheance !== null) clearTimeout(minuteurEcheance);
  minuteurEcheance = null;
}
