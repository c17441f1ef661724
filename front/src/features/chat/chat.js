// The Twitch chat as the dashboard and the broadcast page read it: the
// connection flags per platform, the last 200 messages, the style, and in
// the dashboard the chat's event listeners and the answers to "!" commands.
// The broadcast page only receives (hydraterChat).
import { derived, get, writable } from "svelte/store";
import { genreErreur, invoke, listen, texteErreur } from "../../lib/coquille.js";
import { notifier } from "../notifications/notifications.js";
import { ecrireReglages, lireReglages } from "../reglages/reglages.js";
import { creerBudgetReponses } from "./budget.js";
import { LIMITE_MESSAGES, PLATEFORME_DEFAUT, creerAttributeurCles, critereModeration, messageSur, messagesSurs } from "./messages.js";
import { traiterCommande } from "./registre.js";
import { STYLE_DEFAUT } from "./rendu.js";

export { chargerEtatCommandes } from "./registre.js";

export const CLE_STYLE = "chatStyle";
export const GENRE_RECONNEXION = "reconnexion_requise";
export const TEXTE_CONNECTEZ_VOUS = "Connectez-vous à Twitch d'abord (section Streaming).";

/**
 * The message list. Arrivals wait in a queue applied at an animation frame
 * (one store update however many lines came in meanwhile); whoever
 * reads or subscribes, and every other change, first applies the queue, so
 * no reader ever sees a stale list.
 */
const INTERVALLE_MESSAGES_MS = 50;

function creerStoreMessages() {
  const interne = writable([]);
  let file = [];
  let image = null;
  let minuteur = null;
  let dernier = -Infinity;
  const annuler = () => {
    if (image !== null) cancelAnimationFrame(image);
    if (minuteur !== null) clearTimeout(minuteur);
    image = minuteur = null;
  };
  const appliquer = () => {
    annuler();
    if (file.length === 0) return;
    dernier = Date.now();
    const arrivees = file;
    file = [];
    interne.update((l) => {
      const suite = l.concat(arrivees);
      return suite.length > LIMITE_MESSAGES ? suite.slice(-LIMITE_MESSAGES) : suite;
    });
  };
  return {
    subscribe(f) {
      appliquer();
      return interne.subscribe(f);
    },
    set(v) {
      file = [];
      dernier = -Infinity;
      annuler();
      interne.set(v);
    },
    update(f) {
      appliquer();
      interne.update(f);
    },
    /** Queues one checked record for the next application. */
    ajouter(m) {
      file.push(m);
      if (file.length > LIMITE_MESSAGES) file = file.slice(-LIMITE_MESSAGES);
      if (minuteur !== null || image !== null) return;
      const surImage = () => {
        if (typeof requestAnimationFrame === "function") image = requestAnimationFrame(appliquer);
        // A hidden page gets no frames: the queue is applied all the same.
        minuteur = setTimeout(appliquer, 250);
      };
      // Each application repaints the whole list: at most one every
      // INTERVALLE_MESSAGES_MS, however fast lines come.
      const attente = dernier + INTERVALLE_MESSAGES_MS - Date.now();
      if (attente > 0)
        minuteur = setTimeout(() => {
          minuteur = null;
          surImage();
        }, attente);
      else surImage();
    },
  };
}

export const chatMessages = creerStoreMessages();
export const chatConnecte = writable(false);
export const chatConnexionEnCours = writable(false);
export const connexionsParPlateforme = writable({});
export const chatStyle = writable({ ...STYLE_DEFAUT });
export const messagesParPlateforme = derived(chatMessages, (liste) => {
  const groupes = {};
  for (const m of liste) (groupes[m.plateforme || PLATEFORME_DEFAUT] ??= []).push(m);
  return groupes;
});

/**
 * Called with the predicate of each moderation removal, and the removed
 * messages, so that what shows them (the first-message banner) drops them too.
 */
const suitesModeration = new Set();
export function surModeration(f) {
  suitesModeration.add(f);
  return () => suitesModeration.delete(f);
}
let completerAvatar = () => {};
/** The first-message banner hands its avatar completion here. */
export function definirCompletionAvatar(f) {
  completerAvatar = typeof f === "function" ? f : () => {};
}

const LIBELLES = { twitch: "Twitch", kick: "Kick", youtube: "YouTube", dlive: "DLive", tiktok: "TikTok", odysee: "Odysee" };
export const libellePlateforme = (p) => LIBELLES[p] ?? String(p);

// --- Connection -------------------------------------------------------------

export function mettreAJourConnexion(plateforme, patch) {
  connexionsParPlateforme.update((c) => ({
    ...c,
    [plateforme]: { connecte: false, enCours: false, erreur: false, ...c[plateforme], ...patch },
  }));
  if (plateforme === "twitch") {
    const e = get(connexionsParPlateforme).twitch;
    chatConnecte.set(e.connecte);
    chatConnexionEnCours.set(e.enCours);
  }
}

