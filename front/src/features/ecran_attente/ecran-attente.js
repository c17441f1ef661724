// The waiting screen's state, countdown, settings and window-event sync.
//
// The dashboard owns `ecranAttenteStore`; the broadcast page keeps the copy it
// receives in `ecranAttenteDiffusionStore` and draws it only after checking
// it (`etatDiffusionSur`).
import { derived, get, writable } from "svelte/store";
import { dansCoquille, emit, listen } from "../../lib/coquille.js";
import { modeDiffusion } from "../diffusion/mode.js";
import { ecranAttenteDiffusionStore } from "../diffusion/stores.js";
import { creerSauvegardeDifferee, ecrireReglages, lireReglages, reglageLu } from "../reglages/reglages.js";

export { ecranAttenteDiffusionStore };
export { formaterDuree } from "../mise_en_forme/duree.js";

export const CLE_CONFIG = "ecran-attente-config";
export const CLE_POSITIONS = "ecran-attente-positions";
export const EVENEMENT_SYNC = "ecran-attente:sync";
export const DELAI_FIN_MS = 1500;
export const DELAI_SAUVEGARDE_POSITIONS_MS = 300;
export const TITRE_DEFAUT = "Velqorama";
export const TAILLE_TITRE_DEFAUT = 48;
export const STYLES_VISUELS = Object.freeze(["defaut", "neon", "chrome", "minimal"]);
export const CHAMPS_ETAT = Object.freeze(["actif", "enPause", "tempsRestant", "dureeInitiale", "afficherMinuteur", "configuration", "positions"]);

export const configurationDefaut = () => ({
  duree: 600,
  titre: TITRE_DEFAUT,
  afficherTitre: true,
  afficherProgramme: false,
  afficherChat: false,
  fondAnime: false,
  mediaData: null,
  volume: 0.5,
  sourceAudioId: null,
  programme: [],
  styleVisuel: "defaut",
});

export const positionsDefaut = () => ({
  minuteur: { x: 50, y: 50, largeur: 20, hauteur: 15 },
  titre: { x: 50, y: 10, largeur: 60, hauteur: 10, taille: TAILLE_TITRE_DEFAUT },
});

const etatInitial = () => ({
  actif: false,
  enPause: false,
  tempsRestant: 0,
  dureeInitiale: 0,
  afficherMinuteur: true,
  configuration: configurationDefaut(),
  positions: positionsDefaut(),
});

export const ecranAttenteStore = writable(etatInitial());

/** The configuration alone, as the planning and the card read it. */
export const configEcranAttenteEnMemoire = derived(ecranAttenteStore, (e) => e.configuration);

// --- Checked values -------------------------------------------------------------------

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const fini = (v) => typeof v === "number" && Number.isFinite(v);
const texte = (v, defaut) => (typeof v === "string" ? v : defaut);
const booleen = (v, defaut) => (typeof v === "boolean" ? v : defaut);

/** A non-negative finite number of seconds, else `defaut`. */
export const dureeSure = (v, defaut) => (fini(v) && v >= 0 ? v : defaut);

/** The title's font size: a positive finite number, else 48. */
export const tailleTitre = (v) => (fini(v) && v > 0 ? v : TAILLE_TITRE_DEFAUT);

function mediaSur(v) {
  if (!estObjet(v) || typeof v.url !== "string" || v.url === "") return null;
  return { type: "video", url: v.url, nom: texte(v.nom, v.url) };
}

function programmeSur(v) {
  if (!Array.isArray(v)) return [];
  return v.filter(estObjet).map((l) => ({ heure: texte(l.heure, ""), label: texte(l.label, "") }));
}

