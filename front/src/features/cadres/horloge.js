// Every frame drawing on a page runs on the page's clock: a root inserted
// later (a broadcast snapshot, a resize) starts its timeline at the page's
// current time rather than at 0. Stepped animations last whole steps of
// 1/PAS_PAR_SECONDE s, so every frame of the page then changes on the same
// instants and the page is drawn again at most that many times a second,
// where frames inserted at different moments would each bring their own.
const CALQUES = ".calque-cadre, .calque-cadre-app, .boite";
const ANIMATIONS = "animate, animateTransform, animateMotion, set";
const CLIGNOTANTS = '[style*="animation:"]';

function caler(svg, clignotants) {
  if (svg.ownerSVGElement || !svg.parentElement?.closest(CALQUES)) return;
  // Layers that blink by CSS animations (kit.clignotement) start at the
  // page's time 0, as the drawings' timelines below (see aZero).
  if (svg.matches(CLIGNOTANTS)) clignotants.add(svg);
  for (const e of svg.querySelectorAll(CLIGNOTANTS)) clignotants.add(e);
  // A still drawing (a gallery thumbnail) has no timeline worth setting.
  if (!svg.querySelector(ANIMATIONS)) return;
  try {
    svg.setCurrentTime(performance.now() / 1000);
  } catch {
    // a drawing that refuses keeps its own clock
  }
}

// One look at the page's animations for all the roots of a batch: every
// getAnimations() call sorts all of the page's animations, so one call per
// root (a snapshot brings 50) cost seconds on a page of animated frames.
function aZero(doc, clignotants) {
  if (!clignotants.size) return;
  for (const a of doc.getAnimations?.() ?? []) if (clignotants.has(a.effect?.target)) a.startTime = 0;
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
  const observateur = new MutationObserver((changements) => {
    const clignotants = new Set();
    for (const c of changements) {
      for (const n of c.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (n.localName === "svg") caler(n, clignotants);
        else for (const svg of n.querySelectorAll?.("svg") ?? []) caler(svg, clignotants);
      }
    }
    aZero(doc, clignotants);
  });
  observateur.observe(doc.documentElement, { childList: true, subtree: true });
  const clignotants = new Set();
  for (const svg of doc.querySelectorAll("svg")) caler(svg, clignotants);
  aZero(doc, clignotants);
  return () => observateur.disconnect();
}
