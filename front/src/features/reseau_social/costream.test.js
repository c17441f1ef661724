import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FauxWs } from "./faux-ws.js";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitNotifs, notifications } from "../notifications/notifications.js";
import { _reinitialiserPourTests as reinitReglages } from "../reglages/reglages.js";
import * as rs from "./reseau-social.js";
import * as cs from "./costream.js";

const messages = () => get(notifications).map((n) => n.message);
const vider = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};

const relais = () => FauxWs.tous.filter((w) => w.url.endsWith("/costream")).at(-1);
const communaute = () => FauxWs.tous.filter((w) => w.url.includes("/?token=")).at(-1);
const trames = (type) => relais().envoyes.filter((m) => m.type === type);
const messagesWs = (type) => communaute().envoyes.filter((m) => m.type === type).map((m) => m.data);

const AMI = { id: "u2", username: "bob", statut: "online", avatarUrl: "http://x/b.png", couleurAccent: "#112233" };
const OFFRE = { type: "offer", sdp: "v=0 offre" };
const INVITATION = { salonId: "S9", createurId: "u3", createurUsername: "carla", createurAvatar: null, createurCouleur: null, offer: OFFRE };

function signeAvecCommunaute() {
  rs.tokenKivo.set("jeton");
  rs.ouvrirWebSocket();
  communaute().ouvrir();
}

// The relay socket is created once the port is known; the test opens it.
async function relaisOuvert() {
  await vider();
  relais().ouvrir();
  await vider();
}

// Starts an invite, has page `p` (and then `autre`) claim it, answers its offer.
async function inviterJusquAuSalon({ p = "p1", autre = null, salonId = "R1" } = {}) {
  pont.reponses.kivo_creer_salon = salonId;
  const fin = cs.inviterAmi(AMI);
  await relaisOuvert();
  const prepare = trames("costream:prepare-offer").at(-1);
  relais().recevoir({ type: "costream:claim", salonId: prepare.salonId, pageId: p });
  if (autre) relais().recevoir({ type: "costream:claim", salonId: prepare.salonId, pageId: autre });
  relais().recevoir({ type: "costream:offer-ready", salonId: prepare.salonId, offer: OFFRE, pageId: p });
  await fin;
  return prepare;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-28T00:00:00Z"));
  vi.stubGlobal("WebSocket", FauxWs);
  FauxWs.tous = [];
  rs._reinitialiserPourTests();
  cs._reinitialiserPourTests();
  reinitNotifs();
  reinitReglages();
  reinitialiserPont({
    port_diffusion: 4321,
    kivo_salons_en_attente: [INVITATION],
    kivo_fermer_salon: null,
    kivo_rejoindre_salon: null,
    kivo_envoyer_ice: null,
  });
  pont.magasin.disque[cs.CLE_SERVEURS_STUN] = [];
  pont.magasin.memoire[cs.CLE_SERVEURS_STUN] = [];
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  signeAvecCommunaute();
});

