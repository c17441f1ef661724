// The widget creation card's presets and size rules, the delivery phrases
// and the four scene templates offered by the welcome modal.
import { ajouterWidget, creerNouvelleScene } from "./operations.js";
import { titreParDefaut } from "./scenes.js";

export const PRESETS_TAILLE = Object.freeze([
  Object.freeze({ id: "defaut", cle: "calqueCartesFlottantes.presetDefaut", largeur: null, hauteur: null }),
  Object.freeze({ id: "360p", label: "360p", largeur: 640, hauteur: 360 }),
  Object.freeze({ id: "480p", label: "480p", largeur: 854, hauteur: 480 }),
  Object.freeze({ id: "720p", label: "720p", largeur: 1280, hauteur: 720 }),
  Object.freeze({ id: "1080p", label: "1080p", largeur: 1920, hauteur: 1080 }),
  Object.freeze({ id: "custom", cle: "calqueCartesFlottantes.presetPersonnalise", largeur: null, hauteur: null }),
]);

export const PHRASES_LIVRAISON = Object.freeze([
  "J'ai déposé ton {type} au centre, à toi de jouer !",
  "Voilà ton {type} ! Je te le laisse, personnalise-le bien.",
  "Livraison ! Ton {type} est posé au centre.",
]);

/** A field's text read as a size: nearest integer, `defaut` when empty, 0 or not a number, then bounded. */
function lireTaille(valeur, defaut, max) {
  const n = Math.round(Number(valeur));
  const v = Number.isFinite(n) && n !== 0 ? n : defaut;
  return Math.min(Math.max(v, 50), max);
}

/** Size of the widget the card creates for a preset and the two fields. */
export function tailleCreation(presetId, champLargeur, champHauteur) {
  const p = PRESETS_TAILLE.find((x) => x.id === presetId);
  if (p && p.largeur !== null) return { largeur: p.largeur, hauteur: p.hauteur };
  return { largeur: lireTaille(champLargeur, 480, 1920), hauteur: lireTaille(champHauteur, 270, 1080) };
}

/** The word the mascot's phrase uses for a kind. */
export function motType(type) {
  if (type === "media") return "Média";
  if (type === "chat") return "Chat";
  return "Widget";
}

export function phraseLivraison(type, aleatoire = Math.random) {
  const i = Math.min(PHRASES_LIVRAISON.length - 1, Math.floor(aleatoire() * PHRASES_LIVRAISON.length));
  return PHRASES_LIVRAISON[Math.max(0, i)].replace("{type}", motType(type));
}

/** Where the delivery aims: the top-left corner of the centred widget. */
export function cibleLivraison(largeur, hauteur) {
  return { x: Math.round((1920 - largeur) / 2), y: Math.round((1080 - hauteur) / 2) };
}

const modele = (id, nom, icone, description, couleur, widgets, nomScene = nom) =>
  Object.freeze({
    id,
    nom,
    icone,
    description,
    couleur,
    appliquer() {
      creerNouvelleScene(nomScene);
      for (const [type, surcharges] of widgets) ajouterWidget(type, { ...surcharges });
    },
  });

export const MODELES_SCENES = Object.freeze([
  modele("jeu-16-9", "Jeu 16:9", "🎮", "Jeu plein écran à gauche, chat à droite, caméra en bas.", "#22d3ee", [
    ["vide", { x: 24, y: 120, largeur: 1280, hauteur: 720, trouObs: true, titre: "Zone de jeu" }],
    ["chat", { x: 1344, y: 120, largeur: 480, hauteur: 720 }],
    ["camera", { x: 1104, y: 696, largeur: 240, hauteur: 135 }],
  ]),
  modele("jeu-4-3", "Jeu 4:3", "👾", "Format rétro 4:3 à gauche, chat à droite, caméra en bas.", "#a78bfa", [
    ["vide", { x: 24, y: 156, largeur: 1024, hauteur: 768, trouObs: true, titre: "Zone de jeu" }],
    ["chat", { x: 1088, y: 156, largeur: 480, hauteur: 768 }],
    ["camera", { x: 848, y: 888, largeur: 240, hauteur: 135 }],
  ]),
  modele("just-chatting", "Just Chatting", "💬", "Caméra grande au centre, chat à droite. Pour discussions.", "#34d399", [
    ["camera", { x: 80, y: 270, largeur: 960, hauteur: 540 }],
    ["chat", { x: 1120, y: 120, largeur: 480, hauteur: 840 }],
  ]),
  modele("vierge", "Page vierge", "⬜", "Scène vide avec les objectifs. Pour les utilisateurs avancés.", "#94a3b8", [], "Scène"),
]);

// The mascot's delivery (x, y, message, action, ghost {largeur, hauteur,
// label}): it runs the action once when it sets its load down. Until the
// mascot module plugs itself in here, the widget is added at once.
let livreur = null;

export function brancherLivraison(f) {
  livreur = typeof f === "function" ? f : null;
}

export function livrer(x, y, message, action, fantome = {}) {
  let fait = false;
  const une = () => {
    if (fait) return;
    fait = true;
    action();
  };
  if (livreur) livreur(x, y, message, une, fantome);
  else une();
}

/** What the creation card's "Créer" does once the size is known. */
export function creerDepuisCarte(type, presetId, champLargeur, champHauteur, aleatoire = Math.random) {
  const { largeur, hauteur } = tailleCreation(presetId, champLargeur, champHauteur);
  const { x, y } = cibleLivraison(largeur, hauteur);
  const fantome = { largeur, hauteur, label: titreParDefaut(type) };
  livrer(x, y, phraseLivraison(type, aleatoire), () => ajouterWidget(type, { largeur, hauteur }), fantome);
  return { largeur, hauteur };
}
