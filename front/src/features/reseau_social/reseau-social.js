// The community service in the dashboard: the sign-in (token in the vault,
// user id and name in the settings store), the user's profile, friends,
// requests and the online list as stores, every community command wrapped
// with the service base and the token, and the live WebSocket (heartbeat,
// friends' presence, co-stream signalling handed on as window events).
//
// The token is a secret: it lives only in the vault record below, never in
// kivo-config.dat, a log line, a notification or an error text. Only a
// definite refusal of the saved sign-in (the "sign in again" kind, or ok
// false) erases it; an unreachable service keeps it and is asked again
// (5 s, doubling up to 60 s).
import { derived, get, writable } from "svelte/store";
import { genreErreur, invoke, texteErreur } from "../../lib/coquille.js";
import { ouvrirCoffre } from "../obs/coffre.js";
import { notifierErreur, notifierInfo, notifierSucces } from "../notifications/notifications.js";
import { lireReglages, ouvrirReglages } from "../reglages/reglages.js";
import { couleurSure } from "./affichage.js";

export const API_BASE_DEFAUT = "http://127.0.0.1:8080";
export const PORT_WS_DEFAUT = 8080;
export const ENREGISTREMENT_TOKEN = "reseau_social_token";
export const CLE_API_BASE = "reseau-social-api-base";
export const CLE_USER_ID = "reseau-social-user-id";
export const CLE_USERNAME = "reseau-social-username";
export const CLE_TOKEN_ANCIENNE = "reseau-social-token";
export const GENRE_RECONNEXION = "reconnexion_requise";
export const CODE_FERMETURE_SESSION = 4001;
export const RECONNEXION_WS_MS = 5000;
export const HEARTBEAT_MS = 10000;
export const VERIFICATION_MIN_MS = 5000;
export const VERIFICATION_MAX_MS = 60000;

/**
 * The WebSocket base for an API base: ws for http, wss for https, the same
 * host, its explicit port or else 8080. Anything else gives null (no socket):
 * the token must never go to another address than the service's.
 */
export function baseWebSocket(apiBase) {
  let u;
  try {
    u = new URL(apiBase);
  } catch {
    return null;
  }
  const schema = u.protocol === "https:" ? "wss:" : u.protocol === "http:" ? "ws:" : null;
  if (!schema || !u.hostname) return null;
  // The port as written (URL drops a scheme's default port, which is still explicit here).
  const ecrit = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/?#]*@)?(?:\[[^\]]*\]|[^/:?#]*):(\d+)/i.exec(apiBase);
  const port = ecrit ? String(Number(ecrit[1])) : String(PORT_WS_DEFAUT);
  return `${schema}//${u.hostname}:${port}`;
}

// --- Stores ---
export const tokenKivo = writable(null);
export const userIdKivo = writable(null);
export const usernameKivo = writable(null);
export const apiBaseKivo = writable(API_BASE_DEFAUT);
export const wsBaseKivo = writable(baseWebSocket(API_BASE_DEFAUT));
export const profilKivo = writable(null);
export const amis = writable([]);
export const demandesRecues = writable([]);
export const demandesEnvoyees = writable([]);
export const utilisateursEnLigne = writable([]);
export const etatCompteKivo = writable("deconnecte");
export const etatWebSocket = writable("ferme");
export const estConnecteKivo = derived(tokenKivo, (t) => t !== null);
export const nombreDemandesEnAttente = derived(demandesRecues, (d) => d.length);

const avertir = (texte, e) => console.warn(`[ReseauSocial] ${texte}`, texteErreur(e));
const texteSur = (v) => (typeof v === "string" ? v : "");

function appel(nom, args = {}) {
  return invoke(nom, { apiBase: get(apiBaseKivo), ...args });
}
function appelJeton(nom, args = {}) {
  return appel(nom, { token: get(tokenKivo), ...args });
}

// --- Saved sign-in ---
async function lireTokenCoffre() {
  const octets = await (await ouvrirCoffre()).lire(ENREGISTREMENT_TOKEN);
  if (octets === null || octets === undefined) return null;
  const t = new TextDecoder().decode(octets);
  return t === "" ? null : t;
}

async function ecrireTokenCoffre(token) {
  const c = await ouvrirCoffre();
  await c.ecrire(ENREGISTREMENT_TOKEN, new TextEncoder().encode(token));
  await c.sauvegarder();
}

async function modifierReglages(changements) {
  const m = await ouvrirReglages();
  for (const [cle, valeur] of Object.entries(changements)) {
    if (valeur === undefined) await m.delete(cle);
    else await m.set(cle, valeur);
  }
  await m.save();
}

