import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FauxWs } from "./faux-ws.js";

const coquille = vi.hoisted(() => ({ dedans: false }));
vi.mock("../../lib/coquille.js", () => ({ dansCoquille: () => coquille.dedans }));

const vider = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};


// A peer connection that behaves like the browser's where it matters here:
// a candidate before the remote description is refused, an answer needs a
// local offer, an offer over a local offer is a collision.
class FauxPc {
  static tous = [];
  constructor(config) {
    this.config = config;
    this.signalingState = "stable";
    this.iceGatheringState = "new";
    this.localDescription = null;
    this.remoteDescription = null;
    this.transceivers = [];
    this.candidats = [];
    this.ecouteurs = {};
    this.offres = 0;
    this.ferme = false;
    FauxPc.tous.push(this);
  }
  addTransceiver(kind, { direction }) {
    const t = { direction, stopped: false, receiver: { track: { kind } }, sender: { piste: null, replaceTrack: async (p) => void (t.sender.piste = p), setStreams() {} } };
    this.transceivers.push(t);
    return t;
  }
  getTransceivers() {
    return this.transceivers;
  }
  async createOffer() {
    this.offres += 1;
    return { type: "offer", sdp: `offre-${this.offres}` };
  }
  async createAnswer() {
    return { type: "answer", sdp: "reponse" };
  }
  async setLocalDescription(d) {
    if (d.type === "rollback") {
      this.localDescription = null;
      this.signalingState = "stable";
      return;
    }
    this.localDescription = d;
    this.signalingState = d.type === "offer" ? "have-local-offer" : "stable";
  }
  async setRemoteDescription(d) {
    if (d.type === "answer" && this.signalingState !== "have-local-offer") throw new Error("InvalidStateError: answer in " + this.signalingState);
    if (d.type === "offer" && this.signalingState === "have-local-offer") throw new Error("InvalidStateError: collision");
    this.remoteDescription = d;
    this.signalingState = d.type === "offer" ? "have-remote-offer" : "stable";
    if (d.type === "offer" && this.transceivers.length === 0) this.addTransceiver("video", { direction: "recvonly" });
  }
  async addIceCandidate(c) {
    if (!this.remoteDescription) throw new Error("InvalidStateError: no remote description");
    this.candidats.push(c);
  }
  addEventListener(nom, f) {
    (this.ecouteurs[nom] ??= []).push(f);
  }
  removeEventListener() {}
  close() {
    this.ferme = true;
  }
  candidatLocal(c) {
    this.onicecandidate?.({ candidate: { toJSON: () => c } });
  }
  finirCollecte() {
    this.iceGatheringState = "complete";
    for (const f of this.ecouteurs.icegatheringstatechange ?? []) f();
  }
}

const cameras = [];
function camera() {
  const piste = { kind: "video", enabled: true, arretee: false, stop() { this.arretee = true; } };
  const s = { pistes: [piste], getTracks: () => [piste], getVideoTracks: () => [piste] };
  cameras.push(s);
  return s;
}
const getUserMedia = vi.fn();

let page;
const relais = () => FauxWs.tous.at(-1);
const trames = (type) => relais().envoyes.filter((m) => m.type === type);
const pc = () => FauxPc.tous.at(-1);
const libre = (s) => s.pistes.every((p) => p.arretee);

async function demarrer() {
  page.demarrerCostreamDiffusion();
  await vider();
  relais().ouvrir();
}

// The controller's side of a prepare: its frame, then the claim it answers.
async function preparer(type, extra = {}, { salonId = "temp_1", elu = page._pageIdPourTests } = {}) {
  relais().recevoir({ type, salonId, peerId: "u2", peerUsername: "bob", stun: [], ...extra });
  relais().recevoir({ type: "costream:claimed", salonId, pageId: elu });
  await vider();
}
const versPage = (m) => relais().recevoir({ ...m, pageId: page._pageIdPourTests });

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  coquille.dedans = false;
  FauxWs.tous = [];
  FauxPc.tous = [];
  cameras.length = 0;
  getUserMedia.mockReset();
  getUserMedia.mockImplementation(async () => camera());
  vi.stubGlobal("WebSocket", FauxWs);
  vi.stubGlobal("RTCPeerConnection", FauxPc);
  vi.stubGlobal("MediaStream", class { constructor(p) { this.pistes = p; } });
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  page = await import("./costream-diffusion.js");
});

