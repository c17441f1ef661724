// The music player's loaders, audio engine and chat commands; stand-ins
// until the music feature lands.
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerPreferencesMiniLecteur = rienAsync;
export const chargerConfigLecteurMusique = rienAsync;
export const demarrerMoteurAudio = rien;
export const arreterMoteurAudio = rien;
export const enregistrerCommandesChatMusique = rien;
