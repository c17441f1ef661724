// The settings store "kivo-config.dat" as every front-end module uses it.
//
// The process keeps one in-memory copy per file, shared by every handle, and
// writes it to disk only on save(). On top of that this module keeps three
// rules that every owner of a key relies on:
//  - a key is never written before its stored value was read (or found
//    absent) in this page: a module whose read failed runs on its defaults,
//    and those defaults must not replace what the file holds;
//  - writes go one at a time, in the order they were asked, so the last
//    change of a key is the one that stays;
//  - a failure never stops the interface: callers log it with their own tag
//    and keep their in-memory values.
import { chargerMagasin } from "../../lib/coquille.js";
import { apresRetenue } from "./retenue.js";

export const FICHIER_REGLAGES = "kivo-config.dat";

// Keys whose stored value this page has read or found absent.
const clesLues = new Set();
// The chain of writes: each one starts when the previous one has settled.
let fileEcritures = Promise.resolve();

/** Opens the settings store (rejects outside the application). */
export async function ouvrirReglages() {
  return chargerMagasin(FICHIER_REGLAGES);
}

/**
 * Reads keys of the settings store.
 * @param {string[]} cles
 * @returns {Promise<Record<string, any>>} the stored values; an absent key is
 *   missing from the result (a key holding null is present with null)
 */
export async function lireReglages(cles) {
  const contenu = await lectureCommune();
  const valeurs = {};
  for (const cle of cles) {
    clesLues.add(cle);
    if (contenu.has(cle)) valeurs[cle] = structuredClone(contenu.get(cle));
  }
  return valeurs;
}

// At start-up dozens of modules read their keys in the same few moments: one
// bridge call per key kept the first frame waiting behind the replies. Reads
// asked until the content is requested share that one request; a read asked
// later starts its own, so no read is ever answered by a request sent before
// it was asked.
let lectureEnAttente = null;

function lectureCommune() {
  if (lectureEnAttente) return lectureEnAttente.contenu;
  const lecture = { contenu: null };
  lecture.contenu = (async () => {
    try {
      const magasin = await ouvrirReglages();
      // From here on a new read starts its own request.
      if (lectureEnAttente === lecture) lectureEnAttente = null;
      return new Map(await magasin.entries());
    } finally {
      if (lectureEnAttente === lecture) lectureEnAttente = null;
    }
  })();
  lectureEnAttente = lecture;
  return lecture.contenu;
}

/** Whether the stored value of `cle` was read (or found absent) in this page. */
export function reglageLu(cle) {
  return clesLues.has(cle);
}

/**
 * Sets keys and saves the whole store, after the writes asked before it.
 * A key not yet read in this page is read first: when that read fails
 * nothing is written and the promise rejects with the error.
 * @param {Record<string, any>} valeurs
 */
export function ecrireReglages(valeurs) {
  const entrees = Object.entries(valeurs);
  // A write held by the full reset keeps its place in the chain.
  const ecriture = fileEcritures.then(() => apresRetenue(async () => {
    const magasin = await ouvrirReglages();
    for (const [cle] of entrees) {
      if (clesLues.has(cle)) continue;
      await magasin.get(cle);
      clesLues.add(cle);
    }
    for (const [cle, valeur] of entrees) await magasin.set(cle, valeur);
    await magasin.save();
  }));
  // The chain goes on whatever this write's outcome.
  fileEcritures = ecriture.catch(() => {});
  return ecriture;
}

/** Resolves once every write asked so far has settled (teardown). */
export function attendreEcrituresReglages() {
  return fileEcritures;
}

/**
 * Stamps the store's own layout version: an absent or null `schemaVersion`
 * becomes 1. A present value, whatever it is, stays. Failures are silent.
 */
export async function poserSchemaVersion() {
  try {
    const valeurs = await lireReglages(["schemaVersion"]);
    if (valeurs.schemaVersion !== undefined && valeurs.schemaVersion !== null) return;
    await ecrireReglages({ schemaVersion: 1 });
    console.info(`[Migrations] kivo-config.dat : schemaVersion=${1} posé (v0 → v1)`);
  } catch {
    // The store's layout has a single version: nothing depends on the stamp.
  }
}

/**
 * A save that runs a short time after the last change, one at a time, and
 * never before `pret()` says the stored values are loaded.
 *
 * A save falling due while another runs is not dropped: it runs again as
 * soon as the running one settles, so the last change is always written.
 * @param {{ delai: number, ecrire: () => Promise<void>, pret?: () => boolean,
 *           surErreur?: (e: any) => void }} options
 */
export function creerSauvegardeDifferee({ delai, ecrire, pret = () => true, surErreur = () => {} }) {
  let minuteur = null;
  let enCours = null;
  let aRefaire = false;

  function lancer() {
    minuteur = null;
    if (!pret()) return;
    if (enCours) {
      aRefaire = true;
      return;
    }
    aRefaire = false;
    enCours = (async () => {
      try {
        await ecrire();
      } catch (e) {
        surErreur(e);
      }
    })().finally(() => {
      enCours = null;
      if (aRefaire) lancer();
    });
  }

  return {
    /** Asks for a save `delai` ms after the last call. */
    planifier() {
      if (minuteur !== null) clearTimeout(minuteur);
      minuteur = setTimeout(lancer, delai);
    },
    /** Writes now what is pending and resolves when nothing remains to write. */
    async vider() {
      const enAttente = minuteur !== null || aRefaire;
      if (minuteur !== null) {
        clearTimeout(minuteur);
        minuteur = null;
      }
      if (enAttente) {
        if (enCours) aRefaire = true;
        else lancer();
      }
      while (enCours) await enCours;
    },
    /** Forgets a pending save (the running one, if any, still ends). */
    annuler() {
      if (minuteur !== null) clearTimeout(minuteur);
      minuteur = null;
      aRefaire = false;
    },
    get planifiee() {
      return minuteur !== null || aRefaire;
    },
  };
}

// For the tests: a page starts with nothing read.
export function _reinitialiserPourTests() {
  clesLues.clear();
  fileEcritures = Promise.resolve();
  lectureEnAttente = null;
}