async function persisterSession(token, userId, username) {
  tokenKivo.set(token);
  userIdKivo.set(userId);
  usernameKivo.set(username);
  try {
    await ecrireTokenCoffre(token);
    await modifierReglages({ [CLE_USER_ID]: userId, [CLE_USERNAME]: username });
  } catch (e) {
    avertir("Persistance session échouée :", e);
  }
}

async function effacerSessionStockee() {
  try {
    const c = await ouvrirCoffre();
    await c.supprimer(ENREGISTREMENT_TOKEN);
    await c.sauvegarder();
    await modifierReglages({ [CLE_USER_ID]: undefined, [CLE_USERNAME]: undefined });
  } catch (e) {
    avertir("Effacement session échoué :", e);
  }
}

// The older settings key moves into the vault; it is deleted only once the vault holds it.
async function migrerAncienToken(ancien) {
  try {
    await ecrireTokenCoffre(ancien);
  } catch (e) {
    avertir("Migration du token vers le coffre échouée :", e);
    return;
  }
  try {
    await modifierReglages({ [CLE_TOKEN_ANCIENNE]: undefined });
  } catch (e) {
    avertir("Effacement de l'ancien token échoué :", e);
  }
}

function viderMemoire() {
  tokenKivo.set(null);
  userIdKivo.set(null);
  usernameKivo.set(null);
  profilKivo.set(null);
  amis.set([]);
  demandesRecues.set([]);
  demandesEnvoyees.set([]);
  utilisateursEnLigne.set([]);
}

// --- Loads ---
async function charger(nom, ecrire, texte) {
  if (get(tokenKivo) === null) return false;
  try {
    ecrire(await appelJeton(nom));
    return true;
  } catch (e) {
    avertir(texte, e);
    return false;
  }
}
const chargerProfil = () => charger("kivo_profil", (p) => profilKivo.set(p), "Chargement profil échoué :");
const chargerAmis = () => charger("kivo_lister_amis", (l) => amis.set(Array.isArray(l) ? l : []), "Chargement amis échoué :");
const chargerDemandes = () =>
  charger(
    "kivo_lister_demandes",
    ([recues, envoyees]) => {
      demandesRecues.set(Array.isArray(recues) ? recues : []);
      demandesEnvoyees.set(Array.isArray(envoyees) ? envoyees : []);
    },
    "Chargement demandes échoué :",
  );
const chargerEnLigne = () =>
  charger("kivo_lister_en_ligne", (l) => utilisateursEnLigne.set(Array.isArray(l) ? l : []), "Chargement en ligne échoué :");

/** The four loads together; resolves when all have finished. */
export async function rechargerReseauSocial() {
  return (await Promise.all([chargerProfil(), chargerAmis(), chargerDemandes(), chargerEnLigne()])).every(Boolean);
}

// --- Verification of the saved sign-in, with its retries ---
let minuteurVerification = null;
let essaisVerification = 0;

function arreterVerification() {
  clearTimeout(minuteurVerification);
  minuteurVerification = null;
  essaisVerification = 0;
}

/**
 * Asks the service whether the token still holds. `unique`: no retry and no
 * new socket (after the service closed the socket with 4001).
 */
async function verifierSession({ unique = false } = {}) {
  const token = get(tokenKivo);
  if (token === null) return;
  let r;
  try {
    r = await invoke("kivo_verifier_token", { apiBase: get(apiBaseKivo), token });
  } catch (e) {
    if (get(tokenKivo) !== token) return;
    if (genreErreur(e) === GENRE_RECONNEXION) {
      await refuserSession();
      return;
    }
    avertir("Vérification token échouée :", e);
    etatCompteKivo.set("erreur");
    if (!unique) planifierVerification();
    return;
  }
  if (get(tokenKivo) !== token) return;
  const id = texteSur(r?.userId) || texteSur(r?.user_id);
  if (r?.ok !== true || !id) {
    await refuserSession();
    return;
  }
  arreterVerification();
  userIdKivo.set(id);
  if (typeof r.username === "string") usernameKivo.set(r.username);
  etatCompteKivo.set("connecte");
  if (unique) return;
  await rechargerReseauSocial();
  ouvrirWebSocket();
}

function planifierVerification() {
  clearTimeout(minuteurVerification);
  const delai = Math.min(VERIFICATION_MIN_MS * 2 ** essaisVerification, VERIFICATION_MAX_MS);
  essaisVerification += 1;
  minuteurVerification = setTimeout(() => {
    minuteurVerification = null;
    void verifierSession();
  }, delai);
}

