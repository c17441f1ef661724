// Stores of the broadcast page, written by the handlers of the /etat
// messages and drawn by the overlay layers. Each starts with what an overlay
// shows when it has received nothing.
import { writable } from "svelte/store";

export const JUST_CHATTING_VIDE = Object.freeze({ justChattingActif: false, titrePersonnalise: "Velqorama" });
export const objectifsVides = () => ({ goals: [], encartViewers: { actif: false, position: null, valeur: 0 } });

export const clipDiffusionStore = writable(null);
export const bandeauPremierDiffusionStore = writable(null);
export const commandeDiffusionStore = writable(null);
export const padNumeriqueDiffusionStore = writable(null);
export const ecranAttenteDiffusionStore = writable(null);
export { planningDiffusionStore } from "../planning/diffusion.js";
export const presentationDiffusionStore = writable(null);
export const justChattingDiffusionStore = writable({ ...JUST_CHATTING_VIDE });
export const objectifsDiffusionStore = writable(objectifsVides());
