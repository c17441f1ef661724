// Global keyboard shortcuts: the table loader and the stop; stand-ins until
// the shortcuts feature lands.
import { rien, rienAsync } from "../cadre/a-venir.js";

export const chargerRaccourcisClavier = rien;
export const arreterRaccourcisClavier = rienAsync;