async function refuserSession() {
  arreterVerification();
  fermerWebSocket();
  viderMemoire();
  etatCompteKivo.set("deconnecte");
  await effacerSessionStockee();
}

// --- Start and stop ---
export async function initialiserReseauSocial() {
  try {
    const r = await lireReglages([CLE_API_BASE, CLE_USER_ID, CLE_USERNAME, CLE_TOKEN_ANCIENNE]);
    const base = r[CLE_API_BASE];
    if (typeof base === "string" && base.trim() !== "") {
      apiBaseKivo.set(base);
      wsBaseKivo.set(baseWebSocket(base));
    }
    let token = null;
    let echecCoffre = null;
    try {
      token = await lireTokenCoffre();
    } catch (e) {
      echecCoffre = e;
    }
    const ancien = texteSur(r[CLE_TOKEN_ANCIENNE]);
    if (token === null && ancien !== "") {
      token = ancien;
      await migrerAncienToken(ancien);
    } else if (echecCoffre !== null) {
      throw echecCoffre;
    }
    if (token === null) return;
    tokenKivo.set(token);
    userIdKivo.set(texteSur(r[CLE_USER_ID]) || null);
    usernameKivo.set(texteSur(r[CLE_USERNAME]) || null);
    etatCompteKivo.set("connexion");
    await verifierSession();
  } catch (e) {
    avertir("Chargement config échoué :", e);
  }
}

// What must run while the sockets are still open when the dashboard closes
// (the co-stream controller ends its co-stream there).
const avantArret = new Set();
export function surArretReseauSocial(f) {
  avantArret.add(f);
  return () => avantArret.delete(f);
}

export function arreterReseauSocial() {
  for (const f of avantArret) {
    try {
      f();
    } catch (e) {
      avertir("Arrêt échoué :", e);
    }
  }
  arreterVerification();
  fermerWebSocket();
}

// The frame's entries under their earlier names.
export const chargerReseauSocial = initialiserReseauSocial;
export const fermerWebSocketCommunaute = arreterReseauSocial;

// --- Sign-up, sign-in, sign-out ---
async function authentifier(commande, username, password, succes, echec) {
  etatCompteKivo.set("connexion");
  let r;
  try {
    r = await appel(commande, { username, password });
  } catch (e) {
    const cause = texteErreur(e);
    etatCompteKivo.set("erreur");
    notifierErreur(echec(cause));
    return { ok: false, error: cause };
  }
  if (r?.ok !== true || typeof r.token !== "string" || r.token === "") {
    etatCompteKivo.set("erreur");
    return { ok: false, error: "Réponse inattendue" };
  }
  const nom = texteSur(r.username) || username;
  arreterVerification();
  fermerWebSocket();
  await persisterSession(r.token, texteSur(r.userId) || texteSur(r.user_id) || null, nom);
  etatCompteKivo.set("connecte");
  notifierSucces(succes(nom));
  await rechargerReseauSocial();
  ouvrirWebSocket();
  return { ok: true };
}

export function inscrireReseauSocial(username, password) {
  return authentifier(
    "kivo_inscrire",
    username,
    password,
    (nom) => "Compte créé avec succès ! Bienvenue " + nom,
    (cause) => "Inscription échouée : " + cause,
  );
}

export function connecterReseauSocial(username, password) {
  return authentifier(
    "kivo_connecter",
    username,
    password,
    (nom) => "Connecté en tant que " + nom,
    (cause) => (cause.includes("incorrect") ? "Nom d'utilisateur ou mot de passe incorrect" : "Connexion échouée : " + cause),
  );
}

export async function deconnecterReseauSocial() {
  if (get(tokenKivo) !== null) {
    try {
      await appelJeton("kivo_deconnecter");
    } catch (e) {
      avertir("Déconnexion serveur échouée :", e);
    }
  }
  arreterVerification();
  fermerWebSocket();
  viderMemoire();
  etatCompteKivo.set("deconnecte");
  await effacerSessionStockee();
  notifierInfo("Déconnecté du réseau social");
}

// --- Operations of the card ---
export async function rafraichirReseauSocial() {
  if (get(tokenKivo) === null) return;
  await rechargerReseauSocial();
  notifierSucces("Données rafraîchies");
}

