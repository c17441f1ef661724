// Texts of the output cards (streaming, recording, stream health): durations,
// byte counts, percentages and OBS's output states. Durations come from OBS
// in milliseconds.
import { formaterDuree } from "../mise_en_forme/duree.js";

const deux = (n) => String(n).padStart(2, "0");

function secondes(ms) {
  return typeof ms === "number" && Number.isFinite(ms) && ms > 0 ? Math.trunc(ms / 1000) : 0;
}

/** "HH:MM:SS"; 0, missing or nonsense gives "00:00:00". */
export function formaterChrono(ms) {
  const s = secondes(ms);
  return `${deux(Math.floor(s / 3600))}:${deux(Math.floor((s % 3600) / 60))}:${deux(s % 60)}`;
}

/** "M:SS" under an hour, "H:MM:SS" from one hour on; not finite or negative gives "0:00". */
export function formaterDureeCourte(ms) {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return "0:00";
  return formaterDuree(Math.trunc(ms / 1000));
}

const UNITES = ["uniteOctet", "uniteKilo", "uniteMega", "uniteGiga", "uniteTera"];

/**
 * A byte count in powers of 1024 with one decimal: "1.5 Ko".
 * @param {(cle: string) => string} tr translates a key of the card's section
 */
export function formaterOctets(octets, tr) {
  if (typeof octets !== "number" || !Number.isFinite(octets) || octets <= 0) return tr("zeroOctet");
  const i = Math.min(UNITES.length - 1, Math.floor(Math.log(octets) / Math.log(1024)));
  return `${(octets / 1024 ** i).toFixed(1)} ${tr(UNITES[Math.max(0, i)])}`;
}

/** OBS's congestion fraction as "25.0%". */
export function formaterCongestion(fraction) {
  const f = typeof fraction === "number" && Number.isFinite(fraction) ? fraction : 0;
  return `${(f * 100).toFixed(1)}%`;
}

const ETATS_COMMUNS = {
  OBS_WEBSOCKET_OUTPUT_STARTING: "etatDemarrage",
  OBS_WEBSOCKET_OUTPUT_STOPPING: "etatArret",
  OBS_WEBSOCKET_OUTPUT_STOPPED: "etatArrete",
};

export const ETATS_STREAM = Object.freeze({
  ...ETATS_COMMUNS,
  OBS_WEBSOCKET_OUTPUT_STARTED: "etatDirect",
  OBS_WEBSOCKET_OUTPUT_RECONNECTING: "etatReconnexion",
});

export const ETATS_RECORD = Object.freeze({
  ...ETATS_COMMUNS,
  OBS_WEBSOCKET_OUTPUT_STARTED: "etatEnregistrement",
  OBS_WEBSOCKET_OUTPUT_PAUSED: "etatPause",
});

/** The label of an OBS output state: its key's text, an unknown state as it came, none as `etatInactif`. */
export function libelleEtat(etat, table, tr) {
  if (typeof etat !== "string" || etat === "") return tr("etatInactif");
  return Object.hasOwn(table, etat) ? tr(table[etat]) : etat;
}