/** Checks one configuration field; undefined when the value is not usable. */
function champSur(cle, v) {
  switch (cle) {
    case "duree":
      return dureeSure(v, undefined);
    case "titre":
      return typeof v === "string" ? v : undefined;
    case "afficherTitre":
    case "afficherProgramme":
    case "afficherChat":
    case "fondAnime":
      return booleen(v, undefined);
    case "mediaData":
      return v === null ? null : (mediaSur(v) ?? undefined);
    case "volume":
      return fini(v) && v >= 0 && v <= 1 ? v : undefined;
    case "sourceAudioId":
      return v === null || typeof v === "string" || fini(v) ? v : undefined;
    case "programme":
      return Array.isArray(v) ? programmeSur(v) : undefined;
    case "styleVisuel":
      return STYLES_VISUELS.includes(v) ? v : undefined;
    default:
      return undefined;
  }
}

/** `partiel`'s usable known fields over `base` (one level); bad values keep the base's. */
export function fusionnerConfiguration(base, partiel) {
  const resultat = { ...base };
  if (!estObjet(partiel)) return resultat;
  for (const cle of Object.keys(configurationDefaut())) {
    if (!Object.hasOwn(partiel, cle)) continue;
    const v = champSur(cle, partiel[cle]);
    if (v !== undefined) resultat[cle] = v;
  }
  return resultat;
}

export const configurationSure = (v) => fusionnerConfiguration(configurationDefaut(), v);

const dans = (v, min, max) => fini(v) && v >= min && v <= max;

/** A box: centre within 0..100 %, size within 5..100 %; a bad number takes the default's. */
export function boiteSure(v, defaut) {
  const s = estObjet(v) ? v : {};
  const boite = {
    x: dans(s.x, 0, 100) ? s.x : defaut.x,
    y: dans(s.y, 0, 100) ? s.y : defaut.y,
    largeur: dans(s.largeur, 5, 100) ? s.largeur : defaut.largeur,
    hauteur: dans(s.hauteur, 5, 100) ? s.hauteur : defaut.hauteur,
  };
  if (fini(s.taille) && s.taille > 0) boite.taille = s.taille;
  return boite;
}

/**
 * Stored or received positions over the defaults; `titre` and `minuteur`
 * replace theirs as a whole (a `titre` without `taille` stays without it).
 */
export function positionsSures(v) {
  const defaut = positionsDefaut();
  if (!estObjet(v)) return defaut;
  return {
    minuteur: estObjet(v.minuteur) ? boiteSure(v.minuteur, defaut.minuteur) : defaut.minuteur,
    titre: estObjet(v.titre) ? boiteSure(v.titre, defaut.titre) : defaut.titre,
  };
}

/** The wire form as the broadcast page may draw it, or null when it is not an object. */
export function etatDiffusionSur(v) {
  if (!estObjet(v)) return null;
  return {
    actif: v.actif === true,
    enPause: v.enPause === true,
    tempsRestant: dureeSure(v.tempsRestant, 0),
    dureeInitiale: dureeSure(v.dureeInitiale, 0),
    afficherMinuteur: v.afficherMinuteur !== false,
    configuration: estObjet(v.configuration) ? configurationSure(v.configuration) : null,
    positions: estObjet(v.positions) ? positionsSures(v.positions) : null,
  };
}

/** The seven fields that travel to the broadcast page. */
export const formeFilaire = (e) => Object.fromEntries(CHAMPS_ETAT.map((c) => [c, e?.[c] ?? null]));

// --- Countdown ------------------------------------------------------------------------

const maintenant = () => globalThis.performance.now();

/**
 * A countdown of whole seconds. Each beat is aimed at the next second by the
 * monotonic clock, not repeated every 1000 ms: a repeating timer is re-armed
 * from the moment it ran, so on a busy machine its lateness adds up and every
 * shown second, 0:00 included, comes later and later. A beat that still runs
 * late shows every second that has fully elapsed, so the countdown is never
 * longer. Paused spans are left out: after a resume the next decrement falls
 * on the beat's next slot, less than a second later.
 * @param {(restant: number) => void} surTick
 * @param {(retardMs: number) => void} surFin once 0:00 is shown, with how late the beat saw it
 * @param {number} duree seconds
 */
