// The feature modules the dashboard starts, in their start order, and the
// order in which its teardown stops them. Each module is
//   {nom, demarrer, arreter?, apres?, memeEnEchec?, attendreArret?, echec?}
// (see demarrage.js for what each field means); its functions come from its
// feature's folder, which fills in its own stand-ins when the feature lands.
// A new feature adds its line below, and its name to ORDRE_ARRET when its
// stop must come at a given place (otherwise it is stopped after the listed
// ones).
import { dansCoquille } from "../../lib/coquille.js";
import { chargerLangue } from "../../i18n/index.js";
import { chargerEtatOnboarding } from "../accueil/onboarding.js";
import { chargerPreferencesUi, installerPauseAnimations } from "../barre/preferences.js";
import { demarrerCameraObs } from "../camera/camera.js";
import { chargerEtatCommandes, initChat } from "../chat/chat.js";
import {
  chargerCommandesViewer,
  demarrerPontCommandesViewer,
  demarrerSyncCommandeOverlay,
  effacerCommandeOverlay,
} from "../chat/commandes-viewer.js";
import {
  chargerConfigBandeauPremierMessage,
  demarrerGuetPremierMessage,
  demarrerSyncBandeauPremierMessage,
  effacerBandeauPremierMessage,
} from "../chat/premier-message.js";
import { chargerPresenceViewers, demarrerSuiviPresence } from "../chat/presence.js";
import { enregistrerCommande } from "../chat/registre.js";
import { arreterClip, chargerConfigClip, demarrerSyncClipBienvenue } from "../clip_bienvenue/clip-bienvenue.js";
import { arreterPollingCommunaute, chargerConfigCommunaute } from "../communaute/communaute.js";
import { demarrerPushChat, demarrerPushInputViewer, demarrerPushOverlays } from "../diffusion/pousseurs.js";
import { arreterSyncDashboard, demarrerSyncDashboard } from "../diffusion/sync-dashboard.js";
import { chargerConfigEcranAttente, demarrerSyncEcranAttente } from "../ecran_attente/ecran-attente.js";
import { chargerConfigJustChatting, demarrerSyncJustChatting, desactiverJustChatting } from "../just_chatting/just-chatting.js";
import { enregistrerCommandesChatMusique } from "../lecteur_musique/commandes_chat.js";
import { chargerConfigLecteurMusique } from "../lecteur_musique/lecteur_musique.js";
import { chargerPreferencesMiniLecteur } from "../medias/mini-lecteur.js";
import { arreterMoteurAudio, demarrerMoteurAudio } from "../lecteur_musique/moteur_audio.js";
import { moduleMascotte } from "../mascotte/brask.js";
import { initialiserEcouteurEvenements } from "../obs/obs.js";
import {
  arreterPollingBits,
  creerModuleObjectifsScene,
  demarrerPollingBits,
  demarrerSyncObjectifs,
  migrerConfigGlobaleVersScenes,
} from "../objectifs/objectifs.js";
import {
  chargerConfigPad,
  creerModuleCapturePad,
  creerModuleClavierPad,
  demarrerSyncPadNumerique,
} from "../pad_numerique/pad-numerique.js";
import { chargerConfigDiffusionPlanning, demarrerSyncPlanning } from "../planning/diffusion.js";
import { chargerPlanning } from "../planning/planning.js";
import { chargerConfigPresentation, demarrerSyncPresentation } from "../presentation/presentation.js";
import { arreterRaccourcisClavier, chargerRaccourcisClavier } from "../raccourcis_clavier/raccourcis.js";
import { poserSchemaVersion } from "../reglages/reglages.js";
import { chargerReseauSocial, fermerWebSocketCommunaute } from "../reseau_social/reseau-social.js";
import { creerModuleDepotFichiers } from "../scenes/depot.js";
import { chargerEtAppliquerScenes, flushSauvegardeScenes } from "../scenes/persistance.js";
import { chargerUrlMedias } from "../scenes/url_medias.js";
import { chargerReglagesSpeedrun, demarrerEcouteSpeedrun } from "../speedrun/speedrun.js";
import { moduleTransitions } from "../transitions/transitions.js";
import { arreterTwitch, verifierConnexionTwitch } from "../twitch/twitch.js";

const m = (nom, demarrer, options = {}) => ({ nom, demarrer, ...options });

// OBS's listeners exist only inside the application (the bridge carries them).
const dansApplication = (f) => () => (dansCoquille() ? f() : undefined);

