// The front end's one way into the encrypted vault ("twitch.hold", client
// "twitch_client"): the saved OBS password lives there as the record
// "obs_password", the stream key beside it, the Twitch tokens as "tokens".
// Secrets never go to the settings store.
//
// The first call opens the vault with its password from the credential store
// (twitch_obtenir_cle_coffre); a snapshot that this password can never open
// again is deleted and created anew. The opened client is kept for the rest
// of the run. Every failure is a rejection with its text.
import { coffreIndechiffrable, invoke, texteErreur, vault } from "../../lib/coquille.js";
import { notifierAttention } from "../notifications/notifications.js";
import { apresRetenue } from "../reglages/retenue.js";

export const CLIENT_COFFRE = "twitch_client";
export const TEXTE_COFFRE_REINITIALISE =
  "Le coffre Twitch était illisible (clé perdue). Veuillez vous reconnecter à Twitch.";

let ouverture = null;

async function ouvrir() {
  const cle = await invoke("twitch_obtenir_cle_coffre");
  if (typeof cle !== "string" || cle === "") throw "Clé du coffre invalide : texte vide reçu";
  let coffre;
  try {
    coffre = await vault.ouvrirCoffre(cle);
  } catch (e) {
    if (!coffreIndechiffrable(e)) throw texteErreur(e);
    console.warn("[Coffre] Coffre indéchiffrable, recréation :", texteErreur(e));
    await invoke("twitch_reinitialiser_stronghold");
    coffre = await vault.ouvrirCoffre(cle);
    notifierAttention(TEXTE_COFFRE_REINITIALISE);
  }
  let client;
  try {
    client = await coffre.chargerClient(CLIENT_COFFRE);
  } catch {
    client = await coffre.creerClient(CLIENT_COFFRE);
  }
  return {
    /** The record's bytes, or null when absent. */
    lire: (cle) => client.store.get(cle),
    // Changes are held while the full reset runs (reglages/retenue.js).
    ecrire: (cle, octets) => apresRetenue(() => client.store.insert(cle, octets)),
    supprimer: (cle) => apresRetenue(() => client.store.remove(cle)),
    sauvegarder: () => apresRetenue(() => coffre.sauvegarder()),
  };
}

/**
 * The vault's client, opened once per run.
 * @returns {Promise<{lire(cle): Promise<Uint8Array|null>, ecrire(cle, octets): Promise<void>,
 *   supprimer(cle): Promise<boolean>, sauvegarder(): Promise<void>}>}
 */
export function ouvrirCoffre() {
  if (!ouverture) {
    ouverture = ouvrir().catch((e) => {
      // A failed opening is tried again on the next call.
      ouverture = null;
      throw texteErreur(e);
    });
  }
  return ouverture;
}

/** A text record (UTF-8), or null when absent. */
export async function lireTexteCoffre(cle) {
  const octets = await (await ouvrirCoffre()).lire(cle);
  return octets === null ? null : new TextDecoder().decode(octets);
}

/** Writes a text record (UTF-8) and saves the vault. */
export async function ecrireTexteCoffre(cle, valeur) {
  const c = await ouvrirCoffre();
  await c.ecrire(cle, new TextEncoder().encode(String(valeur)));
  await c.sauvegarder();
}

/** Tests only: forget the opened vault. */
export function _reinitialiserPourTests() {
  ouverture = null;
}
