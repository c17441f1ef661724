// The full reset's steps, apart from its view: hold the page's writes,
// suspend the scenes' save, erase everything through the process, then
// restart; on failure everything resumes and nothing held is lost.
import { writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { setAutoSaveSuspendu } from "../scenes/persistance.js";
import { attendreEcrituresReglages } from "../reglages/reglages.js";
import { lacherEcritures, retenirEcritures } from "../reglages/retenue.js";

export const DELAI_REDEMARRAGE_MS = 1500;

/**
 * One reset run. `etape` is "confirmation", "suppression", "termine" or
 * "erreur"; `erreur` the error text. The options are seams for the tests.
 */
export function creerReinitialisation({
  appeler = invoke,
  suspendre = setAutoSaveSuspendu,
  recharger = () => window.location.reload(),
  viderStockageLocal = () => window.localStorage.clear(),
} = {}) {
  const etape = writable("confirmation");
  const erreur = writable("");
  let lance = false;

  async function toutEffacer() {
    // A second click starts nothing, whatever the step.
    if (lance) return;
    lance = true;
    etape.set("suppression");
    retenirEcritures();
    suspendre(true);
    let reponse;
    try {
      // A write that started before the click must land before the erasure.
      await attendreEcrituresReglages();
      reponse = await appeler("reinitialiser_toutes_donnees");
    } catch (e) {
      reponse = { echec: e };
    }
    if (reponse === null || reponse === undefined) {
      await lacherEcritures({ ecrire: false });
      try {
        viderStockageLocal();
      } catch (e) {
        console.warn("[Réinitialisation] Stockage local non vidé :", e);
      }
      etape.set("termine");
      // Nothing cancels this timer: the restart goes on once "termine" shows.
      setTimeout(redemarrer, DELAI_REDEMARRAGE_MS);
      return;
    }
    // Any other answer than null means something remains.
    const texte = reponse.echec !== undefined ? texteErreur(reponse.echec) : String(reponse);
    suspendre(false);
    erreur.set(texte);
    etape.set("erreur");
    lance = false;
    await lacherEcritures({ ecrire: true });
  }

  async function redemarrer() {
    try {
      // Straight to the process: the teardown would flush what was erased.
      await appeler("app_redemarrer");
    } catch (e) {
      console.warn("[Réinitialisation] Redémarrage refusé, rechargement :", e);
      recharger();
    }
  }

  return { etape, erreur, toutEffacer };
}
