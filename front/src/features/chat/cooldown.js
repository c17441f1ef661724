// The shared cooldown check of chat-triggered actions (music requests,
// welcome clips, viewer commands): a delay per viewer and one for everybody,
// kept in memory only.
import { writable } from "svelte/store";

const PURGE_MS = 5 * 60 * 1000;
const AGE_MAX_MS = 10 * 60 * 1000;

const parPaire = new Map(); // "cle\u0000viewer" -> last accepted (ms)
const parCle = new Map(); // cle -> last accepted (ms)
let derniereVisite = 0;

/** For display: time since each (key, viewer) pair was last accepted, refreshed at each acceptance. */
export const tempsDepuisAcceptation = writable({});

function purger(maintenant) {
  if (maintenant - derniereVisite < PURGE_MS) return;
  derniereVisite = maintenant;
  for (const carte of [parPaire, parCle])
    for (const [k, t] of carte) if (maintenant - t > AGE_MAX_MS) carte.delete(k);
}

/**
 * @returns {{ok: boolean, resteMs: number, resteGlobalMs: number}}
 */
export function verifierCooldown(cle, viewer, cooldownMs, globalMs, maintenant = Date.now()) {
  purger(maintenant);
  const parViewer = Math.max(0, Number(cooldownMs) || 0);
  const global = Math.max(0, Number(globalMs) || 0);
  const paire = `${cle}\u0000${viewer}`;
  const reste = (t, delai) => (delai > 0 && t !== undefined && maintenant - t < delai ? delai - (maintenant - t) : 0);
  const resteMs = reste(parPaire.get(paire), parViewer);
  const resteGlobalMs = reste(parCle.get(cle), global);
  const ok = resteMs === 0 && resteGlobalMs === 0;
  if (ok) {
    parPaire.set(paire, maintenant);
    parCle.set(cle, maintenant);
    const affichage = {};
    for (const [k, t] of parPaire) affichage[k] = maintenant - t;
    tempsDepuisAcceptation.set(affichage);
  }
  return { ok, resteMs, resteGlobalMs };
}

// For the tests.
export function _reinitialiserCooldownsPourTests() {
  parPaire.clear();
  parCle.clear();
  derniereVisite = 0;
  tempsDepuisAcceptation.set({});
}
