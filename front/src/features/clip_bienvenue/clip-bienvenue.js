// Welcome clips: settings, the clip on screen and its synchroniser;
// stand-ins (and the neutral state) until the welcome-clip feature lands.
import { writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerConfigClip = rienAsync;
export const arreterClip = rien;
export const demarrerSyncClipBienvenue = rien;

/** {evenement, config}: the welcome clip being shown. */
export const snapshotClip = writable({ evenement: null, config: null });

// Read by the first-message watcher: whether welcome clips (and with them
// first-message detection) and the banner are on, and the clip of a
// first-time chatter, which resolves to whether one was fired.
export const clipConfig = writable({ actif: true, bandeauPremierMessageActif: true });
export const declencherClipPremierMessage = async () => false;
