// The floating cards: the catalogue of the 38 cards, the store of the open
// ones (id -> geometry, in opening order, which is also the drawing order)
// and the operations every part of the dashboard opens and closes them with.
import { derived, get, writable } from "svelte/store";

// Height of the top bar and the scene tabs above the card layer.
export const HAUTEUR_BANDEAU = 88;
export const DECALAGE_CASCADE = 32;
export const LARGEUR_MIN = 240;
export const HAUTEUR_MIN = 160;

const carte = (section, titre, cascade = 0) => Object.freeze({ section, titre, cascade });

/** id -> {section, titre, cascade}; the title is French in both languages. */
export const CATALOGUE_CARTES = Object.freeze({
  connexions: carte("chat", "Connexions"),
  "connexions-twitch": carte("chat", "Twitch + Chat"),
  "connexions-obs": carte("obs", "OBS Studio", 1),
  "scenes-obs": carte("obs", "Scènes OBS", 1),
  "sources-obs": carte("obs", "Sources", 2),
  streaming: carte("streaming", "Démarrer le streaming"),
  enregistrement: carte("obs", "Enregistrement", 4),
  profils: carte("obs", "Profils", 5),
  "creation-widget": carte("widgets", "Créer un widget"),
  "gestion-widgets": carte("widgets", "Gestion des widgets", 1),
  "lancement-applications": carte("obs", "Lancer une application", 6),
  transitions: carte("transitions", "Transition de scène"),
  "ecran-attente": carte("attente", "Écran d'attente"),
  "galerie-cadres": carte("cadres", "Mes cadres"),
  "import-media": carte("medias", "Importer un média"),
  wallpaper: carte("medias", "Wallpaper", 3),
  "widget-transformations": carte("widgets", "Transformations", 2),
  "widget-filtres": carte("widgets", "Filtres", 3),
  "widget-bordure": carte("widgets", "Bordure", 4),
  "widget-ombre": carte("widgets", "Ombre", 5),
  "widget-fusion": carte("widgets", "Mode de fusion", 6),
  "fond-transformations": carte("medias", "Transformations du fond", 1),
  "fond-filtres": carte("medias", "Filtres du fond", 2),
  "chat-style": carte("chat", "Style du chat", 1),
  "lecteur-musique": carte("musique", "Lecteur musical"),
  communaute: carte("communaute", "Communauté"),
  "interactions-viewer": carte("chat", "Interactions Viewer", 2),
  "pad-numerique": carte("pad", "Pad numérique"),
  planning: carte("planning", "Planning"),
  presentation: carte("presentation", "Présentation de Streamer"),
  camera: carte("camera", "Caméra"),
  "just-chatting": carte("just-chatting", "Just Chatting"),
  objectifs: carte("objectifs", "Overlay d'objectifs"),
  "raccourcis-clavier": carte("raccourcis", "Raccourcis clavier"),
  "stats-stream": carte("stats", "Santé du stream"),
  diagnostic: carte("stats", "Diagnostic diffusion"),
  guide: carte("transitions", "Guide de démarrage"),
  "reseau-social": carte("reseau-social", "Réseau Social"),
});

/** Accent colour of each section (the card frame's border and tint). */
export const COULEURS_SECTIONS = Object.freeze({
  obs: "#f59e0b",
  widgets: "#eab308",
  medias: "#22c55e",
  cadres: "#a78bfa",
  transitions: "#06b6d4",
  streaming: "#ef4444",
  chat: "#a855f7",
  attente: "#3b82f6",
  musique: "#84cc16",
  communaute: "#f59e0b",
  pad: "#8B5CF6",
  planning: "#f59e0b",
  presentation: "#d946ef",
  camera: "#06b6d4",
  "just-chatting": "#06b6d4",
  objectifs: "#10b981",
  raccourcis: "#6366f1",
  stats: "#14b8a6",
  "reseau-social": "#8b5cf6",
});

export function couleurSection(section) {
  return COULEURS_SECTIONS[section] ?? COULEURS_SECTIONS.obs;
}

/** @typedef {{ x: number, y: number, largeur: number, hauteur: number }} Geometrie */

/** id -> geometry of the open cards, in opening order. Not persisted. */
export const cartesOuvertes = writable(/** @type {Record<string, Geometrie>} */ ({}));
export const listeCartesOuvertes = derived(cartesOuvertes, (c) => Object.keys(c));
export const auMoinsUneCarte = derived(cartesOuvertes, (c) => Object.keys(c).length > 0);

