// The numeric pad: its store, range and keys, its settings and synchroniser,
// and what the dashboard starts for it (the Numpad keys of the input viewer,
// the input capture while the pad is on). The settings, the synchroniser
// and the keys' actions are stand-ins until the pad feature lands.
import { get, writable } from "svelte/store";
import { dansCoquille, listen } from "../../lib/coquille.js";
import { rien, rienAsync } from "../cadre/a-venir.js";
import { arreterCaptureInput, demarrerCaptureInput } from "../input_viewer/input-viewer.js";

export const EVENEMENT_CLAVIER_INPUT_VIEWER = "input-viewer:clavier";

export const padNumeriqueStore = writable({ actif: false, plageActuelle: 0 });
/** Sets the pad's current range; values outside 0..2 are ignored. */
export function changerPlage(plage) {
  if (!Number.isInteger(plage) || plage < 0 || plage > 2) return;
  padNumeriqueStore.update((p) => ({ ...p, plageActuelle: plage }));
}
export const declencherTouchePad = rien;
export const demarrerSyncPadNumerique = rien;
export const chargerConfigPad = rienAsync;

/** The media the numeric pad is playing, or null. */
export const mediaEnLecturePad = writable(null);
export const numpadFlash = writable(null);

/**
 * The numeric pad's handling of one "input-viewer:clavier" event: +/- move
 * the range within 0..2, any other Numpad key plays what it is assigned.
 */
export function gererToucheClavierPad(
  charge,
  {
    padNumeriqueStore: store = padNumeriqueStore,
    changerPlage: changer = changerPlage,
    declencherTouchePad: declencher = declencherTouchePad,
  } = {},
) {
  const pad = get(store);
  if (!pad?.actif) return;
  const touche = charge?.touche;
  if (typeof touche !== "string" || touche === "" || charge?.etat !== "down") return;
  const plage = Number.isInteger(pad.plageActuelle) ? pad.plageActuelle : 0;
  if (touche === "NumpadAdd") changer(Math.min(2, plage + 1));
  else if (touche === "NumpadSubtract") changer(Math.max(0, plage - 1));
  else if (touche.startsWith("Numpad")) declencher(touche, plage);
}

/** The start-up's listener of the input viewer's keys (inside the application only). */
export function creerModuleClavierPad({ ecouter = listen, dansApplication = dansCoquille, ...touches } = {}) {
  return {
    nom: "clavier-pad",
    demarrer() {
      if (!dansApplication()) return undefined;
      return ecouter(EVENEMENT_CLAVIER_INPUT_VIEWER, (charge) => gererToucheClavierPad(charge, touches));
    },
  };
}

/**
 * The start-up's follow-up of the pad's `actif`: the input capture is
 * reference-counted, so it is started and stopped only when `actif` flips;
 * the stop ends the follow-up and a capture still running.
 */
export function creerModuleCapturePad({
  pad = padNumeriqueStore,
  demarrerCapture = demarrerCaptureInput,
  arreterCapture = arreterCaptureInput,
} = {}) {
  return {
    nom: "capture-pad",
    demarrer() {
      let demarree = false;
      const desabonner = pad.subscribe((p) => {
        const voulu = p?.actif === true;
        if (voulu === demarree) return;
        demarree = voulu;
        if (voulu) demarrerCapture();
        else arreterCapture();
      });
      return () => {
        desabonner();
        if (demarree) {
          demarree = false;
          arreterCapture();
        }
      };
    },
  };
}
