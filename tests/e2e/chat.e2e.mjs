// The Twitch chat end to end: the fake Twitch (sign-in) and the fake Twitch
// chat (tests/faux, WSS with a test CA), the real dashboard under Xvfb and
// its broadcast page in headless Chromium. Chat lines pushed by the fake must
// show the same rows in the editor's chat widget and on the page (text,
// order, emotes, avatars); "!hype", created in the interactions card, plays
// its overlay and its answer reaches the fake; each new viewer gets one
// banner; a moderator's removal leaves both pages; hostile lines show
// literally and create or run nothing; just-chatting rearranges the scene
// and puts it back; the viewer command and the presence counts survive a
// restart. The three chat cards are screenshotted in French and English
// into <build>/artefacts/chat/.
import fs from "node:fs";
import path from "node:path";
import {
  BIENVENUE_VUE, artefacts, attendre, attendreDansPage, cliquer, commande, demarrerPilote, demarrerXvfb, dossiersPrives, egal,
  evaluer, executable, fermerDashboard, lancerChromium, ouvrirDashboard, suite, vrai, wd,
} from "./lib/bureau.mjs";
import { connecterTwitch, demarrerFauxChat, ligneIrc } from "./lib/chat.mjs";

vrai(fs.existsSync(executable), `exécutable introuvable : ${executable}`);
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const dossierCaptures = path.join(artefacts, "chat");
fs.mkdirSync(dossierCaptures, { recursive: true });

// --- The two fakes ------------------------------------------------------------

const faux = await demarrerFauxChat("chat");
const { chat: fauxChat, controle, envoyer } = faux;
const privmsgs = () => controle(fauxChat, "GET", "/privmsgs");
const ligne = ligneIrc;

// --- The stored scenes: a camera, the chat and a text in each -----------------------

const { env } = dossiersPrives("chat");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
const fichierReglages = path.join(dossierApp, "kivo-config.dat");
const widget = (id, type, x, y, largeur, hauteur, zIndex, extra = {}) => ({
  id, type, titre: id, x, y, largeur, hauteur, zIndex, verrouille: false, reduit: false, visible: true, trouObs: false,
  modeFlottant: false, contenu: null, modeFusion: "normal", ...extra,
});
const SCENE = {
  id: "s_chat",
  nom: "Direct",
  fond: null,
  transformationsFond: { scale: 1 },
  widgets: [
    widget("cam", "camera", 100, 100, 480, 270, 1, { contenu: { deviceId: null, deviceLabel: null, miroir: false } }),
    widget("chat", "chat", 1000, 100, 600, 800, 2),
    widget("texte", "vide", 100, 600, 400, 100, 3),
  ],
  scanlinesFond: false,
  privee: false,
  miseEnAvant: false,
};
// A second scene, laid out otherwise, for a scene switch during just-chatting.
const SCENE_JEU = {
  ...SCENE,
  id: "s_jeu",
  nom: "Jeu",
  transformationsFond: { scale: 1.05 },
  widgets: [
    widget("cam2", "camera", 1300, 700, 480, 270, 1, { contenu: { deviceId: null, deviceLabel: null, miroir: false } }),
    widget("chat2", "chat", 60, 60, 400, 600, 2, { reduit: true }),
    widget("texte2", "vide", 700, 100, 500, 200, 3),
  ],
};
const lireReglages = () => JSON.parse(fs.readFileSync(fichierReglages, "utf8"));
fs.writeFileSync(
  fichierReglages,
  JSON.stringify({ ...BIENVENUE_VUE, "ui-langue": "fr", scenes: { schemaVersion: 9, scenes: [SCENE, SCENE_JEU], sceneActiveId: SCENE.id, version: 1 } }),
);

// --- The dashboard and the broadcast page -----------------------------------------

const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });
const args = faux.args;
let page = null;
const carte = (id) => `.carte-flottante[data-carte="${id}"]`;

async function ouvrirPret() {
  const p = await ouvrirDashboard(pilote, args);
  await attendreDansPage(p, `document.querySelectorAll(".canvas-area [data-widget-id]").length === 3`, 30000);
  return p;
}

