// The streaming card's form: the Twitch channel name and RTMP server (in the
// settings store, key "compte_twitch") and the stream key (a secret: in the
// vault only, never in the settings store, a log line or a notification),
// and what "Appliquer à OBS" writes into OBS.
//
// OBS 29 has no "twitch" stream service type (it refuses it: "It may be an
// invalid type"). Its own settings window stores Twitch as the common RTMP
// service named "Twitch", with "auto" (Twitch's own ingest choice) or an
// ingest URL as server; the card writes exactly that.
import { writable } from "svelte/store";
import { texteErreur } from "../../lib/coquille.js";
import { ecrireTexteCoffre, lireTexteCoffre } from "../obs/coffre.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";

export const CLE_COMPTE_TWITCH = "compte_twitch";
export const ENREGISTREMENT_CLE_STREAM = "stream_key";
export const TYPE_SERVICE_TWITCH = "rtmp_common";
export const SERVICE_TWITCH = "Twitch";

// [value, label]: the labels are fixed texts.
export const SERVEURS = Object.freeze([
  ["auto", "Automatique (recommandé)"],
  ["rtmp://live.twitch.tv/app/", "Twitch — Principal (live.twitch.tv)"],
  ["rtmp://contribute.twitch.tv/app/", "Twitch — Contribute"],
]);

export const COMPTE_DEFAUT = Object.freeze({ plateforme: "twitch", nomChaine: "", cleStream: "", serveur: "auto" });

/** The stream form {plateforme, nomChaine, cleStream, serveur}. */
export const compteTwitch = writable({ ...COMPTE_DEFAUT });

const texte = (v) => (typeof v === "string" ? v : "");

/** Reads the form (settings store and vault); what cannot be read stays at its default. */
export async function chargerCompteTwitch() {
  const compte = { ...COMPTE_DEFAUT };
  try {
    const v = (await lireReglages([CLE_COMPTE_TWITCH]))[CLE_COMPTE_TWITCH];
    if (v && typeof v === "object") {
      compte.nomChaine = texte(v.nomChaine);
      if (texte(v.serveur) !== "") compte.serveur = v.serveur;
    }
  } catch (e) {
    console.warn("[Streaming] Lecture de compte_twitch échouée :", texteErreur(e));
  }
  try {
    compte.cleStream = (await lireTexteCoffre(ENREGISTREMENT_CLE_STREAM)) ?? "";
  } catch (e) {
    console.warn("[Streaming] Lecture de la clé de stream dans le coffre échouée :", texteErreur(e));
  }
  compteTwitch.set(compte);
  return compte;
}

/** Saves the channel name and server to the settings store, the key to the vault. Rejects with the error text. */
export async function sauvegarderCompteTwitch(compte) {
  const propre = { ...COMPTE_DEFAUT, ...compte };
  compteTwitch.set(propre);
  try {
    await ecrireReglages({ [CLE_COMPTE_TWITCH]: { nomChaine: propre.nomChaine, serveur: propre.serveur } });
    await ecrireTexteCoffre(ENREGISTREMENT_CLE_STREAM, propre.cleStream);
  } catch (e) {
    throw texteErreur(e);
  }
}

/** The stream service settings OBS gets for this form. */
export function parametresServiceTwitch(compte) {
  return { service: SERVICE_TWITCH, server: compte.serveur || "auto", key: compte.cleStream, bwtest: false };
}

/**
 * "Appliquer à OBS": saves the form, then writes OBS's stream service. OBS is
 * configured even when saving failed.
 * @param {(type: string, parametres: object) => Promise<true|string>} ecrireConfigStream
 * @returns {Promise<{obs: true|string, sauvegarde: true|string}>}
 */
export async function appliquerCompteTwitch(compte, ecrireConfigStream) {
  let sauvegarde = true;
  try {
    await sauvegarderCompteTwitch(compte);
  } catch (e) {
    sauvegarde = texteErreur(e);
    console.warn("[Streaming] Sauvegarde du compte échouée :", sauvegarde);
  }
  let obs;
  try {
    obs = await ecrireConfigStream(TYPE_SERVICE_TWITCH, parametresServiceTwitch(compte));
  } catch (e) {
    obs = texteErreur(e);
  }
  return { obs, sauvegarde };
}
