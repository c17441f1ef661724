// Viewer presence: per viewer (by Twitch user id) how many messages, how many
// visits, first and last seen; counted from "chat:presence" and kept in the
// settings store across restarts.
//
// The stored records are never overwritten by this run's counts alone: until
// they have been read, nothing is saved. When the read fails, counting goes
// on in memory and each due save first reads the key again; the first read
// that succeeds merges this run's counts into the stored records.
import { get, writable } from "svelte/store";
import { listen } from "../../lib/coquille.js";
import { modeDiffusion } from "../diffusion/mode.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";

export const CLE_PRESENCE = "presence-viewers";
export const ECART_VISITE_MS = 30 * 60 * 1000;
export const INTERVALLE_SAUVEGARDE_MS = 5000;

/** user id -> {login, display_name, messagesTotal, sessionsCount, premiereVisite, derniereVisite, derniereSessionDebut} */
export const presenceViewers = writable({});

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const nombre = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

let charge = false; // the stored records are in the store
let chargement = null; // the read in flight
let arretEcoute = null;
let derniereSauvegarde = -Infinity;
let minuteur = null;

/** This run's records (`ici`) merged into the stored ones (`stocke`). */
export function fusionnerPresence(stocke, ici) {
  const resultat = { ...stocke };
  for (const [id, m] of Object.entries(ici)) {
    const s = stocke[id];
    if (!estObjet(s)) {
      resultat[id] = m;
      continue;
    }
    // The run's first visit continues the stored last one when close enough.
    const suite = nombre(m.premiereVisite) - nombre(s.derniereVisite) <= ECART_VISITE_MS;
    resultat[id] = {
      login: m.login || s.login,
      display_name: m.display_name || s.display_name,
      messagesTotal: nombre(s.messagesTotal) + nombre(m.messagesTotal),
      sessionsCount: nombre(s.sessionsCount) + nombre(m.sessionsCount) - (suite ? 1 : 0),
      premiereVisite: Math.min(nombre(s.premiereVisite) || Infinity, nombre(m.premiereVisite)),
      derniereVisite: Math.max(nombre(s.derniereVisite), nombre(m.derniereVisite)),
      derniereSessionDebut: suite ? nombre(s.derniereSessionDebut) : nombre(m.derniereSessionDebut),
    };
  }
  return resultat;
}

async function lireEtFusionner() {
  const v = (await lireReglages([CLE_PRESENCE]))[CLE_PRESENCE];
  const stocke = estObjet(v) ? v : {};
  presenceViewers.set(fusionnerPresence(stocke, get(presenceViewers)));
  charge = true;
  return Object.keys(stocke).length;
}

export function chargerPresenceViewers() {
  chargement = (async () => {
    try {
      const n = await lireEtFusionner();
      console.info(`[Presence] ${n} viewer(s) chargé(s) depuis le store`);
    } catch (e) {
      console.warn("[Presence] Chargement présence échoué :", e);
    } finally {
      chargement = null;
    }
  })();
  return chargement;
}

/** Counts one "chat:presence" event. */
export function compterPresence(ev) {
  const userId = typeof ev?.user_id === "string" ? ev.user_id : "";
  if (userId === "") return;
  const t = nombre(ev.timestamp);
  const login = typeof ev.login === "string" ? ev.login : "";
  const nom = typeof ev.display_name === "string" ? ev.display_name : "";
  presenceViewers.update((p) => {
    const r = p[userId];
    if (!estObjet(r)) {
      return { ...p, [userId]: { login, display_name: nom || login, messagesTotal: 1, sessionsCount: 1, premiereVisite: t, derniereVisite: t, derniereSessionDebut: t } };
    }
    const nouvelle = t - nombre(r.derniereVisite) > ECART_VISITE_MS;
    return {
      ...p,
      [userId]: {
        ...r,
        login: login || r.login,
        display_name: nom || r.display_name,
        messagesTotal: nombre(r.messagesTotal) + 1,
        sessionsCount: nombre(r.sessionsCount) + (nouvelle ? 1 : 0),
        derniereVisite: t,
        derniereSessionDebut: nouvelle ? t : r.derniereSessionDebut,
      },
    };
  });
  demanderSauvegarde();
}

export async function sauvegarderPresence() {
  if (modeDiffusion) return;
  if (chargement) await chargement;
  try {
    if (!charge) await lireEtFusionner();
    await ecrireReglages({ [CLE_PRESENCE]: get(presenceViewers) });
  } catch {
    // Silent: the next message asks again.
  }
}

function demanderSauvegarde(maintenant = Date.now()) {
  if (maintenant - derniereSauvegarde >= INTERVALLE_SAUVEGARDE_MS) {
    if (minuteur !== null) clearTimeout(minuteur);
    minuteur = null;
    derniereSauvegarde = maintenant;
    sauvegarderPresence();
    return;
  }
  if (minuteur !== null) clearTimeout(minuteur);
  minuteur = setTimeout(() => {
    minuteur = null;
    derniereSauvegarde = Date.now();
    sauvegarderPresence();
  }, INTERVALLE_SAUVEGARDE_MS - (maintenant - derniereSauvegarde));
}

export async function arreterTrackerPresence() {
  arretEcoute?.();
  arretEcoute = null;
  if (minuteur !== null) clearTimeout(minuteur);
  minuteur = null;
  await sauvegarderPresence();
}

export function demarrerTrackerPresence() {
  if (modeDiffusion) return undefined;
  arretEcoute?.();
  arretEcoute = null;
  try {
    arretEcoute = listen("chat:presence", compterPresence);
    console.info("[Presence] Tracker démarré (écoute chat:presence)");
  } catch (e) {
    console.warn("[Presence] Démarrage tracker échoué :", e);
  }
  return arreterTrackerPresence;
}
export const demarrerSuiviPresence = demarrerTrackerPresence;

// For the tests.
export function _reinitialiserPresencePourTests() {
  arretEcoute?.();
  arretEcoute = null;
  if (minuteur !== null) clearTimeout(minuteur);
  minuteur = null;
  charge = false;
  chargement = null;
  derniereSauvegarde = -Infinity;
  presenceViewers.set({});
}
