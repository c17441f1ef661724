// Follower and subscriber goals: their migration, their loading from the
// active scene, the bits polling and the overlay; stand-ins (and the neutral
// state) until the goals feature lands.
import { get, writable } from "svelte/store";
import { rien, rienAsync } from "../cadre/a-venir.js";
import { sceneActive, sceneActiveId } from "../scenes/scenes.js";
import { nombreViewers } from "../twitch/twitch.js";

export const migrerConfigGlobaleVersScenes = rienAsync;
export const chargerObjectifsDepuisScene = rien;
export const demarrerSyncObjectifs = rien;
export const demarrerPollingBits = rien;
export const arreterPollingBits = rien;

export const objectifsStore = writable([]);
export const totalFollowers = writable(0);
export const totalSubscriptions = writable(0);
/** The goals overlay as the page draws it. */
export function snapshotObjectifs() {
  return { goals: [], encartViewers: { actif: false, position: null, valeur: get(nombreViewers) } };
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
