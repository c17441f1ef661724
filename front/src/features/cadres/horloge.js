// Every frame drawing on a page runs on the page's clock: a root inserted
// later (a broadcast snapshot, a resize) shows what it would show had it
// been there since the page's time 0. Stepped animations last whole steps of
// 1/PAS_PAR_SECONDE s, so every frame of the page then changes on the same
// instants and the page is drawn again at most that many times a second,
// where frames inserted at different moments would each bring their own.
import { nombre } from "./kit.js";

const CALQUES = ".calque-cadre, .calque-cadre-app, .boite";
const ANIMATIONS = "animate, animateTransform, animateMotion, set";
const CLIGNOTANTS = '[style*="animation:"]';

const racineDeCadre = (svg) => !svg.ownerSVGElement && !!svg.parentElement?.closest(CALQUES);

// The CSS animations among `animations` whose element is in `elements` start at the page's time 0.
function aZero(animations, elements) {
  for (const a of animations) if (elements.has(a.effect?.target)) a.startTime = 0;
}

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
  if (clignotants.size) aZero(doc.getAnimations?.() ?? [], clignotants);
  const maintenant = performance.now() / 1000;
  for (const svg of racines) {
    // Put on the clock before insertion: kept by the engine.
    if (reglees.has(svg) && Math.abs(pageMontree(svg) - maintenant) < 0.5) continue;
    regler(svg, maintenant);
  }
}

// Chromium moves a timeline to a later time by going through every repeat
// of every animation up to it: on a page open for 1,000 s, 50 frames of
// 40 animations each cost it seconds, more the older the page. An animation
// that begins earlier by the same amount shows the same thing at once. So
// there a drawing goes on the page's clock by its animations' begins: an
// offset b becomes b - T, T being the page's time when the drawing's own
// timeline stood at 0. WebKit moves a timeline at the same cost at any time,
// and shows some animations begun long before their timeline wrong: there
// the timeline is moved. (Headless Chromium says "HeadlessChrome/".)
const parDebuts = () => /Chrome\//.test(globalThis.navigator?.userAgent ?? "");
const DEBUT = /^(-?(?:\d+\.?\d*|\.\d+))(ms|s)?$/;
const debuts = new WeakMap(); // root -> [[animation, begin as drawn, in s]], null where one is not an offset
const reglees = new WeakMap(); // root -> how much earlier its animations begin (s)

// A root's own time; one not in a page has not started.
const temps = (svg) => (svg.isConnected && svg.getCurrentTime?.()) || 0;

function debutsDe(svg) {
  if (debuts.has(svg)) return debuts.get(svg);
  let liste = [];
  for (const a of svg.querySelectorAll(ANIMATIONS)) {
    const b = a.getAttribute("begin");
    const m = DEBUT.exec(b?.trim() ?? "0");
    // A begin on an event, another animation or a list, or an end of its
    // own, is not moved as simply: that drawing is set by its timeline.
    if (!m || a.hasAttribute("end")) {
      liste = null;
      break;
    }
    liste.push([a, m[2] === "ms" ? Number(m[1]) / 1000 : Number(m[1])]);
  }
  debuts.set(svg, liste);
  return liste;
}

function decaler(svg, avance) {
  const liste = debutsDe(svg);
  if (!liste) return false;
  for (const [a, b] of liste) a.setAttribute("begin", `${nombre(b - avance)}s`);
  reglees.set(svg, avance);
  return true;
}

// The page's time a root shows: its timeline's, plus how much earlier its animations begin.
const pageMontree = (svg) => reglees.get(svg) + temps(svg);

function regler(svg, maintenant) {
  // A still drawing (a gallery thumbnail) has no timeline worth setting.
  if (!svg.querySelector(ANIMATIONS)) return;
  if (parDebuts() && decaler(svg, maintenant - temps(svg))) return;
  try {
    svg.setCurrentTime(maintenant);
    reglees.set(svg, 0);
  } catch {
    // a drawing that refuses keeps its own clock
  }
}

/** Puts on the page's clock the roots among `noeuds` about to be inserted (a frame drawing). */
export function reglerAvantInsertion(noeuds) {
  const maintenant = performance.now() / 1000;
  for (const n of noeuds) if (n.nodeType === 1 && n.localName === "svg") regler(n, maintenant);
}

/**
 * Whether `posee`, a root in place, is the drawing `nouvelle` would be once
 * on the clock: its begins moved as `posee`'s were.
 */
export function memeRacine(posee, nouvelle) {
  if (!posee || !nouvelle) return false;
  const avance = reglees.get(posee);
  if (avance === undefined || !debuts.get(posee)) return posee.isEqualNode(nouvelle);
  return nouvelle.nodeType === 1 && nouvelle.localName === "svg" && memeSquelette(posee, nouvelle) && decaler(nouvelle, avance) && posee.isEqualNode(nouvelle);
}

// Another drawing (a pick) mostly differs in its root or its number of
// animations: seen first, that spares moving all its begins only to compare,
// and moving them again to put it on the clock.
const memeSquelette = (posee, nouvelle) =>
  posee.childElementCount === nouvelle.childElementCount &&
  debuts.get(posee).length === debutsDe(nouvelle)?.length &&
  posee.cloneNode(false).isEqualNode(nouvelle.cloneNode(false));

/**
 * Patches `posee`, a root in place, into the fresh drawing `nouvelle` with
 * `patcher(posee, nouvelle, relancees)` (a resize step; it lists in
 * `relancees` the elements it wrote a CSS animation into), keeping `posee`
 * on the page's clock: those start at the page's time 0, and where its
 * begins were moved, `nouvelle`'s are moved as much first, so the patch
 * leaves the unchanged ones as they are and brings new ones on the clock;
 * `posee` then keeps `nouvelle`'s begins as drawn for the next move. False
 * when `patcher` refuses (or `nouvelle` cannot be moved as `posee` was).
 */
export function patcherSurLHorloge(posee, nouvelle, patcher) {
  const avance = reglees.get(posee);
  const parSesDebuts = avance !== undefined && !!debuts.get(posee);
  if (parSesDebuts && !(nouvelle?.nodeType === 1 && nouvelle.localName === "svg" && decaler(nouvelle, avance))) return false;
  const relancees = [];
  if (!patcher(posee, nouvelle, relancees)) return false;
  // CSS animations the patch wrote start at the page's time 0, as those of
  // a fresh drawing: one look at this root's animations for all.
  if (relancees.length) aZero(posee.getAnimations?.({ subtree: true }) ?? [], new Set(relancees));
  if (parSesDebuts) {
    // The patch made posee's animations those of nouvelle, in order.
    const dessines = debuts.get(nouvelle);
    const animations = [...posee.querySelectorAll(ANIMATIONS)];
    debuts.set(posee, animations.length === dessines.length ? animations.map((a, i) => [a, dessines[i][1]]) : null);
  }
  return true;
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
