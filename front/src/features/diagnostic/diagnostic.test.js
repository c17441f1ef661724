// The diagnostic run against a scripted bridge and /etat socket (fake
// timers): the checks' texts for the chain's usual faults, one run at a
// time, the console always given back, the report's layout and tail, and
// secrets masked wherever they would show.
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pont = vi.hoisted(() => ({ reponses: {}, appels: [] }));
vi.mock("../../lib/coquille.js", async (original) => ({
  ...(await original()),
  invoke: vi.fn(async (nom, args) => {
    pont.appels.push([nom, args]);
    const r = pont.reponses[nom];
    if (r === undefined) throw `commande ${nom} absente`;
    return typeof r === "function" ? r(args) : r;
  }),
}));

import { etatConnexion, scenes } from "../obs/obs.js";
import { ajouterEntree, capturerConsole, creerTampon, texteArgument } from "./capture_console.js";
import { construireRapport, diagnosticEnCours, infosSysteme, lancerDiagnostic, tests } from "./diagnostic.js";
import { masquerSecrets } from "./secrets.js";

// The /etat socket: what it does once created.
class FauxWs {
  static comportement = "snapshot";
  static derniers = [];
  constructor(url) {
    this.url = url;
    this.ferme = false;
    FauxWs.derniers.push(this);
    const c = FauxWs.comportement;
    if (c === "jette") throw new Error("adresse refusée");
    setTimeout(() => {
      if (c === "erreur") return this.onerror?.({});
      if (c === "muet") return;
      this.onopen?.({});
      setTimeout(() => {
        if (c === "snapshot") this.onmessage?.({ data: JSON.stringify({ widgets: [{}, {}] }) });
        if (c === "illisible") this.onmessage?.({ data: "<html>" });
        if (c === "ferme") this.onclose?.({});
      }, 20);
    }, 10);
  }
  close() {
    this.ferme = true;
  }
}

const URL_PAGE = "http://127.0.0.1:4321/diffusion.html?role=diffusion";
const PAGE = `<html><head><script type="module" crossorigin src="/assets/diffusion-1.js"></script>
<link rel="modulepreload" crossorigin href="/assets/animations-2.js"><link rel="stylesheet" href="/assets/diffusion-3.css">
<link rel="icon" href="/favicon.ico"></head></html>`;

function cheminSain() {
  return {
    diagnostic_infos_systeme: { os: "linux", os_version: "linux x86_64", pid: 100, mode: "prod", version: "1.7.5" },
    diagnostic_port_serveur: 4321,
    diagnostic_url_diffusion: URL_PAGE,
    diagnostic_netstat_port: [{ pid: 100, processus: "kivo-dashboard" }],
    diagnostic_test_http: { ok: true, status: 200, erreur: null },
    diagnostic_test_http_body: { ok: true, status: 200, body: PAGE, erreur: null },
    diagnostic_kind_source: "browser_source",
  };
}

async function executer(surcharges = {}) {
  pont.reponses = { ...cheminSain(), ...surcharges };
  const fin = lancerDiagnostic();
  await vi.runAllTimersAsync();
  await fin;
  return Object.fromEntries(get(tests).map((t) => [t.id, t]));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
  pont.appels = [];
  FauxWs.comportement = "snapshot";
  FauxWs.derniers = [];
  globalThis.WebSocket = FauxWs;
  etatConnexion.set("connecte");
  scenes.set(["Velqorama"]);
  infosSysteme.set(null);
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.WebSocket;
});

