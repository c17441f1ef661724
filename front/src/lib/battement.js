// The slow two-step blink of status dots. A CSS animation, even in steps,
// has WebKit tick and composite the page on every frame for as long as it
// runs (more than a core with software rendering, the page otherwise at
// rest), which slows every bridge call meanwhile; one shared timer flipping
// a class twice per period costs two small style passes instead.
// The dim half must change the dot's colours (their alpha), never its
// opacity: an opacity below 1 gives the dot a layer of its own, so each flip
// adds or removes a layer, and WebKit then recomposites the whole window
// (about 60 ms of CPU a flip with software GL) instead of the dot's few pixels.
export const DEMI_PERIODE_MS = 600;
export const CLASSE_ETEINT = "battement-eteint";

const noeuds = new Set();
let minuteur = null;
let eteint = false;

function basculer() {
  eteint = !eteint;
  for (const n of noeuds) n.classList.toggle(CLASSE_ETEINT, eteint);
}

function suivre(noeud, actif) {
  if (actif) {
    noeuds.add(noeud);
    noeud.classList.toggle(CLASSE_ETEINT, eteint);
    minuteur ??= setInterval(basculer, DEMI_PERIODE_MS);
    return;
  }
  noeuds.delete(noeud);
  noeud.classList.remove(CLASSE_ETEINT);
  if (noeuds.size === 0 && minuteur !== null) {
    clearInterval(minuteur);
    minuteur = null;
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
