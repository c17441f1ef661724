// The dashboard's pushers: throttles with their trailing push, the snapshot
// loop's triggers, the overlays call that never loses a change made while it
// is in flight, and nothing at all on a page with the broadcast role.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const coquille = vi.hoisted(() => ({
  invoke: vi.fn(() => Promise.resolve(null)),
  emit: vi.fn(() => Promise.resolve(null)),
  listen: vi.fn(() => () => {}),
  dansCoquille: vi.fn(() => true),
}));
vi.mock("../../lib/coquille.js", async (original) => ({ ...(await original()), ...coquille }));

import { get } from "svelte/store";
import { creerLimiteur } from "./limiteur.js";
import * as chat from "../chat/chat.js";
import * as presence from "../chat/presence.js";
import * as commandesViewer from "../chat/commandes-viewer.js";
import * as clip from "../clip_bienvenue/clip-bienvenue.js";
import * as ecranAttente from "../ecran_attente/ecran-attente.js";
import * as inputViewer from "../input_viewer/input-viewer.js";
import * as miniLecteur from "../medias/mini-lecteur.js";
import * as objectifs from "../objectifs/objectifs.js";
import * as planning from "../planning/planning.js";
import * as twitch from "../twitch/twitch.js";
import {
  arreterSyncChatDiffusion,
  arreterSyncInputViewerDiffusion,
  arreterSyncOverlaysDiffusion,
  demarrerPushOverlays,
  demarrerSyncChatDiffusion,
  demarrerSyncInputViewerDiffusion,
  demarrerSyncOverlaysDiffusion,
  pousserOverlaysDiffusion,
} from "./pousseurs.js";
import { arreterSyncDashboard, demarrerSyncDashboard, ouvrirFenetreDiffusion } from "./sync-dashboard.js";
import { urlBaseMedias } from "../scenes/snapshot.js";
import { scenesStore } from "../scenes/scenes.js";
import { ajouterWidget, deplacerWidget } from "../scenes/operations.js";

// The feature stores the pushers read.
const sources = { ...chat, ...presence, ...commandesViewer, ...clip, ...ecranAttente, ...inputViewer, ...objectifs, ...planning, ...twitch };

// Calls left pending by a test are answered before the next one starts.
let enAttente = [];
const appels = (nom) => coquille.invoke.mock.calls.filter(([n]) => n === nom);
const DEBUT = 1_000_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(DEBUT);
  coquille.invoke.mockReset().mockImplementation(() => Promise.resolve(null));
  coquille.emit.mockReset().mockImplementation(() => Promise.resolve(null));
  coquille.listen.mockReset().mockImplementation(() => () => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  urlBaseMedias.set(null);
});

