// Streamer shout-outs: settings, overlay and synchroniser; stand-ins (and
// the neutral state) until the presentation feature lands.
import { get, writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerConfigPresentation = rienAsync;
export const demarrerSyncPresentation = rien;

export const streamersPresentation = writable([]);
export const configPresentation = writable({ actif: false });
/** The presentation overlay as the page draws it. */
export function snapshotPresentation() {
  return { actif: get(configPresentation)?.actif === true, streamer: null, clipEnLecture: null };
}
