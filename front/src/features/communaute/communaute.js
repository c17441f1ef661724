// The Twitch community statistics and their polling; stand-ins until the
// community feature lands.
import { rien } from "../cadre/a-venir.js";

export const chargerConfigCommunaute = rien;
export const arreterPollingCommunaute = rien;
