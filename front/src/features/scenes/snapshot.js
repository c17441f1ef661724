// The broadcast snapshot: the dashboard reduces its store to the active
// scene, and the broadcast page rebuilds a one-scene store from every
// snapshot it receives, so the same read-only canvas draws it.
//
// A snapshot arrives from the network: hydration keeps only what has the
// expected shape. Geometry becomes finite numbers, colours are checked, ids
// are reduced to safe characters (they end up in SVG ids and references),
// and nothing of it is ever treated as markup.
import { get, writable } from "svelte/store";
import { couleurSure, nombreFini } from "../mise_en_forme/styles.js";
import {
  CADRE_DEFAUT,
  WIDGET_DIMENSIONS_PAR_TYPE,
  creerScene,
  estTypeConnu,
  getTransitionEnCours,
  sceneActiveDe,
  scenesStore,
} from "./scenes.js";

/** Base address of the broadcast server's `/medias` route, or null. */
export const urlBaseMedias = writable(null);

/**
 * The address of a stored media: null for an empty name; an http(s) address
 * unchanged; else "{base}/{nom}" (null while no base is known).
 */
export function construireUrlMedia(nom, base) {
  if (typeof nom !== "string" || nom === "") return null;
  if (/^https?:\/\//i.test(nom)) return nom;
  if (typeof base !== "string" || base === "") return null;
  return `${base.replace(/\/+$/, "")}/${encodeURIComponent(nom)}`;
}

/** Store of the broadcast page: the transition received with the last snapshot, or null. */
export const transitionDiffusion = writable(null);

/**
 * The snapshot of the active scene: its background, widgets, frames and
 * background styles (the store's own records), the store's `version`, and the
 * transition in progress when there is one.
 */
export function snapshotDiffusion() {
  const etat = get(scenesStore);
  const scene = sceneActiveDe(etat);
  const snapshot = {
    fond: scene?.fond ?? null,
    widgets: Array.isArray(scene?.widgets) ? scene.widgets : [],
    cadreWidget: scene?.cadreWidget ?? null,
    cadreApp: scene?.cadreApp ?? null,
    transformationsFond: scene?.transformationsFond ?? null,
    filtresFond: scene?.filtresFond ?? null,
    version: Number.isInteger(etat?.version) ? etat.version : 0,
  };
  const transition = getTransitionEnCours();
  if (transition !== null && transition !== undefined) snapshot.transition = transition;
  return snapshot;
}

// --- Hydration (broadcast page) ---------------------------------------------

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const texteOu = (v, defaut) => (typeof v === "string" ? v : defaut);

/** An id fit for keys and SVG ids: letters, digits, "_" and "-" only. */
export function idSur(v) {
  const t = typeof v === "string" || typeof v === "number" ? String(v) : "";
  const propre = t.replace(/[^A-Za-z0-9_-]/g, "_").slice(0, 64);
  return propre === "" ? "sans_id" : propre;
}

function mediaSur(m) {
  if (!estObjet(m)) return null;
  return {
    ...m,
    kind: m.kind === "video" ? "video" : "image",
    cheminAbsolu: typeof m.cheminAbsolu === "string" && m.cheminAbsolu !== "" ? m.cheminAbsolu : null,
    nomFichier: texteOu(m.nomFichier, null),
    ...(m.volume !== undefined ? { volume: Math.min(Math.max(nombreFini(m.volume, 1), 0), 1) } : {}),
  };
}

function contenuSur(c) {
  if (!estObjet(c)) return null;
  const sur = { ...c };
  if ("cheminAbsolu" in c || "kind" in c) Object.assign(sur, mediaSur(c));
  if ("mediaArrierePlan" in c) sur.mediaArrierePlan = mediaSur(c.mediaArrierePlan);
  if ("couleurPresse" in c) sur.couleurPresse = couleurSure(c.couleurPresse, "#8b5cf6");
  if ("couleurFond" in c) sur.couleurFond = couleurSure(c.couleurFond, "transparent");
  if ("volume" in c) sur.volume = Math.min(Math.max(nombreFini(c.volume, 1), 0), 1);
  return sur;
}

/** A widget as the read-only canvas may draw it, or null for what is not one. */
export function widgetSur(w, index = 0) {
  if (!estObjet(w)) return null;
  const type = typeof w.type === "string" ? w.type : "vide";
  const taille = estTypeConnu(type) ? WIDGET_DIMENSIONS_PAR_TYPE[type] : WIDGET_DIMENSIONS_PAR_TYPE.vide;
  return {
    ...w,
    id: w.id === undefined || w.id === null ? `w_${index}` : idSur(w.id),
    type,
    titre: texteOu(w.titre, ""),
    x: nombreFini(w.x, 0),
    y: nombreFini(w.y, 0),
    largeur: nombreFini(w.largeur, taille.largeur),
    hauteur: nombreFini(w.hauteur, taille.hauteur),
    zIndex: nombreFini(w.zIndex, 0),
    visible: w.visible !== false,
    trouObs: w.trouObs === true,
    modeFlottant: w.modeFlottant === true,
    verrouille: w.verrouille === true,
    contenu: contenuSur(w.contenu),
  };
}

/** A frame record over the defaults, with its colours and stroke checked. */
export function cadreSur(base, cadre) {
  const c = { ...base, ...(estObjet(cadre) ? cadre : {}) };
  return {
    ...c,
    style: texteOu(c.style, CADRE_DEFAUT.style),
    variante: typeof c.variante === "string" || typeof c.variante === "number" ? c.variante : null,
    couleur: couleurSure(c.couleur, CADRE_DEFAUT.couleur),
    couleurFin: couleurSure(c.couleurFin, CADRE_DEFAUT.couleurFin),
    strokeWidth: nombreFini(c.strokeWidth, CADRE_DEFAUT.strokeWidth),
    degrade: c.degrade === true,
    actif: c.actif === true,
    animationBordure: c.animationBordure === true,
  };
}

// The transition shown on this page and when it clears.
let transitionAffichee = null; // idAnim of the record in `transitionDiffusion`
const transitionsTerminees = new Set(); // idAnim already cleared: never shown again

function recevoirTransition(t) {
  if (!estObjet(t)) return;
  const idAnim = t.idAnim ?? null;
  // The same transition in later snapshots neither restarts nor lengthens it.
  if (idAnim !== null && (idAnim === transitionAffichee || transitionsTerminees.has(idAnim))) return;
  transitionAffichee = idAnim;
  transitionDiffusion.set(t);
  const duree = nombreFini(t.dureeMs, 0);
  const delai = Math.min(Math.max(duree === 0 ? 800 : duree, 0), 60_000) + 100;
  setTimeout(() => {
    const courante = get(transitionDiffusion);
    if (courante !== null && (courante === t || (idAnim !== null && courante.idAnim === idAnim))) {
      transitionDiffusion.set(null);
      transitionAffichee = null;
    }
    if (idAnim !== null) {
      transitionsTerminees.add(idAnim);
      if (transitionsTerminees.size > 50) transitionsTerminees.delete(transitionsTerminees.values().next().value);
    }
  }, delai);
}

/**
 * Rebuilds the page's store from one snapshot: a single scene "Diffusion"
 * holding its background, widgets, frames and background styles, active,
 * with the snapshot's version; records its transition, if any.
 */
export function hydrerScenesPourDiffusion(snapshot) {
  const s = estObjet(snapshot) ? snapshot : {};
  if (typeof s.urlMedias === "string" && s.urlMedias !== "") urlBaseMedias.set(s.urlMedias);

  const widgets = (Array.isArray(s.widgets) ? s.widgets : []).map(widgetSur).filter((w) => w !== null);
  // The canvas keys widgets by id: a repeated id would stop it drawing.
  const vus = new Set();
  for (const w of widgets) {
    let id = w.id;
    for (let n = 2; vus.has(id); n++) id = `${w.id}_${n}`;
    w.id = id;
    vus.add(id);
  }
  const scene = creerScene("Diffusion");
  scene.fond = mediaSur(s.fond);
  scene.widgets = widgets;
  if (estObjet(s.cadreWidget)) scene.cadreWidget = cadreSur(scene.cadreWidget, s.cadreWidget);
  if (estObjet(s.cadreApp)) scene.cadreApp = cadreSur(scene.cadreApp, s.cadreApp);
  // The style builders check every field of these two themselves.
  if (estObjet(s.transformationsFond)) scene.transformationsFond = { ...scene.transformationsFond, ...s.transformationsFond };
  if (estObjet(s.filtresFond)) scene.filtresFond = { ...scene.filtresFond, ...s.filtresFond };

  const version = Number.isInteger(s.version) ? s.version : 0;
  scenesStore.set({ scenes: [scene], sceneActiveId: scene.id, widgetSelectionneId: null, version });
  if (s.transition !== undefined && s.transition !== null) recevoirTransition(s.transition);
}

// For the tests: forget the transitions seen.
export function _reinitialiserTransitionsPourTests() {
  transitionAffichee = null;
  transitionsTerminees.clear();
  transitionDiffusion.set(null);
}
