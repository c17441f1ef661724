// The broadcast page's /etat client against a fake WebSocket: its address,
// the dispatch of each kind of message, and a reconnection schedule that
// never gives up. The module reads the page's role when it loads, so each
// test loads it afresh on a broadcast-role address.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";

class FauxWebSocket {
  static instances = [];
  static refuser = false; // the server is down: every socket closes unopened
  constructor(url) {
    this.url = url;
    this.ferme = false;
    FauxWebSocket.instances.push(this);
    if (FauxWebSocket.refuser) queueMicrotask(() => this.fermer());
  }
  ouvrir() {
    this.onopen?.({});
  }
  recevoir(donnees) {
    this.onmessage?.({ data: typeof donnees === "string" ? donnees : JSON.stringify(donnees) });
  }
  fermer() {
    if (this.ferme) return;
    this.ferme = true;
    this.onerror?.({});
    this.onclose?.({});
  }
  close() {
    this.fermer();
  }
}

let m; // the modules of one page load
const attendus = [2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000];

async function chargerPage(adresse = "/diffusion.html?role=diffusion&wsPort=1", coquille = null) {
  vi.resetModules();
  history.replaceState(null, "", adresse);
  if (coquille) vi.doMock("../../lib/coquille.js", async (original) => ({ ...(await original()), ...coquille }));
  else vi.doUnmock("../../lib/coquille.js");
  m = {
    etat: await import("./etat.js"),
    scenes: await import("../scenes/scenes.js"),
    stores: await import("./stores.js"),
    sources: {
      ...(await import("../chat/chat.js")),
      ...(await import("../input_viewer/input-viewer.js")),
    },
  };
  return m;
}

const derniere = () => FauxWebSocket.instances.at(-1);
const lignes = (espion, debut) => espion.mock.calls.map((a) => String(a[0])).filter((l) => l.startsWith(debut));

let adresseInitiale;
beforeEach(() => {
  adresseInitiale = location.href;
  vi.useFakeTimers();
  FauxWebSocket.instances = [];
  FauxWebSocket.refuser = false;
  vi.stubGlobal("WebSocket", FauxWebSocket);
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  m?.etat.arreterSyncDiffusion();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  history.replaceState(null, "", adresseInitiale);
});

describe("address of /etat", () => {
  it.each([
    [{ protocol: "http:", host: "127.0.0.1:4321" }, "ws://127.0.0.1:4321/etat"],
    [{ protocol: "https:", host: "obs.local:8443" }, "wss://obs.local:8443/etat"],
    [{ protocol: "http:", host: "localhost" }, "ws://localhost/etat"],
  ])("%j gives %s", async (loc, url) => {
    await chargerPage();
    expect(m.etat.urlWebSocketEtat(loc)).toBe(url);
  });

  it("connects to its own host, not to the wsPort parameter", async () => {
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    expect(FauxWebSocket.instances.map((s) => s.url)).toEqual([`ws://${location.host}/etat`]);
  });

  it("a page without the broadcast role opens nothing and listens to nothing", async () => {
    const listen = vi.fn(() => () => {});
    await chargerPage("/diffusion.html?wsPort=4321", { listen, dansCoquille: () => true, emit: vi.fn() });
    m.etat.demarrerSyncDiffusion();
    m.etat.connecterWebSocketEtat();
    m.etat.planifierReconnexionEtat();
    await vi.advanceTimersByTimeAsync(60000);
    expect(FauxWebSocket.instances).toHaveLength(0);
    expect(listen).not.toHaveBeenCalled();
  });
});

describe("messages", () => {
  const snapshot = (version, widgets) => ({ fond: null, cadreWidget: null, version, widgets });

  it("applies each kind; a frame holding a snapshot and overlays is applied as both", async () => {
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    derniere().ouvrir();
    derniere().recevoir({ ...snapshot(7, [{ id: "w1", type: "vide", x: 10, y: 20, largeur: 300, hauteur: 100 }]), __overlays: { clip: { evenement: { id: "c" } } } });
    const etat = get(m.scenes.scenesStore);
    expect(etat.version).toBe(7);
    expect(etat.scenes).toHaveLength(1);
    expect(etat.scenes[0].widgets.map((w) => [w.id, w.x, w.y])).toEqual([["w1", 10, 20]]);
    expect(get(m.stores.clipDiffusionStore)).toEqual({ evenement: { id: "c" } });

    derniere().recevoir({ __chat: { messages: [{ texte: "salut" }], style: { police: 14 }, connecte: true } });
    expect(get(m.sources.chatMessages).map((x) => x.texte)).toEqual(["salut"]);
    derniere().recevoir({ __inputViewer: { captureActive: true } });
    expect(get(m.sources.captureInputActive)).toBe(true);
  });

  it.each([
    ["a text that is not JSON", "{pas du json"],
    ["a handler that throws", { widgets: [], __chat: { get messages() { throw new Error("piège"); } } }],
  ])("%s: one warning, the socket stays open and the next frame applies", async (_t, trame) => {
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    derniere().ouvrir();
    derniere().recevoir(snapshot(3, []));
    const avant = get(m.scenes.scenesStore);
    const ws = derniere();
    ws.onmessage({ data: typeof trame === "string" ? trame : trame });
    expect(lignes(console.warn, "[Diffusion] Snapshot WebSocket invalide")).toHaveLength(1);
    if (typeof trame === "string") expect(get(m.scenes.scenesStore)).toBe(avant);
    expect(ws.ferme).toBe(false);
    ws.recevoir(snapshot(4, []));
    expect(get(m.scenes.scenesStore).version).toBe(4);
  });

  it.each([null, false, 0, ""])("a __chat member holding %j is ignored", async (valeur) => {
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    m.sources.chatConnecte.set(true);
    derniere().recevoir({ __chat: valeur });
    expect(get(m.sources.chatConnecte)).toBe(true);
    expect(lignes(console.info, "[ChatSync] Hydratation")).toHaveLength(0);
  });

  it("in the preview window the main window's snapshots apply too, and the page asks for one", async () => {
    let ecouteur = null;
    const emit = vi.fn(() => Promise.reject("refusé"));
    await chargerPage(undefined, {
      dansCoquille: () => true,
      listen: vi.fn((nom, cb) => {
        if (nom === "widgets:update") ecouteur = cb;
        return () => (ecouteur = null);
      }),
      emit,
    });
    m.etat.demarrerSyncDiffusion();
    expect(emit).toHaveBeenCalledWith("widgets:demande-snapshot");
    ecouteur({ pasUnSnapshot: true });
    expect(get(m.scenes.scenesStore).version).toBe(0);
    ecouteur(snapshot(12, []));
    expect(get(m.scenes.scenesStore).version).toBe(12);
    m.etat.arreterSyncDiffusion();
    expect(ecouteur).toBeNull();
  });
});

