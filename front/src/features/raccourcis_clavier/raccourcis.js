// The global shortcuts' registry: the user's combinations with their
// defaults, validation and saving, the table sent to the process after each
// change, and the action run when the process reports a fired shortcut.
// This system gives the application no keyboard outside its window: the
// process keeps the table but never fires; the card says so.
import { derived, get, writable } from "svelte/store";
import { traduire } from "../../i18n/index.js";
import { dansCoquille, invoke, listen } from "../../lib/coquille.js";
import { notifier } from "../notifications/notifications.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { ACTIONS } from "./actions.js";

export { ACTIONS, CATEGORIES } from "./actions.js";

export const CLE_RACCOURCIS = "raccourcis-clavier";
export const EVENEMENT_DECLENCHE = "raccourci:declenche";
export const DELAI_SAUVEGARDE_MS = 300;

const c = (code, mods) => ({ code, ctrl: false, shift: false, alt: false, meta: false, ...mods });
const CS = { ctrl: true, shift: true };
const CA = { ctrl: true, alt: true };
export const RACCOURCIS_DEFAUT = Object.freeze({
  "stream:toggle": c("KeyS", CS),
  "record:toggle": c("KeyR", CS),
  "record:pause-toggle": c("KeyP", CS),
  "ecran-attente:toggle": c("KeyB", CS),
  "just-chatting:toggle": c("KeyJ", CS),
  "musique:play-pause": c("Space", CS),
  "musique:suivant": c("ArrowRight", CS),
  "musique:precedent": c("ArrowLeft", CS),
  "obs:scene-suivante": c("ArrowRight", CA),
  "obs:scene-precedente": c("ArrowLeft", CA),
  "interface:fermer-toutes-cartes": c("KeyW", CS),
});

export const MODIFICATEURS = Object.freeze(["ControlLeft", "ControlRight", "ShiftLeft", "ShiftRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight"]);
export const TOUCHES_INTERDITES = Object.freeze(["Tab", "PrintScreen", "NumLock", "CapsLock", "ScrollLock"]);
export const TOUCHES_SANS_MODIFICATEUR = Object.freeze([
  ...Array.from({ length: 20 }, (_, i) => `F${i + 1}`),
  ...Array.from({ length: 10 }, (_, i) => `Numpad${i}`),
  "NumpadMultiply",
  "NumpadDivide",
  "NumpadDecimal",
  "Pause",
  "Insert",
]);
export const LIBELLES_TOUCHES = Object.freeze({
  Space: "Espace", Enter: "Entrée", NumpadEnter: "Entrée (pavé)", Escape: "Échap", Backspace: "Retour", Delete: "Suppr",
  Insert: "Inser", Home: "Début", End: "Fin", PageUp: "Page ↑", PageDown: "Page ↓", ArrowUp: "↑", ArrowDown: "↓",
  ArrowLeft: "←", ArrowRight: "→", Pause: "Pause", ContextMenu: "Menu", NumpadAdd: "Pavé +", NumpadSubtract: "Pavé −",
  NumpadMultiply: "Pavé ×", NumpadDivide: "Pavé ÷", NumpadDecimal: "Pavé .", Semicolon: "M", Equal: "=", Comma: ",",
  Minus: "-", Period: ".", Slash: "/", Backquote: "²", BracketLeft: "^", Backslash: "*", BracketRight: "$", Quote: "ù",
  IntlBackslash: "<",
});

export const raccourcisStore = writable({});
export const raccourcisActifs = writable(true);
export const nombreRaccourcis = derived(raccourcisStore, (r) => Object.keys(r ?? {}).length);
export const captureRaccourciEnCours = writable(false);

export const listerActions = () => ACTIONS;
export const trouverAction = (id) => ACTIONS.find((a) => a.id === id);

/** What a label reads in the current language; a fixed French text stays as it is. */
export const libelleAction = (action) => (action.cleLibelle ? traduire(action.cleLibelle) : action.libelle);
// Messages name an action by its translated label, or its id when it has only a fixed one.
const libelleMessage = (action) => (action.cleLibelle ? traduire(action.cleLibelle) : action.id);

