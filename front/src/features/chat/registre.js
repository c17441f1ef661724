// The chat-command registry of the dashboard window: the commands other
// modules register (the music's built-ins, the streamer's viewer commands),
// the enable map that switches single commands off, and the answer to a
// "!" message. Nothing is ever unregistered: switching off goes through the
// enable map.
import { writable } from "svelte/store";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";

export const CLE_ETAT_COMMANDES = "commandes-chat";
export const ORIGINE_INTEGREE = "integree";
export const ORIGINE_VIEWER = "viewer";

/** name -> boolean, persisted under "commandes-chat". */
export const etatCommandes = writable({});
/** One entry per canonical name, in registration order. */
export const listeCommandes = writable([]);

const index = new Map(); // name or alias -> record
const ordre = []; // canonical names in the order they first entered the index
let carteActivation = {};

const ROLES = {
  sub: (a) => a.estSub || a.estVip || a.estMod || a.estBroadcaster,
  vip: (a) => a.estVip || a.estMod || a.estBroadcaster,
  mod: (a) => a.estMod || a.estBroadcaster,
  broadcaster: (a) => a.estBroadcaster,
};

/** Whether the author reaches the role (an unknown role lets everybody in). */
export function roleAutorise(requisRole, auteur) {
  const verifier = ROLES[requisRole];
  return verifier ? verifier(auteur ?? {}) === true : true;
}

function rafraichirListe() {
  const vus = new Set();
  const liste = [];
  for (const nom of ordre) {
    const r = index.get(nom);
    if (!r || vus.has(r)) continue;
    vus.add(r);
    liste.push({ nom: r.nom, description: r.description, alias: [...r.alias], actif: r.actif, requisRole: r.requisRole });
  }
  listeCommandes.set(liste);
}

/**
 * Registers a command under its name and each alias that starts with "!".
 * Registering a name again replaces its record.
 * @param {string} nom
 * @param {{description?, alias?, aliases?, actif?, handler, requisRole?, origine?}} options
 */
export function enregistrerCommande(nom, options = {}) {
  if (typeof nom !== "string" || !nom.startsWith("!")) {
    console.warn(`[Commandes] La commande "${nom}" doit commencer par "!" — ignorée`);
    return;
  }
  const alias = options.alias ?? options.aliases;
  const record = {
    nom,
    description: typeof options.description === "string" ? options.description : "",
    alias: Array.isArray(alias) ? alias.filter((a) => typeof a === "string") : [],
    actif: options.actif !== false,
    handler: options.handler,
    requisRole: typeof options.requisRole === "string" && options.requisRole !== "" ? options.requisRole : "tout",
    origine: options.origine === ORIGINE_VIEWER ? ORIGINE_VIEWER : ORIGINE_INTEGREE,
  };
  for (const n of [nom, ...record.alias.filter((a) => a.startsWith("!"))]) {
    if (!index.has(n)) ordre.push(n);
    index.set(n, record);
  }
  rafraichirListe();
}

/** The record a name or alias leads to, or null. */
export function commandeEnregistree(nom) {
  return index.get(nom) ?? null;
}

/** True when the name belongs to a command that is not a viewer command (a built-in). */
export function nomIntegre(nom) {
  const r = index.get(nom);
  return r !== undefined && r.origine !== ORIGINE_VIEWER;
}

/**
 * The answer to a chat message: the handler's text, or null when there is
 * nothing to answer (not a command, unknown, switched off, role too low).
 */
export async function traiterCommande(texteMessage, auteur) {
  if (typeof texteMessage !== "string" || !texteMessage.startsWith("!")) return null;
  const mots = texteMessage.trim().split(/\s+/);
  const tape = mots[0].toLowerCase();
  const record = index.get(tape);
  if (!record) return null;
  const actif = Object.hasOwn(carteActivation, record.nom) ? carteActivation[record.nom] !== false : record.actif;
  if (!actif || !roleAutorise(record.requisRole, auteur)) return null;
  try {
    const reponse = await record.handler(mots.slice(1), auteur);
    return typeof reponse === "string" && reponse !== "" ? reponse : null;
  } catch (e) {
    console.error(`[Commandes] Erreur handler ${tape} :`, e);
    return `Erreur sur la commande ${tape}.`;
  }
}

/** Sets the command's enable entry and persists the whole map. */
export async function activerCommande(nom, actif) {
  carteActivation = { ...carteActivation, [nom]: actif === true };
  etatCommandes.set(carteActivation);
  try {
    await ecrireReglages({ [CLE_ETAT_COMMANDES]: carteActivation });
  } catch (e) {
    console.warn("[Commandes] Persistance état échouée :", e);
  }
  rafraichirListe();
}

export async function chargerEtatCommandes() {
  try {
    const v = (await lireReglages([CLE_ETAT_COMMANDES]))[CLE_ETAT_COMMANDES];
    if (v !== null && typeof v === "object" && !Array.isArray(v)) {
      // Registrations made meanwhile keep the entries they wrote.
      carteActivation = { ...v, ...carteActivation };
      etatCommandes.set(carteActivation);
    }
  } catch (e) {
    console.warn("[Commandes] Chargement état échoué :", e);
  }
}

export const listerCommandes = () => {
  let v = [];
  listeCommandes.subscribe((l) => (v = l))();
  return v;
};

// For the tests.
export function _reinitialiserRegistrePourTests() {
  index.clear();
  ordre.length = 0;
  carteActivation = {};
  etatCommandes.set({});
  listeCommandes.set([]);
}