describe("reconnection", () => {
  // Lets the schedule run with the server down and returns the waits seen.
  async function attentesServeurArrete(combien) {
    const attentes = [];
    for (let i = 0; i < combien; i++) {
      const n = FauxWebSocket.instances.length;
      await vi.advanceTimersByTimeAsync(0);
      const avant = Date.now();
      for (let k = 0; FauxWebSocket.instances.length === n && k < 120; k++) await vi.advanceTimersByTimeAsync(1000);
      attentes.push(Math.floor((Date.now() - avant) / 1000) * 1000);
    }
    return attentes;
  }

  it("waits 2, 4, 8, 16 s then 30 s, and keeps trying every 30 s past ten tries", async () => {
    FauxWebSocket.refuser = true;
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    expect(await attentesServeurArrete(attendus.length)).toEqual(attendus);
    const annonces = lignes(console.info, "[Diffusion] Reconnexion WebSocket /etat dans");
    expect(annonces.slice(0, 5)).toEqual([
      "[Diffusion] Reconnexion WebSocket /etat dans 2000ms (tentative 1/10)",
      "[Diffusion] Reconnexion WebSocket /etat dans 4000ms (tentative 2/10)",
      "[Diffusion] Reconnexion WebSocket /etat dans 8000ms (tentative 3/10)",
      "[Diffusion] Reconnexion WebSocket /etat dans 16000ms (tentative 4/10)",
      "[Diffusion] Reconnexion WebSocket /etat dans 30000ms (tentative 5/10)",
    ]);
    expect(annonces).toHaveLength(10);
    expect(lignes(console.warn, "[Diffusion] Serveur /etat injoignable")).toHaveLength(1);
    // An hour later it is still trying.
    const n = FauxWebSocket.instances.length;
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(FauxWebSocket.instances.length - n).toBe(120);
  });

  it("a server back after a long outage is reached, and a later loss starts again at 2 s", async () => {
    FauxWebSocket.refuser = true;
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    await attentesServeurArrete(12);
    FauxWebSocket.refuser = false;
    await vi.advanceTimersByTimeAsync(30000);
    derniere().ouvrir();
    derniere().recevoir({ fond: null, widgets: [], version: 99 });
    expect(get(m.scenes.scenesStore).version).toBe(99);
    FauxWebSocket.refuser = true;
    derniere().fermer();
    expect(await attentesServeurArrete(2)).toEqual([2000, 4000]);
  });

  it("one attempt at a time: a connect while one is under way opens nothing more", async () => {
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    m.etat.connecterWebSocketEtat();
    m.etat.connecterWebSocketEtat();
    expect(FauxWebSocket.instances).toHaveLength(1);
  });

  it("a socket that cannot be created warns and goes on with the schedule", async () => {
    let essais = 0;
    vi.stubGlobal("WebSocket", class {
      constructor() {
        essais += 1;
        throw new Error("SecurityError");
      }
    });
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    await vi.advanceTimersByTimeAsync(2000 + 4000);
    expect(essais).toBe(3);
    expect(lignes(console.warn, "[Diffusion] WebSocket /etat indisponible")).toHaveLength(3);
  });

  it("the stop cancels the pending attempt and the closed socket schedules nothing", async () => {
    await chargerPage();
    m.etat.demarrerSyncDiffusion();
    const ws = derniere();
    ws.ouvrir();
    m.etat.planifierReconnexionEtat();
    m.etat.arreterSyncDiffusion();
    expect(ws.ferme).toBe(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FauxWebSocket.instances).toHaveLength(1);
    // A new start begins with a fresh counter.
    FauxWebSocket.refuser = true;
    m.etat.demarrerSyncDiffusion();
    expect(await attentesServeurArrete(1)).toEqual([2000]);
  });
});
