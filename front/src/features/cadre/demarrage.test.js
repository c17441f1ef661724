import { get, writable } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", () => ({
  chargerMagasin: async () => {
    throw "hors application";
  },
  dansCoquille: () => false,
  fenetre: {},
  listen: () => () => {},
}));

import { creerDemarrage, gererToucheClavierPad } from "./demarrage.js";

// Modules that log every start and stop; each start returns its stop.
function modulesEspions() {
  const journal = [];
  const m = {
    dansCoquille: () => true,
    dragDropActif: writable(false),
    sceneActive: writable({ id: "s1" }),
    sceneActiveId: writable("s1"),
    onboardingCharge: writable(false),
    onboardingVu: writable(false),
    modalBienvenueOuverte: writable(false),
    padNumeriqueStore: writable({ actif: false, plageActuelle: 0 }),
    ecouteurs: new Map(),
    depots: [],
  };
  const f = (nom, retour) =>
    (m[nom] = vi.fn((...args) => {
      journal.push(nom);
      return typeof retour === "function" ? retour(...args) : retour;
    }));
  const arret = (nom) => () => journal.push(`stop:${nom}`);
  const nomsAsync = [
    "chargerUrlMedias", "chargerConfigTransitions", "chargerPreferencesUi", "chargerLangue", "chargerEtatOnboarding",
    "chargerPreferencesMiniLecteur", "chargerConfigEcranAttente", "chargerConfigLecteurMusique", "chargerEtatCommandes",
    "chargerConfigClip", "chargerConfigBandeauPremierMessage", "chargerCommandesViewer", "chargerConfigPad",
    "chargerPlanning", "chargerConfigDiffusionPlanning", "chargerConfigPresentation", "chargerConfigJustChatting",
    "migrerConfigGlobaleVersScenes", "chargerPresenceViewers", "chargerReglagesSpeedrun", "verifierConnexionTwitch",
    "poserSchemaVersion", "chargerEtAppliquerScenes", "demarrerSyncDashboard",
  ];
  for (const n of nomsAsync) f(n, () => Promise.resolve());
  for (const n of ["demarrerMoteurAudio", "chargerConfigCommunaute", "chargerReseauSocial", "enregistrerCommandesChatMusique",
    "demarrerPollingBits", "chargerRaccourcisClavier", "chargerObjectifsDepuisScene", "importerDepotFichiers",
    "demarrerCaptureInput", "arreterCaptureInput", "changerPlage", "declencherTouchePad"]) f(n);
  const avecArret = {
    demarrerPontCommandesViewer: "pontCommandesViewer", demarrerSyncEcranAttente: "syncEcranAttente",
    demarrerSyncClipBienvenue: "syncClipBienvenue", demarrerSyncBandeauPremierMessage: "syncBandeauPremierMessage",
    demarrerSyncCommandeOverlay: "syncCommandeOverlay", demarrerSyncPadNumerique: "syncPadNumerique",
    demarrerSyncPlanning: "syncPlanning", demarrerSyncPresentation: "syncPresentation",
    demarrerSyncJustChatting: "syncJustChatting", demarrerSyncObjectifs: "syncObjectifs", demarrerCameraObs: "cameraObs",
    demarrerSuiviPresence: "suiviPresence", demarrerPushOverlays: "pushOverlays", demarrerEcouteSpeedrun: "ecouteSpeedrun",
    demarrerPushChat: "pushChat", demarrerPushInputViewer: "pushInputViewer", demarrerGuetPremierMessage: "guetPremierMessage",
  };
  for (const [n, a] of Object.entries(avecArret)) f(n, () => arret(a));
  f("installerPauseAnimations", () => arret("visibilite"));
  m.moduleMascotte = {
    nom: "mascotte",
    demarrer: vi.fn(() => journal.push("demarrer:mascotte")),
    arreter: vi.fn(() => journal.push("arreter:mascotte")),
  };
  f("initChat", () => Promise.resolve(arret("chat")));
  f("initialiserEcouteurEvenements", () => Promise.resolve(arret("ecouteursObs")));
  for (const n of ["arreterSyncDashboard", "arreterPollingCommunaute", "fermerWebSocketCommunaute", "arreterClip",
    "effacerBandeauPremierMessage", "effacerCommandeOverlay", "arreterRaccourcisClavier", "desactiverJustChatting",
    "flushSauvegardeScenes", "arreterMoteurAudio", "arreterPollingBits", "attendreEcrituresReglages"]) f(n);
  m.surDepotFichiers = vi.fn((cb) => {
    journal.push("surDepotFichiers");
    m.depots.push(cb);
    return arret("depot-fichiers");
  });
  m.ecouter = vi.fn((nom, cb) => {
    journal.push(`ecouter:${nom}`);
    m.ecouteurs.set(nom, cb);
    return arret("clavierPad");
  });
  return { m, journal };
}

