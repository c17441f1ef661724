// The seam between the dashboard frame and the feature modules it starts,
// stops and reads. Every name here is the one its module exports; until that
// module exists the entry is a stand-in (a store with its initial value, or a
// function that does nothing), and the feature replaces its lines with a
// re-export:  export { etatConnexion, erreurConnexion } from "../obs/obs.js";
//
// Start functions that the dashboard must stop later return their stop
// function (or a promise of it); a stand-in returns nothing, and the
// teardown skips what it never received.
import { writable } from "svelte/store";
import { traduire } from "../../i18n/index.js";
import { notifierInfo } from "../notifications/notifications.js";

const rien = () => {};
const rienAsync = async () => {};

// --- Scenes: drop import, model, persistence (issue of the scene composer) ---
export { dragDropActif, sceneActive, sceneActiveId } from "../scenes/scenes.js";
export { importerDepotFichiers } from "../scenes/depot.js";
export { chargerEtAppliquerScenes, flushSauvegardeScenes } from "../scenes/persistance.js";
export { ajouterWidget } from "../scenes/operations.js";

// --- OBS store and automatic connection ---
export { etatConnexion, erreurConnexion, initialiserEcouteurEvenements } from "../obs/obs.js";

// --- Broadcast server push (the chat and input-viewer pushers read their feature's stores through diffusion/sources.js) ---
export { arreterSyncDashboard, demarrerSyncDashboard } from "../diffusion/sync-dashboard.js";
export { demarrerPushChat, demarrerPushInputViewer, demarrerPushOverlays } from "../diffusion/pousseurs.js";

// --- Media and music ---
export { chargerUrlMedias } from "../scenes/url_medias.js";
export const chargerPreferencesMiniLecteur = rienAsync;
export { chargerConfigLecteurMusique } from "../lecteur_musique/lecteur_musique.js";
export { arreterMoteurAudio, demarrerMoteurAudio } from "../lecteur_musique/moteur_audio.js";
export const enregistrerCommandesChatMusique = rien;

// --- Transitions, planning ---
export const chargerConfigTransitions = rienAsync;
export const chargerPlanning = rienAsync;
export const chargerConfigDiffusionPlanning = rienAsync;
export const demarrerSyncPlanning = rien;

// --- Welcome and onboarding ---
export const onboardingCharge = writable(false);
export const onboardingVu = writable(false);
export const modalBienvenueOuverte = writable(false);
export const chargerEtatOnboarding = rienAsync;

// --- Waiting screen, camera inputs ---
export const chargerConfigEcranAttente = rienAsync;
export const demarrerSyncEcranAttente = rien;
export const demarrerCameraObs = rien;

// --- Twitch account: community, welcome clips, presentation, goals, bits ---
export const chargerConfigCommunaute = rien;
export const arreterPollingCommunaute = rien;
export const chargerConfigClip = rienAsync;
export const arreterClip = rien;
export const demarrerSyncClipBienvenue = rien;
export const chargerConfigPresentation = rienAsync;
export const demarrerSyncPresentation = rien;
export const migrerConfigGlobaleVersScenes = rienAsync;
export const chargerObjectifsDepuisScene = rien;
export const demarrerSyncObjectifs = rien;
export const demarrerPollingBits = rien;
export const arreterPollingBits = rien;
export const verifierConnexionTwitch = async () => false;
// Read by the OBS streaming and stream health cards.
export const twitchConnecte = writable(false);
export const nombreViewers = writable(0);
export const chargerStreamInfo = async () => null;
export const chargerChannelInfo = async () => null;

// --- Twitch sign-in and chat, as the connection card reads them (twitchConnecte above) ---
export const twitchConnexionEnCours = writable(false);
export const twitchErreurConnexion = writable("");
export const twitchUserCode = writable("");
export const twitchVerificationUri = writable("");
export const twitchScopesManquants = writable([]);
/** Starts the device-code sign-in; resolves to the device-code record, or null (until then: says it is coming). */
export const demarrerConnexionTwitch = async () => {
  notifierInfo(`${traduire("cadre.bientotTitre")} — ${traduire("cadre.bientotTexte")}`);
  return null;
};
/** One poll of the sign-in: true, "en_attente", "ralentir", "expire" or "erreur". */
export const pollerTokenTwitch = async () => "erreur";
export const deconnecterTwitch = rienAsync;
export const chatConnecte = writable(false);
export const chatConnexionEnCours = writable(false);
export const chatMessages = writable([]);

// --- Community service ---
export const chargerReseauSocial = rien;
export const fermerWebSocketCommunaute = rien;

// --- Chat and viewer interactions ---
export const chargerEtatCommandes = rienAsync;
export const chargerConfigBandeauPremierMessage = rienAsync;
export const chargerCommandesViewer = rienAsync;
export const demarrerPontCommandesViewer = rien;
export const demarrerSyncBandeauPremierMessage = rien;
export const demarrerSyncCommandeOverlay = rien;
export const effacerBandeauPremierMessage = rien;
export const effacerCommandeOverlay = rien;
export const chargerConfigJustChatting = rienAsync;
export const demarrerSyncJustChatting = rien;
export const desactiverJustChatting = rien;
export const chargerPresenceViewers = rienAsync;
export const demarrerSuiviPresence = rien;
/** Resolves to the chat listeners' remover. */
export const initChat = async () => undefined;
export const demarrerGuetPremierMessage = rien;

// --- Input viewer, numeric pad, shortcuts, speedrun ---
export const padNumeriqueStore = writable({ actif: false, plageActuelle: 0 });
/** Sets the pad's current range; values outside 0..2 are ignored. */
export function changerPlage(plage) {
  if (!Number.isInteger(plage) || plage < 0 || plage > 2) return;
  padNumeriqueStore.update((p) => ({ ...p, plageActuelle: plage }));
}
export const declencherTouchePad = rien;
export const demarrerCaptureInput = rien;
export const arreterCaptureInput = rien;
export const demarrerSyncPadNumerique = rien;
export const chargerConfigPad = rienAsync;
export const chargerRaccourcisClavier = rien;
export const arreterRaccourcisClavier = rienAsync;
export const demarrerEcouteSpeedrun = rien;
export const chargerReglagesSpeedrun = rienAsync;
