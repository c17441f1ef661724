// The dashboard's pushers of the on-stream overlays, the chat and the input
// viewer. Each watches its stores and sends the whole state of its kind to
// the broadcast server, which fans it out over /etat (and keeps the overlays
// and the chat for pages that connect later).
import { get } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { creerLimiteur } from "./limiteur.js";
import { modeDiffusion } from "./mode.js";
import { chatConnecte, chatMessages, chatStyle } from "../chat/chat.js";
import { commandeOverlayStore } from "../chat/commandes-viewer.js";
import { bandeauPremierMessageStore } from "../chat/premier-message.js";
import { presenceViewers } from "../chat/presence.js";
import { snapshotClip } from "../clip_bienvenue/clip-bienvenue.js";
import { ecranAttenteStore } from "../ecran_attente/ecran-attente.js";
import { captureInputActive, etatManette, etatSouris, touchesPressees } from "../input_viewer/input-viewer.js";
import { justChattingStore, snapshotJustChatting } from "../just_chatting/just-chatting.js";
import { bouclesABStore, preferencesDiffusees, volumeGlobalStore } from "../medias/mini-lecteur.js";
import { objectifsStore, snapshotObjectifs, totalFollowers, totalSubscriptions } from "../objectifs/objectifs.js";
import { mediaEnLecturePad, numpadFlash } from "../pad_numerique/pad-numerique.js";
import { echeancePlanning, planningDiffusionConfig, calculerPlanningDiffusion as snapshotPlanning } from "../planning/diffusion.js";
import { evenementsStore } from "../planning/planning.js";
import { configPresentation, snapshotPresentation, streamersPresentation } from "../presentation/presentation.js";
import { nombreViewers } from "../twitch/twitch.js";

export const LIMITE_OVERLAYS_MS = 100;
export const LIMITE_CHAT_MS = 100;
export const LIMITE_INPUT_VIEWER_MS = 33;

// One running pusher: its subscriptions and its throttle.
function creerPousseur() {
  const etat = { abonnements: [], limiteur: null };
  return {
    etat,
    arreter() {
      for (const desabonner of etat.abonnements) desabonner();
      etat.abonnements = [];
      etat.limiteur?.annuler();
      etat.limiteur = null;
    },
    suivre(store, rappel) {
      etat.abonnements.push(store.subscribe(rappel));
    },
  };
}

// --- Overlays ---------------------------------------------------------------

/** The stores whose change sends the overlays again. */
export const STORES_OVERLAYS = Object.freeze([
  snapshotClip,
  bandeauPremierMessageStore,
  commandeOverlayStore,
  mediaEnLecturePad,
  ecranAttenteStore,
  planningDiffusionConfig,
  evenementsStore,
  echeancePlanning,
  streamersPresentation,
  configPresentation,
  presenceViewers,
  justChattingStore,
  objectifsStore,
  nombreViewers,
  totalFollowers,
  totalSubscriptions,
  volumeGlobalStore,
  bouclesABStore,
]);

const MEMBRES_ECRAN_ATTENTE = ["actif", "enPause", "tempsRestant", "dureeInitiale", "afficherMinuteur", "configuration", "positions"];

/** The overlays record as the page's handlers read it, from the current values. */
export function construireOverlaysDiffusion() {
  const ecran = get(ecranAttenteStore) ?? {};
  return {
    clip: get(snapshotClip),
    bandeau: get(bandeauPremierMessageStore),
    commande: get(commandeOverlayStore) ?? null,
    pad: get(mediaEnLecturePad) ?? null,
    ecranAttente: Object.fromEntries(MEMBRES_ECRAN_ATTENTE.map((m) => [m, ecran[m] ?? null])),
    planning: snapshotPlanning(),
    presentation: snapshotPresentation(),
    justChatting: snapshotJustChatting(),
    objectifs: snapshotObjectifs(),
    miniLecteur: preferencesDiffusees(),
  };
}

const overlays = creerPousseur();
let overlaysEnVol = false;
let overlaysARefaire = false;
// The text of the last record sent and not refused. Several of the followed
// stores change without changing the record (every chat line updates the
// presence records, which the presentation reads only for its streamers):
// such a record is not sent again, since every broadcast page would redraw
// all its overlays for nothing.
let dernierEnvoi = null;

/**
 * One overlays push. At most one call is in flight; a request made meanwhile
 * is kept and sent when that call settles, so a change is never lost. A
 * record equal to the last one sent is skipped, unless that call failed.
 */