afterEach(async () => {
  for (const r of enAttente) r.ok(null);
  enAttente = [];
  await vi.advanceTimersByTimeAsync(0);
  arreterSyncDashboard();
  arreterSyncOverlaysDiffusion();
  arreterSyncChatDiffusion();
  arreterSyncInputViewerDiffusion();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("throttle with a trailing push", () => {
  // [T, times of the changes (ms from the start), times of the pushes]
  it.each([
    ["a lone change goes at once", 33, [0], [0]],
    ["two changes 10 ms apart: at once, then 33 ms after", 33, [0, 10], [0, 33]],
    ["a change past the window goes at once", 33, [0, 40], [0, 40]],
    ["a burst collapses to one push per window, the last one included", 33, [0, 5, 10, 15, 20, 25, 30, 35, 40], [0, 33, 66]],
    ["a change inside the window re-arms nothing earlier", 100, [0, 50, 99], [0, 100]],
  ])("%s", async (_titre, T, changements, attendus) => {
    const pousses = [];
    const l = creerLimiteur(T, () => pousses.push(Date.now() - DEBUT));
    for (const t of changements) {
      await vi.advanceTimersByTimeAsync(t - (Date.now() - DEBUT));
      l.signaler();
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(pousses).toEqual(attendus);
  });

  it("a cancelled throttle sends nothing more", async () => {
    const pousser = vi.fn();
    const l = creerLimiteur(33, pousser);
    l.signaler();
    l.signaler();
    l.annuler();
    await vi.advanceTimersByTimeAsync(100);
    expect(pousser).toHaveBeenCalledTimes(1);
  });
});

describe("snapshot push loop", () => {
  const snapshots = () => appels("pousser_snapshot_diffusion").map(([, a]) => a.snapshot);

  it("pushes at start, 500 ms later, on a known media address and on request; both paths carry the same snapshot", async () => {
    let demande = null;
    coquille.listen.mockImplementation((nom, cb) => {
      if (nom === "widgets:demande-snapshot") demande = cb;
      return () => {};
    });
    urlBaseMedias.set(null);
    demarrerSyncDashboard();
    expect(snapshots()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(snapshots()).toHaveLength(2);
    urlBaseMedias.set("http://127.0.0.1:4321/medias");
    expect(snapshots()).toHaveLength(3);
    demande();
    expect(snapshots()).toHaveLength(4);
    const emis = coquille.emit.mock.calls.filter(([n]) => n === "widgets:update").map(([, s]) => s);
    expect(emis).toEqual(snapshots());
  });

  it("a drag delivers its last position within 33 ms, at about 30 pushes a second", async () => {
    const w = ajouterWidget("vide");
    demarrerSyncDashboard();
    await vi.advanceTimersByTimeAsync(600); // past the start-up pushes
    coquille.invoke.mockClear();
    for (let i = 1; i <= 100; i++) {
      deplacerWidget(w.id, i, 2 * i);
      await vi.advanceTimersByTimeAsync(5);
    }
    const n = snapshots().length;
    expect(n).toBeGreaterThanOrEqual(15);
    expect(n).toBeLessThanOrEqual(17);
    await vi.advanceTimersByTimeAsync(33);
    const dernier = snapshots().at(-1).widgets.find((x) => x.id === w.id);
    expect([dernier.x, dernier.y]).toEqual([100, 200]);
    expect(snapshots().at(-1).version).toBe(get(scenesStore).version);
  });

  it("after the stop nothing is pushed, by store, timer or request", async () => {
    let demande = null;
    coquille.listen.mockImplementation((nom, cb) => {
      if (nom === "widgets:demande-snapshot") demande = cb;
      return () => (demande = null);
    });
    demarrerSyncDashboard();
    scenesStore.update((s) => ({ ...s })); // a trailing push pending
    arreterSyncDashboard();
    coquille.invoke.mockClear();
    scenesStore.update((s) => ({ ...s }));
    urlBaseMedias.set("http://127.0.0.1:1/medias");
    await vi.advanceTimersByTimeAsync(1000);
    expect(demande).toBeNull();
    expect(snapshots()).toHaveLength(0);
  });

  it("starting twice leaves one loop", async () => {
    demarrerSyncDashboard();
    demarrerSyncDashboard();
    await vi.advanceTimersByTimeAsync(600);
    coquille.invoke.mockClear();
    scenesStore.update((s) => ({ ...s }));
    expect(snapshots()).toHaveLength(1);
  });

  it("a refused push or a missing window shell changes nothing for the next one", async () => {
    coquille.invoke.mockImplementation(() => Promise.reject("Serveur occupé"));
    coquille.emit.mockImplementation(() => {
      throw new Error("hors coquille");
    });
    coquille.listen.mockImplementation(() => {
      throw new Error("hors coquille");
    });
    demarrerSyncDashboard();
    await vi.advanceTimersByTimeAsync(40);
    scenesStore.update((s) => ({ ...s }));
    expect(snapshots()).toHaveLength(2);
  });

  it("the preview window gets the scene 1500 ms after it opened, and nothing when it failed", async () => {
    await ouvrirFenetreDiffusion();
    await vi.advanceTimersByTimeAsync(1499);
    expect(snapshots()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(snapshots()).toHaveLength(1);

    coquille.invoke.mockClear();
    vi.spyOn(console, "error").mockImplementation(() => {});
    coquille.invoke.mockImplementation((n) => (n === "ouvrir_fenetre_diffusion" ? Promise.reject("refus") : Promise.resolve(null)));
    await ouvrirFenetreDiffusion();
    await vi.advanceTimersByTimeAsync(2000);
    expect(snapshots()).toHaveLength(0);
  });
});

describe("overlays pusher", () => {
  const envois = () => appels("pousser_overlays_diffusion").map(([, a]) => a.overlays);

  // A push command that answers only when told to.
  function commandeEnAttente() {
    const reponses = enAttente;
    coquille.invoke.mockImplementation((nom) =>
      nom === "pousser_overlays_diffusion" ? new Promise((ok, ko) => reponses.push({ ok, ko })) : Promise.resolve(null),
    );
    return reponses;
  }

  it("a change made while a push is in flight is sent when that call settles", async () => {
    const reponses = commandeEnAttente();
    sources.commandeOverlayStore.set(null);
    pousserOverlaysDiffusion();
    sources.commandeOverlayStore.set({ texte: "!dance" });
    pousserOverlaysDiffusion();
    pousserOverlaysDiffusion();
    expect(envois()).toHaveLength(1);
    expect(envois()[0].commande).toBeNull();
    reponses[0].ok(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(envois()).toHaveLength(2);
    expect(envois()[1].commande).toEqual({ texte: "!dance" });
    // The redo was one push, not one per dropped request.
    reponses[1].ok(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(envois()).toHaveLength(2);
  });

  it("a failed call is logged, clears the mark and still sends the change that waited", async () => {
    const reponses = commandeEnAttente();
    pousserOverlaysDiffusion();
    sources.clipConfig.set({ actif: false });
    pousserOverlaysDiffusion();
    reponses[0].ko("Serveur de diffusion arrêté");
    await vi.advanceTimersByTimeAsync(0);
    expect(console.warn).toHaveBeenCalledWith("[OverlaysSync] Erreur push WebSocket :", "Serveur de diffusion arrêté");
    expect(envois()).toHaveLength(2);
    expect(envois()[1].clip).toEqual({ evenement: null, config: { actif: false } });
    reponses[1].ok(null);
    await vi.advanceTimersByTimeAsync(0);
    // The record the server took is not sent again; one it refused is.
    pousserOverlaysDiffusion();
    expect(envois()).toHaveLength(2);
    sources.clipConfig.set({ actif: true });
    pousserOverlaysDiffusion();
    expect(envois()).toHaveLength(3);
    reponses[2].ko("Serveur de diffusion arrêté");
    await vi.advanceTimersByTimeAsync(0);
    pousserOverlaysDiffusion();
    expect(envois()).toHaveLength(4);
    expect(envois()[3]).toEqual(envois()[2]);
    reponses[3].ok(null);
  });

  it("starts with one push, then throttles the followed stores to 100 ms and sends only a changed record", async () => {
    const reponses = commandeEnAttente();
    const arret = demarrerPushOverlays();
    expect(envois()).toHaveLength(1);
    reponses[0].ok(null);
    // The reports of the subscriptions themselves, at once and trailing, hold the same record.
    await vi.advanceTimersByTimeAsync(200);
    expect(envois()).toHaveLength(1);
    // A chat line's presence record, for a viewer the presentation does not show: nothing to send.
    sources.presenceViewers.update((p) => ({ ...p, 4242: { login: "quelquun", messagesTotal: 1 } }));
    await vi.advanceTimersByTimeAsync(200);
    expect(envois()).toHaveLength(1);
    const plusUn = () => sources.streamInfo.update((s) => ({ viewer_count: (s?.viewer_count ?? 0) + 1 }));
    plusUn();
    await vi.advanceTimersByTimeAsync(0);
    expect(envois()).toHaveLength(2);
    reponses[1].ok(null);
    plusUn();
    sources.evenementsStore.update((v) => [...v]); // same events: no push of its own
    await vi.advanceTimersByTimeAsync(100);
    // The trailing push carries the change after the first, once.
    expect(envois()).toHaveLength(3);
    expect(envois()[2].objectifs).not.toEqual(envois()[1].objectifs);
    await vi.advanceTimersByTimeAsync(200);
    expect(envois()).toHaveLength(3);
    reponses[2].ok(null);
    arret();
    await vi.advanceTimersByTimeAsync(0);
    sources.streamInfo.update((s) => ({ viewer_count: (s?.viewer_count ?? 0) + 1 }));
    await vi.advanceTimersByTimeAsync(500);
    expect(envois()).toHaveLength(3);
  });

  it("the record carries all ten members and only the seven waiting-screen members", () => {
    sources.ecranAttenteStore.set({ actif: true, enPause: false, tempsRestant: 60, dureeInitiale: 300, afficherMinuteur: true, configuration: {}, positions: {}, interne: 1 });
    pousserOverlaysDiffusion();
    const [o] = envois();
    expect(Object.keys(o).sort()).toEqual(["bandeau", "clip", "commande", "ecranAttente", "justChatting", "miniLecteur", "objectifs", "pad", "planning", "presentation"]);
    expect(Object.keys(o.ecranAttente).sort()).toEqual(["actif", "afficherMinuteur", "configuration", "dureeInitiale", "enPause", "positions", "tempsRestant"]);
  });

  it("a change of the mini player's volume or loops sends the record again", async () => {
    demarrerSyncOverlaysDiffusion();
    await vi.advanceTimersByTimeAsync(200);
    miniLecteur.volumeGlobalStore.set(0.4);
    miniLecteur.bouclesABStore.set({ "clip.webm": { debut: 1, fin: 2 } });
    await vi.advanceTimersByTimeAsync(200);
    expect(envois().at(-1).miniLecteur).toEqual({ volume: 0.4, bouclesAB: { "clip.webm": { debut: 1, fin: 2 } } });
    arreterSyncOverlaysDiffusion();
    miniLecteur.volumeGlobalStore.set(0);
    miniLecteur.bouclesABStore.set({});
  });
});

describe("chat and input-viewer pushers", () => {
  it("chat: four pushes at start, messages throttled to 100 ms, style and connection at once", async () => {
    demarrerSyncChatDiffusion();
    expect(appels("pousser_chat_diffusion")).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(200);
    coquille.invoke.mockClear();
    for (let i = 0; i < 10; i++) {
      sources.chatMessages.update((m) => [...m, { id: i, texte: `m${i}` }]);
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(100);
    const chats = appels("pousser_chat_diffusion").map(([, a]) => a.chat);
    expect(chats).toHaveLength(2);
    expect(chats.at(-1).messages).toHaveLength(10);
    sources.chatConnecte.set(true);
    expect(appels("pousser_chat_diffusion").at(-1)[1].chat.connecte).toBe(true);
  });

  it("input viewer: three pushes at start and one 33 ms later; the capture switch pushes at once", async () => {
    demarrerSyncInputViewerDiffusion();
    expect(appels("pousser_input_viewer_diffusion")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(33);
    expect(appels("pousser_input_viewer_diffusion")).toHaveLength(4);
    sources.captureInputActive.set(true);
    const dernier = appels("pousser_input_viewer_diffusion").at(-1)[1].etat;
    expect(dernier.captureActive).toBe(true);
    expect(Object.keys(dernier).sort()).toEqual(["captureActive", "etatManette", "etatSouris", "numpadFlash", "touchesPressees"]);
  });
});

describe("on a page with the broadcast role", () => {
  it("no start or push function subscribes to, listens to or invokes anything", async () => {
    vi.resetModules();
    const ancienne = location.href;
    history.replaceState(null, "", "/diffusion.html?role=diffusion");
    try {
      const p = await import("./pousseurs.js");
      const d = await import("./sync-dashboard.js");
      const s = { ...(await import("../chat/chat.js")), ...(await import("../input_viewer/input-viewer.js")) };
      const scenes = await import("../scenes/scenes.js");
      const espions = [scenes.scenesStore, ...p.STORES_OVERLAYS, s.chatMessages, s.chatStyle, s.chatConnecte, s.touchesPressees, s.captureInputActive]
        .map((st) => vi.spyOn(st, "subscribe"));
      const retours = [
        d.demarrerSyncDashboard(), d.pousserSnapshotMaintenant(),
        p.demarrerSyncOverlaysDiffusion(), p.pousserOverlaysDiffusion(), p.demarrerPushOverlays(),
        p.demarrerSyncChatDiffusion(), p.pousserChatDiffusion(), p.demarrerPushChat(),
        p.demarrerSyncInputViewerDiffusion(), p.pousserInputViewerDiffusion(), p.demarrerPushInputViewer(),
      ];
      await vi.advanceTimersByTimeAsync(1000);
      expect(retours.every((r) => r === undefined)).toBe(true);
      for (const e of espions) expect(e).not.toHaveBeenCalled();
      expect(coquille.invoke).not.toHaveBeenCalled();
      expect(coquille.emit).not.toHaveBeenCalled();
      expect(coquille.listen).not.toHaveBeenCalled();
    } finally {
      history.replaceState(null, "", ancienne);
    }
  });
});
