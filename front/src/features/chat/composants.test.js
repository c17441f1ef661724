// The chat's components mounted in jsdom: the widget with hostile lines,
// the broadcast layers, and the three cards' main paths.
import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const h = vi.hoisted(() => ({ stock: {} }));
vi.mock("../reglages/reglages.js", async (original) => ({
  ...(await original()),
  lireReglages: vi.fn(async (cles) => Object.fromEntries(cles.filter((c) => Object.hasOwn(h.stock, c)).map((c) => [c, h.stock[c]]))),
  ecrireReglages: vi.fn(async (v) => Object.assign(h.stock, structuredClone(v))),
}));

const { langueStore } = await import("../../i18n/index.js");
const { notifications, _reinitialiserPourTests: viderNotifications } = await import("../notifications/notifications.js");
const chat = await import("./chat.js");
const cv = await import("./commandes-viewer.js");
const registre = await import("./registre.js");
const stores = await import("../diffusion/stores.js");
const scenes = await import("../scenes/scenes.js");
const WidgetChat = (await import("./WidgetChat.svelte")).default;
const PanelChatStyle = (await import("./PanelChatStyle.svelte")).default;
const PanelInteractionsViewer = (await import("./PanelInteractionsViewer.svelte")).default;
const CalqueBandeau = (await import("../diffusion/calques/CalqueBandeauPremierMessage.svelte")).default;
const CalqueCommande = (await import("../diffusion/calques/CalqueCommandeOverlay.svelte")).default;
const CalqueJustChatting = (await import("../diffusion/calques/CalqueJustChatting.svelte")).default;

let vues = [];
let hote;
function monter(Composant, props = {}) {
  const cible = document.createElement("div");
  hote.append(cible);
  vues.push(mount(Composant, { target: cible, props }));
  flushSync();
  return cible;
}
const textes = () => [...get(notifications)].map((n) => n.message);

beforeEach(() => {
  // jsdom has no Web Animations: transitions end at once.
  Element.prototype.getAnimations = () => [];
  Element.prototype.animate = function () {
    const a = { onfinish: null, cancel() {}, finished: Promise.resolve(), currentTime: 0, playState: "finished" };
    setTimeout(() => a.onfinish?.(), 0);
    return a;
  };
  langueStore.set("fr");
  chat._reinitialiserChatPourTests();
  registre._reinitialiserRegistrePourTests();
  cv._reinitialiserCommandesViewerPourTests();
  viderNotifications();
  h.stock = {};
  hote = document.createElement("div");
  document.body.append(hote);
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  for (const v of vues) unmount(v);
  vues = [];
  hote.remove();
  vi.restoreAllMocks();
});

const HOSTILES = [
  { login: "evil", display_name: '<img src=x onerror="window.pirate=1">', couleur: "red;background:url(https://x)", texte: "<b>gras</b><script>window.pirate=2</script>" },
  { login: "rtl", display_name: "\u202Eabc", couleur: "#00ff00", texte: "\u202Edroite\u200B\u200Dzéro" },
  { login: "long", display_name: "Long", texte: "A".repeat(16 * 1024) },
  { login: "img", display_name: "Img", texte: "Kappa", emotes: [{ id: "1", start: 0, end: 4, url: "javascript:alert(1)" }], avatar_url: "http://pirate/a.png" },
];

