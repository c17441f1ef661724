// The waiting screen's settings, store and synchroniser; stand-ins (and the
// neutral state) until the waiting-screen feature lands.
import { writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerConfigEcranAttente = rienAsync;
export const demarrerSyncEcranAttente = rien;

export const ecranAttenteStore = writable({
  actif: false,
  enPause: false,
  tempsRestant: 0,
  dureeInitiale: 0,
  afficherMinuteur: true,
  configuration: null,
  positions: null,
});

// The in-memory settings as the planning feeds them (its programme): only the
// merged record is kept, nothing shows it or saves it until the feature lands.
export const configEcranAttenteEnMemoire = writable({ programme: [] });

/** Merges a partial waiting-screen settings record in memory (not saved). */
export function mettreAJourConfigEcranAttente(partiel) {
  if (partiel === null || typeof partiel !== "object" || Array.isArray(partiel)) return;
  configEcranAttenteEnMemoire.update((c) => ({ ...c, ...partiel }));
}
