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
  const planifier = () => {
    minuteur = setTimeout(() => {
      surTop(new Date(maintenant()));
      planifier();
    }, delaiProchainTop(maintenant(), periode));
  };
  planifier();
  return () => {
    clearTimeout(minuteur);
    minuteur = null;
  };
}
