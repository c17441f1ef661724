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
