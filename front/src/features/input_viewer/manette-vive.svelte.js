// The gamepad state as the widget reads it: one signal per button, per axis
// and per field, kept in step with `etatManette`. The store hands its readers
// the whole state on every change, so every control of the pad would be
// looked at again for one press; here a press wakes only what reads its slot.
import { etatManette } from "./input-viewer.js";

/** Read-only for the widget; `suivreEtatManette` is its only writer. */
export const manette = $state({ connectee: false, id: "", vendor_id: undefined, boutons: [], axes: [] });

// What the lists hold, as plain arrays: a write to the reactive list costs a
// trip through its proxy, so only the slots that changed take one.
const vus = { boutons: [], axes: [] };

// Writes one list in place; the length moves only when the pad's own count does.
function recopier(nom, source, normaliser) {
  const cible = manette[nom];
  const vu = vus[nom];
  if (vu.length !== source.length) {
    vu.length = source.length;
    cible.length = source.length;
  }
  for (let i = 0; i < source.length; i++) {
    const v = normaliser(source[i]);
    if (vu[i] === v) continue;
    vu[i] = v;
    cible[i] = v;
  }
}

const bouton = (v) => v === true;
const axe = (v) => Number(v) || 0;

/** Applies a state as the wire or the shell gives it (anything not an object reads as no pad). */
export function suivreEtatManette(etat) {
  const e = etat !== null && typeof etat === "object" ? etat : {};
  manette.connectee = e.connectee === true;
  manette.id = String(e.id ?? "");
  manette.vendor_id = typeof e.vendor_id === "number" ? e.vendor_id : undefined;
  recopier("boutons", Array.isArray(e.boutons) ? e.boutons : [], bouton);
  recopier("axes", Array.isArray(e.axes) ? e.axes : [], axe);
}

// The store stays the state's owner (the dashboard pushes it, a capture stop
// resets it); this module lives as long as the page.
etatManette.subscribe(suivreEtatManette);
