// Welcome clips: the settings, each viewer's clip, the clip on screen with
// its cooldowns and timer, the automatic assignment of clips, the triggers
// (first message, test, new followers and subscribers seen by the poll) and
// the broadcast page's synchroniser.
import { derived, get, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { verifierCooldown } from "../chat/cooldown.js";
import { surNouveauxAbonnes, surNouveauxFollowers } from "../communaute/communaute.js";
import { clipDiffusionStore } from "../diffusion/stores.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { appelHelixAvecRefresh, twitchConnecte } from "../twitch/twitch.js";
import { normaliserClipTwitch } from "./clips.js";

export const CLE_CONFIG = "clip-bienvenue-config";
export const CLE_VIEWERS = "clip-bienvenue-viewers";
export const CLE_COOLDOWN = "clip-bienvenue";
// Between two viewers of an automatic assignment (Helix's budget is shared).
export const PAS_ATTRIBUTION_MS = 250;

export const CONFIG_DEFAUT = Object.freeze({
  actif: true,
  declencheurPremierMessage: true,
  bandeauPremierMessageActif: true,
  duree: 15,
  dureeMode: "global",
  declencheurFollower: false,
  declencheurSub: false,
  declencheurRaid: false,
  sonActive: false,
  cooldownGlobal: 30,
  cooldownParViewer: 3600,
  position: { x: 60, y: 55, largeur: 32, hauteur: 32 },
});

export const clipConfig = writable({ ...CONFIG_DEFAUT });
export const skeletonVisible = writable(false);
// {plateforme: {userId: entry}}
const configsViewers = writable({});
/** The viewer entries, read-only, for the views that list them. */
export const configsViewersClip = { subscribe: configsViewers.subscribe };
const evenementClip = writable(null);

/** {evenement, config}: the welcome clip being shown. */
export const snapshotClip = derived([evenementClip, clipConfig], ([evenement, config]) => ({ evenement, config }));

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

export async function chargerConfigClip() {
  const lu = await lireReglages([CLE_CONFIG, CLE_VIEWERS]);
  if (estObjet(lu[CLE_CONFIG])) clipConfig.set({ ...CONFIG_DEFAUT, ...lu[CLE_CONFIG] });
  if (estObjet(lu[CLE_VIEWERS])) configsViewers.set(lu[CLE_VIEWERS]);
  arretFollowers?.();
  arretFollowers = surNouveauxFollowers((liste) => {
    if (!get(clipConfig).declencheurFollower) return;
    for (const f of liste) declencherClipViewer("follower", { userId: f.user_id, displayName: f.user_name, plateforme: "twitch" });
  });
  arretAbonnes?.();
  arretAbonnes = surNouveauxAbonnes(nouveauxAbonnes);
}
let arretFollowers = null;
let arretAbonnes = null;

export function mettreAJourConfigClip(patch) {
  clipConfig.update((c) => ({ ...c, ...patch }));
  return ecrireReglages({ [CLE_CONFIG]: get(clipConfig) }).catch((e) => console.warn("[ClipBienvenue] Sauvegarde échouée :", texteErreur(e)));
}

// --- Viewer entries ---------------------------------------------------------------

export function listerConfigsPlateforme(plateforme) {
  const c = get(configsViewers)[plateforme];
  return estObjet(c) ? c : {};
}
export function compterConfigsActives(plateforme) {
  return Object.values(listerConfigsPlateforme(plateforme)).filter((e) => e?.actif === true && estObjet(e.clip)).length;
}
function sauverViewers() {
  return ecrireReglages({ [CLE_VIEWERS]: get(configsViewers) }).catch((e) => console.warn("[ClipBienvenue] Sauvegarde échouée :", texteErreur(e)));
}
export function mettreAJourConfigViewer(plateforme, userId, patch) {
  configsViewers.update((c) => {
    const p = { ...(c[plateforme] ?? {}) };
    p[userId] = { ...(p[userId] ?? { actif: true, clip: null }), ...patch };
    return { ...c, [plateforme]: p };
  });
  return sauverViewers();
}
export function supprimerConfigViewer(plateforme, userId) {
  configsViewers.update((c) => {
    const p = { ...(c[plateforme] ?? {}) };
    delete p[userId];
    return { ...c, [plateforme]: p };
  });
  return sauverViewers();
}

// --- On screen ----------------------------------------------------------------------

let minuteur = null;
let numero = 0;

/** Clears the clip on screen and its timer. */
export function arreterClip() {
  clearTimeout(minuteur);
  minuteur = null;
  evenementClip.set(null);
}

/**
 * Shows a welcome clip: kind ("premier_message", "follower", "sub", "test",
 * "manuel"), the viewer's name and {clip, userId, message}. "manuel" and
 * "test" skip the cooldowns. Answers whether it was shown.
 */
export async function declencherClip(type, pseudo, extra = {}, maintenant = Date.now()) {
  const config = get(clipConfig);
  if (!config.actif && type !== "manuel" && type !== "test") return false;
  if (type !== "manuel" && type !== "test") {
    const c = verifierCooldown(CLE_COOLDOWN, extra.userId ?? pseudo, config.cooldownParViewer * 1000, config.cooldownGlobal * 1000, maintenant);
    if (!c.ok) return false;
  }
  const clip = extra.clip ?? null;
  const duree = config.dureeMode === "individuel" && Number.isFinite(clip?.duree) ? clip.duree : Number(config.duree) || CONFIG_DEFAUT.duree;
  clearTimeout(minuteur);
  numero += 1;
  evenementClip.set({ id: numero, type, pseudo: String(pseudo ?? ""), message: String(extra.message ?? ""), clip, duree });
  minuteur = setTimeout(arreterClip, duree * 1000);
  return true;
}

async function declencherClipViewer(type, { userId, displayName, plateforme = "twitch" }) {
  const entree = listerConfigsPlateforme(plateforme)[userId];
  if (!entree?.actif || !estObjet(entree.clip)) return false;
  return declencherClip(type, entree.display_name || displayName, { clip: entree.clip, userId, message: entree.message });
}

/** A viewer's first message of the run: their clip when the settings allow it. */
export async function declencherClipPremierMessage({ userId, displayName, plateforme = "twitch" }) {
  const c = get(clipConfig);
  if (!c.actif || !c.declencheurPremierMessage) return false;
  return declencherClipViewer("premier_message", { userId, displayName, plateforme });
}

/** New subscribers seen by the poll. */
export function nouveauxAbonnes(liste) {
  if (!get(clipConfig).declencheurSub) return;
  for (const a of liste) declencherClipViewer("sub", { userId: a.user_id, displayName: a.user_name, plateforme: "twitch" });
}

// --- Automatic assignment -------------------------------------------------------------

const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Gives each viewer their first clip (an active entry), one viewer at a
 * time; stops at sign-out. Answers {succes, echecs, sansClip}.
 */
export async function attribuerClipsAutomatiques(plateforme, viewers, progression = () => {}, { pas = PAS_ATTRIBUTION_MS } = {}) {
  const bilan = { succes: 0, echecs: 0, sansClip: 0 };
  const liste = Array.isArray(viewers) ? viewers : [];
  for (let i = 0; i < liste.length; i++) {
    if (!get(twitchConnecte)) break;
    const v = liste[i];
    try {
      const clips = await appelHelixAvecRefresh((accessToken) => invoke("twitch_get_clips", { accessToken, broadcasterId: v.user_id, first: 1 }));
      if (!get(twitchConnecte)) break;
      if (Array.isArray(clips) && clips.length > 0) {
        await mettreAJourConfigViewer(plateforme, v.user_id, { actif: true, clip: normaliserClipTwitch(clips[0], null), display_name: v.display_name ?? v.user_name });
        bilan.succes += 1;
      } else bilan.sansClip += 1;
    } catch (e) {
      bilan.echecs += 1;
      console.warn("[ClipBienvenue] Clip de", v.user_name, ":", texteErreur(e));
    }
    progression(i + 1, liste.length, v.display_name ?? v.user_name);
    if (i + 1 < liste.length) await dormir(pas);
  }
  return bilan;
}

// --- Broadcast page -----------------------------------------------------------------

/** The broadcast page's listener of the window event "clip-bienvenue:sync"; answers its stop. */
export function demarrerSyncClipBienvenue() {
  if (typeof window === "undefined") return () => {};
  const surSync = (e) => clipDiffusionStore.set(estObjet(e?.detail) ? e.detail : null);
  window.addEventListener("clip-bienvenue:sync", surSync);
  return () => window.removeEventListener("clip-bienvenue:sync", surSync);
}

/** Tests only. */
export function _reinitialiserPourTests() {
  arreterClip();
  clipConfig.set({ ...CONFIG_DEFAUT });
  configsViewers.set({});
  skeletonVisible.set(false);
  arretFollowers?.();
  arretFollowers = null;
  arretAbonnes?.();
  arretAbonnes = null;
}
