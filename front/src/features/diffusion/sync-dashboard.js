// The dashboard's scene push loop: every change of the scene store becomes,
// at most every 33 ms with a trailing push, one snapshot of the active scene
// sent to the broadcast server (which fans it out over /etat and keeps it
// for pages that connect later) and, as the "widgets:update" window event,
// to the in-app preview window. Each push carries the whole scene.
import { emit, invoke, listen } from "../../lib/coquille.js";
import { scenesStore } from "../scenes/scenes.js";
import { snapshotDiffusion, urlBaseMedias } from "../scenes/snapshot.js";
import { creerLimiteur } from "./limiteur.js";
import { modeDiffusion } from "./mode.js";

export const LIMITE_SNAPSHOT_MS = 33;
export const DELAI_PREMIER_PUSH_MS = 500;
export const DELAI_PUSH_APRES_OUVERTURE_MS = 1500;

// A call that may throw at once (no window shell) or reject later: both ignored.
function sansAttendre(appel) {
  try {
    Promise.resolve(appel()).catch(() => {});
  } catch {
    // outside the shell: nothing to send to
  }
}

/** One snapshot push now, through both paths, without the throttle. */
export function pousserSnapshotMaintenant() {
  if (modeDiffusion) return;
  const snapshot = snapshotDiffusion();
  // The command first: it feeds every broadcast page, the event only the preview window.
  sansAttendre(() => invoke("pousser_snapshot_diffusion", { snapshot }));
  sansAttendre(() => emit("widgets:update", snapshot));
}

const boucle = {
  scenes: null,
  url: null,
  ecouteDemande: null,
  premierPush: null,
  limiteur: null,
};

/** Starts the loop; starting again replaces the previous one. */
export function demarrerSyncDashboard() {
  if (modeDiffusion) return;
  arreterSyncDashboard();
  boucle.limiteur = creerLimiteur(LIMITE_SNAPSHOT_MS, pousserSnapshotMaintenant);
  const limiteur = boucle.limiteur;
  boucle.scenes = scenesStore.subscribe(() => limiteur.signaler());
  try {
    boucle.ecouteDemande = listen("widgets:demande-snapshot", () => pousserSnapshotMaintenant());
  } catch {
    boucle.ecouteDemande = null;
  }
  boucle.premierPush = setTimeout(() => {
    boucle.premierPush = null;
    pousserSnapshotMaintenant();
  }, DELAI_PREMIER_PUSH_MS);
  boucle.url = urlBaseMedias.subscribe((url) => {
    console.info("[Diffusion] urlBaseMedias subscribe callback : url =", url);
    if (typeof url === "string" && url !== "") {
      console.info("[Diffusion] Re-push snapshot car urlBaseMedias chargée");
      pousserSnapshotMaintenant();
    }
  });
}

/** Drops the loop's subscriptions and listener and cancels its timers. */
export function arreterSyncDashboard() {
  boucle.scenes?.();
  boucle.url?.();
  boucle.ecouteDemande?.();
  boucle.scenes = boucle.url = boucle.ecouteDemande = null;
  if (boucle.premierPush !== null) clearTimeout(boucle.premierPush);
  boucle.premierPush = null;
  boucle.limiteur?.annuler();
  boucle.limiteur = null;
}

// --- The in-app preview window ----------------------------------------------

/** Opens the preview window and sends it the scene once it has loaded. */
export async function ouvrirFenetreDiffusion() {
  try {
    await invoke("ouvrir_fenetre_diffusion");
  } catch (e) {
    console.error("[Diffusion] Erreur ouverture fenêtre :", e);
    return;
  }
  setTimeout(pousserSnapshotMaintenant, DELAI_PUSH_APRES_OUVERTURE_MS);
}

export async function fermerFenetreDiffusion() {
  try {
    await invoke("fermer_fenetre_diffusion");
  } catch (e) {
    console.error("[Diffusion] Erreur fermeture fenêtre :", e);
  }
}

/** True while the preview window is open; false when the question fails. */
export async function fenetreDiffusionOuverte() {
  try {
    return (await invoke("fenetre_diffusion_ouverte")) === true;
  } catch {
    return false;
  }
}
