// The slow two-step blink of status dots. A CSS animation, even in steps,
// has WebKit tick and composite the page on every frame for as long as it
// runs (more than a core with software rendering, the page otherwise at
// rest), which slows every bridge call meanwhile; one shared timer flipping
// a class twice per period costs two small style passes instead.
// The dim half must change the dot's colours (their alpha), never its
// opacity: an opacity below 1 gives the dot a layer of its own, so each flip
// adds or removes a layer, and WebKit then recomposites the whole window
// (about 60 ms of CPU a flip with software GL) instead of the dot's few pixels.
// The flips land on the wall clock's whole seconds, where the top bar's clock
// ticks: both changes go out in one frame. At a rhythm of its own (600 ms)
// the dot added 1.7 repaints a second to the clock's one, the frames that
// kept the page at rest busy (each wakes the compositor and every software
// GL thread) and that any bridge call landing meanwhile waited behind.
import { demarrerCadence } from "./cadence-murale.js";

export const DEMI_PERIODE_MS = 1000;
export const CLASSE_ETEINT = "battement-eteint";

const noeuds = new Set();
let arreter = null;
let eteint = false;

function basculer() {
  eteint = !eteint;
  for (const n of noeuds) n.classList.toggle(CLASSE_ETEINT, eteint);
}

function suivre(noeud, actif) {
  if (actif) {
    if (arreter === null) {
      eteint = false;  // a blink starts lit
      arreter = demarrerCadence(DEMI_PERIODE_MS, basculer);
    }
    noeuds.add(noeud);
    noeud.classList.toggle(CLASSE_ETEINT, eteint);
    return;
  }
  noeuds.delete(noeud);
  noeud.classList.remove(CLASSE_ETEINT);
  if (noeuds.size === 0 && arreter !== null) {
    arreter();
    arreter = null;
  }
}

/** Svelte action: `use:battement={actif}` blinks the element while `actif`. */
export function battement(noeud, actif) {
  suivre(noeud, actif);
  return {
    update: (a) => suivre(noeud, a),
    destroy: () => suivre(noeud, false),
  };
}