describe("chat widget", () => {
  it("hostile lines show literally, each text in its <bdi>, with no markup, colour or image from outside", () => {
    chat.chatConnecte.set(true);
    for (const m of HOSTILES) chat.ajouterMessage({ plateforme: "twitch", id: "", user_id: m.login, badges: [], emotes: [], timestamp: 1, ...m });
    chat.appliquerAvatar({ plateforme: "twitch", user_id: "img", avatar_url: "http://pirate/a.png" });
    const racine = monter(WidgetChat, { readonly: true });
    const lignes = racine.querySelectorAll(".ligne-chat");
    expect(lignes).toHaveLength(4);
    expect(racine.querySelector("b, script, img[src='x']")).toBeNull();
    expect(window.pirate).toBeUndefined();
    expect(lignes[0].querySelector(".nom").textContent).toBe(HOSTILES[0].display_name);
    expect(lignes[0].querySelector(".texte").textContent).toBe(HOSTILES[0].texte);
    expect(lignes[0].querySelector(".nom").getAttribute("style")).not.toMatch(/red|url/);
    expect(lignes[1].querySelector(".nom").tagName).toBe("BDI");
    expect(lignes[1].querySelector(".texte bdi").textContent).toBe("\u202Edroite\u200B\u200Dzéro");
    expect(lignes[2].querySelector(".texte").textContent).toHaveLength(16 * 1024);
    // The emote with a javascript: address stays text; the http avatar is replaced by the generated one.
    expect(lignes[3].querySelector(".emote")).toBeNull();
    for (const img of racine.querySelectorAll("img")) expect(img.getAttribute("src")).toMatch(/^(https:|data:image\/svg\+xml,)/);
  });

  it("editor and broadcast page draw the same rows from the pushed state", () => {
    chat.chatConnecte.set(true);
    chat.ajouterMessage({ id: "a", user_id: "1", login: "ana", display_name: "Ana", texte: "😀 Kappa", emotes: [{ id: "25", start: 2, end: 6, url: "https://e/25" }], badges: [{ type: "subscriber", version: "3" }, { type: "broadcaster", version: "1" }], timestamp: 1 });
    chat.ajouterMessage({ id: "b", user_id: "2", login: "bob", display_name: "Bob", texte: "salut", badges: [], emotes: [], timestamp: 2 });
    const editeur = monter(WidgetChat, { readonly: false }).innerHTML;
    const pousse = JSON.parse(JSON.stringify({ messages: get(chat.chatMessages), style: get(chat.chatStyle), connecte: true }));
    chat._reinitialiserChatPourTests();
    chat.hydraterChat(pousse);
    const page = monter(WidgetChat, { readonly: true });
    expect(page.innerHTML).toBe(editeur);
    expect([...page.querySelectorAll(".badge")].map((b) => b.textContent)).toEqual(["👑", "⭐"]);
    expect(page.querySelector(".emote").getAttribute("alt")).toBe("Kappa");
  });

  it("a moderation removal takes the row off the widget", async () => {
    chat.chatConnecte.set(true);
    chat.ajouterMessage({ id: "a", login: "ana", texte: "un" });
    chat.ajouterMessage({ id: "b", login: "bob", texte: "deux" });
    const racine = monter(WidgetChat);
    chat.appliquerModeration({ plateforme: "twitch", type: "message", id: "a" });
    flushSync();
    expect([...racine.querySelectorAll(".texte")].map((t) => t.textContent)).toEqual(["deux"]);
  });

  it("only the tail that can fill the box is drawn, and later lines keep the rows already there", async () => {
    chat.chatConnecte.set(true);
    chat.chatStyle.set({ ...get(chat.chatStyle), fontSize: 20, espacementLignes: 1.2 });
    for (let i = 0; i < 200; i++) chat.ajouterMessage({ id: `m${i}`, login: "ana", texte: `t${i}` });
    const racine = monter(WidgetChat, { hauteur: 300 });
    // 300 px of rows at least 20 × (1.2 + 0.3) px high: 10 fill it; twice that and two more drawn.
    const textesLignes = () => [...racine.querySelectorAll(".texte")].map((t) => t.textContent);
    expect(textesLignes()).toEqual(Array.from({ length: 22 }, (_, i) => `t${178 + i}`));
    expect(racine.querySelector(".widget-chat").dataset.messages).toBe("200");
    const derniere = racine.querySelectorAll(".ligne-chat")[21];
    chat.ajouterMessage({ id: "m200", login: "ana", texte: "t200" });
    flushSync(() => get(chat.chatMessages));
    // A new row shows at the next frame.
    await new Promise((r) => requestAnimationFrame(r));
    flushSync();
    expect(textesLignes().at(-1)).toBe("t200");
    expect(racine.querySelectorAll(".ligne-chat")[20]).toBe(derniere);
  });

  it("on the broadcast page a flood of lines comes in a few rows a frame, and a removal goes at once", async () => {
    const { NOUVELLES_PAR_IMAGE: k } = await import("./affichage-progressif.js");
    chat.chatConnecte.set(true);
    chat.ajouterMessage({ id: "m0", login: "ana", texte: "t0" });
    const racine = monter(WidgetChat, { readonly: true, hauteur: 300 });
    const textesLignes = () => [...racine.querySelectorAll(".texte")].map((t) => t.textContent);
    const image = async () => {
      await new Promise((r) => requestAnimationFrame(r));
      flushSync();
    };
    const textes = (debut, fin) => Array.from({ length: fin - debut }, (_, i) => `t${debut + i}`);
    for (let i = 1; i <= 3 * k; i++) chat.ajouterMessage({ id: `m${i}`, login: "ana", texte: `t${i}` });
    flushSync(() => get(chat.chatMessages));
    expect(textesLignes()).toEqual(["t0"]);
    await image();
    expect(textesLignes()).toEqual(textes(0, k + 1));
    chat.appliquerModeration({ plateforme: "twitch", type: "message", id: "m1" });
    flushSync();
    expect(textesLignes()).toEqual(["t0", ...textes(2, k + 1)]);
    for (let n = 0; n < 3; n++) await image();
    expect(textesLignes()).toEqual(["t0", ...textes(2, 3 * k + 1)]);
  });

  it("on the broadcast page a list that moved past every drawn row still comes a few rows a frame", async () => {
    const { NOUVELLES_PAR_IMAGE: k } = await import("./affichage-progressif.js");
    chat.chatConnecte.set(true);
    chat.chatStyle.set({ ...get(chat.chatStyle), fontSize: 20, espacementLignes: 1.2 });
    for (let i = 0; i < 200; i++) chat.ajouterMessage({ id: `m${i}`, login: "ana", texte: `t${i}` });
    const racine = monter(WidgetChat, { readonly: true, hauteur: 300 });
    const textesLignes = () => [...racine.querySelectorAll(".texte")].map((t) => t.textContent);
    // The first draw: the whole tail (22 rows, as above) at once.
    expect(textesLignes()).toHaveLength(22);
    for (let i = 200; i < 500; i++) chat.ajouterMessage({ id: `m${i}`, login: "ana", texte: `t${i}` });
    flushSync(() => get(chat.chatMessages));
    expect(textesLignes()).toEqual([]);
    await new Promise((r) => requestAnimationFrame(r));
    flushSync();
    expect(textesLignes()).toEqual(Array.from({ length: k }, (_, i) => `t${478 + i}`));
    for (let n = 0; n < Math.ceil(22 / k); n++) {
      await new Promise((r) => requestAnimationFrame(r));
      flushSync();
    }
    expect(textesLignes()).toEqual(Array.from({ length: 22 }, (_, i) => `t${478 + i}`));
  });

  it("an image that fails gives way to its text or to the generated disc, and later rows skip its address", async () => {
    const { _oublierEchecsImagesPourTests } = await import("./images-echouees.js");
    _oublierEchecsImagesPourTests();
    chat.chatConnecte.set(true);
    const kappa = { id: "25", start: 0, end: 4, url: "https://e/25" };
    chat.ajouterMessage({ id: "a", user_id: "1", login: "élodie", texte: "Kappa salut", emotes: [kappa] });
    chat.appliquerAvatar({ plateforme: "twitch", user_id: "1", avatar_url: "https://e/elodie.png" });
    const racine = monter(WidgetChat);
    const ligne = () => racine.querySelectorAll(".ligne-chat")[0];
    expect(ligne().querySelector("img.avatar").getAttribute("src")).toBe("https://e/elodie.png");
    ligne().querySelector("img.emote").dispatchEvent(new Event("error"));
    ligne().querySelector("img.avatar").dispatchEvent(new Event("error"));
    flushSync();
    expect(ligne().querySelector("img")).toBeNull();
    expect(ligne().querySelector(".texte").textContent).toBe("Kappa salut");
    expect(ligne().querySelector(".emote-texte").getAttribute("title")).toBe("Kappa");
    expect(ligne().querySelector(".avatar.genere").textContent).toBe("É");
    chat.ajouterMessage({ id: "b", user_id: "1", login: "élodie", texte: "Kappa", emotes: [kappa] });
    chat.appliquerAvatar({ plateforme: "twitch", user_id: "1", avatar_url: "https://e/elodie.png" });
    await new Promise((r) => requestAnimationFrame(r));
    flushSync();
    expect(racine.querySelectorAll(".ligne-chat")).toHaveLength(2);
    expect(racine.querySelector("img")).toBeNull();
    _oublierEchecsImagesPourTests();
  });

  it("not connected: the help shows in the editor only", () => {
    expect(monter(WidgetChat, { readonly: false }).textContent).toContain("Ouvrez la carte");
    expect(monter(WidgetChat, { readonly: true }).textContent).not.toContain("Ouvrez la carte");
  });
});

