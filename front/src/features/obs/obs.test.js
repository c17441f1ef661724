import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pont = vi.hoisted(() => ({ courant: null }));
vi.mock("../../lib/coquille.js", async () => (await import("../connexions/pont-factice.js")).moduleCoquille(pont));

import { creerPontFactice } from "../connexions/pont-factice.js";
import * as obs from "./obs.js";
import { _reinitialiserPourTests as reinitCoffre } from "./coffre.js";
import { _reinitialiserPourTests as reinitReglages } from "../reglages/reglages.js";
import { _reinitialiserPourTests as reinitNotifs, notifications } from "../notifications/notifications.js";

const INTROUVABLE = { port: null, serverSecret: null, authActive: false, source: "introuvable", urlSuggeree: "ws://127.0.0.1:4455" };
const config = (port, secret) => ({
  port,
  serverSecret: secret,
  authActive: secret !== null,
  source: "standard",
  urlSuggeree: `ws://127.0.0.1:${port}`,
});

// Lets every pending promise chain run (no timers involved).
const vider = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function nouveauPont(commandes = {}, options) {
  pont.courant = creerPontFactice(
    {
      obs_lire_config_websocket: () => INTROUVABLE,
      obs_connecter: () => null,
      obs_deconnecter: () => null,
      obs_lister_scenes: () => ({ scenes: ["Scène A", "Scène B"], sceneActive: "Scène A" }),
      obs_lister_sources_scene: () => [{ nom: "Couleur", typeSource: "color_source_v3", index: 0 }],
      obs_capturer_source: ({ nomSource }) => `data:image/png;base64,${nomSource}`,
      obs_lister_profils: () => ({ profils: ["Untitled"], profilActif: "Untitled" }),
      diffusion_rafraichir: () => null,
      ...commandes,
    },
    options,
  );
  return pont.courant;
}

// Every notification shown during the test, even those already gone.
let vues = [];
let desabonner = null;
const notifs = () => vues.map((n) => [n.type, n.message]);

beforeEach(() => {
  obs._reinitialiserPourTests();
  reinitCoffre();
  reinitReglages();
  reinitNotifs();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  vues = [];
  const ids = new Set();
  desabonner = notifications.subscribe((liste) => {
    for (const n of liste) if (!ids.has(n.id)) (ids.add(n.id), vues.push(n));
  });
  nouveauPont();
});