export function libelleTouche(code) {
  if (!code) return "";
  if (LIBELLES_TOUCHES[code]) return LIBELLES_TOUCHES[code];
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (code.startsWith("Digit")) return code.slice(5);
  if (/^Numpad[0-9]$/.test(code)) return `Pavé ${code.slice(6)}`;
  return code;
}

export function formaterCombinaison(comb) {
  if (!comb?.code) return "";
  const parts = [];
  if (comb.ctrl) parts.push("Ctrl");
  if (comb.shift) parts.push("Maj");
  if (comb.alt) parts.push("Alt");
  if (comb.meta) parts.push("Win");
  parts.push(libelleTouche(comb.code));
  return parts.join(" + ");
}

export const combinaisonDepuisEvenement = (e) => ({ code: e.code, ctrl: !!e.ctrlKey, shift: !!e.shiftKey, alt: !!e.altKey, meta: !!e.metaKey });

const normaliser = (comb) => ({ code: comb.code, ctrl: !!comb.ctrl, shift: !!comb.shift, alt: !!comb.alt, meta: !!comb.meta });
/** Same code and the same four flags (absent counts as false). */
export const memeCombinaison = (a, b) => {
  const x = normaliser(a);
  const y = normaliser(b);
  return x.code === y.code && x.ctrl === y.ctrl && x.shift === y.shift && x.alt === y.alt && x.meta === y.meta;
};

/** The refusal of a combination, or null when it may be assigned. */
export function validerCombinaison(comb) {
  if (!comb?.code) return "Aucune touche détectée.";
  if (MODIFICATEURS.includes(comb.code)) return traduire("raccourcis.modificateurSeul");
  if (TOUCHES_INTERDITES.includes(comb.code)) return traduire("raccourcis.toucheReservee", { touche: libelleTouche(comb.code) });
  const n = normaliser(comb);
  if (!n.ctrl && !n.shift && !n.alt && !n.meta && !TOUCHES_SANS_MODIFICATEUR.includes(comb.code))
    return traduire("raccourcis.modificateurRequis");
  return null;
}

// --- Saving and the process table ------------------------------------------

let minuteurSauvegarde = null;
function planifierSauvegarde() {
  clearTimeout(minuteurSauvegarde);
  minuteurSauvegarde = setTimeout(() => {
    minuteurSauvegarde = null;
    sauvegarder();
  }, DELAI_SAUVEGARDE_MS);
}

async function sauvegarder() {
  try {
    await ecrireReglages({ [CLE_RACCOURCIS]: { assignations: get(raccourcisStore), actif: get(raccourcisActifs) } });
  } catch (e) {
    console.warn("[Raccourcis] Sauvegarde échouée :", e);
  }
}

let appeler = invoke;
/** Tests: the command caller. */
export const _definirAppel = (f) => {
  appeler = f;
};

/** The table for the process: assignments of known actions only. */
export function tableProcessus() {
  return Object.entries(get(raccourcisStore))
    .filter(([id]) => trouverAction(id))
    .map(([id, comb]) => ({ id, ...normaliser(comb) }));
}

async function envoyerTable() {
  try {
    await appeler("raccourcis_definir", { raccourcis: tableProcessus() });
  } catch (e) {
    console.warn("[Raccourcis] Envoi de la table au backend échoué :", e);
  }
}

function apresChangement() {
  planifierSauvegarde();
  envoyerTable();
}

export function assignerRaccourci(id, comb) {
  if (!trouverAction(id)) return { ok: false, raison: traduire("raccourcis.actionInconnue") };
  const refus = validerCombinaison(comb);
  if (refus) return { ok: false, raison: refus };
  for (const [autre, existante] of Object.entries(get(raccourcisStore))) {
    if (autre === id || !memeCombinaison(existante, comb)) continue;
    const action = trouverAction(autre);
    return {
      ok: false,
      raison: traduire("raccourcis.conflitCombinaison", { combinaison: formaterCombinaison(comb), libelle: action ? libelleMessage(action) : autre }),
    };
  }
  raccourcisStore.update((r) => ({ ...r, [id]: normaliser(comb) }));
  apresChangement();
  return { ok: true };
}