describe("a run", () => {
  it("passes every check on a healthy chain, in order, with durations", async () => {
    const r = await executer();
    expect(Object.values(r).map((t) => [t.statut, t.detail])).toEqual([
      ["succes", "Démarré sur le port 4321"],
      ["succes", "Port 4321 occupé par notre propre processus (PID 100)"],
      ["succes", "HTTP 200 — page accessible"],
      ["succes", "4 asset(s) OK"],
      ["succes", "Connecté"],
      ["succes", "Snapshot reçu (2 widget(s))"],
      ["succes", "Connecté"],
      ["succes", "browser_source présente"],
    ]);
    expect(r.websocket_etat.dureeMs).toBe(10);
    expect(r.snapshot_recu.dureeMs).toBe(20);
    expect(r.obs_websocket.dureeMs).toBeNull();
    expect(FauxWs.derniers.map((w) => [w.url, w.ferme])).toEqual([["ws://127.0.0.1:4321/etat", true]]);
    const fichiers = pont.appels.filter(([n]) => n === "diagnostic_test_http").map(([, a]) => a.url);
    expect(fichiers).toEqual([
      URL_PAGE, URL_PAGE, "http://127.0.0.1:4321/assets/diffusion-1.js", "http://127.0.0.1:4321/assets/animations-2.js",
      "http://127.0.0.1:4321/assets/diffusion-3.css", "http://127.0.0.1:4321/favicon.ico",
    ]);
    expect(get(infosSysteme).pid).toBe(100);
    expect(get(diagnosticEnCours)).toBe(false);
  });

  const http404Css = ({ url }) =>
    url.endsWith(".css") ? { ok: false, status: 404, erreur: null } : { ok: true, status: 200, erreur: null };

  it.each([
    ["server stopped", { diagnostic_port_serveur: null, diagnostic_url_diffusion: "http:///diffusion.html",
      diagnostic_test_http: { ok: false, status: 0, erreur: "URL invalide" } }, {
      serveur_diffusion: ["echec", "Serveur non démarré — le port est inconnu"],
      url_diffusion: ["echec", "URL invalide"],
      assets_diffusion: ["echec", "Page inaccessible (HTTP 0) — assets non testés"],
      websocket_etat: ["echec", "Serveur non démarré — WS inaccessible", 0],
      snapshot_recu: ["echec", "Serveur non démarré — test ignoré", 0],
    }],
    ["address command rejected", { diagnostic_url_diffusion: () => { throw "non"; } }, {
      url_diffusion: ["echec", "URL de diffusion indisponible (serveur non démarré ?)", null],
      assets_diffusion: ["echec", "URL de diffusion indisponible — assets non testés", null],
    }],
    ["port free", { diagnostic_netstat_port: [] }, { port_libre: ["succes", "Port 4321 libre"] }],
    ["foreign listener on 4321", { diagnostic_port_serveur: 40001, diagnostic_netstat_port: [
      { pid: 100, processus: "kivo-dashboard" }, { pid: 7, processus: "python3" }, { pid: 8, processus: "" }] }, {
      port_libre: ["attention", "Port 4321 occupé par : PID 7 (python3), PID 8"],
      serveur_diffusion: ["succes", "Démarré sur le port 40001"],
      websocket_etat: ["succes", "Connecté"],
    }],
    ["lsof unavailable", { diagnostic_netstat_port: () => { throw "lsof : introuvable"; } }, {
      port_libre: ["echec", "Erreur netstat : lsof : introuvable"],
    }],
    ["one style file missing", { diagnostic_test_http: http404Css }, {
      assets_diffusion: ["echec", "1/4 asset(s) manquant(s) : CSS: /assets/diffusion-3.css (HTTP 404)"],
    }],
    ["a page without files", { diagnostic_test_http_body: { ok: true, status: 200, body: "<p>", erreur: null } }, {
      assets_diffusion: ["attention", "Aucun asset JS/CSS trouvé dans diffusion.html"],
    }],
    ["OBS disconnected", { diagnostic_kind_source: () => { throw "Non connecté à OBS"; } }, {
      obs_websocket: ["echec", "État actuel : deconnecte"],
      source_kivo: ["echec", "Erreur : Non connecté à OBS"],
    }, () => etatConnexion.set("deconnecte")],
    ["no KIVO input", { diagnostic_kind_source: null }, {
      source_kivo: ["echec", "Source 'KIVO' absente d'OBS (GetInputList ne la trouve pas)"],
    }],
    ["no program scene", { diagnostic_kind_source: null }, {
      source_kivo: ["echec", "Scène 'Velqorama' introuvable dans OBS"],
    }, () => scenes.set(["Autre"])],
    ["a window capture", { diagnostic_kind_source: "window_capture" }, {
      source_kivo: ["attention", "Source présente mais de type 'window_capture' (attendu: browser_source)"],
    }],
  ])("%s", async (_, surcharges, attendus, avant) => {
    avant?.();
    const r = await executer(surcharges);
    for (const [id, [statut, detail, duree]] of Object.entries(attendus)) {
      expect([id, r[id].statut, r[id].detail]).toEqual([id, statut, detail]);
      if (duree !== undefined) expect(r[id].dureeMs).toBe(duree);
    }
  });

  it.each([
    ["erreur", ["echec", "Erreur de connexion"], ["echec", "WS non connecté — test ignoré"]],
    ["muet", ["echec", "Timeout (3000ms)"], ["echec", "WS non connecté — test ignoré"]],
    ["ferme", ["succes", "Connecté"], ["echec", "WS fermé pendant l'attente"]],
    ["illisible", ["succes", "Connecté"], ["attention", "Données reçues mais illisibles"]],
    ["jette", ["echec", "Impossible de créer le WebSocket : adresse refusée"], ["echec", "WS non connecté — test ignoré"]],
  ])("/etat that does %s", async (comportement, ouverture, message) => {
    FauxWs.comportement = comportement;
    const avant = console.info;
    const r = await executer();
    expect(console.info).toBe(avant);
    expect([r.websocket_etat.statut, r.websocket_etat.detail]).toEqual(ouverture);
    expect([r.snapshot_recu.statut, r.snapshot_recu.detail]).toEqual(message);
  });

  it("one run at a time; the console comes back after it, even when a check throws", async () => {
    const avant = console.log;
    const brut = console.warn;
    pont.reponses = cheminSain();
    globalThis.WebSocket = class {
      constructor() {
        throw new Error("boum");
      }
    };
    pont.reponses.diagnostic_kind_source = () => {
      throw new TypeError("inattendu");
    };
    const une = lancerDiagnostic();
    const deux = lancerDiagnostic();
    await vi.runAllTimersAsync();
    await Promise.all([une, deux]);
    expect(pont.appels.filter(([n]) => n === "diagnostic_url_diffusion")).toHaveLength(1);
    expect([console.log, console.warn]).toEqual([avant, brut]);
    expect(get(diagnosticEnCours)).toBe(false);
  });
});