afterEach(() => {
  desabonner?.();
  obs._reinitialiserPourTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("autoConnecter: which address and password", () => {
  // OBS's own settings come first; the saved pair fills what they leave empty.
  it.each([
    ["OBS's settings with a secret win over the saved pair", config(4460, "secret-obs"), { url: "ws://10.0.0.1:9999", mdp: "sauve" }, ["ws://127.0.0.1:4460", "secret-obs"]],
    ["no settings file: the saved address and password", INTROUVABLE, { url: "ws://127.0.0.1:4999", mdp: "sauve" }, ["ws://127.0.0.1:4999", "sauve"]],
    ["settings without auth: saved password, detected address kept", config(4461, null), { url: "ws://127.0.0.1:4999", mdp: "sauve" }, ["ws://127.0.0.1:4461", "sauve"]],
    ["settings on the default port without auth: the saved address too", config(4455, null), { url: "ws://127.0.0.1:4999", mdp: "sauve" }, ["ws://127.0.0.1:4999", "sauve"]],
    ["a saved address without a saved password is not used", INTROUVABLE, { url: "ws://127.0.0.1:4999", mdp: null }, ["ws://127.0.0.1:4455", ""]],
    ["nothing anywhere: the defaults", INTROUVABLE, null, ["ws://127.0.0.1:4455", ""]],
  ])("%s", async (_cas, lu, sauve, [url, motDePasse]) => {
    const p = nouveauPont({ obs_lire_config_websocket: () => lu }, { reglages: sauve ? { obs_url: sauve.url } : {} });
    if (sauve?.mdp) p.coffre.enregistrements.set("obs_password", new TextEncoder().encode(sauve.mdp));
    await obs.autoConnecter();
    expect(p.appelsDe("obs_connecter")).toEqual([{ url, motDePasse }]);
    expect(get(obs.etatConnexion)).toBe("en-cours");
  });

  it("connects with the defaults when reading OBS's settings and the vault both fail", async () => {
    const p = nouveauPont({
      obs_lire_config_websocket: () => {
        throw "boom";
      },
    });
    p.coffre.echec = "coffre indisponible";
    await obs.autoConnecter();
    expect(p.appelsDe("obs_connecter")).toEqual([{ url: "ws://127.0.0.1:4455", motDePasse: "" }]);
  });

  it("gives way to a connection or disconnection the user asks while it reads the settings", async () => {
    for (const [action, attendu] of [
      [() => obs.connecterOBS("ws://127.0.0.1:5000", "choisi"), [{ url: "ws://127.0.0.1:5000", motDePasse: "choisi" }]],
      [() => obs.deconnecterOBS(), []],
    ]) {
      obs._reinitialiserPourTests();
      let liberer;
      const p = nouveauPont({ obs_lire_config_websocket: () => new Promise((r) => (liberer = () => r(config(4460, "auto")))) });
      const auto = obs.autoConnecter();
      await vider();
      await action();
      liberer();
      await auto;
      expect(p.appelsDe("obs_connecter")).toEqual(attendu);
    }
  });

  it("does nothing while connected or connecting", async () => {
    for (const etat of ["connecte", "en-cours"]) {
      obs.etatConnexion.set(etat);
      await obs.autoConnecter();
    }
    expect(pont.courant.appelsDe("obs_connecter")).toEqual([]);
  });
});

describe("autoConnecter: retries of a refused obs_connecter", () => {
  it("retries after 2, 4, 8 s then every 10 s, back to \"deconnecte\" after each refusal", async () => {
    vi.useFakeTimers();
    const p = nouveauPont({
      obs_connecter: () => {
        throw "URL invalide : empty host";
      },
    });
    await obs.autoConnecter();
    expect(p.appelsDe("obs_connecter")).toHaveLength(1);
    expect(get(obs.etatConnexion)).toBe("deconnecte");
    expect(get(obs.erreurConnexion)).toBeNull();
    let n = 1;
    for (const delai of [2000, 4000, 8000, 10000, 10000]) {
      await vi.advanceTimersByTimeAsync(delai - 1);
      expect(p.appelsDe("obs_connecter")).toHaveLength(n);
      await vi.advanceTimersByTimeAsync(1);
      n += 1;
      expect(p.appelsDe("obs_connecter")).toHaveLength(n);
      expect(get(obs.etatConnexion)).toBe("deconnecte");
    }
  });

  it("stops retrying on arreterRetryAuto, a manual connection or a disconnection", async () => {
    vi.useFakeTimers();
    for (const arreter of [() => obs.arreterRetryAuto(), () => obs.connecterOBS("ws://x", ""), () => obs.deconnecterOBS()]) {
      obs._reinitialiserPourTests();
      const p = nouveauPont({
        obs_connecter: () => {
          throw "URL invalide : x";
        },
      });
      await obs.autoConnecter();
      await arreter();
      const avant = p.appelsDe("obs_connecter").length;
      await vi.advanceTimersByTimeAsync(60000);
      expect(p.appelsDe("obs_connecter")).toHaveLength(avant);
    }
  });

  it("a success resets the count: the next refusal waits 2 s again", async () => {
    vi.useFakeTimers();
    let refuser = true;
    const p = nouveauPont({
      obs_connecter: () => {
        if (refuser) throw "URL invalide : x";
        return null;
      },
    });
    await obs.autoConnecter();
    await vi.advanceTimersByTimeAsync(2000); // 2nd refusal
    refuser = false;
    await vi.advanceTimersByTimeAsync(4000); // accepted
    expect(obs._etatInternePourTests().tentativesAuto).toBe(0);
    refuser = true;
    obs.etatConnexion.set("deconnecte");
    await obs.autoConnecter();
    const avant = p.appelsDe("obs_connecter").length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.appelsDe("obs_connecter")).toHaveLength(avant + 1);
  });
});

describe("obs:connexion listener", () => {
  async function installer(commandes) {
    const p = nouveauPont(commandes);
    const retirer = await obs.initialiserEcouteurEvenements();
    return { p, retirer };
  }

  it("installs six listeners before connecting, and removes all six", async () => {
    let ecouteursAuConnect = null;
    const p = nouveauPont({
      obs_connecter: () => {
        ecouteursAuConnect = pont.courant.nombreEcouteurs();
      },
    });
    const retirer = await obs.initialiserEcouteurEvenements();
    expect(ecouteursAuConnect).toBe(6);
    expect([...p.ecouteurs.keys()]).toEqual([
      "obs:connexion", "obs:scene-change", "obs:scenes-modifiees", "obs:profil-change", "obs:stream-change", "obs:record-change",
    ]);
    retirer();
    expect(p.nombreEcouteurs()).toBe(0);
  });

  it("stores errors of the automatic connection without notifying; a manual one notifies each text once", async () => {
    const { p } = await installer();
    const mauvais = "Connexion refusée par OBS : Hello — l'identification a été rejetée (mot de passe incorrect)";
    p.emettre("obs:connexion", { etat: "erreur", erreur: mauvais });
    expect(get(obs.etatConnexion)).toBe("erreur");
    expect(get(obs.erreurConnexion)).toBe(mauvais);
    expect(notifs()).toEqual([]);

    await obs.connecterOBS("ws://127.0.0.1:4455", "faux");
    for (let i = 0; i < 3; i++) {
      p.emettre("obs:connexion", { etat: "en-cours", erreur: null });
      p.emettre("obs:connexion", { etat: "erreur", erreur: mauvais });
    }
    expect(notifs()).toEqual([["erreur", mauvais]]);
    // An empty error keeps the last text; another text is notified.
    expect(get(obs.erreurConnexion)).toBe(mauvais);
    p.emettre("obs:connexion", { etat: "erreur", erreur: "OBS a fermé la connexion (4009)" });
    expect(notifs()).toHaveLength(2);
    // After "connecte" the first text is news again.
    p.emettre("obs:connexion", { etat: "connecte", erreur: null });
    p.emettre("obs:connexion", { etat: "erreur", erreur: mauvais });
    expect(notifs()).toHaveLength(3);
    expect(vues[2].duree).toBe(8000);
  });

  it("runs one on-connect sequence at a time", async () => {
    vi.useFakeTimers();
    let liberer;
    const { p } = await installer({
      obs_lister_scenes: () =>
        new Promise((r) => {
          liberer = () => r({ scenes: ["Scène A"], sceneActive: "Scène A" });
        }),
    });
    p.emettre("obs:connexion", { etat: "connecte", erreur: null });
    p.emettre("obs:connexion", { etat: "connecte", erreur: null });
    await vi.advanceTimersByTimeAsync(0);
    liberer();
    await vi.advanceTimersByTimeAsync(10000);
    expect(p.appelsDe("obs_lister_profils")).toHaveLength(1);
    expect(p.appelsDe("diffusion_rafraichir")).toHaveLength(1);
    expect(get(obs.profils)).toEqual(["Untitled"]);
    // Once finished, the next "connecte" runs it again.
    p.commandes.obs_lister_scenes = () => ({ scenes: ["Scène A"], sceneActive: "Scène A" });
    p.emettre("obs:connexion", { etat: "connecte", erreur: null });
    await vi.advanceTimersByTimeAsync(10000);
    expect(p.appelsDe("obs_lister_profils")).toHaveLength(2);
  });

  it.each([
    ["no scene", [], true],
    ["the program's own scene", ["Scène A", "Velqorama"], true],
    ["other scenes only", ["Scène A", "Velqoramax"], false],
  ])("on connect with %s: automatic set-up %s", async (_cas, noms, autoConfig) => {
    vi.useFakeTimers();
    const { p } = await installer({
      obs_lister_scenes: () => ({ scenes: noms, sceneActive: noms[0] ?? "" }),
      obs_auto_configurer: () => ({ action: "cree", actions: ["Scène 'Velqorama' créée"], scenes: ["Velqorama"], sceneActive: "Velqorama" }),
    });
    p.emettre("obs:connexion", { etat: "connecte", erreur: null });
    await vi.advanceTimersByTimeAsync(10000); // the empty list is retried 4 times
    expect(p.appelsDe("obs_auto_configurer")).toHaveLength(autoConfig ? 1 : 0);
    expect(notifs().some(([, m]) => m === obs.TEXTE_OBS_CONNECTE_SANS_KIVO)).toBe(!autoConfig);
    expect(get(obs.autoConfigStatut)).toBe(autoConfig ? "termine" : "idle");
    expect(p.appelsDe("diffusion_rafraichir")).toHaveLength(1);
    if (noms.length === 0) expect(p.appelsDe("obs_lister_scenes").length).toBeGreaterThanOrEqual(5);
  });

  it("a refused automatic set-up keeps its text and is no success", async () => {
    const { p } = await installer({ obs_lister_scenes: () => ({ scenes: ["Velqorama"], sceneActive: "Velqorama" }) });
    p.emettre("obs:connexion", { etat: "connecte", erreur: null });
    await vider();
    expect(get(obs.autoConfigStatut)).toBe("erreur");
    expect(get(obs.autoConfigErreur)).toBe("Commande « obs_auto_configurer » pas encore disponible");
    expect(get(obs.autoConfigResultat)).toBeNull();
  });

  it("follows stream and record events; missing numbers read 0, congestion is left alone", async () => {
    const { p } = await installer();
    obs.streamCongestion.set(0.4);
    obs.streamReconnect.set(true);
    p.emettre("obs:stream-change", { actif: true, etat: "OBS_WEBSOCKET_OUTPUT_STARTED", octets: 0, duree: 0 });
    expect([get(obs.streamActif), get(obs.streamEtat), get(obs.streamOctets), get(obs.streamDuree)]).toEqual([true, "OBS_WEBSOCKET_OUTPUT_STARTED", 0, 0]);
    expect([get(obs.streamCongestion), get(obs.streamReconnect)]).toEqual([0.4, true]);
    p.emettre("obs:record-change", { actif: false, etat: "OBS_WEBSOCKET_OUTPUT_STOPPED" });
    expect([get(obs.recordActif), get(obs.recordEtat), get(obs.recordChemin), get(obs.recordDuree)]).toEqual([false, "OBS_WEBSOCKET_OUTPUT_STOPPED", "", 0]);
    p.emettre("obs:profil-change", { nomProfil: "Live" });
    expect(get(obs.profilActif)).toBe("Live");
    p.emettre("obs:scene-change", { nomScene: "Scène B" });
    await vider();
    expect(get(obs.sceneActive)).toBe("Scène B");
    expect(p.appelsDe("obs_lister_sources_scene")).toEqual([{ nomScene: "Scène B" }]);
  });
});

describe("wrappers", () => {
  it("deconnecterOBS leaves the disconnected state even when the command fails", async () => {
    nouveauPont({
      obs_deconnecter: () => {
        throw "boom";
      },
    });
    obs.etatConnexion.set("connecte");
    obs.scenes.set(["A"]);
    obs.sceneActive.set("A");
    obs.profils.set(["P"]);
    obs.profilActif.set("P");
    obs.sourcesScene.set([{ nom: "s" }]);
    obs.miniaturesScenes.set([{ nom: "A", miniature: null }]);
    await obs.deconnecterOBS();
    expect(get(obs.etatConnexion)).toBe("deconnecte");
    for (const s of [obs.scenes, obs.profils, obs.sourcesScene, obs.miniaturesScenes]) expect(get(s)).toEqual([]);
    expect([get(obs.sceneActive), get(obs.profilActif)]).toEqual([null, null]);
  });

  it("a refused manual connection ends in \"erreur\" with the text", async () => {
    nouveauPont({
      obs_connecter: () => {
        throw "URL invalide : empty host";
      },
    });
    expect(await obs.connecterOBS("ws://", "")).toBe("URL invalide : empty host");
    expect([get(obs.etatConnexion), get(obs.erreurConnexion)]).toEqual(["erreur", "URL invalide : empty host"]);
  });

  it("overlapping scene listings collapse into one follow-up 200 ms later", async () => {
    vi.useFakeTimers();
    let liberer;
    const p = nouveauPont({
      obs_lister_scenes: () => new Promise((r) => (liberer = () => r({ scenes: ["A"], sceneActive: "A" }))),
    });
    const premier = obs.rafraichirScenes();
    obs.rafraichirScenes();
    obs.rafraichirScenes();
    liberer();
    await premier;
    expect(p.appelsDe("obs_lister_scenes")).toHaveLength(1);
    p.commandes.obs_lister_scenes = () => ({ scenes: ["A", "B"], sceneActive: "B" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.appelsDe("obs_lister_scenes")).toHaveLength(2);
    expect([get(obs.scenes), get(obs.sceneActive)]).toEqual([["A", "B"], "B"]);
  });

  it("thumbnails keep list order and a failed capture is null", async () => {
    nouveauPont({
      obs_lister_sources_scene: () => [
        { nom: "a", typeSource: "t", index: 0 },
        { nom: "b", typeSource: "t", index: 1 },
      ],
      obs_capturer_source: async ({ nomSource }) => {
        if (nomSource === "a") await new Promise((r) => setTimeout(r, 5));
        if (nomSource === "b") throw "Requête GetSourceScreenshot échouée : pas de source";
        return `img-${nomSource}`;
      },
    });
    await obs.rafraichirSourcesScene("X");
    expect(get(obs.sourcesScene)).toEqual([
      { nom: "a", typeSource: "t", index: 0, miniature: "img-a" },
      { nom: "b", typeSource: "t", index: 1, miniature: null },
    ]);
    expect(get(obs.chargementSources)).toBe(false);
  });

  it.each([
    ["demarrerStream", "obs_start_stream", "obs_statut_stream", [300, 1000]],
    ["arreterStream", "obs_stop_stream", "obs_statut_stream", [300, 1000, 2000]],
    ["demarrerRecord", "obs_start_record", "obs_statut_record", [300, 1000]],
    ["arreterRecord", "obs_stop_record", "obs_statut_record", [300, 1000, 2000]],
    ["pauseRecord", "obs_pause_record", "obs_statut_record", [300, 1000]],
    ["reprendreRecord", "obs_reprendre_record", "obs_statut_record", [300, 1000]],
  ])("%s reads the status again %j ms later; a refusal returns its text and reads nothing", async (fn, commande, statut, delais) => {
    vi.useFakeTimers();
    const p = nouveauPont({
      [commande]: () => null,
      obs_statut_stream: () => ({ actif: true, duree: 5, octets: 9, congestion: 0.1, reconnect: false }),
      obs_statut_record: () => ({ actif: true, duree: 5, octets: 9, pause: true }),
    });
    expect(await obs[fn]()).toBe(true);
    let t = 0;
    for (const [i, d] of delais.entries()) {
      await vi.advanceTimersByTimeAsync(d - t - 1);
      expect(p.appelsDe(statut)).toHaveLength(i);
      await vi.advanceTimersByTimeAsync(1);
      expect(p.appelsDe(statut)).toHaveLength(i + 1);
      t = d;
    }
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.appelsDe(statut)).toHaveLength(delais.length);
    p.commandes[commande] = () => {
      throw "Non connecté à OBS";
    };
    expect(await obs[fn]()).toBe("Non connecté à OBS");
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.appelsDe(statut)).toHaveLength(delais.length);
  });

  it("changerProfil with the current profile calls nothing", async () => {
    obs.profilActif.set("Untitled");
    expect(await obs.changerProfil("Untitled")).toBe(true);
    expect(pont.courant.appelsDe("obs_changer_profil")).toEqual([]);
  });
});