export function retirerRaccourci(id) {
  raccourcisStore.update((r) => {
    const { [id]: _, ...reste } = r;
    return reste;
  });
  apresChangement();
}

export function effacerRaccourcis() {
  raccourcisStore.set({});
  apresChangement();
}

export function restaurerRaccourcisDefaut() {
  raccourcisStore.set(structuredClone({ ...RACCOURCIS_DEFAUT }));
  apresChangement();
}

// --- The link with the process ---------------------------------------------

let demarre = false;
let desabonner = null;
let ecouter = listen;
/** Tests: the event listener. */
export const _definirEcoute = (f) => {
  ecouter = f;
};

export async function executerAction(id) {
  const action = trouverAction(id);
  if (!action) {
    console.warn("[Raccourcis] Action inconnue :", id);
    return false;
  }
  try {
    await action.executer();
    return true;
  } catch (e) {
    console.error(`[Raccourcis] Échec de l'action ${id} :`, e);
    notifier(traduire("raccourcis.echecAction", { libelle: libelleMessage(action) }), "erreur");
    return false;
  }
}

function surDeclenche(charge) {
  if (get(captureRaccourciEnCours) || !get(raccourcisActifs) || !charge?.id) return;
  executerAction(charge.id);
}

async function demarrer() {
  if (demarre) return;
  demarre = true;
  try {
    desabonner = ecouter(EVENEMENT_DECLENCHE, surDeclenche);
    await envoyerTable();
    await appeler("raccourcis_demarrer");
    console.info("[Raccourcis] Surveillance démarrée.");
  } catch (e) {
    demarre = false;
    desabonner?.();
    desabonner = null;
    console.error("[Raccourcis] Démarrage échoué :", e);
    notifier(traduire("raccourcis.demarrageEchoue"), "erreur");
  }
}

async function arreter() {
  if (!demarre) return;
  demarre = false;
  desabonner?.();
  desabonner = null;
  try {
    await appeler("raccourcis_arreter");
  } catch (e) {
    console.error("[Raccourcis] Arrêt échoué :", e);
  }
}

export async function definirRaccourcisActifs(actif) {
  raccourcisActifs.set(actif === true);
  planifierSauvegarde();
  if (actif === true) await demarrer();
  else await arreter();
}

export async function chargerRaccourcis() {
  try {
    const lu = (await lireReglages([CLE_RACCOURCIS]))[CLE_RACCOURCIS];
    if (lu && typeof lu === "object" && lu.assignations && typeof lu.assignations === "object") {
      raccourcisStore.set(lu.assignations);
      raccourcisActifs.set(lu.actif !== false);
    } else {
      raccourcisStore.set(structuredClone({ ...RACCOURCIS_DEFAUT }));
      raccourcisActifs.set(true);
      await sauvegarder();
    }
  } catch (e) {
    console.error("[Raccourcis] Chargement échoué :", e);
  }
  if (get(raccourcisActifs)) await demarrer();
}

export async function arreterRaccourcis() {
  clearTimeout(minuteurSauvegarde);
  if (minuteurSauvegarde) {
    minuteurSauvegarde = null;
    await sauvegarder();
  }
  await arreter();
}

// The start-up's names; outside the application there is no process to link with.
export const chargerRaccourcisClavier = () => (dansCoquille() ? chargerRaccourcis() : undefined);
export const arreterRaccourcisClavier = () => arreterRaccourcis();

/** Tests: a fresh page. */
export function _reinitialiserRaccourcis() {
  clearTimeout(minuteurSauvegarde);
  minuteurSauvegarde = null;
  desabonner?.();
  desabonner = null;
  demarre = false;
  appeler = invoke;
  ecouter = listen;
  raccourcisStore.set({});
  raccourcisActifs.set(true);
  captureRaccourciEnCours.set(false);
}