const navigateur = await lancerChromium();
let diffusion = null;
let problemes = [];
async function ouvrirDiffusion() {
  await diffusion?.close();
  const port = await commande(page, "diagnostic_port_serveur");
  problemes = [];
  diffusion = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
  diffusion.on("pageerror", (e) => problemes.push(`erreur de script : ${e.message}`));
  await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
  await diffusion.waitForSelector(".diffusion [data-widget-id]", { timeout: 15000 });
}

// The chat rows of a page: name, text, emote names and avatar of each.
// Each row as [name, text (an emote counts as its name), emotes, avatar].
// An image that cannot load here (no outside network) shows as its text, or
// as the generated disc ("genere"), once it failed on that page.
const LIGNES = `[...document.querySelectorAll(".widget-chat .ligne-chat")].map((l) => [
  l.querySelector(".nom")?.textContent,
  [...(l.querySelector(".texte")?.childNodes ?? [])].map((n) => (n.nodeName === "IMG" ? n.getAttribute("alt") : n.textContent)).join(""),
  [...l.querySelectorAll(".emote, .emote-texte")].map((e) => (e.getAttribute("alt") ?? e.getAttribute("title")) + "@" + (e.getAttribute("src") ?? e.dataset.src)),
  l.querySelector("img.avatar")?.getAttribute("src") ?? (l.querySelector(".avatar.genere") ? "genere" : null),
])`;
const NOM = 0;
const TEXTE = 1;
const EMOTES = 2;
const AVATAR = 3;
const lignesDashboard = () => evaluer(page, LIGNES);
const lignesDiffusion = () => diffusion.evaluate(LIGNES);

async function attendreLignes(predicat, message, delaiMs = 15000) {
  const fin = Date.now() + delaiMs;
  let d;
  let p;
  while (Date.now() < fin) {
    d = await lignesDashboard();
    p = await lignesDiffusion();
    if (predicat(d) && JSON.stringify(d) === JSON.stringify(p)) return d;
    await attendre(150);
  }
  throw new Error(`${message} : dashboard ${JSON.stringify(d)?.slice(0, 400)} / page ${JSON.stringify(p)?.slice(0, 400)}`);
}

