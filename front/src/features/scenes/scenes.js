// The scene model: the records of scenes and widgets with their defaults,
// the six widget kinds, the constructors, and the one store that holds every
// scene of the page with its derived views. Changes go through the
// operations of operations.js; persistence and the broadcast snapshot live in
// persistance.js and snapshot.js.
import { derived, writable } from "svelte/store";
import { FILTRES_DEFAUT, TRANSFORMATIONS_DEFAUT, BORDURE_DEFAUT, OMBRE_DEFAUT } from "../mise_en_forme/styles.js";

export const LARGEUR_CANVAS = 1920;
export const HAUTEUR_CANVAS = 1080;

const geler = (o) => Object.freeze(o);

/** The kinds offered by the creation card, in their order. */
export const TYPES_WIDGETS = geler([
  geler({
    id: "vide",
    label: "Widget vide",
    icone: "⬜",
    info: "Widget vide repositionnable — point de départ pour tout type de contenu",
  }),
  geler({ id: "media", label: "Widget Média", icone: "🖼️", info: "Image ou vidéo affichée dans un conteneur repositionnable" }),
  geler({ id: "chat", label: "Widget Chat", icone: "💬", info: "Chat Twitch en direct — messages, pseudos, avatars, badges" }),
  geler({
    id: "input_viewer",
    label: "Input Viewer",
    icone: "🎮",
    info: "Visualiseur d'entrées en temps réel — manette, clavier, souris, pavé numérique",
  }),
  geler({
    id: "camera",
    label: "Widget Caméra",
    icone: "📷",
    info: "Caméra USB (webcam) — preview dashboard + source native OBS (video_capture_device). Drag/resize/cadres SVG comme tout widget",
  }),
  geler({
    id: "speedrun",
    label: "Widget Splitter",
    icone: "⏱️",
    info:
      "Splitter de speedrun intégré — charge un script d'auto-split ASL, lit la mémoire du jeu, fait tourner le chrono " +
      "et découpe les splits automatiquement, à la manière de LiveSplit",
  }),
]);

/** Default size of each kind. */
export const WIDGET_DIMENSIONS_PAR_TYPE = geler({
  vide: geler({ largeur: 480, hauteur: 270 }),
  media: geler({ largeur: 480, hauteur: 270 }),
  chat: geler({ largeur: 480, hauteur: 540 }),
  input_viewer: geler({ largeur: 640, hauteur: 360 }),
  camera: geler({ largeur: 480, hauteur: 270 }),
  speedrun: geler({ largeur: 320, hauteur: 540 }),
});

const TITRES_PAR_TYPE = geler({
  vide: "Widget",
  media: "Média",
  chat: "Chat Twitch",
  input_viewer: "Input Viewer",
  camera: "Caméra",
  speedrun: "Splitter",
});

/** The title a new widget of `type` gets. */
export const titreParDefaut = (type) => (Object.hasOwn(TITRES_PAR_TYPE, type) ? TITRES_PAR_TYPE[type] : "Widget");

/** The six kinds this program draws. */
export const TYPES_CONNUS = geler(TYPES_WIDGETS.map((t) => t.id));

/** Whether `type` names one of the six kinds. */
export function estTypeConnu(type) {
  return typeof type === "string" && Object.hasOwn(WIDGET_DIMENSIONS_PAR_TYPE, type);
}

/** The frame record's defaults (frames drawn around widgets and the canvas). */
export const CADRE_DEFAUT = geler({
  style: "carre",
  variante: null,
  couleur: "#ffffff",
  couleurFin: "#000000",
  strokeWidth: 4,
  degrade: false,
  actif: false,
  animationBordure: false,
});

/** A background media record (behind a chat, input viewer or splitter). */
export function creerMediaArrierePlan({ kind = "image", cheminAbsolu = null, nomFichier = null } = {}) {
  return { kind, cheminAbsolu, nomFichier, boucle: true, muet: true, volume: 1 };
}

