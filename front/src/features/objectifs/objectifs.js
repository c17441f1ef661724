// Stream goals: each scene's goals record (goal bars and the viewer box),
// loaded when the scene becomes active and written back to the scene it was
// edited in; the legacy global record's migration; the bits polling; the
// snapshot the broadcast page draws.
import { derived, get, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { calculerTotaux, totalBits, totalFollowers, totalSubsOfferts, totalSubscriptions, totauxConnus } from "../communaute/communaute.js";
import { objectifsDiffusionStore } from "../diffusion/stores.js";
import { lireReglages, ouvrirReglages } from "../reglages/reglages.js";
import { creerObjectifsParDefaut, sceneActive, sceneActiveId, scenesStore } from "../scenes/scenes.js";
import { appelHelixAvecRefresh, nombreViewers, streamInfo, twitchConnecte } from "../twitch/twitch.js";

export { totalFollowers, totalSubscriptions };

export const CLE_LEGACY = "objectifs-config";
export const DELAI_ECRITURE_MS = 300;
export const BITS_MS = 5 * 60 * 1000;
export const TITRES = Object.freeze({
  follower: "Followers",
  sub: "Abonnés",
  gift_sub: "Subs Offerts",
  bits: "Bits",
  viewer: "Viewers",
  custom: "Personnalisé",
});
export const TYPES_IMPLEMENTES = Object.freeze(Object.keys(TITRES));
// Kinds of older records that are kept and shown as coming, never counted.
export const TYPES_A_VENIR = Object.freeze(["donation", "charity"]);

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const fini = (v) => typeof v === "number" && Number.isFinite(v);

/** The goals configuration of the scene being shown: {goals, encartViewers}. */
export const objectifsStore = writable(creerObjectifsParDefaut());

/** value / target clamped to 0..1; 0 when the target is not above 0 or either is not finite. */
export function progression(valeur, cible) {
  if (!fini(valeur) || !fini(cible) || cible <= 0) return 0;
  return Math.min(1, Math.max(0, valeur / cible));
}

/**
 * The value a goal shows: custom goals their manual value; the others the
 * live value when it is known, else the manual value. Coming kinds: 0.
 * @param {{follower?: number, sub?: number, gift_sub?: number, bits?: number, viewer?: number}} live
 *   only the known values
 */
export function valeurObjectif(g, live) {
  const manuelle = fini(g?.valeurManuelle) ? g.valeurManuelle : 0;
  if (TYPES_A_VENIR.includes(g?.type)) return 0;
  if (g?.type === "custom") return manuelle;
  return fini(live?.[g?.type]) ? live[g.type] : manuelle;
}

/** The goals overlay from a configuration and the known live values. */
export function construireSnapshotObjectifs(config, live, viewers) {
  const c = estObjet(config) ? config : {};
  const goals = (Array.isArray(c.goals) ? c.goals : []).filter(estObjet).map((g) => {
    const valeurCourante = valeurObjectif(g, live);
    const aVenir = TYPES_A_VENIR.includes(g.type);
    return {
      id: g.id,
      type: g.type,
      titre: String(g.titre ?? ""),
      cible: g.cible,
      unite: String(g.unite ?? ""),
      actif: g.actif === true,
      couleur: g.couleur,
      position: g.position,
      valeurCourante,
      progression: aVenir ? 0 : progression(valeurCourante, g.cible),
      ...(aVenir ? { aVenir: true } : {}),
    };
  });
  const e = estObjet(c.encartViewers) ? c.encartViewers : {};
  return {
    goals,
    encartViewers: { actif: e.actif === true, position: e.position ?? null, valeur: fini(viewers) ? viewers : 0 },
  };
}

/** The live values known now, by goal kind. */
export function valeursConnues() {
  const connus = get(totauxConnus);
  const live = {};
  if (connus.followers) live.follower = get(totalFollowers);
  if (connus.abonnes) {
    live.sub = get(totalSubscriptions);
    live.gift_sub = get(totalSubsOfferts);
  }
  if (connus.bits) live.bits = get(totalBits);
  if (get(streamInfo)) live.viewer = get(nombreViewers);
  return live;
}

/** The goals overlay as the page draws it. */
export function snapshotObjectifs() {
  return construireSnapshotObjectifs(get(objectifsStore), valeursConnues(), get(streamInfo) ? get(nombreViewers) : 0);
}

/** The snapshot, kept current (the editor layer draws it). */
export const objectifsAffiches = derived(
  [objectifsStore, totalFollowers, totalSubscriptions, totalSubsOfferts, totalBits, totauxConnus, streamInfo, nombreViewers],
  () => snapshotObjectifs(),
);

// --- Loading and write-back -------------------------------------------------

let sceneChargee = null; // id of the scene whose goals the store holds
let chargement = false;
// The record a load put in the store. A load that runs inside another
// store's notification (the active scene's subscription) has its own
// notification delivered after it returns, once `chargement` is over: this
// tells that echo from an edit.
let recordCharge = null;
let minuteurEcriture = null;

/** Gives each goal without a title its kind's name; answers the record and whether it changed. */
export function normaliserTitres(objectifs) {
  let change = false;
  const goals = objectifs.goals.map((g) => {
    if (!estObjet(g) || (typeof g.titre === "string" && g.titre.trim() !== "") || !TITRES[g.type]) return g;
    change = true;
    return { ...g, titre: TITRES[g.type] };
  });
  return { objectifs: change ? { ...objectifs, goals } : objectifs, change };
}

// Replaces one scene's goals, counting one change of the scenes.
function ecrireDansScene(id, objectifs) {
  const etat = get(scenesStore);
  if (!Array.isArray(etat?.scenes) || !etat.scenes.some((s) => s?.id === id)) return false;
  scenesStore.set({
    ...etat,
    scenes: etat.scenes.map((s) => (s?.id === id ? { ...s, objectifs } : s)),
    version: (Number.isInteger(etat.version) ? etat.version : 0) + 1,
  });
  return true;
}

/** Writes a pending change now, into the scene it was made in. */
export function viderEcritureObjectifs() {
  if (minuteurEcriture === null) return;
  clearTimeout(minuteurEcriture);
  minuteurEcriture = null;
  if (sceneChargee !== null) ecrireDansScene(sceneChargee, get(objectifsStore));
}

/** Loads a scene's goals (the default record when it has none). */
export function chargerObjectifsDepuisScene(scene) {
  viderEcritureObjectifs();
  chargement = true;
  try {
    const brut = estObjet(scene?.objectifs) && Array.isArray(scene.objectifs.goals) ? scene.objectifs : creerObjectifsParDefaut();
    const { objectifs, change } = normaliserTitres(brut);
    sceneChargee = scene?.id ?? null;
    recordCharge = objectifs;
    objectifsStore.set(objectifs);
    if (change && sceneChargee !== null) ecrireDansScene(sceneChargee, objectifs);
  } finally {
    chargement = false;
  }
}

// Each change of the store, outside a load, is written 300 ms later.
objectifsStore.subscribe((o) => {
  if (chargement || sceneChargee === null || o === recordCharge) return;
  clearTimeout(minuteurEcriture);
  minuteurEcriture = setTimeout(() => {
    minuteurEcriture = null;
    ecrireDansScene(sceneChargee, get(objectifsStore));
  }, DELAI_ECRITURE_MS);
});

/** Copies the legacy global goals into every scene, then deletes the key. */
export async function migrerConfigGlobaleVersScenes() {
  const lu = await lireReglages([CLE_LEGACY]);
  if (!Object.hasOwn(lu, CLE_LEGACY)) return;
  const ancien = lu[CLE_LEGACY];
  if (estObjet(ancien) && Array.isArray(ancien.goals) && ancien.goals.length > 0) {
    const etat = get(scenesStore);
    scenesStore.set({
      ...etat,
      scenes: etat.scenes.map((s) => ({ ...s, objectifs: structuredClone(ancien) })),
      version: (Number.isInteger(etat.version) ? etat.version : 0) + 1,
    });
  }
  const magasin = await ouvrirReglages();
  await magasin.delete(CLE_LEGACY);
  await magasin.save();
}

// --- Edits (card, canvas and shortcuts) -------------------------------------

function changerObjectifs(f) {
  objectifsStore.update((o) => f(estObjet(o) ? o : creerObjectifsParDefaut()));
}

export function mettreAJourObjectif(id, patch) {
  changerObjectifs((o) => ({ ...o, goals: o.goals.map((g) => (g.id === id ? { ...g, ...patch } : g)) }));
}
export function supprimerObjectif(id) {
  changerObjectifs((o) => ({ ...o, goals: o.goals.filter((g) => g.id !== id) }));
}
export function mettreAJourEncartViewers(patch) {
  changerObjectifs((o) => ({ ...o, encartViewers: { ...o.encartViewers, ...patch } }));
}
/** Adds a goal of `type` from the defaults. */
export function ajouterObjectif(type) {
  const modele = creerObjectifsParDefaut().goals.find((g) => g.type === type);
  if (!modele) return null;
  changerObjectifs((o) => ({ ...o, goals: [...o.goals, modele] }));
  return modele;
}
export function basculerEncartViewers() {
  changerObjectifs((o) => ({ ...o, encartViewers: { ...o.encartViewers, actif: o.encartViewers?.actif !== true } }));
}
export function activerTousObjectifs() {
  changerObjectifs((o) => {
    const presents = new Set(o.goals.map((g) => g.type));
    const ajouts = creerObjectifsParDefaut().goals.filter((g) => !presents.has(g.type));
    return {
      ...o,
      goals: [...o.goals.map((g) => ({ ...g, actif: true })), ...ajouts],
      encartViewers: { ...o.encartViewers, actif: true },
    };
  });
}
export function desactiverTousObjectifs() {
  changerObjectifs((o) => ({
    ...o,
    goals: o.goals.map((g) => ({ ...g, actif: false })),
    encartViewers: { ...o.encartViewers, actif: false },
  }));
}

// --- Bits polling -------------------------------------------------------------

let minuteurBits = null;
let arretConnexionBits = null;

async function chargerBits() {
  if (!get(twitchConnecte)) return;
  try {
    const b = await appelHelixAvecRefresh((accessToken) => invoke("twitch_get_bits_leaderboard", { accessToken, period: "all", count: 100 }));
    totalBits.set(calculerTotaux({ bits: b }).bits);
    totauxConnus.update((c) => ({ ...c, bits: true }));
  } catch (e) {
    console.warn("[Objectifs] Bits indisponibles :", texteErreur(e));
  }
}

/** Loads the bits total now (and at each sign-in), then every 5 minutes. */
export function demarrerPollingBits() {
  arreterPollingBits();
  arretConnexionBits = twitchConnecte.subscribe((oui) => oui && chargerBits());
  minuteurBits = setInterval(chargerBits, BITS_MS);
}
export function arreterPollingBits() {
  clearInterval(minuteurBits);
  minuteurBits = null;
  arretConnexionBits?.();
  arretConnexionBits = null;
}

// --- Broadcast page -----------------------------------------------------------

/** The broadcast page's listener of the window event "objectifs:sync" (a goals record); answers its stop. */
export function demarrerSyncObjectifs() {
  if (typeof window === "undefined") return () => {};
  const surSync = (e) => {
    const o = e?.detail;
    if (estObjet(o) && Array.isArray(o.goals)) objectifsDiffusionStore.set(o);
  };
  window.addEventListener("objectifs:sync", surSync);
  return () => window.removeEventListener("objectifs:sync", surSync);
}

/**
 * The start-up's goals of the active scene, once the legacy goals are
 * migrated: loads them now, then again whenever the active scene becomes
 * another one (the current id counts as seen). Its stop ends the follow-up.
 */
export function creerModuleObjectifsScene({
  charger = chargerObjectifsDepuisScene,
  scene = sceneActive,
  sceneId = sceneActiveId,
} = {}) {
  return {
    nom: "objectifsSceneActive",
    apres: "migrerConfigGlobaleVersScenes",
    demarrer() {
      charger(get(scene));
      let vu = get(sceneId);
      return sceneId.subscribe((id) => {
        if (id === vu) return;
        vu = id;
        charger(get(scene));
      });
    },
  };
}

/** Tests only. */
export function _reinitialiserPourTests() {
  clearTimeout(minuteurEcriture);
  minuteurEcriture = null;
  sceneChargee = null;
  recordCharge = null;
  arreterPollingBits();
  chargement = true;
  objectifsStore.set(creerObjectifsParDefaut());
  chargement = false;
}
