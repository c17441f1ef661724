// The streamer's own chat commands (!hype, !gg…): their records and
// persistence, the bridge that registers them in the chat-command registry,
// their execution with per-viewer cooldowns, and the overlay they show on
// stream with its window-to-window transport.
import { derived, get, writable } from "svelte/store";
import { modeDiffusion } from "../diffusion/mode.js";
import { commandeDiffusionStore } from "../diffusion/stores.js";
import { synchroniserEntreFenetres } from "../diffusion/sync-fenetre.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { verifierCooldown } from "./cooldown.js";
import { ORIGINE_VIEWER, activerCommande, commandeEnregistree, enregistrerCommande, etatCommandes, nomIntegre } from "./registre.js";

export { commandeDiffusionStore };

export const CLE_COMMANDES_VIEWER = "commandes-viewer";
export const EVENEMENT_SYNC_COMMANDE = "commande-overlay:sync";
export const DUREE_DEFAUT_MS = 5000;
/** A refused use answers in the chat at most once per command in this time. */
export const SILENCE_REFUS_MS = 10_000;

export const TYPES_COMMANDE_VIEWER = Object.freeze([
  { id: "texte", nom: "Texte", icone: "📝" },
  { id: "video", nom: "Vidéo", icone: "🎬" },
  { id: "image", nom: "Image", icone: "🖼️" },
  { id: "titre", nom: "Titre", icone: "📢" },
].map(Object.freeze));

export const EFFETS_COMMANDE_VIEWER = Object.freeze([
  { id: "aucun", nom: "Aucun", icone: "❌" },
  { id: "confettis", nom: "Confettis", icone: "🎊" },
  { id: "etoiles", nom: "Étoiles", icone: "⭐" },
  { id: "coeurs", nom: "Cœurs", icone: "❤️" },
  { id: "feu", nom: "Feu", icone: "🔥" },
  { id: "neige", nom: "Neige", icone: "❄️" },
].map(Object.freeze));

/** name -> record, persisted under "commandes-viewer". */
export const commandesViewer = writable({});
export const listeCommandesViewer = derived(commandesViewer, (c) =>
  Object.values(c).sort((a, b) => String(a.nom).localeCompare(String(b.nom))),
);
/** The command being shown: {commande, auteur, timestamp}, or null. */
export const commandeEnCours = writable(null);
export const commandeOverlayStore = commandeEnCours;

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

export function normaliserNomCommande(v) {
  const s = String(v ?? "").trim().toLowerCase();
  return s.startsWith("!") ? s : `!${s}`;
}

// A name the registry can match: "!" and at least one character, no blank
// inside (the typed name is the first word of the message).
const nomUtilisable = (n) => n.length > 1 && !/\s/.test(n);

function aliasNormalises(liste, nom) {
  if (!Array.isArray(liste)) return [];
  const vus = new Set();
  for (const a of liste) {
    if (String(a ?? "").trim() === "") continue;
    const n = normaliserNomCommande(a);
    if (n !== nom) vus.add(n);
  }
  return [...vus];
}

const nomsDe = (c) => [c.nom, ...(Array.isArray(c.aliases) ? c.aliases : [])];

/**
 * Why these names cannot be used by the command `idPropre`: a name that is
 * not usable, a built-in, or a name or alias of another viewer command.
 * Null when they can.
 */
function conflit(noms, idPropre, carte = get(commandesViewer)) {
  for (const n of noms) {
    if (!nomUtilisable(n)) return `nom invalide ${JSON.stringify(n)}`;
    if (nomIntegre(n)) return `${n} est une commande intégrée`;
  }
  for (const autre of Object.values(carte)) {
    if (autre.id === idPropre) continue;
    const pris = nomsDe(autre);
    const commun = noms.find((n) => pris.includes(n));
    if (commun) return `${commun} déjà utilisé par ${autre.nom}`;
  }
  return null;
}

