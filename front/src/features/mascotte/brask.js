// Brask, the mascot that delivers the widgets the creation card makes. The
// dashboard triggers an animation, plays it itself and sends the same record
// to the preview window (event) and to every broadcast page (/etat); pages
// only draw it. Only the dashboard makes the sound and creates the widget.
//
// The creation belongs to this module, not to the drawing: it runs from its
// own landing timer (a hidden window still creates the widget), at once when
// another delivery replaces it before it landed, and at the dashboard's
// teardown when one is still pending; each runs exactly once.
import { get, writable } from "svelte/store";
import { dansCoquille, emit, invoke, listen } from "../../lib/coquille.js";
import { modeDiffusion } from "../diffusion/mode.js";
import { brancherLivraison } from "../scenes/modeles.js";
import { DUREE_ARRIVEE_MS } from "./geometrie.js";
import { preparerAudio } from "./son.js";

export const EVENEMENT_ANIMATION_BRASK = "brask:animation";

export const IMAGES_POSES = Object.freeze({
  welcome: "/brask/brask-welcome.png",
  clip: "/brask/brask-clip.png",
  live: "/brask/brask-live.png",
  follow: "/brask/brask-follow.png",
  raid: "/brask/brask-raid.png",
  loading: "/brask/brask-loading.png",
  offline: "/brask/brask-offline.png",
  error: "/brask/brask-error.png",
});

export const COULEURS_ACCENT = Object.freeze({
  success: "#22c55e",
  cyan: "#67e8f9",
  violet: "#a78bfa",
  error: "#ef4444",
  orange: "#f59e0b",
});

/** The picture of a pose; an unknown pose shows "live". */
export const imagePose = (etat) => (Object.hasOwn(IMAGES_POSES, etat) ? IMAGES_POSES[etat] : IMAGES_POSES.live);
/** The colour of an accent name; an unknown name gives cyan. */
export const couleurAccent = (nom) => (Object.hasOwn(COULEURS_ACCENT, nom) ? COULEURS_ACCENT[nom] : COULEURS_ACCENT.cyan);

export const LARGEUR_DEFAUT = 480;
export const HAUTEUR_DEFAUT = 270;
const LONGUEUR_TEXTE_MAX = 300;

/** The animation being played (with its creation callback in the dashboard), or null. */
export const braskAnimation = writable(null);
export const braskTriggerId = writable(0);

const texte = (v, defaut) => (typeof v === "string" && v !== "" ? v.slice(0, LONGUEUR_TEXTE_MAX) : defaut);
const fini = (v, defaut) => (typeof v === "number" && Number.isFinite(v) ? v : defaut);
const taille = (v, defaut) => {
  const n = fini(v, 0);
  return n > 0 ? n : defaut;
};

// --- The pending creation (dashboard only) ---
let enAttente = null; // {id, action, minuteur}

/** Runs the pending creation now, if any (and, given `id`, only that one's). */
export function creerLivraisonEnAttente(id) {
  if (!enAttente || (id !== undefined && enAttente.id !== id)) return;
  const { action, minuteur } = enAttente;
  enAttente = null;
  clearTimeout(minuteur);
  try {
    action();
  } catch (e) {
    console.warn("[Brask] Création du widget livré échouée :", e);
  }
}

let dernierId = 0;
// Two triggers in the same millisecond still get two ids.
function nouvelId() {
  dernierId = Math.max(Date.now(), dernierId + 1);
  return dernierId;
}

/** The ten members that travel. */
function copieFilaire(a, triggerId) {
  return {
    etat: a.etat,
    message: a.message,
    accent: a.accent,
    x: a.x,
    y: a.y,
    type: a.type,
    widgetLabel: a.widgetLabel,
    widgetLargeur: a.widgetLargeur,
    widgetHauteur: a.widgetHauteur,
    triggerId,
  };
}

function sansAttendre(appel) {
  try {
    Promise.resolve(appel()).catch(() => {});
  } catch {
    // outside the shell: nobody to tell
  }
}

/** Sends the record to the preview window and to every broadcast page. */
export function pousserAnimationBrask(animation) {
  const copie = copieFilaire(animation, get(braskTriggerId));
  sansAttendre(() => emit(EVENEMENT_ANIMATION_BRASK, copie));
  sansAttendre(() => invoke("pousser_animation_brask", { animation: copie }));
}