describe("the report", () => {
  const liste = [
    { id: "serveur_diffusion", nom: "Serveur de diffusion", statut: "succes", detail: "Démarré sur le port 4321", dureeMs: 3 },
    { id: "port_libre", nom: "Port 4321", statut: "attention", detail: "Port 4321 occupé par : PID 7", dureeMs: null },
    { id: "url_diffusion", nom: "URL diffusion accessible", statut: "en_attente", detail: "", dureeMs: null },
  ];
  const date = new Date(2026, 11, 27, 9, 5, 7);

  it("lays out checks, conclusion and system lines", () => {
    const infos = { os_version: "linux x86_64", pid: 42, mode: "prod", version: "1.7.5" };
    expect(construireRapport({ liste, infos, tampon: creerTampon(), date })).toBe(
      "DIAGNOSTIC DIFFUSION — Velqorama\nDate: 27/12/2026 09:05:07\nMachine: linux x86_64 (PID 42, mode prod)\nVersion app: 1.7.5\n\n" +
        "1. Serveur de diffusion : OK\n   -> Démarré sur le port 4321\n   (duree: 3ms)\n\n" +
        "2. Port 4321 : ATTENTION\n   -> Port 4321 occupé par : PID 7\n\n" +
        "3. URL diffusion accessible : N/A\n\n" +
        "CONCLUSION: 1 probleme(s) detecte(s).\n",
    );
  });

  it("recommends the first failure's action", () => {
    const avecEchecs = [...liste, { id: "websocket_etat", nom: "WebSocket /etat", statut: "echec", detail: "", dureeMs: 0 },
      { id: "obs_websocket", nom: "OBS", statut: "echec", detail: "", dureeMs: null }];
    const r = construireRapport({ liste: avecEchecs, infos: null, tampon: creerTampon(), date });
    expect(r).toContain("CONCLUSION: 3 probleme(s) detecte(s).\nAction recommandee: Le WebSocket /etat est injoignable. Verifier le serveur de diffusion.\n");
    expect(construireRapport({ liste: [liste[0]], infos: null, tampon: creerTampon(), date })).toContain(
      "CONCLUSION: Tous les tests sont passes. La chaine de diffusion semble fonctionnelle.\n");
  });

  it("120 messages: the count, the last 50 and the 70 older ones announced", () => {
    const tampon = creerTampon();
    for (let i = 1; i <= 120; i++) ajouterEntree(tampon, ["log", "warn", "error", "info"][i % 4], `m${i}`);
    const r = construireRapport({ liste: [], infos: null, tampon, date });
    const queue = r.slice(r.indexOf("--- CONSOLE")).trimEnd().split("\n");
    expect(queue[0]).toBe("--- CONSOLE (120 message(s)) ---");
    expect(queue.slice(1, 3)).toEqual(["[INF] m71", "[LOG] m72"]);
    expect(queue.at(-2)).toBe("[LOG] m120");
    expect(queue.at(-1)).toBe("... (70 message(s) plus anciens tronques)");
    expect(queue).toHaveLength(52);
  });

  it("captures every level and uncaught errors, cuts huge and circular arguments short", () => {
    const tampon = creerTampon();
    const cible = { log: vi.fn(), warn: vi.fn(), error: vi.fn(), info: vi.fn() };
    const fenetre = new EventTarget();
    const rendre = capturerConsole(tampon, cible, fenetre);
    const cercle = { a: 1 };
    cercle.moi = cercle;
    const enorme = { liste: Array.from({ length: 200000 }, (_, i) => ({ i })) };
    cible.warn("[X] a", new RangeError("trop"), cercle, 3);
    cible.info(enorme);
    cible.log("x".repeat(100000));
    const evt = new Event("error");
    Object.assign(evt, { message: "boom", filename: "f.js", lineno: 3, colno: 9 });
    fenetre.dispatchEvent(evt);
    rendre();
    expect(cible.warn).toHaveBeenCalledWith("[X] a", expect.any(RangeError), cercle, 3);
    expect(tampon.entrees.map((e) => e.niveau)).toEqual(["warn", "info", "log", "error"]);
    expect(tampon.entrees[0].msg).toBe("[X] a RangeError: trop [object Object] 3");
    expect(tampon.entrees[1].msg.length).toBeLessThanOrEqual(4096);
    expect(tampon.entrees[2].msg).toHaveLength(4096);
    expect(tampon.entrees[3].msg).toBe("Uncaught: boom @ f.js:3:9");
    expect(texteArgument({ a: [1] })).toBe('{"a":[1]}');
  });

  it("masks secrets logged during a run, in the console tail and in details", async () => {
    pont.reponses = cheminSain();
    pont.reponses.diagnostic_kind_source = () => {
      console.info("[Twitch] jeton", { access_token: "abcdef123456", login: "moi" });
      throw "refusé pour Bearer abcdef1234567890";
    };
    const fin = lancerDiagnostic();
    await vi.runAllTimersAsync();
    await fin;
    const r = construireRapport();
    expect(r).toContain('[INF] [Twitch] jeton {"access_token":"[REDACTÉ]","login":"moi"}');
    expect(get(tests).at(-1).detail).toBe("Erreur : refusé pour Bearer [REDACTÉ]");
    expect(r).not.toMatch(/abcdef/);
  });
});