const genererId = () => `cmd_${Date.now()}_${Math.random().toString(36).slice(2, 11).padEnd(9, "0")}`;
const vide = (v) => v === undefined || v === 0 || v === "" || v === null;
const cooldownSur = (v) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, v) : 0);

// --- Records --------------------------------------------------------------

export function trouverCommandeViewer(cle) {
  const carte = get(commandesViewer);
  const n = normaliserNomCommande(cle);
  if (Object.hasOwn(carte, n)) return carte[n];
  return Object.values(carte).find((c) => c.id === cle) ?? Object.values(carte).find((c) => c.aliases?.includes(n)) ?? null;
}

async function sauvegarder() {
  try {
    await ecrireReglages({ [CLE_COMMANDES_VIEWER]: get(commandesViewer) });
  } catch (e) {
    console.warn("[CommandesViewer] Persistance échouée :", e);
  }
}

export async function creerCommandeViewer(definition = {}) {
  const d = estObjet(definition) ? definition : {};
  if (vide(d.nom)) {
    console.warn("[CommandesViewer] Nom requis");
    return null;
  }
  const nom = normaliserNomCommande(d.nom);
  if (Object.hasOwn(get(commandesViewer), nom)) {
    console.warn(`[CommandesViewer] Commande déjà existante : ${nom}`);
    return null;
  }
  const aliases = aliasNormalises(d.aliases, nom);
  const raison = conflit([nom, ...aliases], null);
  if (raison) {
    console.warn(`[CommandesViewer] Commande refusée : ${raison}`);
    return null;
  }
  const maintenant = new Date().toISOString();
  const valeur = (cle, defaut) => (vide(d[cle]) ? defaut : d[cle]);
  const record = {
    id: genererId(),
    nom,
    aliases,
    typeCommande: valeur("typeCommande", "texte"),
    texte: valeur("texte", ""),
    media: valeur("media", null),
    son: valeur("son", null),
    effet: valeur("effet", "aucun"),
    duree: valeur("duree", DUREE_DEFAUT_MS),
    cooldown: cooldownSur(d.cooldown),
    reponseChat: typeof d.reponseChat === "string" ? d.reponseChat : "",
    couleurs: valeur("couleurs", { texte: "#ffffff", fond: "#000000", bordure: "#22c55e" }),
    actif: d.actif !== false,
    permissions: valeur("permissions", { mode: "all", roles: ["broadcaster", "mod", "vip", "sub"], whitelist: [] }),
    plateformes: valeur("plateformes", ["twitch", "kick", "youtube", "tiktok"]),
    dateCreation: maintenant,
    dateModification: maintenant,
    executions: 0,
  };
  commandesViewer.update((c) => ({ ...c, [nom]: record }));
  await sauvegarder();
  console.info(`[CommandesViewer] Commande créée : ${nom}`);
  return record;
}

const CHAMPS_MODIFIABLES = ["typeCommande", "texte", "media", "son", "effet", "duree", "cooldown", "reponseChat", "couleurs", "actif", "permissions", "plateformes", "aliases"];

export async function modifierCommandeViewer(cle, patch = {}) {
  const actuelle = trouverCommandeViewer(cle);
  if (!actuelle) {
    console.warn(`[CommandesViewer] Commande introuvable : ${cle}`);
    return null;
  }
  const p = estObjet(patch) ? patch : {};
  const suite = { ...actuelle };
  for (const champ of CHAMPS_MODIFIABLES) if (p[champ] !== undefined) suite[champ] = p[champ];
  if (p.cooldown !== undefined) suite.cooldown = cooldownSur(p.cooldown);
  let nom = actuelle.nom;
  if (p.nom !== undefined && normaliserNomCommande(p.nom) !== actuelle.nom) {
    nom = normaliserNomCommande(p.nom);
    const occupant = get(commandesViewer)[nom];
    if (occupant && occupant.id !== actuelle.id) {
      console.warn(`[CommandesViewer] Nom déjà utilisé : ${nom}`);
      return null;
    }
  }
  suite.nom = nom;
  suite.aliases = aliasNormalises(suite.aliases, nom);
  const raison = conflit([nom, ...suite.aliases], actuelle.id);
  if (raison) {
    console.warn(`[CommandesViewer] Modification refusée : ${raison}`);
    return null;
  }
  suite.dateModification = new Date().toISOString();
  commandesViewer.update((c) => {
    const { [actuelle.nom]: _ancienne, ...reste } = c;
    return { ...reste, [nom]: suite };
  });
  await sauvegarder();
  return suite;
}

