// The dashboard actions a shortcut can run, by category. Actions of modules
// that have not landed yet are looked up on their module when they run, and
// fail plainly while the operation is missing.
import { get } from "svelte/store";
import { traduire } from "../../i18n/index.js";
import { basculerCarte, fermerToutesCartes } from "../cartes/cartes-flottantes.js";
import * as clip from "../clip_bienvenue/clip-bienvenue.js";
import { fenetreDiffusionOuverte, fermerFenetreDiffusion, ouvrirFenetreDiffusion } from "../diffusion/sync-dashboard.js";
import { arreterEcranAttente, ecranAttenteStore, lancerEcranAttente, togglePauseEcranAttente } from "../ecran_attente/ecran-attente.js";
import { arreterCaptureInput, captureEnCours, demarrerCaptureInput } from "../input_viewer/input-viewer.js";
import * as justChatting from "../just_chatting/just-chatting.js";
import * as musique from "../lecteur_musique/lecteur_musique.js";
import { notifier } from "../notifications/notifications.js";
import * as obs from "../obs/obs.js";
import * as objectifs from "../objectifs/objectifs.js";
import { activerPad, changerPlage, padNumeriqueStore } from "../pad_numerique/pad-numerique.js";
import { basculerPartageDiffusion } from "../planning/diffusion.js";
import * as presentation from "../presentation/presentation.js";
import { selectionnerScene } from "../scenes/operations.js";
import { sceneActiveId, scenes as scenesKivo } from "../scenes/scenes.js";
import { basculerTransitions, declencherTransition, transitionsActivees } from "../transitions/transitions.js";

export const CATEGORIES = Object.freeze([
  { id: "stream", cleLibelle: "raccourcis.categories.stream", couleur: "var(--section-streaming)" },
  { id: "obs", cleLibelle: "raccourcis.categories.obs", couleur: "var(--section-obs)" },
  { id: "scenes", cleLibelle: "raccourcis.categories.scenes", couleur: "var(--section-widgets)" },
  { id: "overlays", cleLibelle: "raccourcis.categories.overlays", couleur: "var(--section-attente)" },
  { id: "musique", cleLibelle: "raccourcis.categories.musique", couleur: "var(--section-musique)" },
  { id: "widgets", cleLibelle: "raccourcis.categories.widgets", couleur: "var(--section-pad)" },
  { id: "interface", cleLibelle: "raccourcis.categories.interface", couleur: "var(--section-transitions)" },
]);

/** An operation of a module that may not have landed: runs it, or fails plainly. */
export function viaModule(module, nom, ...args) {
  const f = module?.[nom];
  if (typeof f !== "function") throw new Error(`${nom} pas encore disponible`);
  return f(...args);
}

/** The index `pas` away in a list of `n`, wrapping; -1 (not found) counts from before the first. */
export const indexVoisin = (courant, pas, n) => (courant + pas + n) % n;

function verifierObs() {
  if (get(obs.etatConnexion) === "connecte") return true;
  notifier(traduire("raccourcis.obsNonConnecte"), "avertissement");
  return false;
}

const nomScene = (s) => (typeof s === "string" ? s : (s?.nom ?? s?.sceneName ?? s?.name));

function sceneObsVoisine(pas) {
  if (!verifierObs()) return;
  const noms = (get(obs.scenes) ?? []).map(nomScene);
  if (noms.length === 0) return;
  const active = get(obs.sceneActive);
  return obs.changerScene(noms[indexVoisin(noms.indexOf(nomScene(active)), pas, noms.length)]);
}

function sceneKivoVoisine(pas) {
  const liste = get(scenesKivo) ?? [];
  if (liste.length === 0) return;
  const i = liste.findIndex((s) => s.id === get(sceneActiveId));
  return selectionnerScene(liste[indexVoisin(i, pas, liste.length)].id);
}

function lecturePause() {
  const m = get(musique.lecteurMusique);
  if (!m.playlist?.length) {
    notifier(traduire("raccourcis.playlistVide"), "avertissement");
    return;
  }
  if (m.enLecture && !m.enPause) return musique.pause();
  if (m.enPause) return musique.reprendre();
  return musique.lecture(m.indexCourant >= 0 ? m.indexCourant : 0);
}

const volume = (pas) => musique.definirVolume(Math.min(1, Math.max(0, Math.round((get(musique.volumeMusique) + pas) * 100) / 100)));

const a = (id, categorie, libelle, executer) =>
  libelle.startsWith("=") ? { id, categorie, libelle: libelle.slice(1), executer } : { id, categorie, cleLibelle: `raccourcis.actions.${libelle}`, executer };

