// One settings-store key owned by one feature, loaded once at start-up and
// saved after changes, that never loses what the file holds:
//  - a failed read is never followed by a write of the defaults: each later
//    save reads the key again and writes nothing while that read fails;
//  - once the key reads (at load or at such a save), the stored value is
//    taken and the changes made in this page meanwhile are put back on top
//    (a change made before the load ends wins over the stored value);
//  - saves go through the settings module's write chain, one at a time; a
//    save falling due while another runs is queued, so the last edit is
//    written.
//
// The owner says which parts changed (`noter`): field names for a settings
// record, ids for a list; `fusionner` puts those parts of the current value
// over the stored one.
import { creerSauvegardeDifferee, ecrireReglages, lireReglages } from "./reglages.js";

/**
 * @param {{
 *   cle: string,
 *   delai: number,
 *   lire: (stocke: any) => any,                 stored value -> in-memory value (hostile fields dropped)
 *   courant: () => any,                          the in-memory value now
 *   appliquer: (valeur: any) => void,            puts a value into the stores
 *   fusionner: (stocke: any, courant: any, parties: Set<any>) => any,
 *   versStockage?: (valeur: any) => any,
 *   avantSauvegarde?: () => void,                run at each due save, whatever its outcome
 *   surErreurChargement?: (e: any) => void,
 *   surErreurSauvegarde?: (e: any) => void,
 *   surCharge?: (valeur: any, present: boolean) => void,
 * }} options
 */
export function creerReglageSuivi({
  cle,
  delai,
  lire,
  courant,
  appliquer,
  fusionner,
  versStockage = (v) => v,
  avantSauvegarde = () => {},
  surErreurChargement = () => {},
  surErreurSauvegarde = () => {},
  surCharge = () => {},
}) {
  // "initial" -> "chargement" -> "charge" | "lectureEchouee" -> "charge"
  let etat = "initial";
  // Parts changed since the stored value was last taken in.
  const parties = new Set();

  // Takes the stored value in: the changes made meanwhile go on top.
  function prendre(lu) {
    const present = Object.hasOwn(lu, cle) && lu[cle] !== undefined && lu[cle] !== null;
    const avaitDesChangements = parties.size > 0;
    if (present) {
      const stocke = lire(lu[cle]);
      appliquer(avaitDesChangements ? fusionner(stocke, courant(), new Set(parties)) : stocke);
    }
    parties.clear();
    etat = "charge";
    surCharge(courant(), present);
    return avaitDesChangements;
  }

  async function ecrire() {
    avantSauvegarde();
    if (etat === "lectureEchouee") {
      // Throws while the key stays unreadable: nothing is written.
      prendre(await lireReglages([cle]));
    }
    await ecrireReglages({ [cle]: versStockage(courant()) });
  }

  const sauvegarde = creerSauvegardeDifferee({
    delai,
    ecrire,
    pret: () => etat === "charge" || etat === "lectureEchouee",
    surErreur: surErreurSauvegarde,
  });

  return {
    /** Reads the key once; resolves when the load has ended (never rejects). */
    async charger() {
      if (etat !== "initial") return;
      etat = "chargement";
      let lu;
      try {
        lu = await lireReglages([cle]);
      } catch (e) {
        etat = "lectureEchouee";
        surErreurChargement(e);
        if (parties.size > 0) sauvegarde.planifier();
        return;
      }
      if (prendre(lu)) sauvegarde.planifier();
    },
    /** Records which parts of the value changed and schedules a save. */
    noter(...quoi) {
      if (etat !== "charge") for (const p of quoi) parties.add(p);
      sauvegarde.planifier();
    },
    /** Writes what is pending now (teardown). */
    vider: () => sauvegarde.vider(),
    get etat() {
      return etat;
    },
    // For the tests: a page that has loaded nothing.
    _reinitialiser() {
      sauvegarde.annuler();
      etat = "initial";
      parties.clear();
    },
  };
}

// --- The two ways of putting changes back over a stored value -------------

/** A settings record: the changed fields come from the current value. */
export function fusionnerChamps(stocke, courant, champs) {
  const r = { ...stocke };
  for (const c of champs) r[c] = courant[c];
  return r;
}

/**
 * A list of records with an `id`: each changed id takes its current record
 * (replacing or appending it), or is removed when it is no longer current.
 */
export function fusionnerParId(stocke, courant, ids) {
  const liste = Array.isArray(stocke) ? [...stocke] : [];
  for (const id of ids) {
    const actuel = courant.find((r) => r?.id === id);
    const i = liste.findIndex((r) => r?.id === id);
    if (actuel && i >= 0) liste[i] = actuel;
    else if (actuel) liste.push(actuel);
    else if (i >= 0) {
      for (let j = liste.length - 1; j >= 0; j--) if (liste[j]?.id === id) liste.splice(j, 1);
    }
  }
  return liste;
}