export async function connecterChat(plateforme = PLATEFORME_DEFAUT, { forcer = false } = {}) {
  const e = get(connexionsParPlateforme)[plateforme];
  if (!forcer && (e?.connecte || e?.enCours)) return;
  mettreAJourConnexion(plateforme, { enCours: true, erreur: false });
  try {
    await invoke("chat_connecter", { plateforme });
    notifier(`Connexion au chat ${libellePlateforme(plateforme)} en cours…`, "succes", 4000);
  } catch (err) {
    mettreAJourConnexion(plateforme, { enCours: false, erreur: true });
    // The process says by the error's kind that the Twitch sign-in is missing.
    if (genreErreur(err) === GENRE_RECONNEXION) notifier(TEXTE_CONNECTEZ_VOUS, "erreur", 6000);
    else notifier(`Connexion chat ${libellePlateforme(plateforme)} : ${texteErreur(err)}`, "erreur", 6000);
  }
}

export async function deconnecterChat(plateforme = PLATEFORME_DEFAUT) {
  try {
    await invoke("chat_deconnecter", { plateforme });
    notifier(`Chat ${libellePlateforme(plateforme)} déconnecté`, "info", 4000);
  } catch (err) {
    notifier(`Déconnexion chat ${libellePlateforme(plateforme)} : ${texteErreur(err)}`, "erreur", 6000);
  }
}

export function basculerChat(plateforme = PLATEFORME_DEFAUT) {
  return get(connexionsParPlateforme)[plateforme]?.connecte ? deconnecterChat(plateforme) : connecterChat(plateforme);
}

// --- Commands ---------------------------------------------------------------

const aBadge = (m, type) => m.badges.some((b) => b.type === type);

/** The command author record of a message. */
export function auteurDe(m) {
  return {
    login: m.login || "",
    userId: m.user_id || "",
    estBroadcaster: aBadge(m, "broadcaster"),
    estMod: aBadge(m, "moderator"),
    estVip: aBadge(m, "vip"),
    estSub: aBadge(m, "subscriber"),
  };
}

// Every automatic answer goes through one budget, under Twitch's limit for
// a normal account (20 messages in 30 s): the excess is logged, not sent.
let budget = creerBudgetReponses();

/** Sends an automatic answer into the chat, within the shared budget. */
export async function envoyerReponseChat(message, plateforme = PLATEFORME_DEFAUT) {
  if (!budget.accorder()) {
    console.warn(`[Chat] Réponse non envoyée (limite de messages atteinte) : "${String(message).slice(0, 50)}"`);
    return false;
  }
  await invoke("chat_envoyer_message", { message, plateforme });
  return true;
}

export async function traiterMessageCommande(m) {
  if (typeof m?.texte !== "string" || !m.texte.startsWith("!")) return;
  try {
    const reponse = await traiterCommande(m.texte, auteurDe(m));
    if (typeof reponse === "string" && reponse !== "") await envoyerReponseChat(reponse, m.plateforme || PLATEFORME_DEFAUT);
  } catch (e) {
    console.warn("[Chat] Traitement commande échoué :", texteErreur(e));
  }
}

// --- Events -----------------------------------------------------------------

let attribuerCle = creerAttributeurCles();

/** Adds one received record: checked, keyed, the list kept to 200. */
export function ajouterMessage(charge) {
  const brut = messageSur(charge);
  if (!brut) return null;
  const m = messageSur(brut, attribuerCle(brut.id));
  delete m.avatar_url; // avatars arrive only through "chat:avatar"
  chatMessages.ajouter(m);
  return m;
}

export function appliquerAvatar(charge) {
  const userId = typeof charge?.user_id === "string" ? charge.user_id : "";
  const url = typeof charge?.avatar_url === "string" ? charge.avatar_url : "";
  if (userId === "" || url === "") return;
  const plateforme = charge.plateforme || PLATEFORME_DEFAUT;
  let dernier = null;
  chatMessages.update((l) =>
    l.map((m) => {
      if (m.user_id !== userId || (m.plateforme || PLATEFORME_DEFAUT) !== plateforme) return m;
      dernier = m;
      return { ...m, avatar_url: url };
    }),
  );
  if (dernier) completerAvatar(dernier.display_name || dernier.login, url);
}

export function appliquerModeration(charge) {
  const critere = critereModeration(charge);
  if (!critere) return;
  const retires = get(chatMessages).filter(critere);
  if (retires.length > 0) chatMessages.update((l) => l.filter((m) => !critere(m)));
  console.info(`[Chat] Modération (${charge.type}) : ${retires.length} message(s) retiré(s)`);
  for (const f of suitesModeration) {
    try {
      f(critere, retires);
    } catch (e) {
      console.warn("[Chat] Suite de modération en échec :", e);
    }
  }
}

let messageRefusNotifie = null;