export function pousserOverlaysDiffusion() {
  if (modeDiffusion) return;
  if (overlaysEnVol) {
    overlaysARefaire = true;
    return;
  }
  let record;
  let texte;
  try {
    record = construireOverlaysDiffusion();
    texte = JSON.stringify(record);
  } catch (e) {
    console.warn("[OverlaysSync] Erreur push :", e);
    return;
  }
  if (texte === dernierEnvoi) return;
  overlaysEnVol = true;
  dernierEnvoi = texte;
  let appel;
  try {
    appel = invoke("pousser_overlays_diffusion", { overlays: record });
  } catch (e) {
    appel = Promise.reject(e);
  }
  Promise.resolve(appel)
    .catch((e) => {
      if (dernierEnvoi === texte) dernierEnvoi = null;
      console.warn("[OverlaysSync] Erreur push WebSocket :", texteErreur(e));
    })
    .finally(() => {
      overlaysEnVol = false;
      if (overlaysARefaire) {
        overlaysARefaire = false;
        pousserOverlaysDiffusion();
      }
    });
}

export function demarrerSyncOverlaysDiffusion() {
  if (modeDiffusion) return;
  arreterSyncOverlaysDiffusion();
  pousserOverlaysDiffusion();
  const limiteur = creerLimiteur(LIMITE_OVERLAYS_MS, pousserOverlaysDiffusion);
  overlays.etat.limiteur = limiteur;
  for (const store of STORES_OVERLAYS) overlays.suivre(store, () => limiteur.signaler());
  console.info(
    "[OverlaysSync] Sync WebSocket overlays démarrée (clip + bandeau + commande + pad + écran d'attente + planning + présentation + just chatting + objectifs)",
  );
}

export function arreterSyncOverlaysDiffusion() {
  overlays.arreter();
  // A sync started again sends its first record whatever it holds.
  dernierEnvoi = null;
}

// --- Chat -------------------------------------------------------------------

/** One chat push: the messages, the style and the connection flag. */
export function pousserChatDiffusion() {
  if (modeDiffusion) return;
  const chat = { messages: get(chatMessages), style: get(chatStyle), connecte: get(chatConnecte) };
  const n = Array.isArray(chat.messages) ? chat.messages.length : 0;
  console.debug(`[ChatSync] Push chat diffusion : ${n} message(s), connecte=${chat.connecte}`);
  let appel;
  try {
    appel = invoke("pousser_chat_diffusion", { chat });
  } catch (e) {
    console.warn("[ChatSync] Erreur import invoke :", texteErreur(e));
    return;
  }
  Promise.resolve(appel).catch((e) => console.warn("[ChatSync] Erreur push chat diffusion :", texteErreur(e)));
}

const chat = creerPousseur();

export function demarrerSyncChatDiffusion() {
  if (modeDiffusion) return;
  arreterSyncChatDiffusion();
  console.info("[ChatSync] démarrage sync chat vers diffusion (WebSocket)");
  pousserChatDiffusion();
  const limiteur = creerLimiteur(LIMITE_CHAT_MS, pousserChatDiffusion);
  chat.etat.limiteur = limiteur;
  chat.suivre(chatStyle, pousserChatDiffusion);
  chat.suivre(chatConnecte, pousserChatDiffusion);
  chat.suivre(chatMessages, () => limiteur.signaler());
}

export function arreterSyncChatDiffusion() {
  chat.arreter();
}

// --- Input viewer -----------------------------------------------------------

/** One input-viewer push; failures are ignored (the next change sends again). */
export function pousserInputViewerDiffusion() {
  if (modeDiffusion) return;
  const etat = {
    touchesPressees: get(touchesPressees),
    etatSouris: get(etatSouris),
    etatManette: get(etatManette),
    numpadFlash: get(numpadFlash),
    captureActive: get(captureInputActive),
  };
  try {
    Promise.resolve(invoke("pousser_input_viewer_diffusion", { etat })).catch(() => {});
  } catch {
    // outside the shell
  }
}

const inputViewer = creerPousseur();

export function demarrerSyncInputViewerDiffusion() {
  if (modeDiffusion) return;
  arreterSyncInputViewerDiffusion();
  pousserInputViewerDiffusion();
  const limiteur = creerLimiteur(LIMITE_INPUT_VIEWER_MS, pousserInputViewerDiffusion);
  inputViewer.etat.limiteur = limiteur;
  for (const store of [touchesPressees, etatSouris, etatManette, numpadFlash]) inputViewer.suivre(store, () => limiteur.signaler());
  inputViewer.suivre(captureInputActive, pousserInputViewerDiffusion);
}

export function arreterSyncInputViewerDiffusion() {
  inputViewer.arreter();
}

// --- The dashboard start-up's entries: start, and hand back the stop --------

export function demarrerPushOverlays() {
  if (modeDiffusion) return undefined;
  demarrerSyncOverlaysDiffusion();
  return arreterSyncOverlaysDiffusion;
}

export function demarrerPushChat() {
  if (modeDiffusion) return undefined;
  demarrerSyncChatDiffusion();
  return arreterSyncChatDiffusion;
}

export function demarrerPushInputViewer() {
  if (modeDiffusion) return undefined;
  demarrerSyncInputViewerDiffusion();
  return arreterSyncInputViewerDiffusion;
}
