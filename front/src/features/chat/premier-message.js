// The first-message banner: its settings, its synchroniser and the watcher
// of first messages; stand-ins (and the neutral state) until the
// viewer-interactions feature lands.
import { writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerConfigBandeauPremierMessage = rienAsync;
export const demarrerSyncBandeauPremierMessage = rien;
export const effacerBandeauPremierMessage = rien;
export const demarrerGuetPremierMessage = rien;

/** {message, config}: the first-message banner. */
export const bandeauPremierMessageStore = writable({ message: null, config: null });
