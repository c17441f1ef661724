// The planning, its broadcast overlay and its synchroniser; stand-ins (and
// the overlay's neutral state) until the planning feature lands.
import { get, writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerPlanning = rienAsync;
export const chargerConfigDiffusionPlanning = rienAsync;
export const demarrerSyncPlanning = rien;

export const planningDiffusionConfig = writable({ actif: false, modeAffichage: "jour", position: null });
export const evenementsStore = writable([]);
/** The planning overlay as the page draws it. */
export function snapshotPlanning() {
  const c = get(planningDiffusionConfig) ?? {};
  return { actif: c.actif === true, modeAffichage: c.modeAffichage ?? null, position: c.position ?? null, evenements: [] };
}
