// The stream health card's measurements: OBS's statistics polled once a
// second while the card is open, the bitrate worked out from the bytes sent
// between two polls, a history of 120 samples for the curve, and the six
// health indicators with their thresholds. The stores outlive the card, so
// reopening it shows the last figures until the first new poll.
import { derived, get, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { chargerStreamInfo } from "../twitch/twitch.js";
import { estConnecte } from "../obs/obs.js";

export const TAILLE_HISTORIQUE = 120;
export const PERIODE_SONDAGE = 1000;
// Every 10th successful poll also refreshes the Twitch stream record (viewers).
const SONDAGES_PAR_INFO_TWITCH = 10;

/** The last StatsObs record, or null. */
export const statsActuelles = writable(null);
/** [{t: ms since the epoch, kbps}], oldest first, at most 120. */
export const historiqueStats = writable([]);
export const debitKbps = derived(historiqueStats, (h) => (h.length ? h[h.length - 1].kbps : 0));

function pourcent(sautees, total) {
  return typeof total === "number" && total > 0 && typeof sautees === "number" ? (sautees / total) * 100 : 0;
}

export const pctFramesSortieGlobal = derived(statsActuelles, (s) => pourcent(s?.framesSortieSautees, s?.framesSortieTotal));
export const pctFramesRenduGlobal = derived(statsActuelles, (s) => pourcent(s?.framesRenduSautees, s?.framesRenduTotal));

let precedent = null; // {t, stats}
let sondagesReussis = 0;

/**
 * Kbps between two polls: bytes sent over the time between them, 0 unless
 * both polls saw the stream running and some time passed.
 */
export function calculerKbps(avant, apres) {
  if (!avant || !apres || avant.stats?.streamActif !== true || apres.stats?.streamActif !== true) return 0;
  const duree = (apres.t - avant.t) / 1000;
  if (!(duree > 0)) return 0;
  const octets = Math.max(0, (apres.stats.streamOctets ?? 0) - (avant.stats.streamOctets ?? 0));
  return Math.round((octets * 8) / 1000 / duree);
}

/** The history with one more sample, the oldest dropped beyond `max`. */
export function ajouterEchantillon(historique, echantillon, max = TAILLE_HISTORIQUE) {
  const suite = [...historique, echantillon];
  return suite.length > max ? suite.slice(suite.length - max) : suite;
}

const un = (v) => v.toFixed(1);

/**
 * The bitrate curve in a 300 x 80 drawing: the points of the line and the
 * outline of the filled area below it; null with fewer than two samples.
 */
export function courbeDebit(historique) {
  const n = historique.length;
  if (n < 2) return null;
  const max = Math.max(100, ...historique.map((e) => e.kbps));
  const points = historique.map((e, i) => `${un((i / (n - 1)) * 300)},${un(78 - (e.kbps / max) * 72)}`).join(" ");
  return { ligne: points, aire: `0,80 ${points} 300,80` };
}

/** "ok", "warn" or "crit": crit from the second threshold on, warn from the first. */
export function niveau(valeur, seuilAttention, seuilCritique) {
  if (valeur >= seuilCritique) return "crit";
  if (valeur >= seuilAttention) return "warn";
  return "ok";
}

const fini = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/**
 * The six health indicators of a StatsObs record: {cle, libelle (a key of
 * the card's section, or a fixed text), texte, niveau}.
 */
export function indicateurs(stats) {
  const cpu = fini(stats?.cpu);
  const rendu = fini(stats?.tempsRendu);
  const sortie = pourcent(stats?.framesSortieSautees, stats?.framesSortieTotal);
  const sautees = pourcent(stats?.framesRenduSautees, stats?.framesRenduTotal);
  const congestion = fini(stats?.streamCongestion);
  return [
    { cle: "cpu", libelle: "cpuObs", texte: `${cpu.toFixed(1)}%`, niveau: niveau(cpu, 60, 85) },
    { cle: "fps", libelle: null, texte: fini(stats?.fps).toFixed(0), niveau: "ok" },
    { cle: "rendu", libelle: "renduMoyen", texte: `${rendu.toFixed(1)}ms`, niveau: niveau(rendu, 13, 20) },
    { cle: "sortie", libelle: "framesPerdues", texte: `${sortie.toFixed(2)}%`, niveau: niveau(sortie, 0.1, 1) },
    { cle: "sautees", libelle: "framesSautees", texte: `${sautees.toFixed(2)}%`, niveau: niveau(sautees, 0.1, 1) },
    {
      cle: "congestion",
      libelle: "congestion",
      texte: `${Math.round(congestion * 100)}%`,
      niveau: niveau(congestion, 0.3, 0.7),
    },
  ];
}

/** One poll, only while OBS is connected; a failure changes nothing. */
export async function sonderStats(maintenant = Date.now) {
  if (!get(estConnecte)) return;
  let stats;
  try {
    stats = await invoke("obs_stats_stream");
  } catch (e) {
    console.warn("[Stats] Poll échoué :", texteErreur(e));
    return;
  }
  const nouveau = { t: maintenant(), stats };
  const kbps = calculerKbps(precedent, nouveau);
  precedent = nouveau;
  statsActuelles.set(stats);
  historiqueStats.update((h) => ajouterEchantillon(h, { t: nouveau.t, kbps }));
  sondagesReussis += 1;
  if (sondagesReussis % SONDAGES_PAR_INFO_TWITCH === 0) {
    Promise.resolve()
      .then(() => chargerStreamInfo())
      .catch(() => {});
  }
}

/**
 * Polls now and every second until the returned function is called. The
 * previous sample is forgotten, so the first poll has 0 kbps.
 */
export function demarrerSuiviStats() {
  precedent = null;
  sondagesReussis = 0;
  sonderStats();
  const id = setInterval(() => sonderStats(), PERIODE_SONDAGE);
  return () => clearInterval(id);
}

/** Back to the page-load state (tests only). */
export function _reinitialiserPourTests() {
  precedent = null;
  sondagesReussis = 0;
  statsActuelles.set(null);
  historiqueStats.set([]);
}