export async function supprimerCommandeViewer(cle) {
  const c = trouverCommandeViewer(cle);
  if (!c) return;
  commandesViewer.update((carte) => {
    const { [c.nom]: _retiree, ...reste } = carte;
    return reste;
  });
  await sauvegarder();
  console.info(`[CommandesViewer] Commande supprimée : ${c.nom}`);
}

export const activerCommandeViewer = (cle, actif) => modifierCommandeViewer(cle, { actif: actif === true });

export async function chargerCommandesViewer() {
  try {
    const v = (await lireReglages([CLE_COMMANDES_VIEWER]))[CLE_COMMANDES_VIEWER];
    if (estObjet(v)) {
      const sures = Object.fromEntries(Object.entries(v).filter(([, c]) => estObjet(c) && typeof c.nom === "string"));
      commandesViewer.set(sures);
      console.info(`[CommandesViewer] ${Object.keys(sures).length} commande(s) chargée(s)`);
    }
  } catch (e) {
    console.warn("[CommandesViewer] Chargement échoué :", e);
  }
}

// --- Execution ------------------------------------------------------------

export function verifierPermissionsCommande(commande, auteur = {}) {
  const p = commande?.permissions;
  if (!p || p.mode === "all") return true;
  if (p.mode === "whitelist") {
    const login = String(auteur.login ?? "").toLowerCase();
    return Array.isArray(p.whitelist) && p.whitelist.some((w) => String(w).toLowerCase() === login);
  }
  if (p.mode === "roles") {
    const r = Array.isArray(p.roles) ? p.roles : [];
    return (
      (auteur.estBroadcaster && r.includes("broadcaster")) ||
      (auteur.estMod && r.includes("mod")) ||
      (auteur.estVip && r.includes("vip")) ||
      (auteur.estSub && r.includes("sub")) ||
      false
    );
  }
  return true;
}

let minuteurOverlay = null;
const derniersRefus = new Map(); // command name -> time of the last refused answer

export function executerCommandeViewer(commande, auteur = {}, maintenant = Date.now()) {
  if (!commande || commande.actif === false) return null;
  const viewer = auteur.userId || auteur.login || "inconnu";
  const verdict = verifierCooldown(`commande:${commande.nom}`, viewer, cooldownSur(commande.cooldown), 0, maintenant);
  if (!verdict.ok) {
    const n = Math.ceil(Math.max(verdict.resteMs, verdict.resteGlobalMs) / 1000);
    console.info(`[CommandeViewer] ${commande.nom} refusé pour ${auteur.login || viewer} — cooldown ${n}s`);
    if (!commande.reponseChat) return null;
    // A crowd spamming a command on cooldown gets one answer, not one each.
    const dernier = derniersRefus.get(commande.nom);
    if (dernier !== undefined && maintenant - dernier < SILENCE_REFUS_MS) return null;
    derniersRefus.set(commande.nom, maintenant);
    return `${commande.reponseChat} (cooldown: ${n}s)`;
  }
  commandesViewer.update((c) =>
    Object.hasOwn(c, commande.nom) ? { ...c, [commande.nom]: { ...c[commande.nom], executions: (Number(c[commande.nom].executions) || 0) + 1 } } : c,
  );
  sauvegarder();
  commandeEnCours.set({ commande, auteur, timestamp: maintenant });
  if (minuteurOverlay !== null) clearTimeout(minuteurOverlay);
  const duree = Number(commande.duree) > 0 ? Number(commande.duree) : DUREE_DEFAUT_MS;
  minuteurOverlay = setTimeout(() => {
    minuteurOverlay = null;
    commandeEnCours.set(null);
  }, duree);
  return commande.reponseChat ? commande.reponseChat : null;
}

