// While a widget is dragged or resized in the editor, the frames drawn on
// the editor's canvas hold their animations still, and go on from where they
// stood when the gesture ends: each step then repaints the moving widget
// alone, not every animated frame of the scene. The broadcast page is
// another document and keeps animating.
const RACINES = ".calque-cadre > svg, .calque-cadre-app > svg";

let canevas = null; // the editor canvas of the gesture in progress

const racinesDe = (element) => (element ? [...element.querySelectorAll(RACINES)] : []);

// A drawing's animations: its own timeline (SVG animation elements) and the
// CSS animations of its layers (the lights that blink or run round). Each
// drawing is held once: a resize step looks only for the ones drawn anew.
let tenues = new WeakSet();
function suspendre(svg) {
  if (tenues.has(svg)) return;
  tenues.add(svg);
  svg.pauseAnimations?.();
  for (const a of svg.getAnimations?.({ subtree: true }) ?? []) a.pause();
}
function reprendre(svg) {
  svg.unpauseAnimations?.();
  for (const a of svg.getAnimations?.({ subtree: true }) ?? []) a.play();
}

/** Holds the frames of `element` (the editor canvas) still until reprendreAnimationsCadres(). */
export function suspendreAnimationsCadres(element) {
  canevas = element ?? null;
  for (const svg of racinesDe(canevas)) suspendre(svg);
}

/**
 * Nodes of a frame drawing just put in place (a resize draws the moving
 * widget's frame anew): during a gesture on their canvas, they hold still
 * as well.
 */
export function garderAnimationsSuspendues(noeuds) {
  if (!canevas) return;
  for (const n of noeuds) if (n.localName === "svg" && canevas.contains(n) && n.matches(RACINES)) suspendre(n);
}

/** The gesture is over: every frame of the canvas animates again. */
export function reprendreAnimationsCadres() {
  const element = canevas;
  canevas = null;
  tenues = new WeakSet();
  for (const svg of racinesDe(element)) reprendre(svg);
}