/** The modules in their start order. */
export const MODULES = Object.freeze([
  creerModuleDepotFichiers(),
  moduleMascotte,
  m("installerPauseAnimations", installerPauseAnimations),
  m("chargerUrlMedias", chargerUrlMedias),
  // Plugs transitions into the scene switch, then loads their settings.
  m("chargerConfigTransitions", moduleTransitions.demarrer),
  m("chargerPreferencesUi", chargerPreferencesUi),
  m("chargerLangue", chargerLangue),
  m("chargerEtatOnboarding", chargerEtatOnboarding),
  m("chargerPreferencesMiniLecteur", chargerPreferencesMiniLecteur),
  m("chargerConfigEcranAttente", chargerConfigEcranAttente),
  m("chargerConfigLecteurMusique", chargerConfigLecteurMusique),
  m("demarrerMoteurAudio", demarrerMoteurAudio, { arreter: arreterMoteurAudio }),
  m("chargerConfigCommunaute", chargerConfigCommunaute, { arreter: arreterPollingCommunaute }),
  m("chargerReseauSocial", chargerReseauSocial, { arreter: fermerWebSocketCommunaute }),
  m("chargerEtatCommandes", chargerEtatCommandes),
  m("enregistrerCommandesChatMusique", () => enregistrerCommandesChatMusique({ enregistrerCommande })),
  m("chargerConfigClip", chargerConfigClip, { arreter: arreterClip }),
  m("chargerConfigBandeauPremierMessage", chargerConfigBandeauPremierMessage, { arreter: effacerBandeauPremierMessage }),
  m("chargerCommandesViewer", chargerCommandesViewer, {
    arreter: effacerCommandeOverlay,
    echec: "[App] Commandes viewer indisponibles :",
  }),
  m("demarrerPontCommandesViewer", demarrerPontCommandesViewer, { apres: "chargerCommandesViewer" }),
  m("demarrerSyncEcranAttente", demarrerSyncEcranAttente),
  m("demarrerSyncClipBienvenue", demarrerSyncClipBienvenue),
  m("demarrerSyncBandeauPremierMessage", demarrerSyncBandeauPremierMessage),
  m("demarrerSyncCommandeOverlay", demarrerSyncCommandeOverlay),
  m("demarrerSyncPadNumerique", demarrerSyncPadNumerique),
  m("chargerConfigPad", chargerConfigPad),
  m("chargerPlanning", chargerPlanning),
  m("chargerConfigDiffusionPlanning", chargerConfigDiffusionPlanning),
  m("demarrerSyncPlanning", demarrerSyncPlanning),
  m("chargerConfigPresentation", chargerConfigPresentation),
  m("demarrerSyncPresentation", demarrerSyncPresentation),
  m("chargerConfigJustChatting", chargerConfigJustChatting, { arreter: desactiverJustChatting }),
  m("demarrerSyncJustChatting", demarrerSyncJustChatting),
  m("migrerConfigGlobaleVersScenes", migrerConfigGlobaleVersScenes, { echec: "[App] Objectifs de la scène indisponibles :" }),
  creerModuleObjectifsScene(),
  m("demarrerSyncObjectifs", demarrerSyncObjectifs),
  m("demarrerPollingBits", demarrerPollingBits, { arreter: arreterPollingBits }),
  m("demarrerCameraObs", demarrerCameraObs),
  m("chargerPresenceViewers", chargerPresenceViewers),
  m("demarrerSuiviPresence", demarrerSuiviPresence, { attendreArret: true }),
  m("demarrerPushOverlays", demarrerPushOverlays),
  m("chargerRaccourcisClavier", chargerRaccourcisClavier, { arreter: arreterRaccourcisClavier, attendreArret: true }),
  m("demarrerEcouteSpeedrun", demarrerEcouteSpeedrun),
  m("chargerReglagesSpeedrun", chargerReglagesSpeedrun),
  m("verifierConnexionTwitch", verifierConnexionTwitch, { arreter: arreterTwitch }),
  m("initChat", initChat, { attendreArret: true, echec: "[App] Chat indisponible :" }),
  m("demarrerPushChat", demarrerPushChat, { apres: "initChat" }),
  m("demarrerPushInputViewer", demarrerPushInputViewer, { apres: "initChat" }),
  m("demarrerGuetPremierMessage", demarrerGuetPremierMessage, { apres: "initChat" }),
  // The main chain: settings layout, then scenes, then OBS and the push loop.
  m("poserSchemaVersion", poserSchemaVersion),
  m("chargerEtAppliquerScenes", chargerEtAppliquerScenes, {
    apres: "poserSchemaVersion",
    memeEnEchec: true,
    arreter: flushSauvegardeScenes,
    attendreArret: true,
    echec: "[App] Chargement des scènes échoué :",
  }),
  m("initialiserEcouteurEvenements", dansApplication(initialiserEcouteurEvenements), {
    apres: "chargerEtAppliquerScenes",
    memeEnEchec: true,
    attendreArret: true,
  }),
  m("demarrerSyncDashboard", demarrerSyncDashboard, {
    apres: "chargerEtAppliquerScenes",
    memeEnEchec: true,
    arreter: arreterSyncDashboard,
  }),
  creerModuleClavierPad(),
  creerModuleCapturePad(),
]);

/** The teardown's order, by module name. */
export const ORDRE_ARRET = Object.freeze([
  "demarrerSyncDashboard",
  "chargerConfigCommunaute",
  "chargerReseauSocial",
  "chargerConfigClip",
  "chargerConfigBandeauPremierMessage",
  "chargerCommandesViewer",
  "demarrerPontCommandesViewer",
  "demarrerGuetPremierMessage",
  "demarrerSyncClipBienvenue",
  "demarrerSyncBandeauPremierMessage",
  "demarrerSyncCommandeOverlay",
  "demarrerPushOverlays",
  "chargerRaccourcisClavier",
  "demarrerEcouteSpeedrun",
  "chargerConfigJustChatting",
  "demarrerSyncJustChatting",
  // A delivery still in flight creates its widget first, so that the scenes flush writes it.
  "mascotte",
  "chargerEtAppliquerScenes",
  "initialiserEcouteurEvenements",
  "installerPauseAnimations",
  "initChat",
  "demarrerPushChat",
  "demarrerPushInputViewer",
  "depot-fichiers",
  "demarrerSyncEcranAttente",
  "demarrerMoteurAudio",
  "demarrerSyncPadNumerique",
  "demarrerSyncPlanning",
  "demarrerSyncPresentation",
  "demarrerSyncObjectifs",
  "demarrerPollingBits",
  "objectifsSceneActive",
  "demarrerCameraObs",
  "demarrerSuiviPresence",
  "clavier-pad",
  "capture-pad",
]);
