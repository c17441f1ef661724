// The Twitch features against the fake Twitch (250 followers served 20 a
// page): the community card's tabs; a ban and a VIP made from the card seen
// in the fake; an unfollow found after a complete read and none while a page
// fails; the goals edited and dragged, drawn by the broadcast page in
// Chromium with the fake's totals; a streamer added by login and presented
// with a clip whose time runs on the broadcast page; screenshots of the
// community, goals and shout-out cards in both languages and two sizes; a
// viewer's welcome clip from the interactions card at its skeleton's place,
// and another one set off by a first message in the fake chat;
// sign-out in the middle of a clip assignment and of a community read.
// Screenshots go to <build>/artefacts/twitch_fonctions/.
import path from "node:path";
import {
  artefacts, attendre, attendreDansPage, cliquer, commande, demarrerFaux, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer,
  glisser, lancerChromium, ouvrirCarte, ouvrirDashboard, suite, taillerFenetre, vrai,
} from "./lib/bureau.mjs";
import { demarrerFauxTwitch } from "./lib/faux_twitch.mjs";

const dossierCaptures = path.join(artefacts, "twitch_fonctions");

const { annonce, controle } = await demarrerFauxTwitch("twitch_fonctions");
await controle("POST", "/taille-page", "20");
// The fake chat, in front of the fake Twitch: a viewer's first message.
const { annonce: fauxChat } = await demarrerFaux("chat", "twitch_fonctions", [`--avec=${annonce.points_acces}`, `--ca-avec=${annonce.ca}`]);
const chat = async (methode, chemin, corps) => (await fetch(fauxChat.controle + chemin, { method: methode, body: corps })).json();

const { env } = dossiersPrives("twitch-fonctions");
const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });
const page = await ouvrirDashboard(pilote, [`--points-acces=${fauxChat.points_acces}`, `--ca-test=${fauxChat.ca}`]);

const carte = (id) => `.carte-flottante[data-carte="${id}"]`;
const dans = (id, css) => `${carte(id)} ${css}`;
const texte = (css) => `(document.querySelector(${JSON.stringify(css)})?.textContent ?? "")`;
async function capturer(nom) {
  await attendre(1000);
  await page.capture(path.join(dossierCaptures, nom));
}
async function cliquerPret(css, delai = 15000) {
  await attendreDansPage(page, `!!document.querySelector(${JSON.stringify(css)})`, delai);
  // A notice from the step before may still cover the top of the card.
  await evaluer(page, `(document.querySelectorAll(".notification .fermer").forEach((b) => b.click()), true)`);
  await attendreDansPage(page, `!document.querySelector(".notification")`, 3000).catch(() => {});
  await cliquer(page, css);
}
async function saisir(css, valeur) {
  await attendreDansPage(page, `!!document.querySelector(${JSON.stringify(css)})`);
  await evaluer(page, `(() => { const c = document.querySelector(${JSON.stringify(css)});
    c.value = ${JSON.stringify(valeur)}; c.dispatchEvent(new Event("input", { bubbles: true }));
    c.dispatchEvent(new Event("change", { bubbles: true })); return true; })()`);
}
// Clicks and cards by the page's own hand (a control low in a long card may
// be outside what WebDriver calls interactable).
const cliquerJs = (css) => attendreDansPage(page, `(() => { const e = document.querySelector(${JSON.stringify(css)}); e?.click(); return !!e; })()`);
async function ouvrirCarteJs(id, section) {
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  if (!(await evaluer(page, `!!document.querySelector('.sidebar [data-carte="${id}"]')`))) await cliquerJs(`.sidebar [data-section="${section}"]`);
  await cliquerJs(`.sidebar [data-carte="${id}"]`);
  await attendreDansPage(page, `!!document.querySelector('${carte(id)} .corps > :not(.etat-contenu)')`, 8000);
}
const onglet = (nom) => cliquerPret(dans("communaute", `[data-onglet="${nom}"]`));
const lignes = (nom) => `document.querySelectorAll('${carte("communaute")} [data-liste="${nom}"] li[data-user]').length`;

