// The input viewer: the reference-counted input capture and the state its
// broadcast push sends; stand-ins (and the neutral state) until the input
// viewer feature lands.
import { writable } from "svelte/store";
import { rien } from "../cadre/a-venir.js";

export const demarrerCaptureInput = rien;
export const arreterCaptureInput = rien;

export const touchesPressees = writable([]);
export const etatSouris = writable(null);
export const etatManette = writable(null);
export const captureInputActive = writable(false);
