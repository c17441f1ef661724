// The dashboard's start-up: once the root view is mounted, every front-end
// module is started in a fixed order without waiting for it, except along
// four chains (viewer commands, goals, chat, and the main one: settings
// layout version, then scenes, then OBS listeners and the push loop).
// The teardown stops them in its own order; it also runs before the
// application quits or restarts, so that nothing pending is lost.
import { get } from "svelte/store";
import { dansCoquille, fenetre, listen } from "../../lib/coquille.js";
import { chargerLangue } from "../../i18n/index.js";
import { chargerPreferencesUi, installerPauseAnimations } from "../barre/preferences.js";
import { attendreEcrituresReglages, poserSchemaVersion } from "../reglages/reglages.js";
import * as seam from "./modules.js";

export const EVENEMENT_CLAVIER_INPUT_VIEWER = "input-viewer:clavier";

const estFonction = (f) => typeof f === "function";

/**
 * The numeric pad's handling of one "input-viewer:clavier" event: +/- move
 * the range within 0..2, any other Numpad key plays what it is assigned.
 */
export function gererToucheClavierPad(charge, { padNumeriqueStore, changerPlage, declencherTouchePad }) {
  const pad = get(padNumeriqueStore);
  if (!pad?.actif) return;
  const touche = charge?.touche;
  if (typeof touche !== "string" || touche === "" || charge?.etat !== "down") return;
  const plage = Number.isInteger(pad.plageActuelle) ? pad.plageActuelle : 0;
  if (touche === "NumpadAdd") changerPlage(Math.min(2, plage + 1));
  else if (touche === "NumpadSubtract") changerPlage(Math.max(0, plage - 1));
  else if (touche.startsWith("Numpad")) declencherTouchePad(touche, plage);
}

/** Everything the sequence starts, by the names their modules export. */
export function modulesParDefaut() {
  return {
    ...seam,
    dansCoquille,
    surDepotFichiers: (cb) => fenetre.surDepotFichiers(cb),
    ecouter: listen,
    installerPauseAnimations,
    chargerPreferencesUi,
    chargerLangue,
    poserSchemaVersion,
    attendreEcrituresReglages,
  };
}

/**
 * One dashboard's start-up and teardown over the modules `m`.
 * `demarrer` runs the steps; `arreter` runs the teardown once and resolves
 * when it is done; after it, `demarrer` may start everything again.
 */