const attendreChaines = () => new Promise((r) => setTimeout(r, 0));

let espions;
beforeEach(() => {
  espions = modulesEspions();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("start-up", () => {
  it("starts the modules in their order, the chained ones once their chain has settled", async () => {
    const { m, journal } = espions;
    const d = creerDemarrage(m);
    d.demarrer();
    const synchrones = [...journal];
    expect(synchrones).toEqual([
      "surDepotFichiers", "demarrer:mascotte", "installerPauseAnimations", "chargerUrlMedias", "chargerConfigTransitions",
      "chargerPreferencesUi", "chargerLangue", "chargerEtatOnboarding", "chargerPreferencesMiniLecteur",
      "chargerConfigEcranAttente", "chargerConfigLecteurMusique", "demarrerMoteurAudio", "chargerConfigCommunaute",
      "chargerReseauSocial", "chargerEtatCommandes", "enregistrerCommandesChatMusique", "chargerConfigClip",
      "chargerConfigBandeauPremierMessage", "chargerCommandesViewer", "demarrerSyncEcranAttente",
      "demarrerSyncClipBienvenue", "demarrerSyncBandeauPremierMessage", "demarrerSyncCommandeOverlay",
      "demarrerSyncPadNumerique", "chargerConfigPad", "chargerPlanning", "chargerConfigDiffusionPlanning",
      "demarrerSyncPlanning", "chargerConfigPresentation", "demarrerSyncPresentation", "chargerConfigJustChatting",
      "demarrerSyncJustChatting", "migrerConfigGlobaleVersScenes", "demarrerSyncObjectifs", "demarrerPollingBits",
      "demarrerCameraObs", "chargerPresenceViewers", "demarrerSuiviPresence", "demarrerPushOverlays",
      "chargerRaccourcisClavier", "demarrerEcouteSpeedrun", "chargerReglagesSpeedrun", "verifierConnexionTwitch",
      "initChat", "poserSchemaVersion", "ecouter:input-viewer:clavier",
    ]);
    expect(d.etapes).toHaveLength(47);
    await attendreChaines();
    const chaines = journal.slice(synchrones.length);
    const avant = (a, b) => expect(chaines.indexOf(a)).toBeLessThan(chaines.indexOf(b));
    expect(chaines).toEqual(expect.arrayContaining([
      "demarrerPontCommandesViewer", "chargerObjectifsDepuisScene", "demarrerPushChat", "demarrerPushInputViewer",
      "demarrerGuetPremierMessage", "chargerEtAppliquerScenes", "initialiserEcouteurEvenements", "demarrerSyncDashboard",
    ]));
    avant("demarrerPushChat", "demarrerPushInputViewer");
    avant("demarrerPushInputViewer", "demarrerGuetPremierMessage");
    avant("chargerEtAppliquerScenes", "initialiserEcouteurEvenements");
    avant("initialiserEcouteurEvenements", "demarrerSyncDashboard");
    expect(m.chargerObjectifsDepuisScene).toHaveBeenCalledWith({ id: "s1" });
  });

  it("starts the OBS listeners and the push loop even when the scenes fail to load", async () => {
    const { m } = espions;
    m.chargerEtAppliquerScenes.mockImplementation(() => Promise.reject(new Error("scènes illisibles")));
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    creerDemarrage(m).demarrer();
    expect(m.initialiserEcouteurEvenements).not.toHaveBeenCalled();
    await attendreChaines();
    expect(m.initialiserEcouteurEvenements).toHaveBeenCalledTimes(1);
    expect(m.demarrerSyncDashboard).toHaveBeenCalledTimes(1);
    expect(avert).toHaveBeenCalledWith("[App] Chargement des scènes échoué :", expect.any(Error));
  });

  it("a step that throws stops the following ones and logs the failure", () => {
    const { m } = espions;
    m.chargerConfigPad.mockImplementation(() => {
      throw new Error("module cassé");
    });
    const erreur = vi.spyOn(console, "error").mockImplementation(() => {});
    creerDemarrage(m).demarrer();
    expect(m.chargerConfigPad).toHaveBeenCalled();
    expect(m.chargerPlanning).not.toHaveBeenCalled();
    expect(erreur).toHaveBeenCalledWith("[App] Échec du démarrage de la vue racine :", expect.any(Error));
  });

  it("reloads the goals when the active scene changes to another id only", async () => {
    const { m } = espions;
    creerDemarrage(m).demarrer();
    await attendreChaines();
    expect(m.chargerObjectifsDepuisScene).toHaveBeenCalledTimes(1);
    m.sceneActiveId.set("s1");
    expect(m.chargerObjectifsDepuisScene).toHaveBeenCalledTimes(1);
    m.sceneActive.set({ id: "s2" });
    m.sceneActiveId.set("s2");
    expect(m.chargerObjectifsDepuisScene).toHaveBeenLastCalledWith({ id: "s2" });
    m.sceneActiveId.set("s2");
    expect(m.chargerObjectifsDepuisScene).toHaveBeenCalledTimes(2);
  });

  it("imports a dropped file only for drop events while drop mode is armed", () => {
    const { m } = espions;
    creerDemarrage(m).demarrer();
    const [deposer] = m.depots;
    deposer({ type: "drop", chemins: ["/a.png"] });
    m.dragDropActif.set(true);
    deposer({ type: "survol", chemins: ["/a.png"] });
    deposer({ type: "drop", chemins: ["/b.png"] });
    expect(m.importerDepotFichiers).toHaveBeenCalledTimes(1);
    expect(m.importerDepotFichiers).toHaveBeenCalledWith({ type: "drop", chemins: ["/b.png"] });
  });

  it("opens the welcome modal once the onboarding state says it was not seen", () => {
    const { m } = espions;
    creerDemarrage(m).demarrer();
    expect(get(m.modalBienvenueOuverte)).toBe(false);
    m.onboardingCharge.set(true);
    expect(get(m.modalBienvenueOuverte)).toBe(true);

    const autre = modulesEspions().m;
    autre.onboardingVu.set(true);
    creerDemarrage(autre).demarrer();
    autre.onboardingCharge.set(true);
    expect(get(autre.modalBienvenueOuverte)).toBe(false);
  });
});

describe("numeric pad", () => {
  it.each([
    // pad state, event, expected call
    [{ actif: true, plageActuelle: 2 }, { touche: "NumpadAdd", etat: "down" }, ["changerPlage", 2]],
    [{ actif: true, plageActuelle: 0 }, { touche: "NumpadAdd", etat: "down" }, ["changerPlage", 1]],
    [{ actif: true, plageActuelle: 0 }, { touche: "NumpadSubtract", etat: "down" }, ["changerPlage", 0]],
    [{ actif: true, plageActuelle: 1 }, { touche: "Numpad7", etat: "down" }, ["declencherTouchePad", "Numpad7", 1]],
    [{ actif: true, plageActuelle: 1 }, { touche: "Numpad7", etat: "up" }, null],
    [{ actif: true, plageActuelle: 1 }, { touche: "KeyA", etat: "down" }, null],
    [{ actif: true, plageActuelle: 1 }, { etat: "down" }, null],
    [{ actif: false, plageActuelle: 1 }, { touche: "Numpad7", etat: "down" }, null],
    [{ actif: true, plageActuelle: 1 }, null, null],
  ])("with %o, %o calls %o", (pad, charge, attendu) => {
    const appels = [];
    const m = {
      padNumeriqueStore: writable(pad),
      changerPlage: (...a) => appels.push(["changerPlage", ...a]),
      declencherTouchePad: (...a) => appels.push(["declencherTouchePad", ...a]),
    };
    gererToucheClavierPad(charge, m);
    expect(appels).toEqual(attendu ? [attendu] : []);
  });

  it("starts and stops the input capture only when the pad is switched on or off", async () => {
    const { m } = espions;
    const d = creerDemarrage(m);
    d.demarrer();
    expect(m.demarrerCaptureInput).not.toHaveBeenCalled();
    m.padNumeriqueStore.set({ actif: true, plageActuelle: 0 });
    m.padNumeriqueStore.set({ actif: true, plageActuelle: 1 });
    expect(m.demarrerCaptureInput).toHaveBeenCalledTimes(1);
    m.padNumeriqueStore.set({ actif: false, plageActuelle: 1 });
    m.padNumeriqueStore.set({ actif: true, plageActuelle: 1 });
    expect(m.arreterCaptureInput).toHaveBeenCalledTimes(1);
    await d.arreter();
    expect(m.demarrerCaptureInput).toHaveBeenCalledTimes(2);
    expect(m.arreterCaptureInput).toHaveBeenCalledTimes(2);
  });
});

describe("teardown", () => {
  it("stops the modules in its order, awaiting the awaited ones", async () => {
    const { m, journal } = espions;
    let finScenes;
    m.flushSauvegardeScenes.mockImplementation(() => {
      journal.push("flushSauvegardeScenes");
      return new Promise((r) => (finScenes = r));
    });
    const d = creerDemarrage(m);
    d.demarrer();
    await attendreChaines();
    journal.length = 0;
    const fini = d.arreter();
    await attendreChaines();
    expect(journal.at(-1)).toBe("flushSauvegardeScenes");
    finScenes();
    await fini;
    expect(journal).toEqual([
      "arreterSyncDashboard", "arreterPollingCommunaute", "fermerWebSocketCommunaute", "arreterClip",
      "effacerBandeauPremierMessage", "effacerCommandeOverlay", "stop:pontCommandesViewer", "stop:guetPremierMessage",
      "stop:syncClipBienvenue", "stop:syncBandeauPremierMessage", "stop:syncCommandeOverlay", "stop:pushOverlays",
      "arreterRaccourcisClavier", "stop:ecouteSpeedrun", "desactiverJustChatting", "stop:syncJustChatting",
      // a delivery in flight creates its widget before the scenes are written
      "arreter:mascotte", "flushSauvegardeScenes", "stop:ecouteursObs", "stop:visibilite", "stop:chat", "stop:pushChat",
      "stop:pushInputViewer", "stop:depot-fichiers", "stop:syncEcranAttente", "arreterMoteurAudio",
      "stop:syncPadNumerique", "stop:syncPlanning", "stop:syncPresentation", "stop:syncObjectifs",
      "arreterPollingBits", "stop:cameraObs", "stop:suiviPresence", "stop:clavierPad", "attendreEcrituresReglages",
    ]);
  });

  it("runs once, skips what was never handed over, and calls a late stop at once", async () => {
    const { m, journal } = espions;
    let finChat;
    m.initChat.mockImplementation(() => new Promise((r) => (finChat = r)));
    m.demarrerSyncPlanning.mockImplementation(() => undefined);
    const d = creerDemarrage(m);
    d.demarrer();
    await Promise.all([d.arreter(), d.arreter()]);
    expect(journal.filter((x) => x === "arreterSyncDashboard")).toHaveLength(1);
    expect(journal).not.toContain("stop:syncPlanning");

    finChat(() => journal.push("stop:chat-tardif"));
    await attendreChaines();
    expect(journal).toContain("stop:chat-tardif");
    expect(m.demarrerPushChat).not.toHaveBeenCalled();
  });

  it("a failing stop does not keep the others from running, and the dashboard can start again", async () => {
    const { m } = espions;
    m.arreterClip.mockImplementation(() => {
      throw new Error("clip bloqué");
    });
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    const d = creerDemarrage(m);
    d.demarrer();
    await d.arreter();
    expect(avert).toHaveBeenCalledWith("[App] Arrêt de « arreterClip » échoué :", expect.any(Error));
    expect(m.attendreEcrituresReglages).toHaveBeenCalledTimes(1);
    d.demarrer();
    expect(d.actif).toBe(true);
    expect(m.chargerUrlMedias).toHaveBeenCalledTimes(2);
  });
});