export function creerMinuteur(surTick, surFin, duree) {
  let restant = Math.max(0, Math.floor(fini(duree) ? duree : 0));
  const debut = maintenant();
  let echeance = debut + 1000;
  let enPause = false;
  let battement = null;
  let arrete = false;

  // A beat fired a hair early still counts as its second.
  const MARGE_MS = 25;

  function armer() {
    if (battement !== null) clearTimeout(battement);
    battement = setTimeout(battre, Math.max(0, echeance - maintenant()));
  }

  function arreter() {
    arrete = true;
    if (battement !== null) clearTimeout(battement);
    battement = null;
  }

  function battre() {
    battement = null;
    if (arrete || enPause) return;
    const t = maintenant();
    let change = false;
    while (t >= echeance - MARGE_MS) {
      restant -= 1;
      echeance += 1000;
      change = true;
      if (restant <= 0) {
        restant = 0;
        arreter();
        surTick(0);
        surFin(Math.max(0, t - (echeance - 1000)));
        return;
      }
    }
    if (change) surTick(restant);
    armer();
  }

  surTick(restant);
  armer();

  return {
    pause() {
      enPause = true;
    },
    reprendre() {
      if (!enPause || arrete) return;
      enPause = false;
      // The next decrement comes on the beat's next slot.
      const t = maintenant();
      echeance = debut + (Math.floor((t - debut) / 1000) + 1) * 1000;
      armer();
    },
    arreter,
    get restant() {
      return restant;
    },
  };
}

// --- Start, pause and stop ----------------------------------------------------------

let minuteur = null;
let finPrevue = null;

function annulerFinPrevue() {
  if (finPrevue !== null) clearTimeout(finPrevue);
  finPrevue = null;
}

/** Starts the countdown (options.duree in seconds, else the configured one); nothing while active. */
export function lancerEcranAttente(options = {}) {
  const etat = get(ecranAttenteStore);
  if (etat.actif) return;
  const choisie = estObjet(options) && Object.hasOwn(options, "duree") ? options.duree : etat.configuration.duree;
  const duree = Math.max(0, Math.floor(dureeSure(choisie, configurationDefaut().duree)));
  annulerFinPrevue();
  minuteur?.arreter();
  minuteur = null;
  ecranAttenteStore.update((e) => ({ ...e, actif: true, enPause: false, tempsRestant: duree, dureeInitiale: duree }));
  minuteur = creerMinuteur(
    (restant) => ecranAttenteStore.update((e) => ({ ...e, tempsRestant: restant })),
    (retardMs) => {
      annulerFinPrevue();
      // 0:00 stays on screen 1.5 s from the moment it shows. A hidden page's
      // timers are throttled (the end one too), so there the end keeps to
      // 1.5 s after the real 0:00 instead, or it would come seconds late.
      const cache = globalThis.document?.visibilityState === "hidden";
      finPrevue = setTimeout(() => {
        finPrevue = null;
        arreterEcranAttente();
      }, cache ? Math.max(0, DELAI_FIN_MS - retardMs) : DELAI_FIN_MS);
    },
    duree,
  );
}

/** Stops the countdown and the waiting screen, cancelling a planned end. */
export function arreterEcranAttente() {
  annulerFinPrevue();
  minuteur?.arreter();
  minuteur = null;
  ecranAttenteStore.update((e) => ({ ...e, actif: false, enPause: false, tempsRestant: 0, dureeInitiale: 0 }));
}

export function pauserEcranAttente() {
  if (!minuteur) return;
  minuteur.pause();
  ecranAttenteStore.update((e) => ({ ...e, enPause: true }));
}

export function reprendreEcranAttente() {
  if (!minuteur) return;
  minuteur.reprendre();
  ecranAttenteStore.update((e) => ({ ...e, enPause: false }));
}

export function togglePauseEcranAttente() {
  const e = get(ecranAttenteStore);
  if (!e.actif) return;
  if (e.enPause) reprendreEcranAttente();
  else pauserEcranAttente();
}

// --- Configuration and positions -----------------------------------------------------

