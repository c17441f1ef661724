// Viewer presence: the loader and the tracker of "chat:presence"; stand-ins
// (and the neutral state) until the viewer-interactions feature lands.
import { writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerPresenceViewers = rienAsync;
export const demarrerSuiviPresence = rien;

/** Viewer presence, by login. */
export const presenceViewers = writable({});
