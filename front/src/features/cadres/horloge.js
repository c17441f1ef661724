// One stepped clock for every frame drawing on the page. Each root SVG of a
// frame (marked data-cadre) has its timeline paused, and the clock moves all
// of them to the same time PAS_PAR_SECONDE times a second. The page then
// changes at most that often, every frame at once, instead of on any display
// frame, each frame at its own phase. Nothing moves while the page is hidden.
import { PAS_PAR_SECONDE } from "./kit.js";

const PERIODE_MS = 1000 / PAS_PAR_SECONDE;
let minuterie = null;

/** The shared time in seconds, on the step grid. */
export const tempsCommun = (maintenant = performance.now()) => Math.floor(maintenant / PERIODE_MS) / PAS_PAR_SECONDE;

/** Moves every frame drawing of `doc` to the shared time; returns how many there are. */
export function avancerCadres(doc = globalThis.document, t = tempsCommun()) {
  const racines = doc.querySelectorAll("svg[data-cadre]");
  if (doc.hidden) return racines.length;
  for (const svg of racines) {
    try {
      if (!svg.animationsPaused()) svg.pauseAnimations();
      svg.setCurrentTime(t);
    } catch {
      // an engine without SVG timelines draws the frame at rest
    }
  }
  return racines.length;
}

/** Starts the clock (once per page); it stops by itself when no frame is left. */
export function demarrerHorloge() {
  if (minuterie !== null || !globalThis.document) return;
  const tic = () => {
    if (avancerCadres() === 0 && minuterie !== null) {
      clearInterval(minuterie);
      minuterie = null;
    }
  };
  minuterie = setInterval(tic, PERIODE_MS);
  queueMicrotask(tic);
}