export function masquerCommandeOverlay() {
  if (minuteurOverlay !== null) clearTimeout(minuteurOverlay);
  minuteurOverlay = null;
  commandeEnCours.set(null);
}
export const effacerCommandeOverlay = masquerCommandeOverlay;

// --- Registry bridge ------------------------------------------------------

let desabonnementPont = null;
const nomsDuPont = new Set();

function handlerPour(nomEnregistre, record) {
  return (_mots, auteur) => {
    const c = trouverCommandeViewer(nomEnregistre) ?? record;
    if (!c || c.actif === false || !verifierPermissionsCommande(c, auteur)) return null;
    return executerCommandeViewer(c, auteur);
  };
}

function regler(nom, actif) {
  if (get(etatCommandes)[nom] === actif) return;
  activerCommande(nom, actif).catch(() => {});
}

/** Registers or switches the commands of a map in the registry. */
export function appliquerCarteAuRegistre(carte) {
  const actifs = new Set();
  const admises = {};
  for (const c of Object.values(carte).sort((a, b) => String(a.nom).localeCompare(String(b.nom)))) {
    const noms = nomsDe(c);
    const dejaAuPont = commandeEnregistree(c.nom) !== null && nomsDuPont.has(c.nom);
    const raison = dejaAuPont ? null : conflit(noms, c.id, admises);
    if (raison) {
      console.warn(`[BridgeCommandesViewer] ${c.nom} non enregistrée : ${raison}`);
      continue;
    }
    admises[c.nom] = c;
    const actif = c.actif !== false;
    if (!dejaAuPont) {
      enregistrerCommande(c.nom, {
        description: `Commande viewer: ${c.typeCommande}`,
        alias: c.aliases,
        actif,
        requisRole: "tout",
        handler: handlerPour(c.nom, c),
        origine: ORIGINE_VIEWER,
      });
      for (const n of noms) nomsDuPont.add(n);
    }
    // Written at registration too: a command recreated under a name switched
    // off earlier would otherwise stay silent.
    regler(c.nom, actif);
    for (const n of noms) actifs.add(n);
  }
  for (const n of nomsDuPont) if (!actifs.has(n)) regler(n, false);
}

export function initialiserBridgeCommandesViewer() {
  if (desabonnementPont) return arreterBridgeCommandesViewer;
  desabonnementPont = commandesViewer.subscribe(appliquerCarteAuRegistre);
  console.info("[BridgeCommandesViewer] Bridge initialisé");
  return arreterBridgeCommandesViewer;
}

export function arreterBridgeCommandesViewer() {
  desabonnementPont?.();
  desabonnementPont = null;
}

export function demarrerPontCommandesViewer() {
  if (modeDiffusion) return undefined;
  return initialiserBridgeCommandesViewer();
}

// --- Transport to the broadcast page -----------------------------------------

export function demarrerSyncCommandeOverlay() {
  return synchroniserEntreFenetres({
    evenement: EVENEMENT_SYNC_COMMANDE,
    source: commandeEnCours,
    recevoir: (charge) => commandeDiffusionStore.set(charge ?? null),
  });
}
export const arreterSyncCommandeOverlay = () => {};

// For the tests.
export function _reinitialiserCommandesViewerPourTests() {
  arreterBridgeCommandesViewer();
  nomsDuPont.clear();
  derniersRefus.clear();
  masquerCommandeOverlay();
  commandesViewer.set({});
}
