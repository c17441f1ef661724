// Streamer shout-outs: the list of streamers (added from the channel's
// followers or by login) with their Twitch record, clips, links and notes;
// the streamer being presented and its clip; the snapshot the broadcast
// page draws; the synchroniser of the broadcast page.
import { get, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { presenceViewers } from "../chat/presence.js";
import { abonnements } from "../communaute/communaute.js";
import { presentationDiffusionStore } from "../diffusion/stores.js";
import { notifierErreur, notifierInfo } from "../notifications/notifications.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { appelHelixAvecRefresh } from "../twitch/twitch.js";
import { httpsOuNull, normaliserClipTwitch } from "../clip_bienvenue/clips.js";

export const CLE_STREAMERS = "presentation-streamers";
export const CLE_CONFIG = "presentation-config";
export const CLIPS_PAR_STREAMER = 20;
export const LOGIN_VALIDE = /^[A-Za-z0-9_]{1,25}$/;

export const streamersPresentation = writable([]);
export const configPresentation = writable({ streamerActifId: null, position: 0, clipEnLecture: null });

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

/**
 * The presentation overlay from the streamers, the state, the viewer
 * presence (by user id) and the subscribers ({user_id, tier}).
 */
export function construireSnapshotPresentation(streamers, config, presence, abonnes) {
  const vide = { actif: false, streamer: null, clipEnLecture: null };
  const id = config?.streamerActifId;
  if (id === null || id === undefined || !Array.isArray(streamers)) return vide;
  const s = streamers.find((x) => x?.id === id);
  if (!s) return vide;
  const abonne = (Array.isArray(abonnes) ? abonnes : []).find((a) => a?.user_id === s.userInfo?.id);
  const p = estObjet(presence) ? presence[s.userInfo?.id] : undefined;
  const sub = { estSub: Boolean(abonne), ...(abonne ? { tierSub: abonne.tier } : {}) };
  const stats = estObjet(p)
    ? { messagesTotal: p.messagesTotal ?? 0, sessionsCount: p.sessionsCount ?? 0, premiereVisite: p.premiereVisite ?? null,
        derniereVisite: p.derniereVisite ?? null, ...sub }
    : { messagesTotal: 0, sessionsCount: 0, ...sub, tierSub: abonne ? abonne.tier : null };
  return {
    actif: true,
    streamer: {
      id: s.id, login: s.login, userInfo: s.userInfo ?? null, clips: Array.isArray(s.clips) ? s.clips : [],
      liens: Array.isArray(s.liens) ? s.liens : [], notes: String(s.notes ?? ""), favori: s.favori === true,
      misEnAvant: s.misEnAvant === true, stats,
    },
    clipEnLecture: config.clipEnLecture ?? null,
  };
}

/** The presentation overlay as the page draws it. */
export function snapshotPresentation() {
  return construireSnapshotPresentation(get(streamersPresentation), get(configPresentation), get(presenceViewers), get(abonnements));
}

// --- Settings -------------------------------------------------------------------

export async function chargerConfigPresentation() {
  const lu = await lireReglages([CLE_STREAMERS, CLE_CONFIG]);
  if (Array.isArray(lu[CLE_STREAMERS])) streamersPresentation.set(lu[CLE_STREAMERS].filter((s) => estObjet(s) && typeof s.id === "string"));
  if (estObjet(lu[CLE_CONFIG])) configPresentation.set({ streamerActifId: null, position: 0, clipEnLecture: null, ...lu[CLE_CONFIG] });
}

function sauver() {
  return ecrireReglages({ [CLE_STREAMERS]: get(streamersPresentation), [CLE_CONFIG]: get(configPresentation) }).catch((e) =>
    console.warn("[Presentation] Sauvegarde échouée :", texteErreur(e)),
  );
}

// --- The list -------------------------------------------------------------------

async function lireStreamer(login) {
  const u = await appelHelixAvecRefresh((accessToken) => invoke("twitch_get_user_info", { accessToken, login }));
  let clips = [];
  try {
    const c = await appelHelixAvecRefresh((accessToken) =>
      invoke("twitch_get_clips", { accessToken, broadcasterId: u.id, first: CLIPS_PAR_STREAMER }),
    );
    clips = (Array.isArray(c) ? c : []).map((x) => normaliserClipTwitch(x, null));
  } catch (e) {
    console.warn("[Presentation] Clips indisponibles :", texteErreur(e));
  }
  const userInfo = {
    id: String(u.id), login: String(u.login), display_name: String(u.display_name ?? u.login), description: String(u.description ?? ""),
    profile_image_url: httpsOuNull(u.profile_image_url), broadcaster_type: String(u.broadcaster_type ?? ""),
    view_count: Number.isFinite(u.view_count) ? u.view_count : 0, created_at: String(u.created_at ?? ""),
  };
  return { userInfo, clips };
}

/** Adds a streamer by login (also from a follower's user_login); answers the entry or null. */
export async function ajouterStreamer(login) {
  const l = String(login ?? "").trim().toLowerCase();
  if (!LOGIN_VALIDE.test(l)) {
    notifierErreur(`Login Twitch invalide : « ${l.slice(0, 40)} »`);
    return null;
  }
  const existant = get(streamersPresentation).find((s) => s.login === l);
  if (existant) return existant;
  try {
    const { userInfo, clips } = await lireStreamer(l);
    const entree = { id: userInfo.id, login: userInfo.login, userInfo, clips, liens: [], notes: "", favori: false, misEnAvant: false };
    streamersPresentation.update((liste) => (liste.some((s) => s.id === entree.id) ? liste : [...liste, entree]));
    await sauver();
    return entree;
  } catch (e) {
    notifierErreur(`Présentation : ${texteErreur(e)}`);
    return null;
  }
}

export async function rafraichirStreamer(id) {
  const s = get(streamersPresentation).find((x) => x.id === id);
  if (!s) return false;
  try {
    const { userInfo, clips } = await lireStreamer(s.login);
    mettreAJourStreamer(id, { userInfo, clips });
    return true;
  } catch (e) {
    notifierErreur(`Présentation : ${texteErreur(e)}`);
    return false;
  }
}

export function mettreAJourStreamer(id, patch) {
  streamersPresentation.update((l) => l.map((s) => (s.id === id ? { ...s, ...patch } : s)));
  sauver();
}

/** A link kept only with an https address. */
export function ajouterLien(id, label, url) {
  const propre = httpsOuNull(url);
  if (!propre) {
    notifierErreur("Lien refusé : adresse https attendue");
    return false;
  }
  const s = get(streamersPresentation).find((x) => x.id === id);
  if (!s) return false;
  mettreAJourStreamer(id, { liens: [...(s.liens ?? []), { label: String(label ?? "").slice(0, 60), url: propre }] });
  return true;
}

export function supprimerStreamer(id) {
  streamersPresentation.update((l) => l.filter((s) => s.id !== id));
  if (get(configPresentation).streamerActifId === id) configPresentation.update((c) => ({ ...c, streamerActifId: null, clipEnLecture: null }));
  sauver();
}

export function viderStreamers() {
  streamersPresentation.set([]);
  configPresentation.set({ streamerActifId: null, position: 0, clipEnLecture: null });
  sauver();
}

// --- Presenting -----------------------------------------------------------------

/** Presents the streamer `id`, with one of its clips or none. */
export function presenter(id, clip = null) {
  const liste = get(streamersPresentation);
  const position = liste.findIndex((s) => s.id === id);
  if (position < 0) return false;
  configPresentation.set({ streamerActifId: id, position, clipEnLecture: clip });
  sauver();
  return true;
}

export function lireClip(clip) {
  configPresentation.update((c) => ({ ...c, clipEnLecture: clip }));
}

function decaler(pas) {
  const liste = get(streamersPresentation);
  if (liste.length === 0) return;
  const c = get(configPresentation);
  const courant = liste.findIndex((s) => s.id === c.streamerActifId);
  const depart = courant >= 0 ? courant : pas > 0 ? -1 : 0;
  const i = (depart + pas + liste.length) % liste.length;
  presenter(liste[i].id, null);
}
export const streamerSuivant = () => decaler(1);
export const streamerPrecedent = () => decaler(-1);

export function arreterPresentation() {
  configPresentation.update((c) => ({ ...c, streamerActifId: null, clipEnLecture: null }));
  sauver();
  notifierInfo("Présentation arrêtée.");
}

// --- Broadcast page ---------------------------------------------------------------

/** The broadcast page's listener of the window event "presentation:sync"; answers its stop. */
export function demarrerSyncPresentation() {
  if (typeof window === "undefined") return () => {};
  const surSync = (e) => {
    if (estObjet(e?.detail)) presentationDiffusionStore.set(e.detail);
  };
  window.addEventListener("presentation:sync", surSync);
  return () => window.removeEventListener("presentation:sync", surSync);
}