// Inside a card, through the page's own events (the card's scrolling body
// may leave a control outside what WebDriver calls interactable).
const cliquerJs = (css) => attendreDansPage(page, `(() => { const e = document.querySelector(${JSON.stringify(css)}); e?.click(); return !!e; })()`);
const saisirJs = (css, valeur) =>
  attendreDansPage(page, `(() => { const e = document.querySelector(${JSON.stringify(css)}); if (!e) return false;
    e.value = ${JSON.stringify(valeur)}; e.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);

// A card opened from the sidebar by the page's own clicks (a sidebar
// section far down may be outside WebDriver's view).
async function ouvrirCarteJs(id, section) {
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  if (!(await evaluer(page, `!!document.querySelector('.sidebar [data-carte="${id}"]')`))) await cliquerJs(`.sidebar [data-section="${section}"]`);
  await cliquerJs(`.sidebar [data-carte="${id}"]`);
  await attendreDansPage(page, `!!document.querySelector('${carte(id)} .corps > :not(.etat-contenu)')`, 8000);
}

async function capturer(nom) {
  await attendre(800);
  await page.capture(path.join(dossierCaptures, nom));
}

async function capturerCartes(langue) {
  await ouvrirCarteJs("interactions-viewer", "interactions");
  await cliquerJs(`${carte("interactions-viewer")} [role=tab]:nth-child(2)`);
  await capturer(`interactions-viewer-${langue}.png`);
  await ouvrirCarteJs("just-chatting", "just-chatting");
  await capturer(`just-chatting-${langue}.png`);
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  // The style card opens from the chat widget's options.
  await cliquer(page, `.canvas-area [data-widget-id="chat"]`);
  await attendreDansPage(page, `!!document.querySelector('[data-carte="chat-style"]')`);
  await cliquer(page, `.panneau-options [data-carte="chat-style"], [data-carte="chat-style"]`);
  await attendreDansPage(page, `!!document.querySelector('${carte("chat-style")} .apercu-chat .ligne-chat')`);
  await capturer(`chat-style-${langue}.png`);
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
}

// Where each widget of the broadcast page stands ("masqué" when hidden).
const BOITES = `Object.fromEntries([...document.querySelectorAll("[data-widget-id]")].filter((e) => e.closest(".canvas-area, .diffusion"))
  .map((e) => [e.dataset.widgetId, getComputedStyle(e).display === "none" || getComputedStyle(e).visibility === "hidden" ? "masqué" : [e.style.left, e.style.top, e.style.width, e.style.height].join(" ")]))`;
async function attendreBoites(predicat, message) {
  const fin = Date.now() + 10000;
  let b = await diffusion.evaluate(BOITES);
  while (Date.now() < fin && !predicat(b)) {
    await attendre(100);
    b = await diffusion.evaluate(BOITES);
  }
  vrai(predicat(b), `${message} : ${JSON.stringify(b)}`);
  return b;
}
// What a stored scene says of each widget's place, and its background scale.
const DISPOSITION = ["x", "y", "largeur", "hauteur", "zIndex", "visible", "reduit"];
const dispositionDe = (scene) => ({
  echelle: scene?.transformationsFond?.scale,
  widgets: Object.fromEntries((scene?.widgets ?? []).map((w) => [w.id, DISPOSITION.map((c) => w[c])])),
});
const dispositionsStockees = () => {
  const { scenes } = lireReglages();
  return { active: scenes.sceneActiveId, ...Object.fromEntries(scenes.scenes.map((sc) => [sc.id, dispositionDe(sc)])) };
};
const basculerJustChatting = async () => {
  await ouvrirCarteJs("just-chatting", "just-chatting");
  await cliquerJs(`${carte("just-chatting")} .principal`);
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
};
const choisirScene = (id) => cliquerJs(`.scene-switcher .onglet[data-scene-id="${id}"]`);

await suite("chat", [
  ["sign in to Twitch; the chat joins the fake", async () => {
    page = await ouvrirPret();
    await connecterTwitch(page, faux);
    await attendreDansPage(page, `document.querySelector('.canvas-area .widget-chat')?.textContent.includes("En attente de messages")`, 15000);
    await ouvrirDiffusion();
  }],

  ["rows match in editor and broadcast page: text, order, emotes, avatars", async () => {
    await envoyer(ligne({ login: "ana", nom: "Ana", texte: "Bonjour 😀 Kappa", emotes: "25:10-14", badges: "subscriber/12", couleur: "#1E90FF" }));
    await envoyer(ligne({ login: "bob", nom: "Bob", texte: "Salut à tous" }));
    const lignes = await attendreLignes((l) => l.length === 2, "deux lignes identiques");
    egal(lignes.map((l) => [l[NOM], l[TEXTE]]), [["Ana", "Bonjour 😀 Kappa"], ["Bob", "Salut à tous"]]);
    egal(lignes[0][EMOTES], ["Kappa@https://static-cdn.jtvnw.net/emoticons/v2/25/default/dark/1.0"]);
    vrai(lignes.every((l) => /^(https:|data:image\/svg\+xml,|genere$)/.test(l[AVATAR] ?? "")), "avatar absent ou non sûr");
  }],

  ["!hype from the card plays its overlay on the page and its answer reaches the fake", async () => {
    await ouvrirCarteJs("interactions-viewer", "interactions");
    await cliquerJs(`${carte("interactions-viewer")} [role=tab]:nth-child(2)`);
    await cliquerJs(`${carte("interactions-viewer")} .commandes .principal`);
    await saisirJs(`${carte("interactions-viewer")} input[name=nom]`, "!hype");
    await saisirJs(`${carte("interactions-viewer")} textarea[name=texte]`, "HYPE {pseudo} !");
    await saisirJs(`${carte("interactions-viewer")} input[name=reponse]`, "Let's go!");
    await cliquerJs(`${carte("interactions-viewer")} [data-action=sauver]`);
    await attendreDansPage(page, `!!document.querySelector('${carte("interactions-viewer")} .commande[data-nom="!hype"]')`);
    await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
    await envoyer(ligne({ login: "carl", texte: "!HYPE" }));
    await diffusion.waitForFunction(() => document.querySelector(".overlay-commande .boite")?.textContent === "HYPE carl !", null, { timeout: 10000 });
    const fin = Date.now() + 10000;
    let recus = [];
    while (Date.now() < fin && !recus.some((t) => t.includes("Let's go!"))) {
      recus = await privmsgs();
      await attendre(200);
    }
    vrai(recus.some((t) => t.includes("Let's go!")), `réponse absente du faux : ${JSON.stringify(recus)}`);
  }],

  ["one banner per new viewer", async () => {
    const bandeau = () => diffusion.evaluate(() => (document.querySelector(".bandeau.visible .nom")?.textContent ?? null));
    await envoyer(ligne({ login: "dina", nom: "Dina", texte: "premier message" }));
    await diffusion.waitForFunction(() => document.querySelector(".bandeau.visible .nom")?.textContent === "Dina", null, { timeout: 10000 });
    await envoyer(ligne({ login: "eli", nom: "Eli", texte: "moi aussi" }));
    await diffusion.waitForFunction(() => document.querySelector(".bandeau.visible .nom")?.textContent === "Eli", null, { timeout: 10000 });
    // Dina's second message is no first message: Eli's banner stays.
    await envoyer(ligne({ login: "dina", nom: "Dina", texte: "encore moi" }));
    await attendreLignes((l) => l.at(-1)?.[TEXTE] === "encore moi", "le second message de Dina");
    await attendre(500);
    egal(await bandeau(), "Eli", "bandeau :");
  }],

  ["a moderator's removal leaves both pages", async () => {
    await envoyer(ligne({ login: "fred", texte: "à retirer", id: "msg-retire" }));
    await attendreLignes((l) => l.some((x) => x[TEXTE] === "à retirer"), "le message à retirer");
    await envoyer("@login=fred;target-msg-id=msg-retire;tmi-sent-ts=1 :tmi.twitch.tv CLEARMSG #streamer_test :à retirer\r\n");
    await attendreLignes((l) => !l.some((x) => x[TEXTE] === "à retirer") && l.length > 0, "message retiré des deux pages");
  }],

  ["a full chat keeps its newest row in view, and scrolls back only under the pointer", async () => {
    for (let i = 0; i < 40; i++) await envoyer(ligne({ login: "gus", texte: `rangée ${i}` }));
    await attendreLignes((l) => l.at(-1)?.[TEXTE] === "rangée 39", "la dernière rangée");
    const LISTE = `document.querySelector(".canvas-area .widget-chat .messages")`;
    const auBout = `(${LISTE}.scrollHeight - ${LISTE}.scrollTop - ${LISTE}.clientHeight < 2)`;
    await attendreDansPage(page, auBout, 5000);
    egal(await evaluer(page, `[getComputedStyle(${LISTE}).overflowY, ${LISTE}.scrollHeight > ${LISTE}.clientHeight]`), ["hidden", true],
      "liste pleine, sans défilement hors du pointeur :");
    const [x, y] = await evaluer(page, `(() => { const b = ${LISTE}.getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()`);
    const pointer = (px, py) => wd(page, "POST", "/actions", {
      actions: [{ type: "pointer", id: "souris", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", x: Math.round(px), y: Math.round(py), origin: "viewport", duration: 0 }] }],
    });
    await pointer(x, y);
    await attendreDansPage(page, `getComputedStyle(${LISTE}).overflowY === "auto"`, 5000);
    await pointer(5, 5);
    await wd(page, "DELETE", "/actions");
    await attendreDansPage(page, `getComputedStyle(${LISTE}).overflowY === "hidden" && ${auBout}`, 5000);
  }],

  ["hostile lines show literally and create or run nothing", async () => {
    const reglagesAvant = JSON.stringify(lireReglages()["commandes-viewer"]);
    const hostiles = [
      `<img src=x onerror="window.__pirate=1"><b>gras</b><script>window.__pirate=2</script>`,
      `\u202Eesrever \u2066isolé\u2069 zéro\u200Blargeur\u200D`,
      "A".repeat(16 * 1024),
      `x !hype au milieu`,
    ];
    for (const [i, texte] of hostiles.entries()) await envoyer(ligne({ login: `hostile${i}`, nom: `<i>h${i}</i>`, texte }));
    const lignes = await attendreLignes((l) => l.at(-1)?.[TEXTE] === "x !hype au milieu", "les lignes hostiles", 20000);
    for (const texte of hostiles) vrai(lignes.some((l) => l[TEXTE] === texte), `texte absent ou modifié : ${texte.slice(0, 40)}`);
    const injecte = `[!!document.querySelector(".widget-chat b, .widget-chat i, .widget-chat script, .widget-chat img[src='x']"), window.__pirate ?? null]`;
    egal(await evaluer(page, injecte), [false, null], "dashboard :");
    egal(await diffusion.evaluate(injecte), [false, null], "page :");
    egal(await evaluer(page, `document.querySelectorAll(".canvas-area [data-widget-id]").length`), 3, "widgets :");
    egal(JSON.stringify(lireReglages()["commandes-viewer"]), reglagesAvant, "commandes :");
    egal(problemes, [], "erreurs de la page :");
  }],

  ["malformed chat states pushed to the page leave it drawing; the next message sets it right", async () => {
    const messages = Array.from({ length: 10_000 }, (_, i) =>
      i % 4 === 0 ? "texte" : i % 4 === 1 ? { texte: 12, badges: "x", emotes: [{ start: "a" }] } : { login: `l${i}`, texte: `m${i}`, cle: "meme" });
    await commande(page, "pousser_chat_diffusion", { chat: { messages, style: "rouge", connecte: "oui" } });
    // The widget holds the 150 usable records and draws the rows that can show.
    await diffusion.waitForFunction(() => document.querySelector(".widget-chat")?.dataset.messages === "150"
      && document.querySelectorAll(".widget-chat .ligne-chat").length > 0, null, { timeout: 10000 });
    egal(problemes, [], "erreurs de la page :");
    await envoyer(ligne({ login: "gus", texte: "retour à la normale" }));
    await attendreLignes((l) => l.at(-1)?.[TEXTE] === "retour à la normale", "les deux pages à nouveau identiques");
  }],

  ["after a drop mid-burst the rest arrives once reconnected: once each, in order", async () => {
    const acceptees = async () => (await controle(fauxChat, "GET", "/tentatives")).filter((t) => t.login_accepte).length;
    const avant = await acceptees();
    const lignes = Array.from({ length: 40 }, (_, i) => ligne({ login: `rafale${i % 4}`, texte: `rafale ${i}` }));
    // The second half waits in the fake for the next accepted login.
    await controle(fauxChat, "POST", "/script", JSON.stringify([{ type: "texte", donnees: lignes.slice(20).join("") }]));
    let vus;
    try {
      for (let i = 0; i < 20; i += 5) await envoyer(lignes.slice(i, i + 5).join(""));
      await controle(fauxChat, "POST", "/couper");
      vus = await attendreLignes((l) => l.at(-1)?.[TEXTE] === "rafale 39", "la fin de la rafale après la reconnexion", 20000);
    } finally {
      await controle(fauxChat, "POST", "/script", "[]");
    }
    egal(await acceptees(), avant + 1, "connexions acceptées :");
    const numeros = vus.map((l) => l[TEXTE]).filter((t) => t.startsWith("rafale ")).map((t) => Number(t.slice(7)));
    // The drop may cut the first half short (a line in flight is lost, as
    // with Twitch), never repeat or reorder anything.
    const premiers = numeros.length - 20;
    egal(numeros, Array.from({ length: numeros.length }, (_, i) => (i < premiers ? i : 20 + i - premiers)), "lignes de la rafale :");
    vrai(premiers > 0, "rien de la première moitié n'est arrivé");
    egal(problemes, [], "erreurs de la page :");
  }],

  ["just-chatting on, then off: element boxes", async () => {
    const avant = await diffusion.evaluate(BOITES);
    await ouvrirCarteJs("just-chatting", "just-chatting");
    await cliquerJs(`${carte("just-chatting")} .principal`);
    await diffusion.waitForFunction(() => !!document.querySelector(".logo-just-chatting"), null, { timeout: 10000 });
    // The scene reaches the page with the next snapshot push.
    const fin = Date.now() + 10000;
    let pendant = await diffusion.evaluate(BOITES);
    while (Date.now() < fin && pendant.cam !== "180px 350px 640px 360px") {
      await attendre(100);
      pendant = await diffusion.evaluate(BOITES);
    }
    egal([pendant.cam, pendant.chat], ["180px 350px 640px 360px", "1400px 40px 480px 1000px"], "disposition :");
    vrai(pendant.texte !== avant.texte, `le texte reste affiché : ${pendant.texte}`);
    await cliquerJs(`${carte("just-chatting")} .principal`);
    await diffusion.waitForFunction(() => !document.querySelector(".logo-just-chatting"), null, { timeout: 10000 });
    const finApres = Date.now() + 10000;
    while (Date.now() < finApres && JSON.stringify(await diffusion.evaluate(BOITES)) !== JSON.stringify(avant)) await attendre(100);
    egal(await diffusion.evaluate(BOITES), avant, "après :");
    await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  }],

  ["just-chatting on, scene switch, off: what the page shows and what each scene keeps", async () => {
    const stockees = dispositionsStockees();
    egal(stockees.s_jeu, dispositionDe(SCENE_JEU), "seconde scène stockée :");
    await basculerJustChatting();
    await diffusion.waitForFunction(() => !!document.querySelector(".logo-just-chatting"), null, { timeout: 10000 });
    await choisirScene("s_jeu");
    // The mode moves onto the new scene: its camera and chat laid out, its
    // text hidden (the page leaves it out), the first scene gone.
    await attendreBoites(
      (b) => b.cam2 === "180px 350px 640px 360px" && b.chat2 === "1400px 40px 480px 1000px" && (b.texte2 ?? "masqué") === "masqué" && !("cam" in b),
      "la seconde scène en mode just-chatting",
    );
    vrai(await diffusion.evaluate(() => !!document.querySelector(".logo-just-chatting")), "le logo a disparu au changement de scène");
    // Nothing of the mode's layout is written meanwhile.
    await attendre(1500);
    const pendant = dispositionsStockees();
    egal([pendant.s_chat, pendant.s_jeu], [stockees.s_chat, stockees.s_jeu], "scènes stockées pendant le mode :");
    await basculerJustChatting();
    await diffusion.waitForFunction(() => !document.querySelector(".logo-just-chatting"), null, { timeout: 10000 });
    const place = (w) => [w.x, w.y, w.largeur, w.hauteur].map((v) => `${v}px`).join(" ");
    await attendreBoites(
      (b) => b.cam2 === place(SCENE_JEU.widgets[0]) && b.texte2 === place(SCENE_JEU.widgets[2]),
      "la seconde scène remise en place",
    );
    // Off saves at once: each scene as it was, the second one active.
    const fin = Date.now() + 5000;
    while (Date.now() < fin && dispositionsStockees().active !== "s_jeu") await attendre(100);
    egal(dispositionsStockees(), { ...stockees, active: "s_jeu" }, "scènes stockées après le mode :");
    await choisirScene("s_chat");
    await attendreDansPage(page, `!!document.querySelector('.canvas-area [data-widget-id="chat"]')`);
    await attendreBoites((b) => "cam" in b && !("cam2" in b), "retour à la première scène");
  }],

  ["the three cards in French", async () => {
    await capturerCartes("fr");
  }],

  ["the viewer command and the presence counts survive a restart (in English)", async () => {
    await fermerDashboard(page, env);
    const r = lireReglages();
    vrai(r["commandes-viewer"]?.["!hype"], "!hype absente des réglages");
    const ana = Object.values(r["presence-viewers"] ?? {}).find((v) => v.login === "ana");
    egal(ana?.messagesTotal, 1, "présence d'ana :");
    fs.writeFileSync(fichierReglages, JSON.stringify({ ...r, "ui-langue": "en" }));
    page = await ouvrirPret();
    await ouvrirDiffusion();
    const fin = Date.now() + 30000;
    while (Date.now() < fin && !(await controle(fauxChat, "GET", "/tentatives")).filter((t) => t.login_accepte && !t.finie).length) await attendre(200);
    await attendreDansPage(page, `!!document.querySelector('.canvas-area .widget-chat')?.textContent.includes("Waiting")
      || !!document.querySelector('.canvas-area .widget-chat .ligne-chat')`, 20000).catch(() => {});
    await envoyer(ligne({ login: "ana", nom: "Ana", texte: "!hype" }));
    await diffusion.waitForFunction(() => document.querySelector(".overlay-commande .boite")?.textContent === "HYPE ana !", null, { timeout: 15000 });
    await capturerCartes("en");
    await fermerDashboard(page, env);
    page = null;
    const apres = Object.values(lireReglages()["presence-viewers"] ?? {}).find((v) => v.login === "ana");
    egal(apres?.messagesTotal, 2, "présence d'ana après le redémarrage :");
  }],
]);
