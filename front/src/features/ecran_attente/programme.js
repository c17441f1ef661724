// The waiting screen's in-memory settings as the planning feeds them.
// Stand-in until the waiting-screen feature lands: it only keeps the merged
// record (nothing shows it yet, nothing is saved); that feature replaces
// this module with its own store and the same function.
import { writable } from "svelte/store";

export const configEcranAttenteEnMemoire = writable({ programme: [] });

/** Merges a partial waiting-screen settings record in memory (not saved). */
export function mettreAJourConfigEcranAttente(partiel) {
  if (partiel === null || typeof partiel !== "object" || Array.isArray(partiel)) return;
  configEcranAttenteEnMemoire.update((c) => ({ ...c, ...partiel }));
}