export async function mettreAJourProfilReseauSocial({ bio, couleurAccent, visible } = {}) {
  if (get(tokenKivo) === null) return { ok: false, error: "Non connecté" };
  try {
    const p = await appelJeton("kivo_maj_profil", {
      bio: bio ?? null,
      couleurAccent: couleurAccent ?? null,
      visible: visible ?? null,
    });
    profilKivo.set(p);
    notifierSucces("Profil mis à jour");
    return { ok: true };
  } catch (e) {
    const cause = texteErreur(e);
    notifierErreur("Erreur maj profil : " + cause);
    return { ok: false, error: cause };
  }
}

export async function envoyerAvatarReseauSocial(base64Data) {
  if (get(tokenKivo) === null) return { ok: false, error: "Non connecté" };
  try {
    const avatarUrl = await appelJeton("kivo_upload_avatar", { base64Data });
    await chargerProfil();
    notifierSucces("Avatar mis à jour");
    return { ok: true, avatarUrl };
  } catch (e) {
    const cause = texteErreur(e);
    notifierErreur("Erreur upload avatar : " + cause);
    return { ok: false, error: cause };
  }
}

export async function rechercherUtilisateurs(q) {
  if (get(tokenKivo) === null || typeof q !== "string" || q.length < 2) return [];
  try {
    const l = await appelJeton("kivo_rechercher", { q });
    return Array.isArray(l) ? l : [];
  } catch (e) {
    avertir("Recherche échouée :", e);
    return [];
  }
}

async function action(commande, args, recharger, succes, echec) {
  if (get(tokenKivo) === null) return;
  try {
    await appelJeton(commande, args);
  } catch (e) {
    echec(texteErreur(e));
    return;
  }
  await Promise.all(recharger.map((f) => f()));
  succes();
}

export function retirerAmi(friendshipId, username) {
  return action(
    "kivo_supprimer_ami",
    { friendshipId },
    [chargerAmis],
    () => notifierSucces(username + " a été retiré de vos amis"),
    (cause) => notifierErreur("Erreur suppression ami : " + cause),
  );
}

export function envoyerDemandeAmi(toUserId, username) {
  return action(
    "kivo_envoyer_demande",
    { toUserId },
    [chargerDemandes],
    () => notifierSucces("Demande envoyée à " + username),
    (cause) => {
      if (cause.includes("Déjà ami")) notifierInfo("Vous êtes déjà ami avec " + username);
      else if (cause.includes("en cours")) notifierInfo("Une demande est déjà en cours avec " + username);
      else notifierErreur("Erreur envoi demande : " + cause);
    },
  );
}

export function accepterDemandeAmi(requestId, username) {
  return action(
    "kivo_accepter_demande",
    { requestId },
    [chargerAmis, chargerDemandes],
    () => notifierSucces(username + " a été ajouté à vos amis"),
    (cause) => notifierErreur("Erreur acceptation : " + cause),
  );
}

export function refuserDemandeAmi(requestId, username) {
  return action(
    "kivo_refuser_demande",
    { requestId },
    [chargerDemandes],
    () => notifierInfo("Demande de " + username + " refusée"),
    (cause) => notifierErreur("Erreur refus : " + cause),
  );
}

export function annulerDemandeAmi(requestId, username) {
  return action(
    "kivo_annuler_demande",
    { requestId },
    [chargerDemandes],
    () => notifierInfo("Demande vers " + username + " annulée"),
    (cause) => notifierErreur("Erreur annulation : " + cause),
  );
}

// --- WebSocket ---
let socket = null;
let minuteurReconnexion = null;
let minuteurHeartbeat = null;

function arreterHeartbeat() {
  clearInterval(minuteurHeartbeat);
  minuteurHeartbeat = null;
}

function demarrerHeartbeat() {
  arreterHeartbeat();
  minuteurHeartbeat = setInterval(() => {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify({ type: "heartbeat", data: { type: "desktop" } }));
      return;
    }
    if (get(tokenKivo) === null) return;
    appelJeton("kivo_presence", { connectionType: "desktop" }).catch((e) => avertir("Heartbeat échoué :", e));
  }, HEARTBEAT_MS);
}

function planifierReconnexion() {
  clearTimeout(minuteurReconnexion);
  minuteurReconnexion = setTimeout(() => {
    minuteurReconnexion = null;
    if (get(tokenKivo) !== null) ouvrirWebSocket();
  }, RECONNEXION_WS_MS);
}

function changerStatut(id, statut) {
  amis.update((l) => l.map((a) => (a?.id === id ? { ...a, statut } : a)));
}