afterEach(() => {
  cs._reinitialiserPourTests();
  rs._reinitialiserPourTests();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("invite", () => {
  it("opens the relay, takes the first claim, creates the room with its offer and hands the page the room id", async () => {
    const prepare = await inviterJusquAuSalon({ autre: "p2" });
    expect(relais().url).toBe("ws://127.0.0.1:4321/costream");
    expect(prepare).toEqual({ type: "costream:prepare-offer", salonId: "temp_" + Date.parse("2026-12-28T00:00:00Z"), peerId: "u2", peerUsername: "bob", stun: [] });
    // One winner, told to every page.
    expect(trames("costream:claimed")).toEqual([{ type: "costream:claimed", salonId: prepare.salonId, pageId: "p1" }]);
    expect(appelsDe("kivo_creer_salon")).toEqual([{ apiBase: rs.API_BASE_DEFAUT, token: "jeton", peerId: "u2", offer: OFFRE }]);
    expect(trames("costream:room-id")).toEqual([{ type: "costream:room-id", salonId: "R1", ancienId: prepare.salonId, pageId: "p1" }]);
    expect(get(cs.salonActif)).toEqual({
      salonId: "R1", role: "createur", peerId: "u2", peerUsername: "bob", peerAvatar: "http://x/b.png", peerCouleur: "#112233",
    });
    expect(get(cs.etatCoStream)).toBe("connexion");
    expect(messages()).toContain("Invitation envoyée à bob — en attente de réponse…");
  });

  it("forwards only the chosen page's candidates for the room; others and temporary ids are dropped", async () => {
    const prepare = await inviterJusquAuSalon({ autre: "p2" });
    const c = { candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host", sdpMid: "0" };
    relais().recevoir({ type: "costream:local-ice", salonId: prepare.salonId, candidate: c, pageId: "p1" });
    relais().recevoir({ type: "costream:local-ice", salonId: "R1", candidate: c, pageId: "p2" });
    relais().recevoir({ type: "costream:local-ice", salonId: "R1", candidate: c, pageId: "p1" });
    expect(messagesWs("webrtc:ice-candidate")).toEqual([{ salonId: "R1", candidate: c }]);
    // The community socket closed: the candidate goes over HTTP instead.
    communaute().fermer();
    relais().recevoir({ type: "costream:local-ice", salonId: "R1", candidate: c, pageId: "p1" });
    await vider();
    expect(appelsDe("kivo_envoyer_ice")).toEqual([{ apiBase: rs.API_BASE_DEFAUT, token: "jeton", salonId: "R1", candidate: c }]);
  });

  it("a page that never sends its offer: after 10 s an error, no room, and a new invite can start", async () => {
    const fin = cs.inviterAmi(AMI);
    await relaisOuvert();
    const [prepare] = trames("costream:prepare-offer");
    relais().recevoir({ type: "costream:claim", salonId: prepare.salonId, pageId: "p1" });
    await vi.advanceTimersByTimeAsync(9999);
    expect(get(cs.etatCoStream)).toBe("creation");
    await vi.advanceTimersByTimeAsync(1);
    await fin;
    expect(get(cs.erreurCoStream)).toBe("OBS n'a pas répondu (préparation offer timeout)");
    expect(get(cs.etatCoStream)).toBe("erreur");
    expect(get(cs.salonActif)).toBeNull();
    expect(messages()).toContain("OBS n'a pas répondu. Vérifie qu'OBS est ouvert avec la source KIVO.");
    // The page that claimed lets its camera go.
    expect(trames("costream:close")).toEqual([{ type: "costream:close", salonId: prepare.salonId, pageId: "p1" }]);
    expect(appelsDe("kivo_creer_salon")).toEqual([]);
    await inviterJusquAuSalon({ salonId: "R2" });
    expect(get(cs.salonActif).salonId).toBe("R2");
  });

  it("a failed room creation closes the page under the temporary id", async () => {
    pont.reponses.kivo_creer_salon = () => {
      throw "Ce joueur n'est pas ton ami";
    };
    const fin = cs.inviterAmi(AMI);
    await relaisOuvert();
    const [prepare] = trames("costream:prepare-offer");
    relais().recevoir({ type: "costream:claim", salonId: prepare.salonId, pageId: "p1" });
    relais().recevoir({ type: "costream:offer-ready", salonId: prepare.salonId, offer: OFFRE, pageId: "p1" });
    await fin;
    expect(trames("costream:close")).toEqual([{ type: "costream:close", salonId: prepare.salonId, pageId: "p1" }]);
    expect(get(cs.erreurCoStream)).toBe("Invitation échouée : Ce joueur n'est pas ton ami");
    expect(get(cs.etatCoStream)).toBe("erreur");
    expect(get(cs.salonActif)).toBeNull();
    expect(messages()).toContain("Invitation co-stream échouée : Ce joueur n'est pas ton ami");
  });

  it("without a broadcast server the invite stops at once", async () => {
    pont.reponses.port_diffusion = null;
    await cs.inviterAmi(AMI);
    expect(FauxWs.tous.filter((w) => w.url.endsWith("/costream"))).toEqual([]);
    expect(messages()).toContain("OBS n'est pas connecté. Ouvre OBS avec la source KIVO avant d'inviter.");
    expect(get(cs.etatCoStream)).toBe("inactif");
  });
});

describe("accept and refuse", () => {
  async function accepter() {
    const fin = cs.accepterInvitationCostream(INVITATION);
    await relaisOuvert();
    await fin;
    relais().recevoir({ type: "costream:claim", salonId: "S9", pageId: "p1" });
  }

  it("the chosen page's answer joins the room and goes to the creator", async () => {
    await accepter();
    expect(trames("costream:prepare-answer")).toEqual([
      { type: "costream:prepare-answer", salonId: "S9", peerId: "u3", peerUsername: "carla", offer: OFFRE, stun: [] },
    ]);
    expect(get(cs.salonActif)).toMatchObject({ salonId: "S9", role: "peer", peerUsername: "carla", peerCouleur: "#8b5cf6" });
    const answer = { type: "answer", sdp: "v=0 reponse" };
    relais().recevoir({ type: "costream:answer-ready", salonId: "S9", answer, pageId: "p2" });
    await vider();
    expect(appelsDe("kivo_rejoindre_salon")).toEqual([]);
    relais().recevoir({ type: "costream:answer-ready", salonId: "S9", answer, pageId: "p1" });
    await vider();
    expect(appelsDe("kivo_rejoindre_salon")).toEqual([{ apiBase: rs.API_BASE_DEFAUT, token: "jeton", salonId: "S9", answer }]);
    expect(messagesWs("webrtc:renegotiate")).toEqual([{ salonId: "S9", sdp: answer, role: "answer" }]);
    expect(messages()).toContain("Co-stream démarré");
    // No time-out after the answer came.
    await vi.advanceTimersByTimeAsync(20000);
    expect(get(cs.salonActif)).not.toBeNull();
    relais().recevoir({ type: "costream:connected", salonId: "S9", pageId: "p1" });
    expect(get(cs.etatCoStream)).toBe("actif");
  });

  it("a page that never answers: after 10 s an error, no room, the invitation still listed", async () => {
    await cs.pollerInvitations();
    await accepter();
    await vi.advanceTimersByTimeAsync(10000);
    expect(get(cs.etatCoStream)).toBe("erreur");
    expect(get(cs.erreurCoStream)).toBe("OBS n'a pas répondu (préparation answer timeout)");
    expect(get(cs.salonActif)).toBeNull();
    expect(get(cs.invitations)).toEqual([INVITATION]);
    expect(trames("costream:close")).toEqual([{ type: "costream:close", salonId: "S9", pageId: "p1" }]);
    expect(appelsDe("kivo_fermer_salon")).toEqual([]);
    // A late answer joins nothing.
    relais().recevoir({ type: "costream:answer-ready", salonId: "S9", answer: {}, pageId: "p1" });
    await vider();
    expect(appelsDe("kivo_rejoindre_salon")).toEqual([]);
  });

  it("refusing closes the room, tells the service and polls again", async () => {
    await cs.refuserInvitationCostream(INVITATION);
    expect(appelsDe("kivo_fermer_salon")).toEqual([{ apiBase: rs.API_BASE_DEFAUT, token: "jeton", salonId: "S9" }]);
    expect(messagesWs("webrtc:close")).toEqual([{ salonId: "S9" }]);
    expect(messages()).toContain("Invitation de carla refusée");
    expect(appelsDe("kivo_salons_en_attente")).toHaveLength(1);
  });

  it("polls every 4 s only while signed in and idle", async () => {
    cs.demarrerPollingInvitations();
    await vi.advanceTimersByTimeAsync(8000);
    expect(appelsDe("kivo_salons_en_attente")).toHaveLength(3);
    cs.salonActif.set({ salonId: "X" });
    await vi.advanceTimersByTimeAsync(8000);
    expect(appelsDe("kivo_salons_en_attente")).toHaveLength(3);
    cs.arreterPollingInvitations();
  });
});

describe("signalling and relay", () => {
  it("window events act only for the active room; the other side leaving closes the page", async () => {
    await inviterJusquAuSalon();
    const c = { candidate: "candidate:2" };
    window.dispatchEvent(new CustomEvent("kivo-webrtc-ice", { detail: { salonId: "AUTRE", candidate: c } }));
    window.dispatchEvent(new CustomEvent("kivo-webrtc-ice", { detail: { salonId: "R1", candidate: c } }));
    window.dispatchEvent(new CustomEvent("kivo-webrtc-renegotiate", { detail: { salonId: "R1", sdp: OFFRE, role: "answer" } }));
    window.dispatchEvent(new CustomEvent("kivo-webrtc-renegotiate", { detail: { salonId: "R1", sdp: OFFRE, role: "offer" } }));
    window.dispatchEvent(new CustomEvent("kivo-webrtc-renegotiate", { detail: { salonId: "R1", sdp: OFFRE, role: "autre" } }));
    expect(relais().envoyes.slice(-3)).toEqual([
      { type: "costream:remote-ice", salonId: "R1", candidate: c, pageId: "p1" },
      { type: "costream:remote-answer", salonId: "R1", answer: OFFRE, pageId: "p1" },
      { type: "costream:renegotiate-offer", salonId: "R1", sdp: OFFRE, pageId: "p1" },
    ]);
    window.dispatchEvent(new CustomEvent("kivo-webrtc-closed", { detail: { salonId: "R1" } }));
    expect(trames("costream:close")).toEqual([{ type: "costream:close", salonId: "R1", pageId: "p1" }]);
    expect(messages()).toContain("bob a quitté le co-stream");
    expect(get(cs.salonActif)).toBeNull();
  });

  it("the relay drops during a room: it reopens 3 s later and the frames sent meanwhile go out in order", async () => {
    await inviterJusquAuSalon();
    const premier = relais();
    premier.fermer();
    expect(get(cs.obsConnecte)).toBe(false);
    window.dispatchEvent(new CustomEvent("kivo-webrtc-ice", { detail: { salonId: "R1", candidate: { candidate: "a" } } }));
    window.dispatchEvent(new CustomEvent("kivo-webrtc-ice", { detail: { salonId: "R1", candidate: { candidate: "b" } } }));
    await vi.advanceTimersByTimeAsync(2999);
    expect(relais()).toBe(premier);
    await vi.advanceTimersByTimeAsync(1);
    expect(relais()).not.toBe(premier);
    relais().ouvrir();
    expect(relais().envoyes.map((m) => m.candidate.candidate)).toEqual(["a", "b"]);
    expect(get(cs.obsConnecte)).toBe(true);
  });

  it("an idle relay that drops stays closed until the next invite", async () => {
    await inviterJusquAuSalon();
    await cs.terminerCostream();
    const n = FauxWs.tous.length;
    relais().fermer();
    await vi.advanceTimersByTimeAsync(10000);
    expect(FauxWs.tous.length).toBe(n);
  });

  it("ending, or the dashboard closing, tells the page and the service", async () => {
    await inviterJusquAuSalon();
    rs.arreterReseauSocial();
    expect(trames("costream:close")).toEqual([{ type: "costream:close", salonId: "R1", pageId: "p1" }]);
    expect(messagesWs("webrtc:close")).toEqual([{ salonId: "R1" }]);
    await vider();
    expect(appelsDe("kivo_fermer_salon")).toEqual([{ apiBase: rs.API_BASE_DEFAUT, token: "jeton", salonId: "R1" }]);
    expect(get(cs.salonActif)).toBeNull();
    expect(get(cs.etatCoStream)).toBe("inactif");
  });

  it("page reports: renegotiation offers only during a room, errors and camera state", async () => {
    const prepare = await inviterJusquAuSalon();
    relais().recevoir({ type: "costream:offer-ready", salonId: "R1", offer: OFFRE, renegotiate: true, pageId: "p1" });
    expect(messagesWs("webrtc:renegotiate")).toEqual([{ salonId: "R1", sdp: OFFRE, role: "offer" }]);
    relais().recevoir({ type: "costream:error", salonId: "R1", pageId: "p1" });
    expect(get(cs.erreurCoStream)).toBe("Erreur WebRTC côté OBS");
    relais().recevoir({ type: "costream:cam-status", enabled: false, error: "NotAllowedError", pageId: "p1" });
    expect(messages()).toContain("Caméra indisponible côté OBS (peut-être utilisée par OBS nativement)");
    relais().recevoir({ type: "costream:cam-status", enabled: true, pageId: "p1" });
    expect(get(cs.cameraPartagee)).toBe(true);
    cs.basculerCameraCostream();
    expect(trames("costream:toggle-cam").at(-1)).toEqual({ type: "costream:toggle-cam", enabled: false, pageId: "p1" });
    await cs.terminerCostream();
    relais().recevoir({ type: "costream:offer-ready", salonId: prepare.salonId, offer: OFFRE, renegotiate: true, pageId: "p1" });
    expect(messagesWs("webrtc:renegotiate")).toHaveLength(1);
  });
});
