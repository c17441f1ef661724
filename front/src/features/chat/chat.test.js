// The dashboard's chat store driven through the shell's events: messages in,
// moderation out, commands answered within the shared budget, connection
// states and their notices, and the style's load.
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fauxWebKit, messages } from "../../lib/faux-webkit.js";

const h = vi.hoisted(() => ({ stock: {}, ecrits: [], lectureEchoue: false }));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => {
    if (h.lectureEchoue) throw "Magasin illisible";
    return Object.fromEntries(cles.filter((c) => Object.hasOwn(h.stock, c)).map((c) => [c, structuredClone(h.stock[c])]));
  }),
  ecrireReglages: vi.fn(async (v) => {
    h.ecrits.push(structuredClone(v));
    Object.assign(h.stock, structuredClone(v));
  }),
}));

const chat = await import("./chat.js");
const registre = await import("./registre.js");
const bandeau = await import("./premier-message.js");
const { creerBudgetReponses } = await import("./budget.js");
const { notifications, _reinitialiserPourTests: viderNotifications } = await import("../notifications/notifications.js");

let repondre;
let post;
const envoyes = () => messages(post).filter((m) => m.cmd === "chat_envoyer_message").map((m) => m.args);
const evenement = (nom, charge) => window.__KIVO__.recevoir(nom, charge);
const msg = (i, champs = {}) => ({ plateforme: "twitch", id: `id${i}`, user_id: `u${i}`, login: `v${i}`, display_name: `V${i}`, couleur: "", texte: `m${i}`, badges: [], emotes: [], timestamp: 1000 + i, ...champs });
const textes = () => get(chat.chatMessages).map((m) => m.texte);
const attendre = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  repondre = () => null;
  post = fauxWebKit((cmd, args) => repondre(cmd, args));
  chat._reinitialiserChatPourTests();
  registre._reinitialiserRegistrePourTests();
  bandeau._reinitialiserBandeauPourTests();
  viderNotifications();
  h.stock = {};
  h.ecrits = [];
  h.lectureEchoue = false;
  chat.initialiserEcouteEventsChat();
});
afterEach(() => {
  chat._reinitialiserChatPourTests();
  delete window.webkit;
  vi.useRealTimers();
});

describe("messages", () => {
  it("keeps the last 200 in arrival order, each with a distinct key even for a repeated id", () => {
    for (let i = 0; i < 201; i++) evenement("chat:message", msg(i));
    evenement("chat:message", msg(999, { id: "id200" }));
    const liste = get(chat.chatMessages);
    expect(liste).toHaveLength(200);
    expect(liste[0].texte).toBe("m2");
    expect(new Set(liste.map((m) => m.cle)).size).toBe(200);
  });

  it("a malformed event adds nothing and an avatar sent inside a message is dropped", () => {
    evenement("chat:message", "texte");
    evenement("chat:message", msg(1, { avatar_url: "https://pirate/a.png" }));
    expect(get(chat.chatMessages)).toHaveLength(1);
    expect(get(chat.chatMessages)[0].avatar_url).toBeUndefined();
  });

  it("a burst reaches the list's subscribers once, at a frame; a reader sees it at once", () => {
    vi.useFakeTimers();
    const vus = [];
    const arret = chat.chatMessages.subscribe((l) => vus.push(l.length));
    for (let i = 0; i < 30; i++) evenement("chat:message", msg(i));
    expect(vus).toEqual([0]);
    vi.advanceTimersByTime(20);
    expect(vus).toEqual([0, 30]);
    // The next lines wait out the interval since the last application, then a frame.
    evenement("chat:message", msg(30));
    evenement("chat:message", msg(31));
    vi.advanceTimersByTime(20);
    expect(vus).toEqual([0, 30]);
    vi.advanceTimersByTime(60);
    expect(vus).toEqual([0, 30, 32]);
    evenement("chat:message", msg(32));
    expect(textes().at(-1)).toBe("m32");
    expect(vus).toEqual([0, 30, 32, 33]);
    vi.advanceTimersByTime(300);
    expect(vus).toEqual([0, 30, 32, 33]);
    arret();
  });

  it("a pushed state repeating the list and the style leaves both stores alone", () => {
    const etat = { messages: [msg(1), msg(2)], style: { fontSize: 20 }, connecte: true };
    chat.hydraterChat(structuredClone(etat));
    const notes = { messages: 0, style: 0 };
    const arrets = [chat.chatMessages.subscribe(() => notes.messages++), chat.chatStyle.subscribe(() => notes.style++)];
    chat.hydraterChat(structuredClone(etat));
    expect(notes).toEqual({ messages: 1, style: 1 });
    chat.hydraterChat({ ...structuredClone(etat), messages: [msg(1), msg(2), msg(3)], style: { fontSize: 22 } });
    expect(notes).toEqual({ messages: 2, style: 2 });
    expect(textes()).toEqual(["m1", "m2", "m3"]);
    for (const a of arrets) a();
  });

  it("an avatar reaches that user's messages on that platform only", () => {
    evenement("chat:message", msg(1));
    evenement("chat:message", msg(2));
    evenement("chat:avatar", { plateforme: "twitch", user_id: "u1", avatar_url: "https://a/1.png" });
    evenement("chat:avatar", { plateforme: "kick", user_id: "u2", avatar_url: "https://a/2.png" });
    expect(get(chat.chatMessages).map((m) => m.avatar_url)).toEqual(["https://a/1.png", undefined]);
  });
});