const ACTIONS_BASE = [
  a("stream:toggle", "stream", "stream_toggle", () => verifierObs() && (get(obs.streamActif) ? obs.arreterStream() : obs.demarrerStream())),
  a("record:toggle", "stream", "=Démarrer / arrêter l'enregistrement", () => verifierObs() && (get(obs.recordActif) ? obs.arreterRecord() : obs.demarrerRecord())),
  a("record:pause-toggle", "stream", "=Mettre en pause / reprendre l'enregistrement", () => {
    if (!verifierObs()) return;
    if (!get(obs.recordActif)) return notifier(traduire("raccourcis.aucunEnregistrement"), "avertissement");
    return get(obs.recordPause) ? obs.reprendreRecord() : obs.pauseRecord();
  }),
  a("obs:scene-suivante", "obs", "obs_scene_suivante", () => sceneObsVoisine(1)),
  a("obs:scene-precedente", "obs", "obs_scene_precedente", () => sceneObsVoisine(-1)),
  a("obs:rafraichir-scenes", "obs", "obs_rafraichir_scenes", () => verifierObs() && obs.rafraichirScenes()),
  a("obs:auto-config", "obs", "=Relancer l'auto-configuration OBS", () => verifierObs() && obs.autoConfigurerOBS()),
  a("scenes:suivante", "scenes", "scenes_suivante", () => sceneKivoVoisine(1)),
  a("scenes:precedente", "scenes", "scenes_precedente", () => sceneKivoVoisine(-1)),
  a("ecran-attente:toggle", "overlays", "=Écran d'attente (BRB)", () => (get(ecranAttenteStore)?.actif === true ? arreterEcranAttente() : lancerEcranAttente())),
  a("ecran-attente:pause-toggle", "overlays", "ecran_attente_pause_toggle", () => togglePauseEcranAttente()),
  a("just-chatting:toggle", "overlays", "just_chatting_toggle", () => viaModule(justChatting, "toggleJustChatting")),
  a("planning:toggle-diffusion", "overlays", "planning_toggle_diffusion", () => basculerPartageDiffusion()),
  a("objectifs:toggle-encart-viewers", "overlays", "objectifs_toggle_encart_viewers", () => viaModule(objectifs, "basculerEncartViewers")),
  a("objectifs:activer-tous", "overlays", "objectifs_activer_tous", () => viaModule(objectifs, "activerTousObjectifs")),
  a("objectifs:desactiver-tous", "overlays", "objectifs_desactiver_tous", () => viaModule(objectifs, "desactiverTousObjectifs")),
  a("presentation:streamer-suivant", "overlays", "presentation_streamer_suivant", () => viaModule(presentation, "streamerSuivant")),
  a("presentation:streamer-precedent", "overlays", "presentation_streamer_precedent", () => viaModule(presentation, "streamerPrecedent")),
  a("presentation:arreter", "overlays", "presentation_arreter", () => viaModule(presentation, "arreterPresentation")),
  a("transitions:declencher", "overlays", "transitions_declencher", () => declencherTransition()),
  a("transitions:toggle", "overlays", "transitions_toggle", () => basculerTransitions(!get(transitionsActivees))),
  a("clip:arreter", "overlays", "clip_arreter", () => viaModule(clip, "arreterClip")),
  a("musique:play-pause", "musique", "musique_play_pause", lecturePause),
  a("musique:stop", "musique", "musique_stop", () => musique.arreter()),
  a("musique:suivant", "musique", "musique_suivant", () => musique.pisteSuivante()),
  a("musique:precedent", "musique", "musique_precedent", () => musique.pistePrecedente()),
  a("musique:volume-plus", "musique", "musique_volume_plus", () => volume(0.05)),
  a("musique:volume-moins", "musique", "musique_volume_moins", () => volume(-0.05)),
  a("musique:aleatoire-toggle", "musique", "musique_aleatoire_toggle", () => musique.basculerModeAleatoire()),
  a("musique:repetition-toggle", "musique", "musique_repetition_toggle", () => musique.basculerModeRepetition()),
  a("pad:toggle", "widgets", "pad_toggle", () => activerPad(!get(padNumeriqueStore).actif)),
  a("pad:plage-suivante", "widgets", "pad_plage_suivante", () => changerPlage(indexVoisin(get(padNumeriqueStore).plageActuelle ?? 0, 1, 3))),
  a("pad:plage-precedente", "widgets", "pad_plage_precedente", () => changerPlage(indexVoisin(get(padNumeriqueStore).plageActuelle ?? 0, -1, 3))),
  a("input-viewer:toggle-capture", "widgets", "=Capture de l'Input Viewer", () => (captureEnCours() ? arreterCaptureInput() : demarrerCaptureInput())),
  a("interface:fermer-toutes-cartes", "interface", "interface_fermer_toutes_cartes", () => fermerToutesCartes()),
  a("diffusion:toggle-fenetre", "interface", "diffusion_toggle_fenetre", async () =>
    (await fenetreDiffusionOuverte()) === true ? fermerFenetreDiffusion() : ouvrirFenetreDiffusion(),
  ),
];

const CARTES = [
  ["connexions", "connexions"], ["scenes-obs", "scenesObs"], ["sources-obs", "sourcesObs"], ["streaming", "streaming"],
  ["enregistrement", "enregistrement"], ["profils", "profils"], ["creation-widget", "creationWidget"],
  ["gestion-widgets", "gestionWidgets"], ["galerie-cadres", "galerieCadres"], ["wallpaper", "wallpaper"],
  ["transitions", "transitions"], ["ecran-attente", "ecranAttente"], ["lecteur-musique", "lecteurMusique"],
  ["communaute", "communaute"], ["interactions-viewer", "interactionsViewer"], ["pad-numerique", "padNumerique"],
  ["planning", "planning"], ["presentation", "presentation"], ["just-chatting", "justChatting"], ["objectifs", "objectifs"],
  ["chat-style", "chatStyle"], ["raccourcis-clavier", "raccourcisClavier"], ["stats-stream", "statsStream"],
];

export const ACTIONS = Object.freeze([
  ...ACTIONS_BASE,
  ...CARTES.map(([id, cle]) => ({ id: `carte:${id}`, categorie: "interface", cleLibelle: `raccourcis.cartes.${cle}`, executer: () => basculerCarte(id) })),
]);
