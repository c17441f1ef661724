// At most one redraw of a resized frame drawing per animation frame. A
// resize moves the box on every mouse move (several between two frames in
// the editor, a snapshot each 33 ms on the broadcast page), and each new
// size is a whole new drawing: only the last one of a frame is ever seen. A
// drawing's first change in an animation frame is drawn at once, so a lone
// change waits for nothing; the later ones of that frame wait for the next
// one, where only the latest is drawn.

let image = 0; // animation frames seen since a drawing asked for one
let demande = null;
const enAttente = new Set();

function suivante() {
  if (demande !== null) return;
  demande = requestAnimationFrame(() => {
    demande = null;
    image += 1;
    const liste = [...enAttente];
    enAttente.clear();
    for (const c of liste) c.vider();
  });
}

/**
 * A cadence for one drawing: `demander(v)` draws `dessiner(v)` now, or at
 * the next animation frame when this drawing has already been drawn in the
 * current one (the last `v` asked for then); `maintenant(v)` draws at once
 * whatever waits. `arreter()` drops what waits.
 */
export function cadenceParImage(dessiner) {
  // Without animation frames (outside a page), every change is drawn at once.
  if (typeof requestAnimationFrame !== "function") return { demander: dessiner, maintenant: dessiner, arreter() {} };
  let derniere = -1;
  let attente = null;
  const cadence = {
    maintenant(v) {
      attente = null;
      enAttente.delete(cadence);
      derniere = image;
      dessiner(v);
      suivante();
    },
    demander(v) {
      if (derniere !== image) cadence.maintenant(v);
      else {
        attente = { v };
        enAttente.add(cadence);
        suivante();
      }
    },
    vider() {
      if (attente) cadence.maintenant(attente.v);
    },
    arreter() {
      attente = null;
      enAttente.delete(cadence);
    },
  };
  return cadence;
}