describe("broadcast layers", () => {
  it("the banner draws received texts as text", () => {
    stores.bandeauPremierDiffusionStore.set({ message: { displayName: "<i>x</i>", message: "\u202Eolleh", avatarUrl: "javascript:1" }, config: { actif: true } });
    const racine = monter(CalqueBandeau);
    expect(racine.querySelector(".bandeau.visible")).not.toBeNull();
    expect(racine.querySelector(".nom").textContent).toBe("<i>x</i>");
    expect(racine.querySelector("i, .avatar")).toBeNull();
  });

  it.each([
    ["text with the first {pseudo} replaced", { nom: "!hype", texte: "{pseudo} hype {pseudo}", actif: true }, { login: "$&ana" }, "$&ana hype {pseudo}"],
    ["neither text nor media: the name", { nom: "!gg", texte: "  ", actif: true }, {}, "!gg"],
    ["no login: the default viewer", { nom: "!gg", texte: "Salut {pseudo}", actif: true }, {}, "Salut Viewer"],
  ])("command overlay: %s", (_nom, commande, auteur, attendu) => {
    stores.commandeDiffusionStore.set({ commande, auteur, timestamp: 1 });
    expect(monter(CalqueCommande).querySelector(".boite").textContent).toBe(attendu);
  });

  it("command overlay: media only, from a non-https address, draws nothing outside", () => {
    stores.commandeDiffusionStore.set({ commande: { nom: "!img", texte: "", media: { type: "local", url: "http://pirate/x.png" }, actif: true }, timestamp: 1 });
    const racine = monter(CalqueCommande);
    expect(racine.querySelector("img")).toBeNull();
  });

  it("just-chatting logo: 100 px above the first visible camera, as wide; none when it is hidden", async () => {
    const cam = scenes.creerWidget("camera", { id: "c", x: 180, y: 350, largeur: 640, zIndex: 100 });
    const s = { ...scenes.creerScene("S"), widgets: [cam] };
    scenes.scenesStore.set({ scenes: [s], sceneActiveId: s.id, widgetSelectionneId: null, version: 1 });
    stores.justChattingDiffusionStore.set({ justChattingActif: true, titrePersonnalise: "x" });
    const racine = monter(CalqueJustChatting);
    const style = racine.querySelector(".logo-just-chatting").getAttribute("style");
    expect(style).toContain("left: 180px; top: 250px; width: 640px;");
    scenes.scenesStore.set({ ...get(scenes.scenesStore), scenes: [{ ...s, widgets: [{ ...cam, visible: false }] }] });
    // The logo leaves through its outro, which ends on the next turns.
    await vi.waitFor(() => {
      flushSync();
      expect(racine.querySelector(".logo-just-chatting")).toBeNull();
    });
  });
});

