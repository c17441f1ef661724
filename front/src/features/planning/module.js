// The planning feature as the dashboard's start-up runs it: the events and
// games loader, the broadcast overlay's settings, then the window-event sync.
import { chargerConfigDiffusionPlanning, demarrerSyncPlanning, viderSauvegardeDiffusionPlanning } from "./diffusion.js";
import { chargerPlanning, viderSauvegardesPlanning } from "./planning.js";

let arretSync = null;

export const modulePlanning = Object.freeze({
  nom: "planning",
  demarrer() {
    const chargements = Promise.all([chargerPlanning(), chargerConfigDiffusionPlanning()]);
    arretSync?.();
    arretSync = demarrerSyncPlanning() ?? null;
    return chargements;
  },
  async arreter() {
    arretSync?.();
    arretSync = null;
    await Promise.all([viderSauvegardesPlanning(), viderSauvegardeDiffusionPlanning()]);
  },
});
