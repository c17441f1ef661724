// The broadcast page's handlers of the "__overlays", "__chat" and
// "__inputViewer" messages: each writes the page's stores from the whole
// state of its kind. Values are stored as received; the renderers draw them
// as text and checked numbers, never as markup.
import { get } from "svelte/store";
import { hydraterChat } from "../chat/chat.js";
import { captureInputActive, etatManette, etatSouris, touchesPressees } from "../input_viewer/input-viewer.js";
import { appliquerPreferencesDiffusees } from "../medias/mini-lecteur.js";
import { numpadFlash } from "../pad_numerique/pad-numerique.js";
import { planningDiffusionSur } from "../planning/diffusion.js";
import {
  JUST_CHATTING_VIDE,
  bandeauPremierDiffusionStore,
  clipDiffusionStore,
  commandeDiffusionStore,
  ecranAttenteDiffusionStore,
  justChattingDiffusionStore,
  objectifsDiffusionStore,
  objectifsVides,
  padNumeriqueDiffusionStore,
  planningDiffusionStore,
  presentationDiffusionStore,
} from "./stores.js";

/** Empty as the wire means it: null, undefined, false, 0 or "". */
export const estVide = (v) => v === null || v === undefined || v === false || v === 0 || v === "" || Number.isNaN(v);

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const present = (o, cle) => Object.hasOwn(o, cle);

/** Same JSON value: members compared in depth, key order aside; stops at the first difference. */
export function memeValeur(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!memeValeur(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const cles = Object.keys(a);
  if (cles.length !== Object.keys(b).length) return false;
  for (const k of cles) if (!Object.hasOwn(b, k) || !memeValeur(a[k], b[k])) return false;
  return true;
}

// The dashboard sends the whole record when any overlay changes: a member
// that says what its store already holds is not set again, or every layer
// would redraw for another one's change.
function poser(store, valeur) {
  if (memeValeur(valeur, get(store))) return;
  store.set(valeur);
}

// Members that show one thing or nothing: an empty value clears the overlay.
const SIMPLES = [
  ["clip", clipDiffusionStore],
  ["bandeau", bandeauPremierDiffusionStore],
  ["commande", commandeDiffusionStore],
  ["pad", padNumeriqueDiffusionStore],
];

/** Applies an overlays record; absent members leave their store as it is. */
export function hydraterOverlaysDiffusion(overlays) {
  if (estVide(overlays) || !estObjet(overlays)) return;
  const o = overlays;
  for (const [cle, store] of SIMPLES) if (present(o, cle)) poser(store, estVide(o[cle]) ? null : o[cle]);
  if (present(o, "ecranAttente")) poser(ecranAttenteDiffusionStore, o.ecranAttente);
  if (present(o, "planning") && !estVide(o.planning)) {
    const planning = planningDiffusionSur(o.planning);
    if (planning) poser(planningDiffusionStore, planning);
  }
  if (present(o, "presentation") && !estVide(o.presentation)) poser(presentationDiffusionStore, o.presentation);
  if (present(o, "justChatting") && !estVide(o.justChatting)) {
    const j = o.justChatting;
    poser(justChattingDiffusionStore, {
      justChattingActif: j?.justChattingActif ?? JUST_CHATTING_VIDE.justChattingActif,
      titrePersonnalise: j?.titrePersonnalise ?? JUST_CHATTING_VIDE.titrePersonnalise,
    });
  }
  if (present(o, "objectifs")) poser(objectifsDiffusionStore, estVide(o.objectifs) ? objectifsVides() : o.objectifs);
  if (present(o, "miniLecteur")) appliquerPreferencesDiffusees(o.miniLecteur);

  const goals = o.objectifs?.goals;
  console.info(
    `[OverlaysSync] Hydratation diffusion : clip=${!estVide(o.clip)}, bandeau=${!estVide(o.bandeau)}, ` +
      `commande=${!estVide(o.commande)}, pad=${!estVide(o.pad)}, ecranAttente=${o.ecranAttente?.actif === true}, ` +
      `planning=${o.planning?.actif === true}, presentation=${o.presentation?.actif === true}, ` +
      `justChatting=${o.justChatting?.justChattingActif === true}, ` +
      `objectifs=${Array.isArray(goals) && goals.length > 0 ? true : o.objectifs?.encartViewers?.actif}`,
  );
}

/** Applies a chat record: the last 200 messages, checked; members of the wrong type leave their store as it is. */
export function hydraterChatDiffusion(chat) {
  if (estVide(chat) || !estObjet(chat)) return;
  hydraterChat(chat);
}

const ENTREES_INPUT_VIEWER = [
  ["touchesPressees", touchesPressees],
  ["etatSouris", etatSouris],
  ["etatManette", etatManette],
  ["numpadFlash", numpadFlash],
  ["captureActive", captureInputActive],
];

/**
 * Applies an input-viewer record: every member present is set, null included,
 * unless its store already holds the same (a press lights its button without
 * the rest of the widget drawing again).
 */
export function hydraterInputViewerDiffusion(etat) {
  if (estVide(etat) || !estObjet(etat)) return;
  for (const [cle, store] of ENTREES_INPUT_VIEWER) if (present(etat, cle)) poser(store, etat[cle]);
}
