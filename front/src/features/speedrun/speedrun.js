// The speedrun splitter's front end: the run state, its listener, the
// operations behind the widget's options and the saved preferences. This
// system offers the process no way to watch a game, so every operation but
// the state query fails with the process's text, which lands in "erreur".
import { derived, get, writable } from "svelte/store";
import { invoke, listen } from "../../lib/coquille.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";

export const CLE_CHEMIN_ASL = "speedrun-chemin-asl";
export const CLE_SETTINGS = "speedrun-settings";
export const EVENEMENT_SPEEDRUN = "speedrun:event";

export const etatSpeedrunInitial = () => ({
  cheminAsl: null,
  nomScript: null,
  settings: [],
  actif: false,
  connecte: false,
  nomProcessus: null,
  pidProcessus: null,
  phase: "NotRunning",
  indexSplitCourant: -1,
  totalSplits: 0,
  tempsJeu: "00:00.00",
  tempsReel: "00:00.00",
  tempsFinal: null,
  splits: [],
  erreur: null,
});

export const speedrunStore = writable(etatSpeedrunInitial());
export const estActif = derived(speedrunStore, (s) => s.actif);
export const estConnecte = derived(speedrunStore, (s) => s.connecte);
export const phaseTimer = derived(speedrunStore, (s) => s.phase);
export const tempsJeu = derived(speedrunStore, (s) => s.tempsJeu);
export const indexSplitCourant = derived(speedrunStore, (s) => s.indexSplitCourant);
export const totalSplits = derived(speedrunStore, (s) => s.totalSplits);
export const splits = derived(speedrunStore, (s) => s.splits);
export const erreurSpeedrun = derived(speedrunStore, (s) => s.erreur);

const maj = (patch) => speedrunStore.update((s) => ({ ...s, ...patch }));
const texte = (e) => (typeof e === "string" ? e : (e?.message ?? String(e)));
export const nomDernierComposant = (chemin) => String(chemin ?? "").split(/[/\\]/).pop();

/** The store change of one "speedrun:event". */
export function appliquerEvenementSpeedrun(e) {
  if (!e || typeof e.type !== "string") return;
  const s = get(speedrunStore);
  switch (e.type) {
    case "started":
      return maj({ phase: "Running", indexSplitCourant: 0, erreur: null });
    case "split":
      return maj({
        indexSplitCourant: e.index ?? s.indexSplitCourant + 1,
        splits: [...s.splits, { index: e.index, time: e.time }],
      });
    case "reset":
      return maj({ phase: "NotRunning", indexSplitCourant: -1, tempsJeu: "00:00.00", tempsReel: "00:00.00", tempsFinal: null, splits: [] });
    case "ended":
      return maj({ phase: "Ended", tempsFinal: e.time });
    case "gameTime":
      if (e.time) maj({ tempsJeu: e.time });
      return;
    case "connected":
      return maj({ connecte: true, nomProcessus: e.process, pidProcessus: e.pid, erreur: null });
    case "disconnected":
      return maj({ connecte: false, nomProcessus: null, pidProcessus: null, phase: "NotRunning", indexSplitCourant: -1 });
    case "error":
      return maj({ erreur: e.message });
    case "stopped":
      return maj({ actif: false, connecte: false, phase: "NotRunning" });
    default:
  }
}

let desabonner = null;
export function ecouterEventsSpeedrun({ ecouter = listen } = {}) {
  if (desabonner) return;
  try {
    desabonner = ecouter(EVENEMENT_SPEEDRUN, appliquerEvenementSpeedrun);
  } catch {
    desabonner = null;
  }
}
export function arreterEcouteSpeedrun() {
  desabonner?.();
  desabonner = null;
}

async function sauver(cle, valeur, message) {
  try {
    await ecrireReglages({ [cle]: valeur });
  } catch (e) {
    console.warn(message, e);
  }
}

export async function chargerPreferencesSpeedrun() {
  try {
    const lu = await lireReglages([CLE_CHEMIN_ASL, CLE_SETTINGS]);
    const chemin = lu[CLE_CHEMIN_ASL];
    if (typeof chemin === "string" && chemin !== "") maj({ cheminAsl: chemin, nomScript: nomDernierComposant(chemin) });
    const settings = lu[CLE_SETTINGS];
    if (Array.isArray(settings)) maj({ settings });
  } catch (e) {
    console.warn("[Speedrun] Impossible de charger les préférences:", e);
  }
}

export async function chargerScriptAsl(chemin, { appeler = invoke } = {}) {
  try {
    const liste = (await appeler("speedrun_charger_asl", { path: chemin })) ?? [];
    maj({ cheminAsl: chemin, nomScript: nomDernierComposant(chemin), settings: liste, erreur: null });
    await sauver(CLE_CHEMIN_ASL, chemin, "[Speedrun] Impossible de sauver le chemin ASL:");
    await sauver(CLE_SETTINGS, liste, "[Speedrun] Impossible de sauver les settings:");
    return liste;
  } catch (e) {
    maj({ erreur: texte(e) });
    throw e;
  }
}

const reglage = (settings, id) => {
  const e = Array.isArray(settings) ? settings.find((x) => x?.id === id) : undefined;
  return e === undefined ? true : e.value;
};

export async function demarrerSplitter(n, { appeler = invoke } = {}) {
  const s = get(speedrunStore);
  const total = Number.isInteger(n) && n !== 0 ? n : 0;
  try {
    await appeler("speedrun_demarrer", {
      totalSplits: total,
      start: reglage(s.settings, "start"),
      split: reglage(s.settings, "split"),
      reset: reglage(s.settings, "reset"),
    });
    maj({ actif: true, totalSplits: total, phase: "NotRunning", indexSplitCourant: -1, splits: [], tempsFinal: null, erreur: null });
  } catch (e) {
    maj({ erreur: texte(e) });
    throw e;
  }
}

export async function arreterSplitter({ appeler = invoke } = {}) {
  try {
    await appeler("speedrun_arreter");
    maj({ actif: false, connecte: false, phase: "NotRunning", indexSplitCourant: -1, nomProcessus: null, pidProcessus: null });
  } catch (e) {
    maj({ erreur: texte(e) });
    throw e;
  }
}

export async function majSettingsSplitter(start, split, reset, { appeler = invoke } = {}) {
  try {
    await appeler("speedrun_maj_settings", { start, split, reset });
  } catch (e) {
    maj({ erreur: texte(e) });
    return;
  }
  const valeurs = { start, split, reset };
  const settings = get(speedrunStore).settings.map((x) => (x && x.id in valeurs ? { ...x, value: valeurs[x.id] } : x));
  maj({ settings });
  await sauver(CLE_SETTINGS, settings, "[Speedrun] Impossible de sauver les settings:");
}

// The start-up's names for the listener and the preferences.
export const demarrerEcouteSpeedrun = () => {
  ecouterEventsSpeedrun();
  return arreterEcouteSpeedrun;
};
// After the preferences, the automatic actions are sent once: a process
// without a splitter answers with its text, which the widget then shows.
export async function chargerReglagesSpeedrun({ appeler = invoke } = {}) {
  await chargerPreferencesSpeedrun();
  const s = get(speedrunStore).settings;
  await majSettingsSplitter(reglage(s, "start"), reglage(s, "split"), reglage(s, "reset"), { appeler });
}

/** Tests: a fresh page. */
export function _reinitialiserSpeedrun() {
  arreterEcouteSpeedrun();
  speedrunStore.set(etatSpeedrunInitial());
}