export function getDefCarte(id) {
  return typeof id === "string" && Object.hasOwn(CATALOGUE_CARTES, id) ? CATALOGUE_CARTES[id] : null;
}

export function isCarteOuverte(id) {
  return Object.hasOwn(get(cartesOuvertes), id);
}

const arrondi = (v) => Math.round(v);

// How many cascade steps the catalogue uses (0 to 6).
const NB_PAS_CASCADE = 1 + Math.max(...Object.values(CATALOGUE_CARTES).map((c) => c.cascade));

/**
 * The places of one axis, in the order the cascade takes them: from the
 * centred place onwards by `pas` while the card stays inside the layer, then
 * the places before it, from the edge inwards.
 */
function placesAxe(depart, marge, pas) {
  const places = [];
  for (let p = depart; p <= marge; p += pas) places.push(p);
  const avant = [];
  for (let p = depart - pas; p >= 0; p -= pas) avant.unshift(p);
  return places.length > 0 ? [...places, ...avant] : [depart];
}

/**
 * Where a card opens: centred over 90 % of the card layer, shifted right by
 * 32 px per cascade step. The steps that would push the card past the right
 * edge wrap to the left of the centred place, then to the next row (32 px
 * lower, or higher near the bottom edge; 16 px when the layer has too little
 * height for that): cards of different steps open apart, and whole on the
 * layer. Without a window the layer is 1920 x (1080 - 88).
 */
export function geometrieOuverture(cascade = 0, fenetre = globalThis.window) {
  const W = fenetre ? fenetre.innerWidth : 1920;
  const H = (fenetre ? fenetre.innerHeight : 1080) - HAUTEUR_BANDEAU;
  const largeur = arrondi(0.9 * W);
  const hauteur = arrondi(0.9 * H);
  const x0 = Math.max(0, arrondi((W - largeur) / 2));
  const y0 = Math.max(0, arrondi((H - hauteur) / 2));
  const colonnes = placesAxe(x0, W - largeur, DECALAGE_CASCADE);
  let lignes = placesAxe(y0, H - hauteur, DECALAGE_CASCADE);
  if (colonnes.length * lignes.length < NB_PAS_CASCADE) lignes = placesAxe(y0, H - hauteur, DECALAGE_CASCADE / 2);
  const pas = Number.isInteger(cascade) && cascade > 0 ? cascade : 0;
  return {
    x: colonnes[pas % colonnes.length],
    y: lignes[Math.floor(pas / colonnes.length) % lignes.length],
    largeur,
    hauteur,
  };
}

export function ouvrirCarte(id) {
  const def = getDefCarte(id);
  if (!def) {
    console.warn(`Carte inconnue : ${id}`);
    return;
  }
  cartesOuvertes.update((c) => (Object.hasOwn(c, id) ? c : { ...c, [id]: geometrieOuverture(def.cascade) }));
}

export function fermerCarte(id) {
  cartesOuvertes.update((c) => {
    if (!Object.hasOwn(c, id)) return c;
    const { [id]: _ferme, ...reste } = c;
    return reste;
  });
}

export function basculerCarte(id) {
  if (isCarteOuverte(id)) fermerCarte(id);
  else ouvrirCarte(id);
}

export function fermerToutesCartes() {
  cartesOuvertes.set({});
}

// Every value that reaches the card's style is a finite number.
const fini = (v, repli) => (Number.isFinite(v) ? v : repli);

export function mettreAJourPositionCarte(id, x, y) {
  cartesOuvertes.update((c) => {
    if (!Object.hasOwn(c, id)) return c;
    return { ...c, [id]: { ...c[id], x: fini(x, c[id].x), y: fini(y, c[id].y) } };
  });
}

export function mettreAJourTailleCarte(id, largeur, hauteur) {
  cartesOuvertes.update((c) => {
    if (!Object.hasOwn(c, id)) return c;
    return {
      ...c,
      [id]: {
        ...c[id],
        largeur: Math.max(LARGEUR_MIN, fini(largeur, c[id].largeur)),
        hauteur: Math.max(HAUTEUR_MIN, fini(hauteur, c[id].hauteur)),
      },
    };
  });
}

/** The size a resize drag gives, never below 240 x 160. */
export function tailleRedimensionnee(largeur0, hauteur0, dx, dy) {
  return { largeur: Math.max(LARGEUR_MIN, largeur0 + dx), hauteur: Math.max(HAUTEUR_MIN, hauteur0 + dy) };
}