describe("secret masking", () => {
  it.each([
    ['{"access_token":"a1b2c3","x":1}', '{"access_token":"[REDACTÉ]","x":1}'],
    ['{"refresh_token": "r\\"q", "device_code":"dc"}', '{"refresh_token": "[REDACTÉ]", "device_code":"[REDACTÉ]"}'],
    ['{"motDePasse":"s3cret","password":12345}', '{"motDePasse":"[REDACTÉ]","password":"[REDACTÉ]"}'],
    ['"{\\"serverSecret\\":\\"zz\\"}"', '"{\\"serverSecret\\":\\"[REDACTÉ]\\"}"'],
    ['{"streamServiceSettings":{"server":"rtmp://x","key":"live_1234_abcdefghijk"}}',
      '{"streamServiceSettings":{"server":"rtmp://x","key":"[REDACTÉ]"}}'],
    ["GET /cb?code=1&access_token=tok123&state=2", "GET /cb?code=1&access_token=[REDACTÉ]&state=2"],
    ["refresh_token=abc password=hunter2", "refresh_token=[REDACTÉ] password=[REDACTÉ]"],
    ["motDePasse: hunter2, ok", "motDePasse: [REDACTÉ], ok"],
    ["PASS oauth:abc123def456", "PASS oauth:[REDACTÉ]"],
    ["Authorization: Bearer 0123456789abcdef", "Authorization: Bearer [REDACTÉ]"],
    ["Authorization: OAuth k9j8h7g6f5d4s3", "Authorization: OAuth [REDACTÉ]"],
    ["clé live_123456789_AbCdEfGhIjKlMn collée", "clé [REDACTÉ] collée"],
  ])("masks %s", (entree, sortie) => {
    expect(masquerSecrets(entree)).toBe(sortie);
  });

  it.each([
    "monkey=banane",
    '{"keyboard":"azerty","hotkeys":"F5"}',
    "mot de passe incorrect",
    "Connexion OAuth en attente",
    "oauth: flow started",
    "live_stream commencé",
    "Bearer token manquant",
    "password",
    "Port 4321 occupé par : PID 7 (python3)",
  ])("keeps %s", (texte) => {
    expect(masquerSecrets(texte)).toBe(texte);
  });
});