describe("moderation", () => {
  it.each([
    ["one message", { plateforme: "twitch", type: "message", id: "id2" }, ["m1", "m3"]],
    ["one user's messages", { plateforme: "twitch", type: "utilisateur", login: "v1", user_id: "u1" }, ["m2"]],
    ["the whole chat", { plateforme: "twitch", type: "tout" }, []],
  ])("%s leaves the list", (_nom, charge, restants) => {
    evenement("chat:message", msg(1));
    evenement("chat:message", msg(2));
    evenement("chat:message", msg(3, { user_id: "u1", login: "v1" }));
    evenement("chat:moderation", charge);
    expect(textes()).toEqual(restants);
  });

  it("the first-message banner of a removed message goes too; another viewer's stays", async () => {
    vi.useFakeTimers();
    const arret = bandeau.demarrerEcoutePremierMessage();
    evenement("chat:message", msg(1, { texte: "bonjour" }));
    vi.advanceTimersByTime(100); // the next frame, then the pass's delay
    expect(get(bandeau.messageBandeau)?.displayName).toBe("V1");
    evenement("chat:moderation", { plateforme: "twitch", type: "message", id: "autre" });
    expect(get(bandeau.messageBandeau)).not.toBeNull();
    evenement("chat:moderation", { plateforme: "twitch", type: "message", id: "id1" });
    expect(get(bandeau.messageBandeau)).toBeNull();
    arret();
  });
});

describe("commands", () => {
  it("the answer goes back on the message's platform, with the author's flags", async () => {
    const auteurs = [];
    registre.enregistrerCommande("!song", { alias: ["!np"], handler: (_a, auteur) => (auteurs.push(auteur), "En cours") });
    evenement("chat:message", msg(1, { plateforme: "kick", texte: "!NP", badges: [{ type: "subscriber", version: "12" }] }));
    evenement("chat:message", msg(2, { texte: "!song", badges: [{ type: "founder", version: "0" }] }));
    await attendre();
    expect(envoyes()).toEqual([
      { message: "En cours", plateforme: "kick" },
      { message: "En cours", plateforme: "twitch" },
    ]);
    expect(auteurs[0]).toMatchObject({ login: "v1", userId: "u1", estSub: true, estMod: false });
    expect(auteurs[1]).toMatchObject({ estSub: false, estVip: false, estMod: false, estBroadcaster: false });
  });

  it("a null or empty answer sends nothing", async () => {
    registre.enregistrerCommande("!rien", { handler: () => "" });
    evenement("chat:message", msg(1, { texte: "!rien" }));
    evenement("chat:message", msg(2, { texte: "!inconnue" }));
    await attendre();
    expect(envoyes()).toEqual([]);
  });

  it("automatic answers share a budget of 20 per 30 s; the excess is not sent", async () => {
    let t = 0;
    chat._reinitialiserChatPourTests({ budgetAvec: creerBudgetReponses({ maintenant: () => t }) });
    chat.initialiserEcouteEventsChat();
    const avertissement = vi.spyOn(console, "warn").mockImplementation(() => {});
    registre.enregistrerCommande("!ping", { handler: () => "pong" });
    for (let i = 0; i < 25; i++) evenement("chat:message", msg(i, { texte: "!ping" }));
    await attendre();
    expect(envoyes()).toHaveLength(20);
    expect(avertissement).toHaveBeenCalledWith(expect.stringContaining("[Chat] Réponse non envoyée"));
    t = 30_000;
    evenement("chat:message", msg(99, { texte: "!ping" }));
    await attendre();
    expect(envoyes()).toHaveLength(21);
  });
});

