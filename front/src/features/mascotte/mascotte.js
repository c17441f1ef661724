// The mascot's animation on the broadcast page: the page-side handler and
// the window-event listener; stand-ins until the mascot feature lands.
import { writable } from "svelte/store";
import { rien } from "../cadre/a-venir.js";

export const braskAnimation = writable(null);
export const hydraterAnimationBrask = rien;
export const ecouterAnimationBrask = rien;
export const arreterEcouteAnimationBrask = rien;