/** The content record a new widget of `type` starts with (null for "vide" and unknown kinds). */
export function contenuParDefaut(type) {
  switch (type) {
    case "media":
      return { kind: "image", cheminAbsolu: null, nomFichier: null, boucle: true, muet: true, volume: 1 };
    case "chat":
      return { mediaArrierePlan: null };
    case "input_viewer":
      return {
        modeAffichage: "manette",
        layoutClavier: "azerty",
        couleurPresse: "#8b5cf6",
        couleurFond: "transparent",
        transparent: false,
        obsMode: false,
        modeleManette: "auto",
        mediaArrierePlan: null,
      };
    case "camera":
      return {
        deviceId: null,
        deviceLabel: null,
        resolution: { width: 1280, height: 720 },
        miroir: true,
        flash: false,
        nomSourceObs: null,
      };
    case "speedrun":
      return {
        cheminAsl: null,
        nomScript: null,
        cheminLss: null,
        settings: { start: true, split: true, reset: true },
        totalSplits: 0,
        actif: false,
        mediaArrierePlan: null,
      };
    default:
      return null;
  }
}

// --- Ids --------------------------------------------------------------------

const ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";

function suffixeAleatoire() {
  let s = "";
  for (let i = 0; i < 6; i++) s += ALPHABET[Math.floor(Math.random() * ALPHABET.length)];
  return s;
}

/** "s_" + time in base 36 + "_" + six random base-36 characters. */
export function genererIdScene() {
  return `s_${Date.now().toString(36)}_${suffixeAleatoire()}`;
}

/** "w_" + time in base 36 + "_" + six random base-36 characters. */
export function genererIdWidget() {
  return `w_${Date.now().toString(36)}_${suffixeAleatoire()}`;
}

// --- Goals ------------------------------------------------------------------

// The goals record belongs to the goals feature; a scene needs a fresh one
// at creation and the scene migrations need one for older records.
const TYPES_OBJECTIFS = geler([
  ["follower", "Followers", 100, ""],
  ["sub", "Abonnés", 25, ""],
  ["gift_sub", "Subs Offerts", 10, ""],
  ["bits", "Bits", 10000, "bits"],
  ["viewer", "Viewers", 500, ""],
  ["custom", "Personnalisé", 10, ""],
]);

function idObjectif() {
  let s = "";
  for (let i = 0; i < 5; i++) s += ALPHABET[Math.floor(Math.random() * ALPHABET.length)];
  return `goal_${Date.now()}_${s}`;
}

/** A fresh default goals record: one goal per kind and the viewer insert. */
export function creerObjectifsParDefaut() {
  return {
    goals: TYPES_OBJECTIFS.map(([type, titre, cible, unite], i) => ({
      id: idObjectif(),
      type,
      titre,
      cible,
      unite,
      actif: true,
      couleur: "#22d3ee",
      position: { x: 9 + 16.4 * i, y: 95, largeur: 14, hauteur: 6 },
      valeurManuelle: 0,
    })),
    encartViewers: { actif: true, position: { x: 90, y: 8, largeur: 6, hauteur: 5 } },
  };
}

// --- Constructors -----------------------------------------------------------

const tailleOuDefaut = (v, defaut) => (typeof v === "number" && v !== 0 && Number.isFinite(v) ? v : defaut);

/**
 * A new widget of `type`: the override's size when non-zero, else the kind's;
 * centred on the canvas; then every override field copied over, last.
 */
