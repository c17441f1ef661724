// On a page whose frames move by CSS animations, a frame drawn anew comes
// first in the form quicker to draw and switches to the compositor's once
// the page's frames have held still a moment. One timer for the page: a
// snapshot that restyles 50 frames arms it once, not 50 times (the timers
// alone cost the click's task some 20 ms), and every frame waiting then
// switches in one task, so the page re-layers once.
export const DELAI_BASCULE_MS = 400;

const enAttente = new Set();
let minuterie = null;
// Armed already in this task: the other frames of the same snapshot share its timer.
let armeeCetteTache = false;

function basculer() {
  minuterie = null;
  const liste = [...enAttente];
  enAttente.clear();
  for (const f of liste) f();
}

/**
 * Calls `f` once every frame drawn anew on the page has held still for
 * DELAI_BASCULE_MS: a later change (of any frame) postpones every switch.
 */
export function basculerQuandImmobile(f) {
  enAttente.add(f);
  if (armeeCetteTache) return;
  armeeCetteTache = true;
  queueMicrotask(() => (armeeCetteTache = false));
  clearTimeout(minuterie);
  minuterie = setTimeout(basculer, DELAI_BASCULE_MS);
}

/** `f` no longer waits (a frame removed from the page). */
export function renoncerBascule(f) {
  enAttente.delete(f);
}
