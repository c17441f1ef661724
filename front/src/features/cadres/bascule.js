// On a page whose frames move by CSS animations, a frame drawn anew comes
// first in the form quicker to draw and switches to the compositor's once
// the page's frames have held still a moment. One timer for the page: a
// snapshot that restyles 50 frames arms it once, and every frame waiting
// then switches in one task (one timer per frame ran 50 tasks with the page
// drawn between them: a switch lasting seconds, in the way of every pick).
// The moment is counted from the frame that shows the new drawings: on a
// slow page a switch counted from the change landed before they were even
// seen, and held them back.
export const DELAI_BASCULE_MS = 400;

const enAttente = new Set();
let minuterie = null;
let armement = 0;
// Armed already in this task: the other frames of the same snapshot share its timer.
let armeeCetteTache = false;

const imageSuivante = (f) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(f) : f());

function basculer() {
  minuterie = null;
  const liste = [...enAttente];
  enAttente.clear();
  for (const f of liste) f();
}

/**
 * Calls `f` once every frame drawn anew on the page has been shown and held
 * still for DELAI_BASCULE_MS: a later change (of any frame) postpones every
 * switch.
 */
export function basculerQuandImmobile(f) {
  enAttente.add(f);
  if (armeeCetteTache) return;
  armeeCetteTache = true;
  queueMicrotask(() => (armeeCetteTache = false));
  clearTimeout(minuterie);
  minuterie = null;
  const n = ++armement;
  // The next animation frame draws the change; the one after follows its paint.
  imageSuivante(() => imageSuivante(() => {
    if (n === armement) minuterie = setTimeout(basculer, DELAI_BASCULE_MS);
  }));
}

/** `f` no longer waits (a frame removed from the page). */
export function renoncerBascule(f) {
  enAttente.delete(f);
  if (enAttente.size) return;
  // Nobody waits: no timer kept for a page whose frames are gone, and a
  // frame that waits from now on arms one of its own, even in this task.
  clearTimeout(minuterie);
  minuterie = null;
  armement++;
  armeeCetteTache = false;
}