export function creerWidget(type = "vide", overrides = {}) {
  const o = overrides && typeof overrides === "object" ? overrides : {};
  const connu = estTypeConnu(type);
  const taille = connu ? WIDGET_DIMENSIONS_PAR_TYPE[type] : WIDGET_DIMENSIONS_PAR_TYPE.vide;
  const largeur = tailleOuDefaut(o.largeur, taille.largeur);
  const hauteur = tailleOuDefaut(o.hauteur, taille.hauteur);
  const titre = typeof o.titre === "string" && o.titre !== "" ? o.titre : connu ? TITRES_PAR_TYPE[type] : "Widget";
  return {
    id: genererIdWidget(),
    type,
    titre,
    // Math.round rounds halves upwards, as the centring wants.
    x: Math.round((LARGEUR_CANVAS - largeur) / 2),
    y: Math.round((HAUTEUR_CANVAS - hauteur) / 2),
    largeur,
    hauteur,
    zIndex: 1,
    verrouille: false,
    reduit: false,
    visible: true,
    trouObs: type === "camera",
    modeFlottant: false,
    contenu: contenuParDefaut(type),
    transformations: { ...TRANSFORMATIONS_DEFAUT },
    filtres: { ...FILTRES_DEFAUT },
    bordure: { ...BORDURE_DEFAUT },
    ombre: { ...OMBRE_DEFAUT },
    modeFusion: "normal",
    ...o,
    // A zero size or an empty title in the overrides falls back, even though
    // the overrides are copied last.
    largeur,
    hauteur,
    titre,
  };
}

/** A new scene named `nom` with every default and a fresh goals record. */
export function creerScene(nom = "Scène") {
  return {
    id: genererIdScene(),
    nom,
    fond: null,
    widgets: [],
    cadreWidget: { ...CADRE_DEFAUT },
    cadreApp: { ...CADRE_DEFAUT },
    transformationsFond: { ...TRANSFORMATIONS_DEFAUT },
    filtresFond: { ...FILTRES_DEFAUT },
    scanlinesFond: false,
    objectifs: creerObjectifsParDefaut(),
    privee: false,
    miseEnAvant: false,
  };
}

/** The value of the store at page start: one "Scène 1", active, version 0. */
export function etatInitial() {
  const scene = creerScene("Scène 1");
  return { scenes: [scene], sceneActiveId: scene.id, widgetSelectionneId: null, version: 0 };
}

// --- Store ------------------------------------------------------------------

/** Every scene of the page: {scenes, sceneActiveId, widgetSelectionneId, version}. */
export const scenesStore = writable(etatInitial());

/** The active scene of a store value, or null. */
export function sceneActiveDe(etat) {
  const liste = Array.isArray(etat?.scenes) ? etat.scenes : [];
  return liste.find((s) => s?.id === etat.sceneActiveId) ?? null;
}

export const scenes = derived(scenesStore, ($s) => $s.scenes);
export const sceneActiveId = derived(scenesStore, ($s) => $s.sceneActiveId);
export const sceneActive = derived(scenesStore, ($s) => sceneActiveDe($s));
export const widgetsActifs = derived(sceneActive, ($scene) => (Array.isArray($scene?.widgets) ? $scene.widgets : []));
export const widgetSelectionneId = derived(scenesStore, ($s) => $s.widgetSelectionneId);
export const widgetSelectionne = derived(scenesStore, ($s) => {
  const id = $s.widgetSelectionneId;
  if (id === null || id === undefined) return null;
  const widgets = sceneActiveDe($s)?.widgets;
  return (Array.isArray(widgets) && widgets.find((w) => w?.id === id)) || null;
});

// --- Scene transitions --------------------------------------------------------

// The transitions feature plugs its two functions in here: the operations
// start a transition when the active scene changes, and the snapshot carries
// the one in progress. Until it does, there is none.
let fournisseurTransitions = { declencherTransition: () => null, getTransitionEnCours: () => null };

/** Installs the transitions feature's `declencherTransition` and `getTransitionEnCours`. */
export function brancherTransitions({ declencherTransition, getTransitionEnCours } = {}) {
  fournisseurTransitions = {
    declencherTransition: typeof declencherTransition === "function" ? declencherTransition : () => null,
    getTransitionEnCours: typeof getTransitionEnCours === "function" ? getTransitionEnCours : () => null,
  };
}

export function declencherTransition(...args) {
  return fournisseurTransitions.declencherTransition(...args);
}

export function getTransitionEnCours() {
  return fournisseurTransitions.getTransitionEnCours();
}

// --- Drop mode ------------------------------------------------------------------

/** True while dropping a file on the window imports it (armed from the sidebar). */
export const dragDropActif = writable(false);