const navigateur = await lancerChromium();
let diffusion;

await suite("twitch_fonctions", [
  ["sign in, then the community card's tabs from every page of Twitch", async () => {
    await ouvrirCarte(page, "connexions-twitch", "connexions");
    await cliquerPret(dans("connexions-twitch", `[data-action="connecter-twitch"]`));
    await attendreDansPage(page, `${texte(`${carte("connexions-twitch")} .bloc-twitch .code`)}.length === 8`);
    await controle("POST", "/approuver");
    await attendreDansPage(page, `!!document.querySelector('${carte("connexions-twitch")} .bloc-twitch .statut.connecte')`, 20000);

    await ouvrirCarte(page, "communaute", "communaute");
    await attendreDansPage(page, `${texte(dans("communaute", `[data-chiffre="followers"] strong`))} === "250"`, 30000);
    // Every follower is in the list, and only the rows in view are drawn.
    const listeFollowers = `document.querySelector('${carte("communaute")} [data-liste="followers"]')`;
    await attendreDansPage(page, `${listeFollowers}?.dataset.total === "250" && ${lignes("followers")} > 0`);
    const dessinees = await evaluer(page, lignes("followers"));
    vrai(dessinees < 100, `lignes dessinées pour 250 followers : ${dessinees}`);
    await evaluer(page, `(${listeFollowers}.scrollTop = ${listeFollowers}.scrollHeight, true)`);
    await attendreDansPage(page, `!!document.querySelector('${carte("communaute")} li[data-user="viewer_0250"]')`);
    await evaluer(page, `(${listeFollowers}.scrollTop = 0, true)`);
    await onglet("subs");
    await attendreDansPage(page, `${lignes("subs")} === 37`);
    vrai(await evaluer(page, `${texte(dans("communaute", `[data-liste="subs"]`))}.includes("Viewer_0002")`), "offert par absent");
    await onglet("bannis");
    await attendreDansPage(page, `${lignes("bannis")} === 2`);
    // A reason from Twitch stays text.
    vrai(await evaluer(page, `${texte(dans("communaute", `[data-liste="bannis"]`))}.includes("<script>alert('spam')</script>")`),
      "raison affichée comme texte");
    egal(await evaluer(page, `document.querySelectorAll('${carte("communaute")} script').length`), 0);
    const followers = (await controle("GET", "/journal")).filter((r) => r.chemin === "/helix/channels/followers").length;
    vrai(followers >= 13, `pages de followers lues : ${followers}`);
  }],

  ["a ban and a VIP made from the card are in Twitch", async () => {
    await onglet("followers");
    await saisir(dans("communaute", `input[type="search"]`), "viewer_0030");
    await attendreDansPage(page, `${lignes("followers")} === 1`);
    await cliquerPret(dans("communaute", `li[data-user="viewer_0030"] [data-action="ban"]`));
    await saisir(dans("communaute", `[data-confirmation="ban"] input:not([type])`), "spam <b>répété</b>");
    await cliquerPret(dans("communaute", `[data-confirmer]`));
    await attendreDansPage(page, `document.body.textContent.includes("Viewer_0030 est banni")`);
    const bannis = await controle("GET", "/bannis");
    const b = bannis.find((x) => x.user_id === "500030");
    vrai(b && b.reason === "spam <b>répété</b>" && b.expires_at === "", `ban dans le faux : ${JSON.stringify(b)}`);

    await saisir(dans("communaute", `input[type="search"]`), "viewer_0031");
    await attendreDansPage(page, `${lignes("followers")} === 1`);
    await cliquerPret(dans("communaute", `li[data-user="viewer_0031"] [data-action="vip"]`));
    await cliquerPret(dans("communaute", `[data-confirmer]`));
    await attendreDansPage(page, `!!document.querySelector('${carte("communaute")} li[data-user="viewer_0031"] .badge.vip')`);
    vrai((await controle("GET", "/vips")).some((x) => x.user_id === "500031"), "VIP absent du faux");

    // Twitch refuses a VIP for a moderator: nothing changes in the card.
    await saisir(dans("communaute", `input[type="search"]`), "viewer_0005");
    await cliquerPret(dans("communaute", `li[data-user="viewer_0005"] [data-action="vip"]`));
    await cliquerPret(dans("communaute", `[data-confirmer]`));
    await attendreDansPage(page, `document.body.textContent.includes("HTTP 422")`);
    egal(await evaluer(page, `!!document.querySelector('${carte("communaute")} li[data-user="viewer_0005"] .badge.vip')`), false);
    await saisir(dans("communaute", `input[type="search"]`), "");
  }],

  ["an unfollow is found after a complete read, none while a page fails", async () => {
    await controle("POST", "/retirer-follower", "500100");
    await controle("POST", "/page-en-echec", JSON.stringify({ chemin: "/helix/channels/followers", index: 6 }));
    await cliquerPret(dans("communaute", `.chiffres button`));
    await attendreDansPage(page, `${texte(dans("communaute", "[data-erreur-communaute]"))}.includes("HTTP 500")`, 20000);
    await onglet("unfollows");
    egal(await evaluer(page, lignes("unfollows")), 0, "unfollows malgré une page en échec :");

    await controle("POST", "/page-en-echec", JSON.stringify({ chemin: "/helix/channels/followers", index: -1 }));
    await cliquerPret(dans("communaute", `.chiffres button`));
    await attendreDansPage(page, `${lignes("unfollows")} === 1`, 20000);
    vrai(await evaluer(page, `!!document.querySelector('${carte("communaute")} li[data-user="viewer_0100"]')`), "viewer_0100 absent");
    egal(await evaluer(page, texte(dans("communaute", `[data-chiffre="followers"] strong`))), "249");
  }],

  ["goals edited and dragged, drawn by the broadcast page with Twitch's totals", async () => {
    const port = await commande(page, "port_diffusion");
    diffusion = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
    await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
    const barre = `[data-calque="objectifs"] [data-objectif="follower"]`;
    await diffusion.waitForFunction((css) => document.querySelector(`${css} [data-valeur]`)?.textContent.trim().startsWith("249 / 100"), barre, { timeout: 20000 });
    egal(await diffusion.evaluate((css) => document.querySelector(css).dataset.progression, barre), "1", "progression bornée :");
    // Bits: the sum of the leaderboard's scores (15 750), not its user count.
    await diffusion.waitForFunction(() => document.querySelector('[data-calque="objectifs"] [data-objectif="bits"]')?.dataset.progression === "1", null, { timeout: 20000 });

    await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
    await attendre(800);
    // The section sits low in the sidebar: bring it into view first.
    await evaluer(page, `(document.querySelector('.sidebar [data-section="objectifs"]')?.scrollIntoView({ block: "center" }), true)`);
    await ouvrirCarte(page, "objectifs", "objectifs");
    await saisir(dans("objectifs", `[data-objectif-type="follower"] [data-champ="cible"]`), "500");
    await diffusion.waitForFunction((css) => document.querySelector(`${css} [data-valeur]`)?.textContent.trim().startsWith("249 / 500"), barre, { timeout: 10000 });
    await capturer("objectifs-carte.png");

    // Dragged on the editor's canvas: the page shows it moved.
    await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
    await attendre(500);
    const avant = await diffusion.evaluate((css) => document.querySelector(css).getBoundingClientRect().left, barre);
    const boite = await evaluer(page, `(() => { const b = document.querySelector('[data-calque="objectifs-edition"] [data-objectif-id]').getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2]; })()`);
    await glisser(page, Math.round(boite[0]), Math.round(boite[1]), 80, -60);
    await diffusion.waitForFunction(([css, x]) => document.querySelector(css).getBoundingClientRect().left > x + 50, [barre, avant], { timeout: 10000 });
    await diffusion.screenshot({ path: path.join(dossierCaptures, "objectifs-diffusion.png") });
  }],

  ["a streamer added by login, presented with a clip that plays on the page", async () => {
    await ouvrirCarte(page, "presentation", "presentation");
    await saisir(dans("presentation", "[data-login]"), "amie_streameuse");
    await cliquerPret(dans("presentation", "[data-ajouter-login]"));
    await cliquerPret(dans("presentation", `[data-streamer="amie_streameuse"] [data-presenter-clip]`), 20000);
    await attendreDansPage(page, `!!document.querySelector('${carte("presentation")} [data-en-presentation="amie_streameuse"]')`);
    const calque = `[data-calque="presentation"] [data-presentation="amie_streameuse"]`;
    await diffusion.waitForSelector(`${calque} [data-lecteur-clip]`, { timeout: 10000 });
    const t1 = Number(await diffusion.getAttribute(`${calque} [data-lecteur-clip]`, "data-temps"));
    await attendre(1200);
    const t2 = Number(await diffusion.getAttribute(`${calque} [data-lecteur-clip]`, "data-temps"));
    vrai(t2 > t1, `le temps du clip avance : ${t1} -> ${t2}`);
    // Twitch's title stays text on the page.
    egal(await diffusion.evaluate(() => document.querySelectorAll('[data-calque="presentation"] img[src="x"]').length), 0);
    await diffusion.screenshot({ path: path.join(dossierCaptures, "presentation-diffusion.png") });
  }],

  ["the three cards in both languages, at 1280 x 720 and 800 x 500", async () => {
    for (const langue of ["en", "fr"]) {
      if (langue === "fr") {
        await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
        await cliquer(page, `.topbar .langues button[aria-pressed="false"]`);
        await attendreDansPage(page, `document.documentElement.lang === "fr"`, 5000);
      }
      for (const [largeur, hauteur] of [[1280, 720], [800, 500]]) {
        await taillerFenetre(page, largeur, hauteur);
        for (const [id, section] of [["communaute", "communaute"], ["objectifs", "objectifs"], ["presentation", "presentation"]]) {
          await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
          await ouvrirCarte(page, id, section);
          await capturer(`${id}-${langue}-${largeur}x${hauteur}.png`);
        }
      }
    }
  }],

  ["a viewer's welcome clip tested from the interactions card plays at the skeleton's place on the page, then goes", async () => {
    await taillerFenetre(page, 1600, 1000);
    await ouvrirCarteJs("interactions-viewer", "interactions");
    const onglet = dans("interactions-viewer", "[data-onglet-clips]");
    await saisir(`${onglet} [data-champ="dureeMode"]`, "individuel");
    await cliquerJs(`${onglet} [data-action="squelette"]`);
    await attendreDansPage(page, `!!document.querySelector("[data-squelette-clip]")`);
    // Where the skeleton sits on the editor's canvas, as fractions of the canvas.
    const squelette = await evaluer(page, `(() => {
      const s = document.querySelector("[data-squelette-clip]").getBoundingClientRect();
      const c = document.querySelector("[data-squelette-clip]").closest(".canvas-1920").getBoundingClientRect();
      return [(s.left - c.left) / c.width, (s.top - c.top) / c.height, s.width / c.width, s.height / c.height]; })()`);
    await cliquerJs(`${onglet} [data-action="squelette"]`);
    await capturer("interactions-clips-fr-1600x1000.png");

    // The assignment gives the streamer (first) a clip; it runs on meanwhile.
    await cliquerJs(`${onglet} [data-action="attribuer"]`);
    const ligne = `${onglet} [data-viewer="141981764"]`;
    await attendreDansPage(page, `!!document.querySelector('${ligne} .titre')`, 20000);
    await cliquerJs(`${ligne} [data-action="tester"]`);
    const clip = `[data-calque="clip-bienvenue"] [data-clip-bienvenue="premier_message"]`;
    await diffusion.waitForSelector(`${clip} [data-lecteur-clip][data-mode="vignette"]`, { timeout: 10000 });
    const apparu = Date.now();
    const page1080 = await diffusion.evaluate((css) => {
      const b = document.querySelector(css).getBoundingClientRect();
      return [b.left / innerWidth, b.top / innerHeight, b.width / innerWidth, b.height / innerHeight];
    }, clip);
    for (let i = 0; i < 4; i++) vrai(Math.abs(page1080[i] - squelette[i]) < 0.01, `boîte du clip ${page1080} / squelette ${squelette}`);
    // Twitch's title stays text; the player is the thumbnail and title, never a broken video.
    vrai((await diffusion.textContent(clip)).includes("<img src=x onerror=alert(1)> Le meilleur moment"), "titre du clip absent");
    egal(await diffusion.evaluate((css) => document.querySelectorAll(`${css} video, ${css} img[src="x"]`).length, clip), 0);
    await diffusion.screenshot({ path: path.join(dossierCaptures, "clip-bienvenue-diffusion.png") });
    // Its length is 3.5 s: gone after it, not before.
    await diffusion.waitForSelector(clip, { state: "detached", timeout: 10000 });
    const duree = Date.now() - apparu;
    vrai(duree > 2500 && duree < 8000, `clip resté ${duree} ms`);

    // A viewer with a clip writes for the first time in the fake chat: their clip plays.
    await saisir(`${onglet} [data-champ="cooldownGlobal"]`, "0");
    await attendreDansPage(page, `!!document.querySelector('${onglet} [data-viewer="500001"] .titre')`, 20000);
    let tentatives = [];
    for (let i = 0; i < 100 && !tentatives.some((t) => t.login_accepte && !t.finie); i++) {
      tentatives = await chat("GET", "/tentatives");
      await attendre(200);
    }
    vrai(tentatives.some((t) => t.login_accepte), "le chat n'a pas rejoint le faux");
    const tags = `badges=;color=;display-name=Viewer_0001;emotes=;id=msg-clip-1;tmi-sent-ts=${Date.now()};user-id=500001`;
    await chat("POST", "/envoyer", `@${tags} :viewer_0001!viewer_0001@viewer_0001.tmi.twitch.tv PRIVMSG #streamer_test :coucou\r\n`);
    await diffusion.waitForFunction((css) => document.querySelector(css)?.textContent.includes("Viewer_0001"), clip, { timeout: 10000 });
    await diffusion.waitForSelector(clip, { state: "detached", timeout: 10000 });
  }],

  ["sign-out mid-assignment and mid-read: Twitch hears nothing more", async () => {
    // 1,000 pages: a read fast enough to end before the sign-out lands would prove nothing.
    await controle("POST", "/followers", "5000");
    await controle("POST", "/taille-page", "5");
    await ouvrirCarteJs("communaute", "communaute");
    const compter = async (chemin) => (await controle("GET", "/journal")).filter((r) => r.chemin === chemin).length;
    const avant = await compter("/helix/channels/followers");
    await cliquerJs(dans("communaute", ".chiffres button"));
    await attendreDansPage(page, `document.querySelector('${dans("communaute", ".chiffres button")}')?.disabled === true`);
    for (let i = 0; i < 100 && (await compter("/helix/channels/followers")) < avant + 3; i++) await attendre(50);
    await ouvrirCarteJs("connexions-twitch", "connexions");
    await cliquerJs(dans("connexions-twitch", ".bloc-twitch .bouton.danger"));
    await attendreDansPage(page, `!!document.querySelector('${dans("connexions-twitch", `[data-action="connecter-twitch"]`)}')`);
    await attendre(500); // a request already on its way lands
    const clips = await compter("/helix/clips");
    const followers = await compter("/helix/channels/followers");
    vrai(followers < avant + 1000, `lecture entière malgré la déconnexion : ${followers - avant} pages`);
    await attendre(2500);
    egal(await compter("/helix/clips"), clips, "clips demandés après la déconnexion :");
    egal(await compter("/helix/channels/followers"), followers, "followers demandés après la déconnexion :");
    await ouvrirCarteJs("interactions-viewer", "interactions");
    await attendreDansPage(page, `document.querySelector('${dans("interactions-viewer", `[data-action="attribuer"]`)}')?.disabled === false`);
    await navigateur.close();
  }],
]);