/**
 * Starts an animation with the pose `etat`. Options: message, accent, x, y,
 * type, widgetLabel, widgetLargeur, widgetHauteur, creer (dashboard only).
 */
export function declencherAnimationBrask(etat, options = {}) {
  // A delivery that has not landed yet is not lost: its widget comes now.
  creerLivraisonEnAttente();
  const id = nouvelId();
  const action = !modeDiffusion && typeof options.creer === "function" ? options.creer : null;
  const animation = {
    etat: texte(etat, "live"),
    message: texte(options.message, ""),
    accent: texte(options.accent, "cyan"),
    x: fini(options.x, null),
    y: fini(options.y, null),
    type: texte(options.type, "celebration"),
    widgetLabel: texte(options.widgetLabel, "Widget"),
    widgetLargeur: taille(options.widgetLargeur, LARGEUR_DEFAUT),
    widgetHauteur: taille(options.widgetHauteur, HAUTEUR_DEFAUT),
    creer: null,
  };
  if (action) {
    enAttente = { id, action, minuteur: setTimeout(() => creerLivraisonEnAttente(id), DUREE_ARRIVEE_MS) };
    animation.creer = () => creerLivraisonEnAttente(id);
  }
  braskAnimation.set(animation);
  braskTriggerId.set(id);
  if (!modeDiffusion) {
    // Inside the user's click: the audio context the landing chime uses may start now.
    preparerAudio();
    pousserAnimationBrask(animation);
  }
  return id;
}

/** The card's delivery: the ghost carries the widget's size and label. */
export function livrerWidgetBrask(x, y, message = "", creer = null, fantome = {}) {
  return declencherAnimationBrask("clip", {
    accent: "success",
    type: "delivery",
    x,
    y,
    message,
    creer,
    widgetLabel: fantome?.label,
    widgetLargeur: fantome?.largeur,
    widgetHauteur: fantome?.hauteur,
  });
}

/** A record received by a page (event or /etat); ignored when empty or already playing. */
export function hydraterAnimationBrask(recu) {
  if (recu === null || typeof recu !== "object" || Array.isArray(recu)) return;
  const etat = texte(recu.etat, "");
  if (etat === "") return;
  const id = fini(recu.triggerId, 0) > 0 ? recu.triggerId : Date.now();
  // The preview window gets each record twice (event and /etat): the second is the same animation.
  if (id === get(braskTriggerId)) return;
  braskAnimation.set({
    etat,
    message: texte(recu.message, ""),
    accent: texte(recu.accent, "cyan"),
    x: fini(recu.x, 960),
    y: fini(recu.y, 540),
    type: texte(recu.type, "celebration"),
    widgetLabel: texte(recu.widgetLabel, "Widget"),
    widgetLargeur: taille(recu.widgetLargeur, LARGEUR_DEFAUT),
    widgetHauteur: taille(recu.widgetHauteur, HAUTEUR_DEFAUT),
    creer: null,
  });
  braskTriggerId.set(id);
}

export function effacerAnimationBrask() {
  braskAnimation.set(null);
}

// --- The broadcast page's window-event listener ---
let arretEcoute = null;

export function ecouterAnimationBrask() {
  if (!modeDiffusion) return;
  arreterEcouteAnimationBrask();
  if (!dansCoquille()) {
    console.info("[Diffusion] Interface de la coquille indisponible : mascotte synchronisée par WebSocket uniquement");
    return;
  }
  try {
    arretEcoute = listen(EVENEMENT_ANIMATION_BRASK, (charge) => hydraterAnimationBrask(charge));
  } catch (e) {
    console.info("[Diffusion] Interface de la coquille indisponible : mascotte synchronisée par WebSocket uniquement", e);
  }
}

export function arreterEcouteAnimationBrask() {
  const f = arretEcoute;
  arretEcoute = null;
  if (typeof f === "function") f();
}

// --- The dashboard's module ---
function demarrerMascotte() {
  if (modeDiffusion) return;
  brancherLivraison(livrerWidgetBrask);
}

/** Teardown (quit, restart): a pending widget is created before the scenes are written. */
function arreterMascotte() {
  creerLivraisonEnAttente();
  brancherLivraison(null);
  effacerAnimationBrask();
}

export const moduleMascotte = Object.freeze({ nom: "mascotte", demarrer: demarrerMascotte, arreter: arreterMascotte });
