// The broadcast page's live-state client. Everything the dashboard pushes
// reaches the page through the server's /etat WebSocket, which replays the
// stored state on every connection; inside the in-app preview window the
// main window's "widgets:update" events come as well. The page never gives
// up on the server: after the growing waits it keeps trying every 30 s, so a
// browser source left open in OBS comes back on its own whenever the
// dashboard does.
import { dansCoquille, emit, listen } from "../../lib/coquille.js";
import { hydrerScenesPourDiffusion } from "../scenes/snapshot.js";
import { hydraterChatDiffusion, hydraterInputViewerDiffusion, hydraterOverlaysDiffusion } from "./hydratation.js";
import { modeDiffusion } from "./mode.js";
import { arreterEcouteAnimationBrask, ecouterAnimationBrask, hydraterAnimationBrask } from "../mascotte/mascotte.js";

export const DELAI_RECONNEXION_INITIAL = 2000;
export const DELAI_RECONNEXION_MAX = 30000;
/** Announced attempts; past them the page goes on at the longest wait. */
export const TENTATIVES_ANNONCEES = 10;

const client = {
  socket: null,
  url: null,
  enCours: false,
  tentatives: 0,
  minuteur: null,
  arretEcouteSnapshot: null,
};

/** Address of /etat on the page's own host (never the wsPort parameter). */
export function urlWebSocketEtat(loc = globalThis.location) {
  const protocole = loc?.protocol === "https:" ? "wss:" : "ws:";
  return `${protocole}//${loc?.host ?? ""}/etat`;
}

const estSnapshot = (v) => v !== null && typeof v === "object" && Array.isArray(v.widgets);

/**
 * Hands one /etat text frame to the handlers of what it holds (a snapshot,
 * then the wrapped members, in that order; one frame may hold several).
 */
export function distribuerMessageEtat(texte) {
  try {
    const v = JSON.parse(texte);
    if (estSnapshot(v)) hydrerScenesPourDiffusion(v);
    if (v !== null && typeof v === "object") {
      if (v.__brask) hydraterAnimationBrask(v.__brask);
      if (v.__chat) hydraterChatDiffusion(v.__chat);
      if (v.__inputViewer) hydraterInputViewerDiffusion(v.__inputViewer);
      if (v.__overlays) hydraterOverlaysDiffusion(v.__overlays);
    }
  } catch (e) {
    console.warn("[Diffusion] Snapshot WebSocket invalide :", e);
  }
}

function oublierSocket() {
  const s = client.socket;
  client.socket = null;
  if (!s) return;
  try {
    s.close();
  } catch {
    // already closed
  }
}

/** Opens the /etat socket (one attempt at a time). */
export function connecterWebSocketEtat() {
  if (client.enCours || !modeDiffusion) return;
  // The socket is forgotten first: its close event, later, schedules nothing.
  oublierSocket();
  const url = urlWebSocketEtat();
  client.url = url;
  client.enCours = true;
  let ws;
  try {
    ws = new WebSocket(url);
  } catch (e) {
    console.warn("[Diffusion] WebSocket /etat indisponible :", e);
    client.enCours = false;
    planifierReconnexionEtat();
    return;
  }
  client.socket = ws;
  ws.onopen = () => {
    if (client.socket !== ws) return;
    client.tentatives = 0;
    client.enCours = false;
    console.info("[Diffusion] WebSocket /etat connecté ✓");
  };
  ws.onmessage = (e) => {
    if (client.socket === ws) distribuerMessageEtat(e.data);
  };
  ws.onerror = () => {};
  ws.onclose = () => {
    if (client.socket !== ws) return;
    client.enCours = false;
    client.socket = null;
    planifierReconnexionEtat();
  };
}

/** Schedules the next attempt: 2, 4, 8, 16 s, then every 30 s for good. */
export function planifierReconnexionEtat() {
  if (!modeDiffusion) return;
  const delai = Math.min(DELAI_RECONNEXION_INITIAL * 2 ** Math.min(client.tentatives, 16), DELAI_RECONNEXION_MAX);
  client.tentatives += 1;
  const n = client.tentatives;
  if (n <= TENTATIVES_ANNONCEES) {
    console.info(`[Diffusion] Reconnexion WebSocket /etat dans ${delai}ms (tentative ${n}/${TENTATIVES_ANNONCEES})`);
  } else if (n === TENTATIVES_ANNONCEES + 1) {
    console.warn(
      `[Diffusion] Serveur /etat injoignable après ${TENTATIVES_ANNONCEES} tentatives : nouvel essai toutes les ${DELAI_RECONNEXION_MAX / 1000} s.`,
    );
  }
  if (client.minuteur !== null) clearTimeout(client.minuteur);
  client.minuteur = setTimeout(() => {
    client.minuteur = null;
    connecterWebSocketEtat();
  }, delai);
}

function ecouterSnapshotsFenetre() {
  if (!dansCoquille()) {
    console.info("[Diffusion] Interface de la coquille indisponible : synchronisation par WebSocket uniquement");
    return;
  }
  try {
    client.arretEcouteSnapshot = listen("widgets:update", (charge) => {
      if (!estSnapshot(charge)) return;
      try {
        hydrerScenesPourDiffusion(charge);
      } catch (e) {
        console.warn("[Diffusion] Snapshot de la fenêtre principale invalide :", e);
      }
    });
  } catch (e) {
    console.info("[Diffusion] Interface de la coquille indisponible : synchronisation par WebSocket uniquement", e);
  }
}

/** Starts both paths (window events and /etat); only on the broadcast page. */
export function demarrerSyncDiffusion() {
  if (!modeDiffusion) return;
  client.arretEcouteSnapshot?.();
  client.arretEcouteSnapshot = null;
  ecouterSnapshotsFenetre();
  Promise.resolve()
    .then(() => ecouterAnimationBrask())
    .catch((e) => console.warn("[Diffusion] Écoute de la mascotte impossible :", e));
  connecterWebSocketEtat();
  try {
    Promise.resolve(emit("widgets:demande-snapshot")).catch(() => {});
  } catch {
    // no window shell: the /etat replay brings the scene
  }
}

/** Stops everything demarrerSyncDiffusion started. */
export function arreterSyncDiffusion() {
  client.arretEcouteSnapshot?.();
  client.arretEcouteSnapshot = null;
  try {
    arreterEcouteAnimationBrask();
  } catch {
    // the mascot's own failure
  }
  if (client.minuteur !== null) clearTimeout(client.minuteur);
  client.minuteur = null;
  oublierSocket();
  client.enCours = false;
  client.tentatives = 0;
}
