// The broadcast page's co-stream peer: owns the camera and the WebRTC
// connection, answers the dashboard controller's frames on the /costream
// relay, and holds what the co-stream layer draws. It never talks to the
// community service.
//
// Only a page outside our window shell (an OBS browser source) serves: the
// preview window loads the same page and must never open the camera. Before
// acting on a prepare frame the page claims the room under its random page
// id and waits to be chosen; frames for other page ids are not its own.
//
// The camera is released on every end: a close, a new prepare, a relay gone
// for ten seconds, the page's teardown. A camera that arrives after its
// co-stream ended is stopped at once.
import { writable } from "svelte/store";
import { dansCoquille } from "../../lib/coquille.js";
import { DELAI_REOUVERTURE_MS, creerRelais } from "./relais-costream.js";

export const DELAI_COLLECTE_ICE_MS = 3000;
export const DELAI_ABSENCE_RELAIS_MS = 10000;
const DELAI_REOUVERTURE_MAX_MS = 30000;
const CONTRAINTES_CAMERA = Object.freeze({ video: { width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false });

export const salonInfo = writable(null);
export const etatCostream = writable("inactif");
export const fluxDistant = writable(null);
export const fluxLocal = writable(null);
export const camActive = writable(false);

const texteDe = (e) => (typeof e === "string" ? e : e?.message || e?.name || "Erreur");

function idAleatoire() {
  if (typeof crypto?.randomUUID === "function") return crypto.randomUUID();
  const o = crypto.getRandomValues(new Uint8Array(16));
  return [...o].map((b) => b.toString(16).padStart(2, "0")).join("");
}

const pageId = idAleatoire();
let relais = null;
let minuteurAbsence = null;
let fermeturesSuivies = 0; // closes since the relay last opened
let attenteElection = null; // {salonId, trame} claimed, not yet chosen
let salonCourant = null;
let pc = null;
let flux = null; // the local camera stream
let poli = false; // the invited side gives way on an offer collision
let candidatsDistants = []; // arrived before the remote description
let candidatsLocaux = []; // every local candidate, to send again under the room id
let generation = 0; // bumped by every tear-down: late async steps of an ended co-stream stop there
// The connection's operations run one after the other: an offer arriving while
// an answer is being applied must see the state that answer leaves.
let enCours = Promise.resolve();

function enSerie(f) {
  const gen = generation;
  const suite = enCours.then(() => (gen === generation ? f() : undefined));
  enCours = suite.catch(() => {});
  return suite;
}

function versControleur(trame) {
  relais?.envoyer({ ...trame, pageId }, { garder: true });
}

// --- Camera ---

async function ouvrirCamera(gen) {
  let s;
  try {
    if (!navigator.mediaDevices?.getUserMedia) throw new Error("Caméra indisponible dans cette page");
    s = await navigator.mediaDevices.getUserMedia(CONTRAINTES_CAMERA);
  } catch (e) {
    if (gen !== generation) return null;
    console.warn("[CostreamDiff] getUserMedia échoué :", texteDe(e));
    versControleur({ type: "costream:cam-status", enabled: false, error: texteDe(e) });
    return null;
  }
  if (gen !== generation) {
    for (const t of s.getTracks()) t.stop();
    return null;
  }
  return s;
}

function transceiverVideo() {
  return pc?.getTransceivers().find((t) => t.receiver?.track?.kind === "video" && !t.stopped) ?? null;
}

// The camera goes onto the connection's one video transceiver.
async function brancherCamera(s) {
  flux = s;
  fluxLocal.set(s);
  camActive.set(true);
  const tr = transceiverVideo();
  const piste = s.getVideoTracks()[0] ?? null;
  if (!tr || !piste) return;
  tr.direction = "sendrecv";
  await tr.sender.replaceTrack(piste);
  tr.sender.setStreams?.(s);
}

// --- Connection ---

function attendreCollecte(gen) {
  const c = pc;
  if (!c || c.iceGatheringState === "complete") return Promise.resolve();
  return new Promise((fini) => {
    const minuteur = setTimeout(fin, DELAI_COLLECTE_ICE_MS);
    function fin() {
      clearTimeout(minuteur);
      c.removeEventListener?.("icegatheringstatechange", verifier);
      fini();
    }
    function verifier() {
      if (gen !== generation || c.iceGatheringState === "complete") fin();
    }
    c.addEventListener("icegatheringstatechange", verifier);
  });
}

async function appliquerCandidatsDistants() {
  const l = candidatsDistants;
  candidatsDistants = [];
  for (const c of l) {
    try {
      await pc?.addIceCandidate(c);
    } catch (e) {
      console.warn("[CostreamDiff] addIceCandidate échoué :", texteDe(e));
    }
  }
}

function creerConnexion(stun) {
  const serveurs = Array.isArray(stun) ? stun.filter((u) => typeof u === "string" && /^stuns?:/.test(u)) : [];
  const c = new RTCPeerConnection({ iceServers: serveurs.length ? [{ urls: serveurs }] : [] });
  c.onicecandidate = (ev) => {
    if (pc !== c || !ev.candidate) return;
    const candidat = typeof ev.candidate.toJSON === "function" ? ev.candidate.toJSON() : ev.candidate;
    candidatsLocaux.push(candidat);
    if (salonCourant !== null) versControleur({ type: "costream:local-ice", salonId: salonCourant, candidate: candidat });
  };
  c.ontrack = (ev) => {
    if (pc !== c) return;
    fluxDistant.set(ev.streams?.[0] ?? new MediaStream([ev.track]));
  };
  c.oniceconnectionstatechange = () => {
    if (pc !== c) return;
    const etat = c.iceConnectionState;
    console.info("[CostreamDiff] ICE state:", etat);
    if (etat === "connected" || etat === "completed") {
      etatCostream.set("actif");
      if (salonCourant !== null) versControleur({ type: "costream:connected", salonId: salonCourant });
    } else if (etat === "failed") {
      etatCostream.set("erreur");
      if (salonCourant !== null) versControleur({ type: "costream:error", salonId: salonCourant, error: "ICE failed" });
    }
  };
  return c;
}

function description(d) {
  return typeof d?.toJSON === "function" ? d.toJSON() : { type: d?.type, sdp: d?.sdp };
}

async function preparer(trame, role) {
  if (pc !== null || flux !== null) demonter();
  const gen = generation;
  const nom = role === "createur" ? "preparerOffer" : "preparerAnswer";
  salonCourant = trame.salonId;
  poli = role === "peer";
  salonInfo.set({ peerUsername: typeof trame.peerUsername === "string" ? trame.peerUsername : "", role });
  etatCostream.set("connexion");
  try {
    pc = creerConnexion(trame.stun);
    // Always a video transceiver: a side without camera still receives, and a camera turned on later goes onto it.
    if (role === "createur") pc.addTransceiver("video", { direction: "sendrecv" });
    const camera = await ouvrirCamera(gen);
    if (gen !== generation) return;
    if (role === "peer") {
      await pc.setRemoteDescription(trame.offer);
      if (gen !== generation) return;
      await appliquerCandidatsDistants();
    }
    if (camera) {
      await brancherCamera(camera);
      versControleur({ type: "costream:cam-status", enabled: true });
    }
    if (gen !== generation) return;
    const locale = role === "createur" ? await pc.createOffer() : await pc.createAnswer();
    if (gen !== generation) return;
    await pc.setLocalDescription(locale);
    // The friend listens only once it accepts: the offer carries the candidates
    // gathered meanwhile. The answer goes at once, its candidates trickle.
    if (role === "createur") await attendreCollecte(gen);
    if (gen !== generation) return;
    const d = description(pc.localDescription);
    if (role === "createur") versControleur({ type: "costream:offer-ready", salonId: salonCourant, offer: d });
    else versControleur({ type: "costream:answer-ready", salonId: salonCourant, answer: d });
  } catch (e) {
    if (gen !== generation) return;
    console.error(`[CostreamDiff] ${nom} échoué :`, texteDe(e));
    etatCostream.set("erreur");
    versControleur({ type: "costream:error", salonId: salonCourant, error: texteDe(e) });
  }
}

async function recevoirAnswer(trame) {
  const gen = generation;
  // An answer to an offer this side rolled back (collision) has nothing left to answer.
  if (pc.signalingState !== "have-local-offer") {
    console.warn("[CostreamDiff] Answer sans offre en cours ignorée :", pc.signalingState);
    return;
  }
  try {
    await pc.setRemoteDescription(trame.answer);
    if (gen === generation) await appliquerCandidatsDistants();
  } catch (e) {
    if (gen !== generation) return;
    console.error("[CostreamDiff] recevoirAnswer échoué :", texteDe(e));
    etatCostream.set("erreur");
    versControleur({ type: "costream:error", salonId: trame.salonId, error: texteDe(e) });
  }
}

async function renegocier(gen) {
  const offre = await pc.createOffer();
  if (gen !== generation) return;
  await pc.setLocalDescription(offre);
  if (gen !== generation) return;
  versControleur({ type: "costream:offer-ready", salonId: salonCourant, offer: description(pc.localDescription), renegotiate: true });
}

async function recevoirRenegotiateOffer(trame) {
  const gen = generation;
  try {
    let reoffrir = false;
    if (pc.signalingState !== "stable") {
      // Both sides offered at once: the creator keeps its offer, the invited side rolls its own back.
      if (!poli) {
        console.warn("[CostreamDiff] Offre concurrente ignorée (collision)");
        return;
      }
      await pc.setLocalDescription({ type: "rollback" });
      reoffrir = true;
    }
    await pc.setRemoteDescription(trame.sdp);
    if (gen !== generation) return;
    await appliquerCandidatsDistants();
    await pc.setLocalDescription(await pc.createAnswer());
    if (gen !== generation) return;
    versControleur({ type: "costream:renegotiate-answer", salonId: trame.salonId, answer: description(pc.localDescription) });
    // The rolled-back change (a camera turned on) is offered again.
    if (reoffrir) await renegocier(gen);
  } catch (e) {
    if (gen === generation) console.error("[CostreamDiff] recevoirRenegotiateOffer échoué :", texteDe(e));
  }
}

async function ajouterCandidat(candidat) {
  if (!pc.remoteDescription) {
    candidatsDistants.push(candidat);
    return;
  }
  try {
    await pc.addIceCandidate(candidat);
  } catch (e) {
    console.warn("[CostreamDiff] addIceCandidate échoué :", texteDe(e));
  }
}

async function basculerCamera(active) {
  if (flux !== null) {
    for (const t of flux.getVideoTracks()) t.enabled = active;
    camActive.set(active);
    versControleur({ type: "costream:cam-status", enabled: active });
    return;
  }
  // Without a co-stream there is nothing to send the camera to: it stays closed.
  if (!active || pc === null) return;
  const gen = generation;
  const camera = await ouvrirCamera(gen);
  if (!camera || gen !== generation) return;
  try {
    await brancherCamera(camera);
    if (salonCourant !== null) await renegocier(gen);
  } catch (e) {
    if (gen === generation) console.error("[CostreamDiff] Renégociation caméra échouée :", texteDe(e));
  }
  if (gen === generation) versControleur({ type: "costream:cam-status", enabled: true });
}

/** Ends the co-stream on this page: connection closed, camera released, layer hidden. */
function demonter() {
  generation += 1;
  const c = pc;
  pc = null;
  if (c) {
    c.onicecandidate = c.ontrack = c.oniceconnectionstatechange = null;
    try {
      c.close();
    } catch {
      // already closed
    }
  }
  const s = flux;
  flux = null;
  if (s) for (const t of s.getTracks()) t.stop();
  fluxLocal.set(null);
  fluxDistant.set(null);
  camActive.set(false);
  salonInfo.set(null);
  etatCostream.set("inactif");
  salonCourant = null;
  candidatsDistants = [];
  candidatsLocaux = [];
  // Steps of the ended co-stream still in flight stop on their generation.
  enCours = Promise.resolve();
}

// --- Frames from the controller ---

function traiterTrame(m) {
  switch (m.type) {
    case "costream:prepare-offer":
    case "costream:prepare-answer":
      if (typeof m.salonId !== "string" || m.salonId === "") return;
      attenteElection = { salonId: m.salonId, trame: m };
      versControleur({ type: "costream:claim", salonId: m.salonId });
      return;
    case "costream:claimed": {
      const a = attenteElection;
      if (m.pageId === pageId) {
        if (a === null || a.salonId !== m.salonId) return;
        attenteElection = null;
        if (pc !== null || flux !== null) demonter();
        void enSerie(() => preparer(a.trame, a.trame.type === "costream:prepare-offer" ? "createur" : "peer"));
        return;
      }
      // Another page serves the dashboard's co-stream now: this one lets go of anything it held.
      if (a !== null && a.salonId === m.salonId) attenteElection = null;
      if (pc !== null || flux !== null) demonter();
      return;
    }
    default:
      break;
  }
  if (m.pageId !== pageId) return;
  const duSalon = pc !== null && salonCourant !== null && m.salonId === salonCourant;
  switch (m.type) {
    case "costream:room-id":
      if (salonCourant === null || m.ancienId !== salonCourant || typeof m.salonId !== "string") return;
      salonCourant = m.salonId;
      for (const c of candidatsLocaux) versControleur({ type: "costream:local-ice", salonId: salonCourant, candidate: c });
      return;
    case "costream:remote-answer":
      if (duSalon) void enSerie(() => recevoirAnswer(m));
      return;
    case "costream:remote-ice":
      if (duSalon) void enSerie(() => ajouterCandidat(m.candidate));
      return;
    case "costream:renegotiate-offer":
      if (duSalon) void enSerie(() => recevoirRenegotiateOffer(m));
      return;
    case "costream:close":
      demonter();
      return;
    case "costream:toggle-cam":
      // Muting an open camera is immediate; opening one renegotiates, after what is under way.
      if (flux !== null) void basculerCamera(m.enabled === true);
      else void enSerie(() => basculerCamera(m.enabled === true));
      return;
    default:
      return;
  }
}

// --- Relay ---

function armerAbsence() {
  if (minuteurAbsence !== null) return;
  minuteurAbsence = setTimeout(() => {
    minuteurAbsence = null;
    if (relais?.ouvert()) return;
    if (pc !== null || flux !== null) {
      console.warn("[CostreamDiff] Relais /costream absent depuis 10 s : co-stream arrêté");
      demonter();
    }
  }, DELAI_ABSENCE_RELAIS_MS);
}

function annulerAbsence() {
  clearTimeout(minuteurAbsence);
  minuteurAbsence = null;
}

/** Page start: opens the relay socket (only outside our window shell). */
export function demarrerCostreamDiffusion() {
  if (dansCoquille()) return;
  if (relais === null) {
    relais = creerRelais({
      adresse: () => `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/costream`,
      textes: {
        init: "[CostreamDiff] WebSocket /costream init échouée :",
        connecte: "[CostreamDiff] WebSocket /costream connecté ✓",
        erreur: "[CostreamDiff] WebSocket erreur :",
        invalide: "[CostreamDiff] Message invalide :",
      },
      surMessage: traiterTrame,
      surOuverture: () => {
        fermeturesSuivies = 0;
        annulerAbsence();
      },
      surFermeture: () => {
        fermeturesSuivies += 1;
        armerAbsence();
      },
      // The page keeps coming back, so that a dashboard that restarts finds it
      // ready: every 3 s during a co-stream, less often while idle.
      doitRouvrir: () => true,
      delai: () =>
        salonCourant !== null ? DELAI_REOUVERTURE_MS : Math.min(DELAI_REOUVERTURE_MS * 2 ** (fermeturesSuivies - 1), DELAI_REOUVERTURE_MAX_MS),
    });
  }
  void relais.ouvrir();
}

/** Page teardown: the co-stream ends here, then the relay closes for good. */
export function arreterCostreamDiffusion() {
  demonter();
  attenteElection = null;
  annulerAbsence();
  relais?.fermer();
  relais = null;
}

export const _pageIdPourTests = pageId;