afterEach(() => {
  page.arreterCostreamDiffusion();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("which page serves", () => {
  it("inside our window shell the page never opens the relay", async () => {
    coquille.dedans = true;
    page.demarrerCostreamDiffusion();
    await vider();
    expect(FauxWs.tous).toEqual([]);
  });

  it("claims before opening anything, and stays idle when another page is chosen", async () => {
    await demarrer();
    relais().recevoir({ type: "costream:prepare-offer", salonId: "temp_1", peerId: "u2", peerUsername: "bob", stun: [] });
    await vider();
    expect(trames("costream:claim")).toEqual([{ type: "costream:claim", salonId: "temp_1", pageId: page._pageIdPourTests }]);
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(FauxPc.tous).toEqual([]);
    relais().recevoir({ type: "costream:claimed", salonId: "temp_1", pageId: "autre-page" });
    relais().recevoir({ type: "costream:toggle-cam", enabled: true, pageId: "autre-page" });
    await vider();
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(FauxPc.tous).toEqual([]);
  });

  it("the relay comes back after a close: 3 s, then less often while idle", async () => {
    await demarrer();
    const ouvertures = () => FauxWs.tous.length;
    relais().fermer();
    await vi.advanceTimersByTimeAsync(3000);
    expect(ouvertures()).toBe(2);
    relais().fermer();
    await vi.advanceTimersByTimeAsync(3000);
    expect(ouvertures()).toBe(2);
    await vi.advanceTimersByTimeAsync(3000);
    expect(ouvertures()).toBe(3);
    relais().ouvrir();
    relais().fermer();
    await vi.advanceTimersByTimeAsync(3000);
    expect(ouvertures()).toBe(4);
  });

  it("a camera toggle without a connection opens nothing", async () => {
    await demarrer();
    versPage({ type: "costream:toggle-cam", enabled: true });
    await vider();
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(relais().envoyes).toEqual([]);
  });
});

describe("creator", () => {
  it("the offer waits for the gathering, carries the room id later, and early candidates wait for the answer", async () => {
    await demarrer();
    await preparer("costream:prepare-offer", { stun: ["stun:stun.exemple:19302", "turn:interdit"] });
    expect(pc().config).toEqual({ iceServers: [{ urls: ["stun:stun.exemple:19302"] }] });
    expect(pc().transceivers.map((t) => [t.receiver.track.kind, t.direction])).toEqual([["video", "sendrecv"]]);
    expect(get(page.salonInfo)).toEqual({ peerUsername: "bob", role: "createur" });
    const candidat = { candidate: "candidate:1 1 udp 1 127.0.0.1 5000 typ host" };
    pc().candidatLocal(candidat);
    expect(trames("costream:offer-ready")).toEqual([]);
    pc().finirCollecte();
    await vider();
    expect(trames("costream:offer-ready")).toEqual([
      { type: "costream:offer-ready", salonId: "temp_1", offer: { type: "offer", sdp: "offre-1" }, pageId: page._pageIdPourTests },
    ]);
    // The room id replaces the temporary one; the candidates gathered so far go again under it.
    versPage({ type: "costream:room-id", salonId: "R1", ancienId: "temp_1" });
    expect(trames("costream:local-ice").map((m) => m.salonId)).toEqual(["temp_1", "R1"]);
    // Candidates for another id are not this co-stream's.
    versPage({ type: "costream:remote-ice", salonId: "temp_1", candidate: { candidate: "x" } });
    versPage({ type: "costream:remote-ice", salonId: "R1", candidate: { candidate: "a" } });
    versPage({ type: "costream:remote-ice", salonId: "R1", candidate: { candidate: "b" } });
    await vider();
    expect(pc().candidats).toEqual([]);
    versPage({ type: "costream:remote-answer", salonId: "R1", answer: { type: "answer", sdp: "r" } });
    await vider();
    expect(pc().candidats).toEqual([{ candidate: "a" }, { candidate: "b" }]);
    expect(console.warn).not.toHaveBeenCalledWith("[CostreamDiff] addIceCandidate échoué :", expect.anything());
  });

  it("without a gathering end the offer goes after 3 s", async () => {
    await demarrer();
    await preparer("costream:prepare-offer");
    await vi.advanceTimersByTimeAsync(2999);
    expect(trames("costream:offer-ready")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(trames("costream:offer-ready")).toHaveLength(1);
  });
});

describe("offer collision", () => {
  it("the invited side rolls its offer back, answers, then offers again; the creator keeps its own", async () => {
    await demarrer();
    getUserMedia.mockRejectedValueOnce(Object.assign(new Error("Permission denied"), { name: "NotAllowedError" }));
    await preparer("costream:prepare-answer", { offer: { type: "offer", sdp: "o" } }, { salonId: "R1" });
    await vi.advanceTimersByTimeAsync(3000);
    // A side without camera still answers and receives.
    expect(trames("costream:cam-status")).toEqual([{ type: "costream:cam-status", enabled: false, error: "Permission denied", pageId: page._pageIdPourTests }]);
    expect(trames("costream:answer-ready")).toHaveLength(1);
    expect(pc().transceivers).toHaveLength(1);
    // The camera turned on later renegotiates on the same transceiver.
    versPage({ type: "costream:toggle-cam", enabled: true });
    await vider();
    expect(pc().signalingState).toBe("have-local-offer");
    expect(pc().transceivers).toHaveLength(1);
    expect(pc().transceivers[0].sender.piste).toBe(cameras[0].pistes[0]);
    expect(trames("costream:offer-ready").at(-1)).toMatchObject({ salonId: "R1", renegotiate: true });
    // The creator's own offer arrives meanwhile.
    versPage({ type: "costream:renegotiate-offer", salonId: "R1", sdp: { type: "offer", sdp: "offre-createur" } });
    await vider();
    expect(pc().remoteDescription).toEqual({ type: "offer", sdp: "offre-createur" });
    expect(trames("costream:renegotiate-answer")).toHaveLength(1);
    const reoffres = trames("costream:offer-ready").filter((m) => m.renegotiate);
    expect(reoffres).toHaveLength(2);
    expect(pc().signalingState).toBe("have-local-offer");
  });

  it("an offer right behind the answer is handled once the answer is applied", async () => {
    await demarrer();
    await preparer("costream:prepare-offer");
    pc().finirCollecte();
    await vider();
    versPage({ type: "costream:room-id", salonId: "R1", ancienId: "temp_1" });
    versPage({ type: "costream:remote-answer", salonId: "R1", answer: { type: "answer", sdp: "r" } });
    versPage({ type: "costream:renegotiate-offer", salonId: "R1", sdp: { type: "offer", sdp: "camera-invite" } });
    await vider();
    expect(pc().remoteDescription).toEqual({ type: "offer", sdp: "camera-invite" });
    expect(trames("costream:renegotiate-answer")).toHaveLength(1);
  });

  it("the creator ignores an offer that crosses its own", async () => {
    await demarrer();
    await preparer("costream:prepare-offer");
    pc().finirCollecte();
    await vider();
    versPage({ type: "costream:room-id", salonId: "R1", ancienId: "temp_1" });
    versPage({ type: "costream:renegotiate-offer", salonId: "R1", sdp: { type: "offer", sdp: "offre-invite" } });
    await vider();
    expect(trames("costream:renegotiate-answer")).toEqual([]);
    expect(pc().localDescription).toEqual({ type: "offer", sdp: "offre-1" });
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe("the camera is released on every end", () => {
  const FINS = [
    ["a close frame", () => versPage({ type: "costream:close", salonId: "autre" })],
    ["a new prepare for this page", () => preparer("costream:prepare-offer", {}, { salonId: "temp_2" })],
    ["another page chosen", () => preparer("costream:prepare-offer", {}, { salonId: "temp_2", elu: "autre-page" })],
    ["the relay gone for 10 s", async () => {
      relais().fermer();
      await vi.advanceTimersByTimeAsync(3000);
      relais().fermer();
      await vi.advanceTimersByTimeAsync(7000);
    }],
    ["the page's teardown", () => page.arreterCostreamDiffusion()],
  ];
  it.each(FINS)("%s", async (_, finir) => {
    await demarrer();
    await preparer("costream:prepare-offer");
    const premiere = pc();
    expect(get(page.camActive)).toBe(true);
    await finir();
    await vider();
    expect(libre(cameras[0])).toBe(true);
    expect(premiere.ferme).toBe(true);
    expect(get(page.fluxLocal)).not.toBe(cameras[0]);
  });

  it("a relay back within 10 s keeps the co-stream", async () => {
    await demarrer();
    await preparer("costream:prepare-offer");
    relais().fermer();
    await vi.advanceTimersByTimeAsync(3000);
    relais().ouvrir();
    await vi.advanceTimersByTimeAsync(20000);
    expect(libre(cameras[0])).toBe(false);
  });

  it("a camera granted after the co-stream ended is stopped at once", async () => {
    await demarrer();
    let accorder;
    getUserMedia.mockImplementationOnce(() => new Promise((r) => (accorder = r)));
    await preparer("costream:prepare-offer");
    versPage({ type: "costream:close", salonId: "temp_1" });
    const tardive = camera();
    accorder(tardive);
    await vider();
    expect(libre(tardive)).toBe(true);
    expect(get(page.fluxLocal)).toBeNull();
    expect(trames("costream:offer-ready")).toEqual([]);
  });

  it("turning the camera off keeps it open and says so", async () => {
    await demarrer();
    await preparer("costream:prepare-offer");
    versPage({ type: "costream:toggle-cam", enabled: false });
    await vider();
    expect(cameras[0].pistes[0].enabled).toBe(false);
    expect(libre(cameras[0])).toBe(false);
    expect(get(page.camActive)).toBe(false);
    expect(trames("costream:cam-status").at(-1)).toMatchObject({ enabled: false });
  });
});