export function appliquerConnexion(charge) {
  const plateforme = (typeof charge === "object" && charge?.plateforme) || PLATEFORME_DEFAUT;
  const etat = typeof charge === "string" ? charge : charge?.etat;
  mettreAJourConnexion(plateforme, { connecte: etat === "connecte", enCours: etat === "en_cours", erreur: etat === "erreur" });
  if (etat === "connecte") messageRefusNotifie = null;
  // A refused login repeats on each reconnection: say it once.
  const texte = typeof charge?.message === "string" ? charge.message : "";
  if (etat === "erreur" && texte !== "" && texte !== messageRefusNotifie) {
    messageRefusNotifie = texte;
    notifier(texte, "erreur", 6000);
  }
}

let retirerEcoutes = null;

export function initialiserEcouteEventsChat() {
  if (retirerEcoutes) return retirerEcoutes;
  const retraits = [
    listen("chat:message", (charge) => {
      const m = ajouterMessage(charge);
      if (!m) return;
      console.info(`[Chat] Message reçu de ${m.display_name || m.login || "?"} : "${m.texte.slice(0, 50)}"`);
      traiterMessageCommande(m);
    }),
    listen("chat:avatar", appliquerAvatar),
    listen("chat:connexion", appliquerConnexion),
    listen("chat:moderation", appliquerModeration),
  ];
  retirerEcoutes = () => {
    for (const r of retraits) r();
    retirerEcoutes = null;
  };
  return retirerEcoutes;
}

// --- Style ------------------------------------------------------------------

const estObjet = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

export async function chargerStyle() {
  try {
    const stocke = (await lireReglages([CLE_STYLE]))[CLE_STYLE];
    if (!estObjet(stocke)) {
      chatStyle.set({ ...STYLE_DEFAUT });
      return;
    }
    if (stocke.fontSize === 14) {
      stocke.fontSize = 18;
      await ecrireReglages({ [CLE_STYLE]: { ...STYLE_DEFAUT, ...stocke } });
      console.info("[Chat] Migration fontSize 14 → 18");
    }
    chatStyle.set({ ...STYLE_DEFAUT, ...stocke });
    console.info("[Chat] Style chargé depuis kivo-config.dat");
  } catch (e) {
    console.warn("[Chat] Chargement style échoué :", e);
    chatStyle.set({ ...STYLE_DEFAUT });
  }
}

export async function mettreAJourStyle(patch) {
  const style = { ...get(chatStyle), ...(estObjet(patch) ? patch : {}) };
  chatStyle.set(style);
  try {
    await ecrireReglages({ [CLE_STYLE]: style });
  } catch (e) {
    console.warn("[Chat] Sauvegarde style échouée :", e);
  }
}

export function viderMessages() {
  chatMessages.set([]);
}

// --- Start-up and the broadcast page ------------------------------------------

/** Dashboard start-up: style, listeners, and a reconnection when the process still holds a session. */
export async function initChat() {
  console.info("[Chat] initChat — début");
  // The Twitch sign-in connects and disconnects the chat through these (the
  // broadcast page, which only hydrates, never loads the Twitch module).
  const { definirCrochetsChat } = await import("../twitch/twitch.js");
  definirCrochetsChat({ connecter: connecterChat, deconnecter: deconnecterChat });
  await chargerStyle();
  const retirer = initialiserEcouteEventsChat();
  try {
    if ((await invoke("chat_est_connecte", {})) === true) {
      console.info("[Chat] initChat — était connecté, reconnexion automatique");
      await connecterChat();
    }
  } catch (e) {
    console.warn("[Chat] initChat — vérification connexion échouée :", texteErreur(e));
  }
  console.info("[Chat] initChat — terminé");
  return retirer;
}

/** The broadcast page's copy of a received chat state; wrong types leave their store. */
export function hydraterChat(chat) {
  if (!estObjet(chat)) return;
  if (Array.isArray(chat.messages)) {
    // Ten pushes a second mostly repeat the list: an unchanged one (the very
    // same records) and an unchanged style leave their store, and the rows, alone.
    const avant = get(chatMessages);
    const suite = messagesSurs(chat.messages, avant);
    if (suite.length !== avant.length || suite.some((m, i) => m !== avant[i])) chatMessages.set(suite);
  }
  if (estObjet(chat.style) && JSON.stringify(chat.style) !== JSON.stringify(get(chatStyle))) chatStyle.set(chat.style);
  if (typeof chat.connecte === "boolean") chatConnecte.set(chat.connecte);
  const n = Array.isArray(chat.messages) ? chat.messages.length : 0;
  console.info(`[ChatSync] Hydratation diffusion : ${n} message(s), connecte=${chat.connecte}`);
}

// For the tests.
export function _reinitialiserChatPourTests({ budgetAvec } = {}) {
  retirerEcoutes?.();
  retirerEcoutes = null;
  attribuerCle = creerAttributeurCles();
  budget = budgetAvec ?? creerBudgetReponses();
  messageRefusNotifie = null;
  suitesModeration.clear();
  completerAvatar = () => {};
  chatMessages.set([]);
  chatConnecte.set(false);
  chatConnexionEnCours.set(false);
  connexionsParPlateforme.set({});
  chatStyle.set({ ...STYLE_DEFAUT });
}
