// The stores and functions of later features that the pushers read and the
// page handlers write, by the names their modules export. Until a feature
// exists its entry here is a stand-in holding the neutral state (nothing
// shown); the feature then replaces its lines with a re-export, e.g.
//   export { snapshotClip } from "../clip_bienvenue/clip.js";
// and the pushers pick it up without any other change.
import { get, writable } from "svelte/store";

// --- Welcome clip, presentation, goals (Twitch account) ---
/** {evenement, config}: the welcome clip being shown. */
export const snapshotClip = writable({ evenement: null, config: null });
export const streamersPresentation = writable([]);
export const configPresentation = writable({ actif: false });
/** The presentation overlay as the page draws it. */
export function snapshotPresentation() {
  return { actif: get(configPresentation)?.actif === true, streamer: null, clipEnLecture: null };
}
export const objectifsStore = writable([]);
export const nombreViewers = writable(0);
export const totalFollowers = writable(0);
export const totalSubscriptions = writable(0);
/** The goals overlay as the page draws it. */
export function snapshotObjectifs() {
  return { goals: [], encartViewers: { actif: false, position: null, valeur: get(nombreViewers) } };
}

// --- Chat and viewer interactions ---
export const chatMessages = writable([]);
export const chatStyle = writable({});
export const chatConnecte = writable(false);
/** {message, config}: the first-message banner. */
export const bandeauPremierMessageStore = writable({ message: null, config: null });
/** The viewer-command overlay being shown, or null. */
export const commandeOverlayStore = writable(null);
export const justChattingStore = writable({ justChattingActif: false, titrePersonnalise: "Velqorama" });
export function snapshotJustChatting() {
  const j = get(justChattingStore);
  return { justChattingActif: j?.justChattingActif === true, titrePersonnalise: j?.titrePersonnalise ?? "Velqorama" };
}
/** Viewer presence, by login. */
export const presenceViewers = writable({});

// --- Numeric pad, input viewer ---
/** The media the numeric pad is playing, or null. */
export const mediaEnLecturePad = writable(null);
export const touchesPressees = writable([]);
export const etatSouris = writable(null);
export const etatManette = writable(null);
export const numpadFlash = writable(null);
export const captureInputActive = writable(false);

// --- Waiting screen ---
export const ecranAttenteStore = writable({
  actif: false,
  enPause: false,
  tempsRestant: 0,
  dureeInitiale: 0,
  afficherMinuteur: true,
  configuration: null,
  positions: null,
});

// --- Planning ---
export const planningDiffusionConfig = writable({ actif: false, modeAffichage: "jour", position: null });
export const evenementsStore = writable([]);
/** The planning overlay as the page draws it. */
export function snapshotPlanning() {
  const c = get(planningDiffusionConfig) ?? {};
  return { actif: c.actif === true, modeAffichage: c.modeAffichage ?? null, position: c.position ?? null, evenements: [] };
}

// --- Mascot: page-side handler and window-event listener ---
export {
  arreterEcouteAnimationBrask,
  braskAnimation,
  ecouterAnimationBrask,
  hydraterAnimationBrask,
} from "../mascotte/brask.js";

// --- Co-stream peer of the broadcast page ---
export function demarrerCostreamDiffusion() {}
export function arreterCostreamDiffusion() {}
