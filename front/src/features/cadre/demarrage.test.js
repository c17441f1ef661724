import { get, writable } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", () => ({
  chargerMagasin: async () => {
    throw "hors application";
  },
  dansCoquille: () => false,
  fenetre: {},
  invoke: async () => null,
  listen: () => () => {},
  texteErreur: (e) => String(e),
}));

import { creerModuleObjectifsScene } from "../objectifs/objectifs.js";
import { creerModuleCapturePad, gererToucheClavierPad } from "../pad_numerique/pad-numerique.js";
import { creerModuleDepotFichiers } from "../scenes/depot.js";
import { creerDemarrage } from "./demarrage.js";
import { MODULES, ORDRE_ARRET } from "./modules.js";

// The modules whose start hands over a stop function.
const REMETTENT_ARRET = new Set([
  "depot-fichiers", "installerPauseAnimations", "demarrerPontCommandesViewer", "demarrerSyncEcranAttente",
  "demarrerSyncClipBienvenue", "demarrerSyncBandeauPremierMessage", "demarrerSyncCommandeOverlay",
  "demarrerSyncPadNumerique", "demarrerSyncPlanning", "demarrerSyncPresentation", "demarrerSyncJustChatting",
  "objectifsSceneActive", "demarrerSyncObjectifs", "demarrerCameraObs", "demarrerSuiviPresence", "demarrerPushOverlays",
  "demarrerEcouteSpeedrun", "initChat", "demarrerPushChat", "demarrerPushInputViewer", "demarrerGuetPremierMessage",
  "initialiserEcouteurEvenements", "clavier-pad", "capture-pad",
]);

// The real list with every start and stop replaced by a spy that logs it;
// each start resolves to its stop ("stop:<name>"), a module's own stop logs
// "arret:<name>".
function modulesEspions() {
  const journal = [];
  const modules = MODULES.map((mod) => ({
    ...mod,
    demarrer: vi.fn(() => {
      journal.push(mod.nom);
      return Promise.resolve(REMETTENT_ARRET.has(mod.nom) ? () => journal.push(`stop:${mod.nom}`) : undefined);
    }),
    ...(mod.arreter ? { arreter: vi.fn(() => journal.push(`arret:${mod.nom}`)) } : {}),
  }));
  const par = Object.fromEntries(modules.map((m) => [m.nom, m]));
  const bienvenue = { charge: writable(false), vu: writable(false), modal: writable(false) };
  const attendreEcritures = vi.fn(() => journal.push("attendreEcrituresReglages"));
  const creer = () => creerDemarrage({ modules, ordreArret: ORDRE_ARRET, bienvenue, attendreEcritures });
  return { journal, modules, par, bienvenue, attendreEcritures, creer };
}

const attendreChaines = () => new Promise((r) => setTimeout(r, 0));

