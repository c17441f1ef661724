// The speedrun splitter's event listener and settings; stand-ins until the
// speedrun feature lands.
import { rien, rienAsync } from "../cadre/a-venir.js";

export const demarrerEcouteSpeedrun = rien;
export const chargerReglagesSpeedrun = rienAsync;
