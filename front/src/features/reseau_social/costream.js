// The co-stream controller of the dashboard: creates, joins and closes rooms
// on the community service, carries the WebRTC signalling between the
// community WebSocket and this dashboard's broadcast page (through the
// broadcast server's /costream relay), and never touches media itself.
//
// One page serves a co-stream. The OBS source and the preview window both
// load the broadcast page, so every prepare frame is first claimed: pages
// outside our window shell answer "costream:claim" with a random page id,
// the first claim wins ("costream:claimed"), and every later frame, both
// ways, carries that page id; the other pages stay idle.
import { get, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { notifierAttention, notifierErreur, notifierInfo, notifierSucces } from "../notifications/notifications.js";
import { lireReglages } from "../reglages/reglages.js";
import { COULEUR_DEFAUT } from "./affichage.js";
import { creerRelais } from "./relais-costream.js";
import { apiBaseKivo, envoyerMessageReseauSocial, surArretReseauSocial, tokenKivo } from "./reseau-social.js";

export const DELAI_PAGE_MS = 10000;
export const POLLING_INVITATIONS_MS = 4000;
export const CLE_SERVEURS_STUN = "costream-serveurs-stun";
// Read-only setting (edited in the file only); an empty list means host candidates only.
export const SERVEURS_STUN_DEFAUT = Object.freeze(["stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"]);

export const salonActif = writable(null);
export const etatCoStream = writable("inactif");
export const erreurCoStream = writable(null);
export const invitations = writable([]);
export const cameraPartagee = writable(false);
export const obsConnecte = writable(false);

const NOTIF_OBS_MUET = "OBS n'a pas répondu. Vérifie qu'OBS est ouvert avec la source KIVO.";
const texteSur = (v) => (typeof v === "string" ? v : "");

let port = null;
let pageElue = null; // the page id that won the last claim
let salonPrepare = null; // the room id of the last prepare frame, open to claims
let attenteOffre = null; // {salonId, resoudre} while an invite waits for its offer
let attenteReponse = null; // {salonId, minuteur} while an accept waits for its answer
let operation = false; // an invite or accept is between its checks and its room
let minuteurPolling = null;

async function adresseRelais() {
  if (port === null) {
    let p;
    try {
      p = await invoke("port_diffusion");
    } catch (e) {
      console.warn("[WebRTC] port_diffusion échoué :", texteErreur(e));
      return null;
    }
    if (!Number.isInteger(p)) {
      console.warn("[WebRTC] Serveur de diffusion non démarré — /costream indisponible");
      return null;
    }
    port = p;
  }
  return `ws://127.0.0.1:${port}/costream`;
}

const relais = creerRelais({
  adresse: adresseRelais,
  textes: {
    init: "[WebRTC] WebSocket /costream init échouée :",
    connecte: "[WebRTC] WebSocket /costream connecté ✓",
    erreur: "[WebRTC] WebSocket /costream erreur :",
    invalide: "[WebRTC] Message /costream invalide :",
  },
  surMessage: traiterTrame,
  surOuverture: () => obsConnecte.set(true),
  surFermeture: () => obsConnecte.set(false),
  doitRouvrir: () => get(salonActif) !== null,
});

/** Opens the relay if needed and tells whether it is open. */
async function assurerRelais() {
  if (relais.ouvert()) return true;
  return relais.ouvrir();
}

async function serveursStun() {
  try {
    const l = (await lireReglages([CLE_SERVEURS_STUN]))[CLE_SERVEURS_STUN];
    if (Array.isArray(l)) return l.filter((u) => typeof u === "string" && /^stuns?:/.test(u));
  } catch (e) {
    console.warn("[WebRTC] Serveurs STUN illisibles :", texteErreur(e));
  }
  return [...SERVEURS_STUN_DEFAUT];
}

// A prepare frame opens a new claim; the frames after it go to the winner.
function envoyerPrepare(trame) {
  salonPrepare = trame.salonId;
  pageElue = null;
  relais.envoyer(trame, { garder: true });
}

// While a room or an operation is under way, a frame waits for a closed relay.
function versPage(trame) {
  relais.envoyer({ ...trame, pageId: pageElue }, { garder: get(salonActif) !== null || operation });
}

function reinitialiser() {
  clearTimeout(attenteReponse?.minuteur);
  attenteReponse = null;
  salonActif.set(null);
  etatCoStream.set("inactif");
  erreurCoStream.set(null);
  cameraPartagee.set(false);
  pageElue = null;
  salonPrepare = null;
  // The list kept its value during the room: the card shows a fresh one.
  if (minuteurPolling !== null) void pollerInvitations();
}

function peerDepuisAmi(ami) {
  return {
    peerId: ami.id,
    peerUsername: texteSur(ami.username),
    peerAvatar: ami.avatarUrl ?? ami.avatar_url ?? null,
    peerCouleur: ami.couleurAccent ?? ami.couleur_accent ?? COULEUR_DEFAUT,
  };
}

function attendreOffre(salonId) {
  return new Promise((resoudre) => {
    const minuteur = setTimeout(() => {
      attenteOffre = null;
      resoudre(null);
    }, DELAI_PAGE_MS);
    attenteOffre = {
      salonId,
      resoudre: (offre) => {
        clearTimeout(minuteur);
        attenteOffre = null;
        resoudre(offre);
      },
    };
  });
}

// --- Operations of the card ---

export async function inviterAmi(ami) {
  if (get(salonActif) !== null || operation) {
    notifierAttention("Vous avez déjà un co-stream actif");
    return;
  }
  operation = true;
  try {
    if (!(await assurerRelais())) {
      notifierErreur("OBS n'est pas connecté. Ouvre OBS avec la source KIVO avant d'inviter.");
      return;
    }
    etatCoStream.set("creation");
    erreurCoStream.set(null);
    const temporaire = "temp_" + Date.now();
    const peer = peerDepuisAmi(ami ?? {});
    const stun = await serveursStun();
    const offre = attendreOffre(temporaire);
    envoyerPrepare({ type: "costream:prepare-offer", salonId: temporaire, peerId: peer.peerId, peerUsername: peer.peerUsername, stun });
    const offer = await offre;
    if (offer === null) {
      erreurCoStream.set("OBS n'a pas répondu (préparation offer timeout)");
      etatCoStream.set("erreur");
      notifierErreur(NOTIF_OBS_MUET);
      // A page that claimed but never answered must not keep its camera.
      if (pageElue !== null) versPage({ type: "costream:close", salonId: temporaire });
      pageElue = null;
      salonPrepare = null;
      return;
    }
    let salonId;
    try {
      salonId = await invoke("kivo_creer_salon", { apiBase: get(apiBaseKivo), token: get(tokenKivo), peerId: peer.peerId, offer });
    } catch (e) {
      const cause = texteErreur(e);
      console.error("[WebRTC] inviterAmi échoué :", cause);
      erreurCoStream.set("Invitation échouée : " + cause);
      etatCoStream.set("erreur");
      notifierErreur("Invitation co-stream échouée : " + cause);
      versPage({ type: "costream:close", salonId: temporaire });
      pageElue = null;
      salonPrepare = null;
      return;
    }
    salonActif.set({ salonId, role: "createur", ...peer });
    // The page keeps its connection (the service holds its offer) under the real id.
    salonPrepare = salonId;
    versPage({ type: "costream:room-id", salonId, ancienId: temporaire });
    etatCoStream.set("connexion");
    notifierInfo("Invitation envoyée à " + peer.peerUsername + " — en attente de réponse…");
  } finally {
    operation = false;
  }
}

export async function accepterInvitationCostream(invitation) {
  if (get(salonActif) !== null || operation) {
    notifierAttention("Vous avez déjà un co-stream actif");
    return;
  }
  const inv = invitation ?? {};
  operation = true;
  try {
    if (!(await assurerRelais())) {
      notifierErreur("OBS n'est pas connecté. Ouvre OBS avec la source KIVO avant d'accepter.");
      return;
    }
    const salonId = inv.salonId;
    const peerUsername = texteSur(inv.createurUsername);
    etatCoStream.set("connexion");
    erreurCoStream.set(null);
    salonActif.set({
      salonId,
      role: "peer",
      peerId: inv.createurId,
      peerUsername,
      peerAvatar: inv.createurAvatar ?? null,
      peerCouleur: inv.createurCouleur ?? COULEUR_DEFAUT,
    });
    const stun = await serveursStun();
    if (get(salonActif)?.salonId !== salonId) return;
    envoyerPrepare({ type: "costream:prepare-answer", salonId, peerId: inv.createurId, peerUsername, offer: inv.offer, stun });
    notifierSucces("Co-stream en cours de connexion avec " + peerUsername);
    // A page that never answers must not leave the room half-open: the invitation stays listed.
    attenteReponse = {
      salonId,
      minuteur: setTimeout(() => {
        if (attenteReponse?.salonId !== salonId) return;
        attenteReponse = null;
        if (pageElue !== null) versPage({ type: "costream:close", salonId });
        reinitialiser();
        erreurCoStream.set("OBS n'a pas répondu (préparation answer timeout)");
        etatCoStream.set("erreur");
        notifierErreur(NOTIF_OBS_MUET);
      }, DELAI_PAGE_MS),
    };
  } finally {
    operation = false;
  }
}

async function surReponsePrete(trame) {
  const salonId = trame.salonId;
  if (attenteReponse?.salonId !== salonId || get(salonActif)?.salonId !== salonId) return;
  clearTimeout(attenteReponse.minuteur);
  attenteReponse = null;
  if (get(tokenKivo) === null) return;
  try {
    await invoke("kivo_rejoindre_salon", { apiBase: get(apiBaseKivo), token: get(tokenKivo), salonId, answer: trame.answer });
  } catch (e) {
    const cause = texteErreur(e);
    console.error("[WebRTC] onAnswerReady échoué :", cause);
    notifierErreur("Rejoindre co-stream échoué : " + cause);
    versPage({ type: "costream:close", salonId });
    reinitialiser();
    return;
  }
  if (get(salonActif)?.salonId !== salonId) return;
  // Joined: the invitation is no longer pending.
  invitations.update((l) => l.filter((i) => i?.salonId !== salonId));
  envoyerMessageReseauSocial("webrtc:renegotiate", { salonId, sdp: trame.answer, role: "answer" });
  if (get(etatCoStream) !== "actif") etatCoStream.set("connexion");
  notifierSucces("Co-stream démarré");
}

export async function refuserInvitationCostream(invitation) {
  const token = get(tokenKivo);
  if (token === null) return;
  const salonId = invitation?.salonId;
  try {
    await invoke("kivo_fermer_salon", { apiBase: get(apiBaseKivo), token, salonId });
  } catch (e) {
    console.warn("[WebRTC] Refus invitation échoué :", texteErreur(e));
    return;
  }
  envoyerMessageReseauSocial("webrtc:close", { salonId });
  invitations.update((l) => l.filter((i) => i?.salonId !== salonId));
  notifierInfo("Invitation de " + (texteSur(invitation?.createurUsername) || "co-stream") + " refusée");
  void pollerInvitations();
}

export async function terminerCostream() {
  const salon = get(salonActif);
  if (salon === null) return;
  // The frames go out before any wait: a closing dashboard still ends the co-stream.
  etatCoStream.set("fermeture");
  versPage({ type: "costream:close", salonId: salon.salonId });
  envoyerMessageReseauSocial("webrtc:close", { salonId: salon.salonId });
  const token = get(tokenKivo);
  if (token !== null) {
    try {
      await invoke("kivo_fermer_salon", { apiBase: get(apiBaseKivo), token, salonId: salon.salonId });
    } catch (e) {
      console.warn("[WebRTC] Fermeture salon REST échoué :", texteErreur(e));
    }
  }
  if (get(salonActif) === salon) reinitialiser();
  notifierInfo("Co-stream terminé");
}

export function basculerCameraCostream() {
  versPage({ type: "costream:toggle-cam", enabled: !get(cameraPartagee) });
}

// --- Invitation polling ---

export async function pollerInvitations() {
  if (get(tokenKivo) === null || get(salonActif) !== null) return;
  try {
    const l = await invoke("kivo_salons_en_attente", { apiBase: get(apiBaseKivo), token: get(tokenKivo) });
    if (get(salonActif) === null) invitations.set(Array.isArray(l) ? l : []);
  } catch (e) {
    console.warn("[WebRTC] Polling invitations échoué :", texteErreur(e));
  }
}

export function demarrerPollingInvitations() {
  arreterPollingInvitations();
  void pollerInvitations();
  minuteurPolling = setInterval(() => void pollerInvitations(), POLLING_INVITATIONS_MS);
}

export function arreterPollingInvitations() {
  clearInterval(minuteurPolling);
  minuteurPolling = null;
}

// --- Frames from the page ---

const TYPES_CONTROLEUR = new Set([
  "costream:prepare-offer",
  "costream:prepare-answer",
  "costream:claimed",
  "costream:room-id",
  "costream:remote-answer",
  "costream:remote-ice",
  "costream:renegotiate-offer",
  "costream:close",
  "costream:toggle-cam",
]);

function envoyerIce(salonId, candidate) {
  if (envoyerMessageReseauSocial("webrtc:ice-candidate", { salonId, candidate })) return;
  const token = get(tokenKivo);
  if (token === null) return;
  invoke("kivo_envoyer_ice", { apiBase: get(apiBaseKivo), token, salonId, candidate }).catch((e) =>
    console.warn("[WebRTC] Envoi ICE REST échoué :", texteErreur(e)),
  );
}

function traiterTrame(m) {
  if (TYPES_CONTROLEUR.has(m.type)) return;
  if (m.type === "costream:claim") {
    if (pageElue === null && salonPrepare !== null && m.salonId === salonPrepare && typeof m.pageId === "string" && m.pageId !== "") {
      pageElue = m.pageId;
      relais.envoyer({ type: "costream:claimed", salonId: m.salonId, pageId: m.pageId }, { garder: true });
    }
    return;
  }
  // Only the page that won the claim speaks for the co-stream.
  if (pageElue === null || m.pageId !== pageElue) return;
  const salon = get(salonActif);
  const duSalon = salon !== null && m.salonId === salon.salonId;
  switch (m.type) {
    case "costream:offer-ready":
      if (m.renegotiate === true) {
        if (salon !== null) envoyerMessageReseauSocial("webrtc:renegotiate", { salonId: salon.salonId, sdp: m.offer, role: "offer" });
      } else if (attenteOffre !== null && m.salonId === attenteOffre.salonId) {
        attenteOffre.resoudre(m.offer ?? null);
      }
      break;
    case "costream:answer-ready":
      void surReponsePrete(m);
      break;
    case "costream:local-ice":
      if (duSalon) envoyerIce(salon.salonId, m.candidate);
      break;
    case "costream:renegotiate-answer":
      if (duSalon) envoyerMessageReseauSocial("webrtc:renegotiate", { salonId: salon.salonId, sdp: m.answer, role: "answer" });
      break;
    case "costream:connected":
      if (salon === null) break;
      etatCoStream.set("actif");
      erreurCoStream.set(null);
      break;
    case "costream:error":
      erreurCoStream.set(texteSur(m.error) || "Erreur WebRTC côté OBS");
      etatCoStream.set("erreur");
      break;
    case "costream:cam-status":
      cameraPartagee.set(m.enabled === true);
      if (m.enabled !== true && m.error) notifierAttention("Caméra indisponible côté OBS (peut-être utilisée par OBS nativement)");
      break;
    default:
      break;
  }
}

// --- Signalling from the community WebSocket ---

function duSalonActif(detail) {
  const salon = get(salonActif);
  return salon !== null && detail != null && detail.salonId === salon.salonId ? salon : null;
}

const ECOUTES = {
  "kivo-webrtc-ice": (d) => {
    if (duSalonActif(d)) versPage({ type: "costream:remote-ice", salonId: d.salonId, candidate: d.candidate });
  },
  "kivo-webrtc-renegotiate": (d) => {
    if (!duSalonActif(d)) return;
    if (d.role === "answer") versPage({ type: "costream:remote-answer", salonId: d.salonId, answer: d.sdp });
    else if (d.role === "offer") versPage({ type: "costream:renegotiate-offer", salonId: d.salonId, sdp: d.sdp });
  },
  "kivo-webrtc-closed": (d) => {
    const salon = duSalonActif(d);
    if (!salon) return;
    versPage({ type: "costream:close", salonId: salon.salonId });
    notifierInfo(salon.peerUsername + " a quitté le co-stream");
    reinitialiser();
  },
};

const ecouteurs = Object.entries(ECOUTES).map(([nom, f]) => {
  const e = (ev) => f(ev?.detail);
  window.addEventListener(nom, e);
  return [nom, e];
});

// The dashboard closing ends the co-stream (its frames leave before the sockets close).
surArretReseauSocial(() => {
  arreterPollingInvitations();
  void terminerCostream();
});

/** Tests only: back to a freshly loaded module (listeners kept). */
export function _reinitialiserPourTests() {
  arreterPollingInvitations();
  relais.fermer();
  reinitialiser();
  invitations.set([]);
  obsConnecte.set(false);
  port = null;
  attenteOffre = null;
  operation = false;
}

export const _ecouteursPourTests = ecouteurs;