/** Merges known, valid fields over the configuration (one level); not saved. */
export function mettreAJourConfigEcranAttente(partiel) {
  if (!estObjet(partiel)) return;
  ecranAttenteStore.update((e) => ({ ...e, configuration: fusionnerConfiguration(e.configuration, partiel) }));
}

// Whether the stored configuration was usable: a damaged one stays on disk
// until the streamer saves on purpose.
let configStockeeUtilisable = true;

const lirePretes = () => reglageLu(CLE_CONFIG) && reglageLu(CLE_POSITIONS);

const sauvegardePositions = creerSauvegardeDifferee({
  delai: DELAI_SAUVEGARDE_POSITIONS_MS,
  pret: lirePretes,
  ecrire: async () => {
    const e = get(ecranAttenteStore);
    await ecrireReglages(configStockeeUtilisable ? { [CLE_CONFIG]: e.configuration, [CLE_POSITIONS]: e.positions } : { [CLE_POSITIONS]: e.positions });
  },
});

/** Merges `partiel` over the box `cle` ("titre" or "minuteur") and saves 300 ms after the last change. */
export function mettreAJourPositionEcranAttente(cle, partiel) {
  if ((cle !== "titre" && cle !== "minuteur") || !estObjet(partiel)) return;
  ecranAttenteStore.update((e) => {
    const positions = e.positions ?? positionsDefaut();
    const fusion = { ...positions[cle] };
    for (const k of ["x", "y", "largeur", "hauteur", "taille"]) if (fini(partiel[k])) fusion[k] = partiel[k];
    return { ...e, positions: { ...positions, [cle]: boiteSure(fusion, positionsDefaut()[cle]) } };
  });
  sauvegardePositions.planifier();
}

/** Writes what the card shows; a failure is logged and changes nothing. */
export async function sauvegarderConfigEcranAttente() {
  const e = get(ecranAttenteStore);
  try {
    await ecrireReglages({ [CLE_CONFIG]: e.configuration, [CLE_POSITIONS]: e.positions });
    configStockeeUtilisable = true;
  } catch (err) {
    console.warn("[Écran d'attente] Sauvegarde config échouée :", err);
  }
}

/** Reads both keys back; a missing key leaves the current value. */
export async function chargerConfigEcranAttente() {
  try {
    const lu = await lireReglages([CLE_CONFIG, CLE_POSITIONS]);
    ecranAttenteStore.update((e) => {
      const suite = { ...e };
      if (Object.hasOwn(lu, CLE_CONFIG)) {
        configStockeeUtilisable = estObjet(lu[CLE_CONFIG]);
        suite.configuration = configurationSure(lu[CLE_CONFIG]);
      }
      if (Object.hasOwn(lu, CLE_POSITIONS)) suite.positions = positionsSures(lu[CLE_POSITIONS]);
      return suite;
    });
  } catch (err) {
    console.warn("[Écran d'attente] Chargement config échoué :", err);
  }
}

// --- Window-event sync with the in-app broadcast window ------------------------------

/** Dashboard: emits the wire form on every change. Broadcast window: listens. Returns the stop. */
export function demarrerSyncEcranAttente() {
  if (modeDiffusion) {
    if (!dansCoquille()) return undefined;
    try {
      return listen(EVENEMENT_SYNC, (charge) => {
        if (charge !== null && charge !== undefined) ecranAttenteDiffusionStore.set(charge);
      });
    } catch {
      return undefined; // the overlays push alone feeds the page
    }
  }
  return ecranAttenteStore.subscribe((e) => {
    try {
      Promise.resolve(emit(EVENEMENT_SYNC, formeFilaire(e))).catch(() => {});
    } catch {
      // outside the application
    }
  });
}

// For the tests.
export function _reinitialiserPourTests() {
  annulerFinPrevue();
  minuteur?.arreter();
  minuteur = null;
  sauvegardePositions.annuler();
  configStockeeUtilisable = true;
  ecranAttenteStore.set(etatInitial());
}
