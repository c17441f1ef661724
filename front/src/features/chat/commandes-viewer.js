// Viewer commands: their settings, their bridge to the chat-command registry
// and the command overlay with its synchroniser; stand-ins (and the neutral
// state) until the viewer-interactions feature lands.
import { writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerCommandesViewer = rienAsync;
export const demarrerPontCommandesViewer = rien;
export const demarrerSyncCommandeOverlay = rien;
export const effacerCommandeOverlay = rien;

/** The viewer-command overlay being shown, or null. */
export const commandeOverlayStore = writable(null);