export function creerDemarrage(m = modulesParDefaut()) {
  let arrets = new Map(); // name -> stop function handed over by a module
  let actif = false;
  let arretEnCours = null;
  let captureDemarree = false;

  // Keeps a stop function; one that arrives after the teardown (a chain
  // still in flight) is called at once.
  function garder(nom, arret) {
    if (!estFonction(arret)) return;
    if (!actif) {
      appelerSansErreur(nom, arret);
      return;
    }
    arrets.set(nom, arret);
  }

  function garderQuandResolu(nom, valeur) {
    Promise.resolve(valeur).then(
      (arret) => garder(nom, arret),
      (e) => console.warn(`[App] Démarrage de « ${nom} » échoué :`, e),
    );
  }

  function appelerSansErreur(nom, f) {
    try {
      return f();
    } catch (e) {
      console.warn(`[App] Arrêt de « ${nom} » échoué :`, e);
      return undefined;
    }
  }

  // Starts an asynchronous module without waiting; its failure is its own.
  function lancer(nom, f, ...args) {
    let r;
    try {
      r = f(...args);
    } catch (e) {
      throw new Error(`${nom} : ${e?.message ?? e}`, { cause: e });
    }
    if (r && estFonction(r.then)) r.then(undefined, (e) => console.warn(`[App] ${nom} a échoué :`, e));
    return r;
  }

  // Bridge-bound listeners exist only inside the application.
  const dansApplication = () => (estFonction(m.dansCoquille) ? m.dansCoquille() : true);

  /** The steps in their order: [name, function]. */
  const etapes = [
    ["depot-fichiers", () => {
      if (!dansApplication()) return;
      try {
        const retirer = m.surDepotFichiers((evt) => {
          console.debug(`[DragDrop] Événement : ${evt?.type}`);
          if (evt?.type !== "drop" || !get(m.dragDropActif)) return;
          m.importerDepotFichiers(evt);
        });
        garder("depot-fichiers", retirer);
        console.info("[DragDrop] Écouteur de dépôt de fichiers enregistré");
      } catch (e) {
        console.warn("[DragDrop] Erreur enregistrement écouteur :", e);
      }
    }],
    ["installerPauseAnimations", () => garder("visibilite", m.installerPauseAnimations())],
    ["chargerUrlMedias", () => garderQuandResolu("chargerUrlMedias", lancer("chargerUrlMedias", m.chargerUrlMedias))],
    ["chargerConfigTransitions", () => lancer("chargerConfigTransitions", m.chargerConfigTransitions)],
    ["chargerPreferencesUi", () => lancer("chargerPreferencesUi", m.chargerPreferencesUi)],
    ["chargerLangue", () => lancer("chargerLangue", m.chargerLangue)],
    ["chargerEtatOnboarding", () => lancer("chargerEtatOnboarding", m.chargerEtatOnboarding)],
    ["chargerPreferencesMiniLecteur", () => lancer("chargerPreferencesMiniLecteur", m.chargerPreferencesMiniLecteur)],
    ["chargerConfigEcranAttente", () => lancer("chargerConfigEcranAttente", m.chargerConfigEcranAttente)],
    ["chargerConfigLecteurMusique", () => lancer("chargerConfigLecteurMusique", m.chargerConfigLecteurMusique)],
    ["demarrerMoteurAudio", () => lancer("demarrerMoteurAudio", m.demarrerMoteurAudio)],
    ["chargerConfigCommunaute", () => lancer("chargerConfigCommunaute", m.chargerConfigCommunaute)],
    ["chargerReseauSocial", () => lancer("chargerReseauSocial", m.chargerReseauSocial)],
    ["chargerEtatCommandes", () => lancer("chargerEtatCommandes", m.chargerEtatCommandes)],
    ["enregistrerCommandesChatMusique", () => lancer("enregistrerCommandesChatMusique", m.enregistrerCommandesChatMusique)],
    ["chargerConfigClip", () => lancer("chargerConfigClip", m.chargerConfigClip)],
    ["chargerConfigBandeauPremierMessage", () =>
      lancer("chargerConfigBandeauPremierMessage", m.chargerConfigBandeauPremierMessage)],
    ["chargerCommandesViewer", () => {
      Promise.resolve(lancer("chargerCommandesViewer", m.chargerCommandesViewer))
        .then(() => {
          if (actif) garder("pontCommandesViewer", m.demarrerPontCommandesViewer());
        })
        .catch((e) => console.warn("[App] Commandes viewer indisponibles :", e));
    }],
    ["demarrerSyncEcranAttente", () => garderQuandResolu("syncEcranAttente", m.demarrerSyncEcranAttente())],
    ["demarrerSyncClipBienvenue", () => garderQuandResolu("syncClipBienvenue", m.demarrerSyncClipBienvenue())],
    ["demarrerSyncBandeauPremierMessage", () =>
      garderQuandResolu("syncBandeauPremierMessage", m.demarrerSyncBandeauPremierMessage())],
    ["demarrerSyncCommandeOverlay", () => garderQuandResolu("syncCommandeOverlay", m.demarrerSyncCommandeOverlay())],
    ["demarrerSyncPadNumerique", () => garderQuandResolu("syncPadNumerique", m.demarrerSyncPadNumerique())],
    ["chargerConfigPad", () => lancer("chargerConfigPad", m.chargerConfigPad)],
    ["chargerPlanning", () => lancer("chargerPlanning", m.chargerPlanning)],
    ["chargerConfigDiffusionPlanning", () => lancer("chargerConfigDiffusionPlanning", m.chargerConfigDiffusionPlanning)],
    ["demarrerSyncPlanning", () => garderQuandResolu("syncPlanning", m.demarrerSyncPlanning())],
    ["chargerConfigPresentation", () => lancer("chargerConfigPresentation", m.chargerConfigPresentation)],
    ["demarrerSyncPresentation", () => garderQuandResolu("syncPresentation", m.demarrerSyncPresentation())],
    ["chargerConfigJustChatting", () => lancer("chargerConfigJustChatting", m.chargerConfigJustChatting)],
    ["demarrerSyncJustChatting", () => garderQuandResolu("syncJustChatting", m.demarrerSyncJustChatting())],
    ["migrerConfigGlobaleVersScenes", () => {
      Promise.resolve(lancer("migrerConfigGlobaleVersScenes", m.migrerConfigGlobaleVersScenes))
        .then(() => {
          if (!actif) return;
          m.chargerObjectifsDepuisScene(get(m.sceneActive));
          let vu = get(m.sceneActiveId);
          garder(
            "sceneActive",
            m.sceneActiveId.subscribe((id) => {
              if (id === vu) return;
              vu = id;
              m.chargerObjectifsDepuisScene(get(m.sceneActive));
            }),
          );
        })
        .catch((e) => console.warn("[App] Objectifs de la scène indisponibles :", e));
    }],
    ["demarrerSyncObjectifs", () => garderQuandResolu("syncObjectifs", m.demarrerSyncObjectifs())],
    ["demarrerPollingBits", () => lancer("demarrerPollingBits", m.demarrerPollingBits)],
    ["demarrerCameraObs", () => garderQuandResolu("cameraObs", m.demarrerCameraObs())],
    ["chargerPresenceViewers", () => lancer("chargerPresenceViewers", m.chargerPresenceViewers)],
    ["demarrerSuiviPresence", () => garderQuandResolu("suiviPresence", m.demarrerSuiviPresence())],
    ["demarrerPushOverlays", () => garderQuandResolu("pushOverlays", m.demarrerPushOverlays())],
    ["chargerRaccourcisClavier", () => lancer("chargerRaccourcisClavier", m.chargerRaccourcisClavier)],
    ["demarrerEcouteSpeedrun", () => garderQuandResolu("ecouteSpeedrun", m.demarrerEcouteSpeedrun())],
    ["chargerReglagesSpeedrun", () => lancer("chargerReglagesSpeedrun", m.chargerReglagesSpeedrun)],
    ["verifierConnexionTwitch", () => lancer("verifierConnexionTwitch", m.verifierConnexionTwitch)],
    ["initChat", () => {
      Promise.resolve(lancer("initChat", m.initChat))
        .then((retirer) => {
          if (!actif) {
            if (estFonction(retirer)) appelerSansErreur("chat", retirer);
            return;
          }
          garder("chat", retirer);
          garderQuandResolu("pushChat", m.demarrerPushChat());
          garderQuandResolu("pushInputViewer", m.demarrerPushInputViewer());
          garderQuandResolu("guetPremierMessage", m.demarrerGuetPremierMessage());
        })
        .catch((e) => console.warn("[App] Chat indisponible :", e));
    }],
    ["scenes-et-obs", () => {
      Promise.resolve(lancer("poserSchemaVersion", m.poserSchemaVersion))
        .catch(() => {})
        .then(() => m.chargerEtAppliquerScenes())
        .catch((e) => console.warn("[App] Chargement des scènes échoué :", e))
        .then(() => {
          if (!actif) return;
          if (dansApplication()) garderQuandResolu("ecouteursObs", m.initialiserEcouteurEvenements());
          lancer("demarrerSyncDashboard", m.demarrerSyncDashboard);
        });
    }],
    ["clavier-pad", () => {
      if (!dansApplication()) return;
      garder("clavierPad", m.ecouter(EVENEMENT_CLAVIER_INPUT_VIEWER, (charge) => gererToucheClavierPad(charge, m)));
    }],
    ["capture-pad", () => {
      // Capture is reference-counted: start and stop only when `actif` flips.
      garder(
        "padStore",
        m.padNumeriqueStore.subscribe((pad) => {
          const voulu = pad?.actif === true;
          if (voulu === captureDemarree) return;
          captureDemarree = voulu;
          if (voulu) m.demarrerCaptureInput();
          else m.arreterCaptureInput();
        }),
      );
    }],
  ];

  function regleBienvenue() {
    const verifier = () => {
      if (get(m.onboardingCharge) && !get(m.onboardingVu)) m.modalBienvenueOuverte.set(true);
    };
    const a = m.onboardingCharge.subscribe(verifier);
    const b = m.onboardingVu.subscribe(verifier);
    garder("regleBienvenue", () => {
      a();
      b();
    });
  }

  function demarrer() {
    if (actif) return;
    actif = true;
    arrets = new Map();
    try {
      regleBienvenue();
      for (const [, etape] of etapes) etape();
    } catch (e) {
      console.error("[App] Échec du démarrage de la vue racine :", e);
    }
  }

  // Calls the stop function a module handed over under `nom`, if any.
  async function stopper(nom, attendre = false) {
    const arret = arrets.get(nom);
    if (!arret) return;
    arrets.delete(nom);
    const r = appelerSansErreur(nom, arret);
    if (attendre) {
      try {
        await r;
      } catch (e) {
        console.warn(`[App] Arrêt de « ${nom} » échoué :`, e);
      }
    }
  }

  async function appelerEtAttendre(nom, f) {
    try {
      await f();
    } catch (e) {
      console.warn(`[App] Arrêt de « ${nom} » échoué :`, e);
    }
  }

  async function demonter() {
    actif = false;
    appelerSansErreur("arreterSyncDashboard", m.arreterSyncDashboard);
    appelerSansErreur("arreterPollingCommunaute", m.arreterPollingCommunaute);
    appelerSansErreur("fermerWebSocketCommunaute", m.fermerWebSocketCommunaute);
    appelerSansErreur("arreterClip", m.arreterClip);
    appelerSansErreur("effacerBandeauPremierMessage", m.effacerBandeauPremierMessage);
    appelerSansErreur("effacerCommandeOverlay", m.effacerCommandeOverlay);
    await stopper("pontCommandesViewer");
    await stopper("guetPremierMessage");
    await stopper("syncClipBienvenue");
    await stopper("syncBandeauPremierMessage");
    await stopper("syncCommandeOverlay");
    await stopper("pushOverlays");
    await appelerEtAttendre("arreterRaccourcisClavier", m.arreterRaccourcisClavier);
    await stopper("ecouteSpeedrun");
    appelerSansErreur("desactiverJustChatting", m.desactiverJustChatting);
    await stopper("syncJustChatting");
    await appelerEtAttendre("flushSauvegardeScenes", m.flushSauvegardeScenes);
    await stopper("ecouteursObs", true);
    await stopper("visibilite");
    await stopper("chat", true);
    await stopper("pushChat");
    await stopper("pushInputViewer");
    await stopper("depot-fichiers");
    await stopper("syncEcranAttente");
    appelerSansErreur("arreterMoteurAudio", m.arreterMoteurAudio);
    await stopper("syncPadNumerique");
    await stopper("syncPlanning");
    await stopper("syncPresentation");
    await stopper("syncObjectifs");
    appelerSansErreur("arreterPollingBits", m.arreterPollingBits);
    await stopper("sceneActive");
    await stopper("cameraObs");
    await stopper("suiviPresence", true);
    await stopper("clavierPad");
    await stopper("padStore");
    if (captureDemarree) {
      captureDemarree = false;
      appelerSansErreur("arreterCaptureInput", m.arreterCaptureInput);
    }
    await stopper("regleBienvenue");
    // Preference writes still in flight reach the disk before the process goes.
    await appelerEtAttendre("attendreEcrituresReglages", m.attendreEcrituresReglages);
    for (const nom of [...arrets.keys()]) await stopper(nom);
  }

  /** Runs the teardown once; concurrent calls share it. */
  function arreter() {
    if (!actif) return arretEnCours ?? Promise.resolve();
    arretEnCours = demonter().finally(() => {
      arretEnCours = null;
    });
    return arretEnCours;
  }

  return {
    etapes: etapes.map(([nom]) => nom),
    demarrer,
    arreter,
    get actif() {
      return actif;
    },
  };
}

/** The dashboard page's one start-up. */
export const dashboard = creerDemarrage();