let espions;
beforeEach(() => {
  espions = modulesEspions();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("start-up", () => {
  it("starts the modules in their order, the chained ones once their chain has settled", async () => {
    const { journal, creer } = espions;
    const d = creer();
    d.demarrer();
    const synchrones = [...journal];
    expect(synchrones).toEqual([
      "depot-fichiers", "installerPauseAnimations", "chargerUrlMedias", "chargerConfigTransitions",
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
      "initChat", "poserSchemaVersion", "clavier-pad", "capture-pad",
    ]);
    expect(d.etapes).toEqual(synchrones);
    await attendreChaines();
    const chaines = journal.slice(synchrones.length);
    expect(chaines).toEqual([
      "demarrerPontCommandesViewer", "objectifsSceneActive", "demarrerPushChat", "demarrerPushInputViewer",
      "demarrerGuetPremierMessage", "chargerEtAppliquerScenes", "initialiserEcouteurEvenements", "demarrerSyncDashboard",
    ]);
  });

  it("starts the OBS listeners and the push loop even when the scenes fail to load", async () => {
    const { par, creer } = espions;
    par.chargerEtAppliquerScenes.demarrer.mockImplementation(() => Promise.reject(new Error("scènes illisibles")));
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    creer().demarrer();
    expect(par.initialiserEcouteurEvenements.demarrer).not.toHaveBeenCalled();
    await attendreChaines();
    expect(par.initialiserEcouteurEvenements.demarrer).toHaveBeenCalledTimes(1);
    expect(par.demarrerSyncDashboard.demarrer).toHaveBeenCalledTimes(1);
    expect(avert).toHaveBeenCalledWith("[App] Chargement des scènes échoué :", expect.any(Error));
  });

  it("starts nothing after a chat that failed, and says so", async () => {
    const { par, creer } = espions;
    par.initChat.demarrer.mockImplementation(() => Promise.reject(new Error("chat cassé")));
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    creer().demarrer();
    await attendreChaines();
    for (const nom of ["demarrerPushChat", "demarrerPushInputViewer", "demarrerGuetPremierMessage"]) {
      expect(par[nom].demarrer).not.toHaveBeenCalled();
    }
    expect(avert).toHaveBeenCalledWith("[App] Chat indisponible :", expect.any(Error));
    expect(par.demarrerSyncDashboard.demarrer).toHaveBeenCalledTimes(1);
  });

  it("a step that throws stops the following ones and logs the failure", () => {
    const { par, creer } = espions;
    par.chargerConfigPad.demarrer.mockImplementation(() => {
      throw new Error("module cassé");
    });
    const erreur = vi.spyOn(console, "error").mockImplementation(() => {});
    creer().demarrer();
    expect(par.chargerConfigPad.demarrer).toHaveBeenCalled();
    expect(par.chargerPlanning.demarrer).not.toHaveBeenCalled();
    expect(erreur).toHaveBeenCalledWith("[App] Échec du démarrage de la vue racine :", expect.any(Error));
  });

  it("opens the welcome modal once the onboarding state says it was not seen", () => {
    const { bienvenue, creer } = espions;
    creer().demarrer();
    expect(get(bienvenue.modal)).toBe(false);
    bienvenue.charge.set(true);
    expect(get(bienvenue.modal)).toBe(true);

    const autre = modulesEspions();
    autre.bienvenue.vu.set(true);
    autre.creer().demarrer();
    autre.bienvenue.charge.set(true);
    expect(get(autre.bienvenue.modal)).toBe(false);
  });

  it.each([
    [{ ordreArret: ["inconnu"] }, "Ordre d'arrêt : module « inconnu » inconnu"],
    [{ modules: [{ nom: "a", demarrer: () => {} }, { nom: "a", demarrer: () => {} }] }, "Module de démarrage en double : a"],
    [{ modules: [{ nom: "b", demarrer: () => {}, apres: "z" }] }, "Module « b » : « z » inconnu"],
    [{ modules: [{ nom: "c" }] }, 'Module de démarrage invalide : "c"'],
  ])("refuses a list that does not hold together: %o", (liste, message) => {
    expect(() => creerDemarrage({ modules: [], ordreArret: [], ...liste })).toThrow(message);
  });
});

describe("teardown", () => {
  it("stops the modules in its order, awaiting the awaited ones", async () => {
    const { journal, par, creer } = espions;
    let finScenes;
    par.chargerEtAppliquerScenes.arreter.mockImplementation(() => {
      journal.push("arret:chargerEtAppliquerScenes");
      return new Promise((r) => (finScenes = r));
    });
    const d = creer();
    d.demarrer();
    await attendreChaines();
    journal.length = 0;
    const fini = d.arreter();
    await attendreChaines();
    expect(journal.at(-1)).toBe("arret:chargerEtAppliquerScenes");
    finScenes();
    await fini;
    expect(journal).toEqual([
      "arret:demarrerSyncDashboard", "arret:chargerConfigCommunaute", "arret:chargerReseauSocial", "arret:chargerConfigClip",
      "arret:chargerConfigBandeauPremierMessage", "arret:chargerCommandesViewer", "stop:demarrerPontCommandesViewer",
      "stop:demarrerGuetPremierMessage", "stop:demarrerSyncClipBienvenue", "stop:demarrerSyncBandeauPremierMessage",
      "stop:demarrerSyncCommandeOverlay", "stop:demarrerPushOverlays", "arret:chargerRaccourcisClavier",
      "stop:demarrerEcouteSpeedrun", "arret:chargerConfigJustChatting", "stop:demarrerSyncJustChatting",
      "arret:chargerEtAppliquerScenes", "stop:initialiserEcouteurEvenements", "stop:installerPauseAnimations",
      "stop:initChat", "stop:demarrerPushChat", "stop:demarrerPushInputViewer", "stop:depot-fichiers",
      "stop:demarrerSyncEcranAttente", "arret:demarrerMoteurAudio", "stop:demarrerSyncPadNumerique",
      "stop:demarrerSyncPlanning", "stop:demarrerSyncPresentation", "stop:demarrerSyncObjectifs",
      "arret:demarrerPollingBits", "stop:objectifsSceneActive", "stop:demarrerCameraObs", "stop:demarrerSuiviPresence",
      "stop:clavier-pad", "stop:capture-pad", "arret:verifierConnexionTwitch", "attendreEcrituresReglages",
    ]);
  });

  it("stops a module it does not order after the ordered ones, before the settings writes", async () => {
    const journal = [];
    const modules = [
      { nom: "nouveau", demarrer: () => () => journal.push("stop:nouveau") },
      { nom: "ancien", demarrer: () => () => journal.push("stop:ancien") },
    ];
    const d = creerDemarrage({ modules, ordreArret: ["ancien"], attendreEcritures: () => journal.push("ecritures") });
    d.demarrer();
    await d.arreter();
    expect(journal).toEqual(["stop:ancien", "stop:nouveau", "ecritures"]);
  });

  it("runs once, skips what was never handed over, and calls a late stop at once", async () => {
    const { journal, par, creer } = espions;
    let finChat;
    par.initChat.demarrer.mockImplementation(() => new Promise((r) => (finChat = r)));
    par.demarrerSyncPlanning.demarrer.mockImplementation(() => undefined);
    const d = creer();
    d.demarrer();
    await Promise.all([d.arreter(), d.arreter()]);
    expect(journal.filter((x) => x === "arret:demarrerSyncDashboard")).toHaveLength(1);
    expect(journal).not.toContain("stop:demarrerSyncPlanning");

    finChat(() => journal.push("stop:chat-tardif"));
    await attendreChaines();
    expect(journal).toContain("stop:chat-tardif");
    expect(par.demarrerPushChat.demarrer).not.toHaveBeenCalled();
  });

  it("a failing stop does not keep the others from running, and the dashboard can start again", async () => {
    const { par, attendreEcritures, creer } = espions;
    par.chargerConfigClip.arreter.mockImplementation(() => {
      throw new Error("clip bloqué");
    });
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    const d = creer();
    d.demarrer();
    await d.arreter();
    expect(avert).toHaveBeenCalledWith("[App] Arrêt de « chargerConfigClip » échoué :", expect.any(Error));
    expect(attendreEcritures).toHaveBeenCalledTimes(1);
    d.demarrer();
    expect(d.actif).toBe(true);
    expect(par.chargerUrlMedias.demarrer).toHaveBeenCalledTimes(2);
  });

  it("starts again only once a teardown still running has finished", async () => {
    const { journal, par, creer } = espions;
    let finScenes;
    par.chargerEtAppliquerScenes.arreter.mockImplementation(() => new Promise((r) => (finScenes = r)));
    const d = creer();
    d.demarrer();
    await attendreChaines();
    const fini = d.arreter();
    await attendreChaines();
    d.demarrer();
    expect(par.chargerUrlMedias.demarrer).toHaveBeenCalledTimes(1);
    journal.length = 0;
    finScenes();
    await fini;
    await attendreChaines();
    // The old run's stops all came before the new run's first start.
    expect(journal.indexOf("attendreEcrituresReglages")).toBeLessThan(journal.indexOf("depot-fichiers"));
    expect(par.chargerUrlMedias.demarrer).toHaveBeenCalledTimes(2);
    expect(d.actif).toBe(true);
  });
});

describe("the modules with a rule of their own", () => {
  it("imports a dropped file only for drop events while drop mode is armed", () => {
    const depots = [];
    const actif = writable(false);
    const importer = vi.fn();
    const module = creerModuleDepotFichiers({
      surDepot: (cb) => (depots.push(cb), () => {}),
      actif,
      importer,
      dansApplication: () => true,
    });
    expect(typeof module.demarrer()).toBe("function");
    const [deposer] = depots;
    deposer({ type: "drop", chemins: ["/a.png"] });
    actif.set(true);
    deposer({ type: "survol", chemins: ["/a.png"] });
    deposer({ type: "drop", chemins: ["/b.png"] });
    expect(importer).toHaveBeenCalledTimes(1);
    expect(importer).toHaveBeenCalledWith({ type: "drop", chemins: ["/b.png"] });
  });

  it("a drop listener that cannot register leaves drops doing nothing", () => {
    const avert = vi.spyOn(console, "warn").mockImplementation(() => {});
    const module = creerModuleDepotFichiers({
      surDepot: () => {
        throw new Error("pas de fenêtre");
      },
      dansApplication: () => true,
    });
    expect(module.demarrer()).toBeUndefined();
    expect(avert).toHaveBeenCalledWith("[DragDrop] Erreur enregistrement écouteur :", expect.any(Error));
  });

  it("reloads the goals when the active scene changes to another id only", () => {
    const scene = writable({ id: "s1" });
    const sceneId = writable("s1");
    const charger = vi.fn();
    const arret = creerModuleObjectifsScene({ charger, scene, sceneId }).demarrer();
    expect(charger).toHaveBeenCalledWith({ id: "s1" });
    sceneId.set("s1");
    expect(charger).toHaveBeenCalledTimes(1);
    scene.set({ id: "s2" });
    sceneId.set("s2");
    expect(charger).toHaveBeenLastCalledWith({ id: "s2" });
    sceneId.set("s2");
    expect(charger).toHaveBeenCalledTimes(2);
    arret();
    sceneId.set("s3");
    expect(charger).toHaveBeenCalledTimes(2);
  });

  it("starts and stops the input capture only when the pad is switched on or off", () => {
    const pad = writable({ actif: false, plageActuelle: 0 });
    const demarrerCapture = vi.fn();
    const arreterCapture = vi.fn();
    const arret = creerModuleCapturePad({ pad, demarrerCapture, arreterCapture }).demarrer();
    expect(demarrerCapture).not.toHaveBeenCalled();
    pad.set({ actif: true, plageActuelle: 0 });
    pad.set({ actif: true, plageActuelle: 1 });
    expect(demarrerCapture).toHaveBeenCalledTimes(1);
    pad.set({ actif: false, plageActuelle: 1 });
    pad.set({ actif: true, plageActuelle: 1 });
    expect(arreterCapture).toHaveBeenCalledTimes(1);
    arret();
    expect(demarrerCapture).toHaveBeenCalledTimes(2);
    expect(arreterCapture).toHaveBeenCalledTimes(2);
  });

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
  ])("numeric pad key: with %o, %o calls %o", (pad, charge, attendu) => {
    const appels = [];
    const m = {
      padNumeriqueStore: writable(pad),
      changerPlage: (...a) => appels.push(["changerPlage", ...a]),
      declencherTouchePad: (...a) => appels.push(["declencherTouchePad", ...a]),
    };
    gererToucheClavierPad(charge, m);
    expect(appels).toEqual(attendu ? [attendu] : []);
  });
});
