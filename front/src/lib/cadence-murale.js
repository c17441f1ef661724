// Ticks on the wall clock's own boundaries: a tick lands just after each
// whole second (or each 50 ms), so the top bar's clock shows a second when the
// real one begins. A plain setInterval started at some moment in a second would
// show each second up to a second late, and drift. The status dots' blink
// (battement.js) flips on the same whole seconds, so that the page at rest
// repaints once a second for both rather than at two unrelated rhythms.

/** Milliseconds from `maintenantMs` to the next multiple of `periode`. */
export function delaiProchainTop(maintenantMs, periode) {
  const reste = ((maintenantMs % periode) + periode) % periode;
  return periode - reste;
}

/**
 * Calls `surTop(new Date())` at every boundary of `periode` ms of the wall
 * clock until the returned function is called. Each tick schedules the next
 * from the time it actually ran, so a late timer does not shift the ones after it.
 */
export function demarrerCadence(periode, surTop, maintenant = () => Date.now()) {
  let minuteur = null;
  const prochainTop = (t) => t + delaiProchainTop(t, periode);
  const planifier = (top) => {
    minuteur = setTimeout(() => {
      // Timers run on a clock of their own, from which the wall clock drifts
      // (slewed by the network time): one may run a hair before its boundary.
      // It still stands for that boundary, not the period before, else it
      // would tick again a moment later (a blink flipped twice, unseen).
      const t = Math.max(maintenant(), top);
      surTop(new Date(t));
      planifier(prochainTop(t));
    }, Math.max(0, top - maintenant()));
  };
  planifier(prochainTop(maintenant()));
  return () => {
    clearTimeout(minuteur);
    minuteur = null;
  };
}