describe("connection", () => {
  it("a plain string state is accepted; the Twitch mirrors follow", () => {
    evenement("chat:connexion", "connecte");
    expect([get(chat.chatConnecte), get(chat.chatConnexionEnCours)]).toEqual([true, false]);
    evenement("chat:connexion", { plateforme: "twitch", etat: "deconnecte" });
    expect(get(chat.connexionsParPlateforme).twitch).toEqual({ connecte: false, enCours: false, erreur: false });
  });

  it("a second connect while in progress calls nothing", async () => {
    repondre = () => new Promise(() => {});
    chat.connecterChat();
    chat.connecterChat();
    await Promise.resolve(); // calls leave at the end of the task
    expect(messages(post).filter((m) => m.cmd === "chat_connecter")).toHaveLength(1);
    expect(get(chat.chatConnexionEnCours)).toBe(true);
  });

  it.each([
    // The process sends a failure with a kind as this reply.
    ["the sign-in hint follows the error's kind", { $echecKivo: { texte: "Coffre absent", genre: "reconnexion_requise" } }, "Connectez-vous à Twitch d'abord (section Streaming)."],
    ["an ordinary error shows its text, even one mentioning tokens", "Aucun token sur ce réseau", "Connexion chat Twitch : Aucun token sur ce réseau"],
  ])("%s", async (_nom, erreur, texte) => {
    repondre = (cmd) => {
      if (cmd !== "chat_connecter") return null;
      if (typeof erreur === "string") throw new Error(erreur);
      return erreur;
    };
    await chat.connecterChat();
    expect(get(notifications).map((n) => n.message)).toEqual([texte]);
    expect(get(chat.connexionsParPlateforme).twitch).toMatchObject({ enCours: false, erreur: true });
  });

  it("a refused login's message is notified once across reconnections", () => {
    const refus = { plateforme: "twitch", etat: "erreur", message: "Authentification chat refusée" };
    evenement("chat:connexion", refus);
    evenement("chat:connexion", { plateforme: "twitch", etat: "en_cours" });
    evenement("chat:connexion", refus);
    expect(get(notifications).map((n) => n.message)).toEqual(["Authentification chat refusée"]);
  });
});

describe("style", () => {
  it("a stored fontSize 14 loads as 18 and is written back, missing keys completed", async () => {
    h.stock.chatStyle = { fontSize: 14, police: "Bangers" };
    await chat.chargerStyle();
    expect(get(chat.chatStyle)).toMatchObject({ fontSize: 18, police: "Bangers", couleurFond: "#000000", opaciteFond: 80 });
    expect(h.ecrits.at(-1).chatStyle.fontSize).toBe(18);
  });

  it("a failed load keeps the defaults and writes nothing", async () => {
    h.lectureEchoue = true;
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await chat.chargerStyle();
    expect(get(chat.chatStyle).fontSize).toBe(18);
    expect(h.ecrits).toEqual([]);
  });
});

describe("broadcast page hydration", () => {
  it("wrong types leave their store; 10,000 messages keep the last 200, checked", () => {
    chat.chatConnecte.set(true);
    chat.hydraterChat({ connecte: "oui", style: [1], messages: Array.from({ length: 10_000 }, (_, i) => ({ texte: i, login: `l${i}` })) });
    const liste = get(chat.chatMessages);
    expect(liste).toHaveLength(200);
    expect(liste[0]).toMatchObject({ login: "l9800", texte: "" });
    expect(get(chat.chatConnecte)).toBe(true);
  });
});

describe("start-up", () => {
  it("reconnects when the process still holds a session; the remover stops the listeners", async () => {
    chat._reinitialiserChatPourTests();
    vi.spyOn(console, "info").mockImplementation(() => {});
    repondre = (cmd) => (cmd === "chat_est_connecte" ? true : null);
    const retirer = await chat.initChat();
    expect(messages(post).map((m) => m.cmd).filter((c) => c.startsWith("chat_"))).toEqual(["chat_est_connecte", "chat_connecter"]);
    retirer();
    evenement("chat:message", msg(1));
    expect(get(chat.chatMessages)).toEqual([]);
  });
});