describe("cards", () => {
  it("style card: one control changes one key, saved and shown in the preview", async () => {
    const racine = monter(PanelChatStyle);
    racine.querySelectorAll(".boutons button")[1].click();
    flushSync();
    expect(get(chat.chatStyle).alignement).toBe("centre");
    expect(h.stock.chatStyle.alignement).toBe("centre");
    expect(racine.querySelector(".apercu-chat").getAttribute("style")).toContain("text-align: center");
    expect(racine.querySelector(".apercu-chat .emote").getAttribute("alt")).toBe("Kappa");
  });

  it("interactions card: Kick shows only its not-yet-available panel", () => {
    const racine = monter(PanelInteractionsViewer);
    [...racine.querySelectorAll(".plateforme")].find((b) => b.textContent.includes("Kick")).click();
    flushSync();
    expect(racine.querySelector(".non-dispo").textContent).toContain("L'intégration Kick sera disponible");
    expect(racine.querySelector("[role=tablist]")).toBeNull();
  });

  it("interactions card: a command that collides keeps the editor open with the notice; a new one is created", async () => {
    registre.enregistrerCommande("!song", { handler: () => "x" });
    const racine = monter(PanelInteractionsViewer);
    racine.querySelectorAll("[role=tab]")[1].click();
    flushSync();
    const saisir = async (nom) => {
      racine.querySelector(".commandes .principal").click();
      flushSync();
      const champ = racine.querySelector("input[name=nom]");
      champ.value = nom;
      champ.dispatchEvent(new Event("input"));
      racine.querySelector("[data-action=sauver]").click();
      for (let i = 0; i < 5; i++) await tick();
    };
    await saisir("!song");
    expect(textes()).toEqual(["Commande déjà existante ou nom invalide"]);
    expect(racine.querySelector("[role=dialog]")).not.toBeNull();
    await saisir("   ");
    expect(textes().at(-1)).toBe("Le nom de la commande est requis");
    await saisir("Hype");
    expect(textes().at(-1)).toBe("Commande !hype créée");
    expect(racine.querySelector("[role=dialog]")).toBeNull();
    expect(racine.querySelector(".commande").dataset.nom).toBe("!hype");
  });
});