// Messages handed on as window events (co-stream signalling, chat), by type.
const EVENEMENTS_FENETRE = Object.freeze({
  "webrtc:ice-candidate": "kivo-webrtc-ice",
  "webrtc:renegotiate": "kivo-webrtc-renegotiate",
  "webrtc:closed": "kivo-webrtc-closed",
  "chat:message": "kivo-chat-message",
});

function traiterMessage(m) {
  const data = m.data;
  switch (m.type) {
    case "amis:online": {
      const l = Array.isArray(data?.online) ? data.online : [];
      const ids = new Set(l.map((u) => u?.id).filter((id) => typeof id === "string"));
      amis.update((a) => a.map((ami) => ({ ...ami, statut: ids.has(ami?.id) ? "online" : "offline" })));
      break;
    }
    case "ami:online": {
      const ami = get(amis).find((a) => a?.id === data?.userId && typeof data?.userId === "string");
      if (!ami) break;
      changerStatut(ami.id, "online");
      // The friend list's own name: the message's is not trusted for display.
      notifierInfo(texteSur(ami.username) + " est maintenant en ligne");
      break;
    }
    case "ami:offline":
      if (typeof data?.userId === "string") changerStatut(data.userId, "offline");
      break;
    case "error":
      console.warn("[ReseauSocial] Erreur WS :", texteSur(data?.message));
      break;
    default:
      if (Object.hasOwn(EVENEMENTS_FENETRE, m.type)) {
        window.dispatchEvent(new CustomEvent(EVENEMENTS_FENETRE[m.type], { detail: data }));
      }
      break;
  }
}

export function ouvrirWebSocket() {
  const token = get(tokenKivo);
  if (token === null) return;
  if (socket && (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING)) return;
  const base = get(wsBaseKivo);
  if (!base) {
    console.warn("[ReseauSocial] Pas d'adresse WebSocket pour ce service");
    return;
  }
  etatWebSocket.set("connexion");
  let ws;
  try {
    // The address carries the token (the service's contract): it is never logged.
    ws = new WebSocket(base + "/?token=" + encodeURIComponent(token));
  } catch (e) {
    console.error("[ReseauSocial] WebSocket init échouée :", e?.name ?? "Error");
    etatWebSocket.set("erreur");
    planifierReconnexion();
    return;
  }
  socket = ws;
  ws.onopen = () => {
    if (socket !== ws) return;
    etatWebSocket.set("ouvert");
    demarrerHeartbeat();
  };
  ws.onmessage = (ev) => {
    if (socket !== ws) return;
    try {
      const m = JSON.parse(ev.data);
      if (!m || typeof m !== "object" || typeof m.type !== "string") throw new TypeError("type absent");
      traiterMessage(m);
    } catch (e) {
      console.warn("[ReseauSocial] Message WS invalide :", e?.name ?? "Error");
    }
  };
  ws.onerror = () => {
    if (socket !== ws) return;
    console.error("[ReseauSocial] WebSocket erreur :", "connexion perdue");
    etatWebSocket.set("erreur");
  };
  ws.onclose = (ev) => {
    if (socket !== ws) return;
    socket = null;
    etatWebSocket.set("ferme");
    arreterHeartbeat();
    if (get(tokenKivo) === null) return;
    if (ev.code === CODE_FERMETURE_SESSION) {
      void verifierSession({ unique: true });
      return;
    }
    planifierReconnexion();
  };
}

export function fermerWebSocket() {
  clearTimeout(minuteurReconnexion);
  minuteurReconnexion = null;
  arreterHeartbeat();
  const ws = socket;
  socket = null;
  if (ws) {
    ws.onclose = null;
    try {
      ws.close();
    } catch {
      // Already closed.
    }
  }
  etatWebSocket.set("ferme");
}

/** For the co-stream controller: sends one message when the socket is open. */
export function envoyerMessageReseauSocial(type, data) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return false;
  socket.send(JSON.stringify({ type, data }));
  return true;
}

// The broadcast page's co-stream peer, under the names the page shell imports.
export { arreterCostreamDiffusion, demarrerCostreamDiffusion } from "./costream-diffusion.js";

// Kept for the card's colour fallbacks.
export { couleurSure };

/** Tests only: back to a fresh page. */
export function _reinitialiserPourTests() {
  arreterVerification();
  fermerWebSocket();
  viderMemoire();
  apiBaseKivo.set(API_BASE_DEFAUT);
  wsBaseKivo.set(baseWebSocket(API_BASE_DEFAUT));
  etatCompteKivo.set("deconnecte");
  etatWebSocket.set("ferme");
}
