// Every frame drawing on a page runs on the page's clock: a root inserted
// later (a broadcast snapshot, a resize) starts its timeline at the page's
// current time rather than at 0. Stepped animations last whole steps of
// 1/PAS_PAR_SECONDE s, so every frame of the page then changes on the same
// instants and the page is drawn again at most that many times a second,
// where frames inserted at different moments would each bring their own.
const CALQUES = ".calque-cadre, .calque-cadre-app, .boite";
const ANIMATIONS = "animate, animateTransform, animateMotion, set";
const CLIGNOTANTS = '[style*="animation:"]';

const racineDeCadre = (svg) => !svg.ownerSVGElement && !!svg.parentElement?.closest(CALQUES);

// Every root a mutation batch added (a snapshot brings 50 at once) is set in
// two passes: reading an element's animations brings the whole page's style
// up to date, and setting a start time makes it stale again. Read all, then
// set all: one style pass for the batch, not one per root.
function caler(doc, racines) {
  // Layers that blink by CSS animations (kit.clignotement) start at the
  // page's time 0, as the drawings' timelines below. One look at the page's
  // animations for the whole batch: every getAnimations() call sorts all of
  // them, so one call per root cost seconds on a page of animated frames.
  const clignotants = new Set();
  for (const svg of racines) {
    if (svg.matches(CLIGNOTANTS)) clignotants.add(svg);
    for (const e of svg.querySelectorAll(CLIGNOTANTS)) clignotants.add(e);
  }
  if (clignotants.size) for (const a of doc.getAnimations?.() ?? []) if (clignotants.has(a.effect?.target)) a.startTime = 0;
  const maintenant = performance.now() / 1000;
  for (const svg of racines) {
    // Set before insertion, and kept by the engine.
    if (avancees.has(svg) && Math.abs(svg.getCurrentTime?.() - maintenant) < 0.5) continue;
    regler(svg, maintenant);
  }
}

function regler(svg, maintenant) {
  // A still drawing (a gallery thumbnail) has no timeline worth setting.
  if (!svg.querySelector(ANIMATIONS)) return;
  try {
    svg.setCurrentTime(maintenant);
  } catch {
    // a drawing that refuses keeps its own clock
  }
}

// Setting a timeline once its root is in the page costs each root a pass
// over its animations against the page's styles; on a root not yet inserted
// it costs nothing, and Chromium keeps it through the insertion. The
// observer sets again any root whose engine did not keep it.
const avancees = new WeakSet();

/** Puts on the page's clock the roots among `noeuds` about to be inserted (a frame drawing). */
export function reglerAvantInsertion(noeuds) {
  const maintenant = performance.now() / 1000;
  for (const n of noeuds) {
    if (n.nodeType !== 1 || n.localName !== "svg") continue;
    regler(n, maintenant);
    avancees.add(n);
  }
}

let installee = false;

/** Once per page, at its first frame drawing: installerHorlogeCadres() for good. */
export function horlogeCadresDeLaPage() {
  if (installee) return;
  installee = true;
  installerHorlogeCadres();
}

/** Sets the clock of every frame root added to the page from now on; returns the stop. */
export function installerHorlogeCadres(doc = globalThis.document) {
  if (!doc || typeof MutationObserver !== "function") return () => {};
  const racines = (noeuds) => {
    const trouvees = [];
    for (const n of noeuds) {
      if (n.nodeType !== 1) continue;
      if (n.localName === "svg") {
        if (racineDeCadre(n)) trouvees.push(n);
      } else for (const svg of n.querySelectorAll?.("svg") ?? []) if (racineDeCadre(svg)) trouvees.push(svg);
    }
    return trouvees;
  };
  const observateur = new MutationObserver((changements) => {
    const ajoutees = [...new Set(racines(changements.flatMap((c) => [...c.addedNodes])))];
    // A root added and removed within the batch is gone already.
    caler(doc, ajoutees.filter((svg) => svg.isConnected));
  });
  observateur.observe(doc.documentElement, { childList: true, subtree: true });
  caler(doc, racines(doc.querySelectorAll("svg")));
  return () => observateur.disconnect();
}
