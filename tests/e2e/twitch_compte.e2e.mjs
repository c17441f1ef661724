// The Twitch account against the fake Twitch (tests/faux, HTTPS with a test
// CA), the dashboard aimed at it by its endpoints option: sign in from the
// Twitch connection card (the activation link goes to a stand-in xdg-open,
// the fake approves, the login shows); a restart stays signed in; an expired
// token makes one refresh when the streaming card's Twitch tab loads the
// channel; an edit of the title lands in the fake; sign-out revokes; missing
// scopes are named; Twitch down at start keeps the sign-in until it is back;
// tokens revoked on Twitch sign out at the next start, with one notice. No
// token the fake issued appears in the settings store or the logs.
// Screenshots go to <build>/artefacts/twitch_compte/.
import fs from "node:fs";
import path from "node:path";
import {
  artefacts, attendre, attendreDansPage, cliquer, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer, ouvrirDashboard,
  racine, suite, vrai,
} from "./lib/bureau.mjs";
import { demarrerFauxTwitch } from "./lib/faux_twitch.mjs";

const dossierCaptures = path.join(artefacts, "twitch_compte");

const { annonce, controle } = await demarrerFauxTwitch("twitch_compte");
const journalTwitch = () => controle("GET", "/journal");
const nombre = async (methode, chemin, filtre = () => true) =>
  (await journalTwitch()).filter((r) => r.methode === methode && r.chemin === chemin && filtre(r)).length;

// xdg-open is the stand-in that records its arguments.
const { base, env: envPrive } = dossiersPrives("twitch-compte");
const dossierBin = path.join(base, "bin");
fs.mkdirSync(dossierBin);
fs.symlinkSync(path.join(racine, "tests", "faux", "faux_xdg_open.sh"), path.join(dossierBin, "xdg-open"));
const journalXdg = path.join(base, "xdg-open.log");
const env = { ...envPrive, PATH: `${dossierBin}:${process.env.PATH}`, KIVO_XDG_OPEN_JOURNAL: journalXdg };
const dossierDonnees = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");

const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });
const args = [`--points-acces=${annonce.points_acces}`, `--ca-test=${annonce.ca}`];
let page = await ouvrirDashboard(pilote, args);

const carte = (id) => `.carte-flottante[data-carte="${id}"]`;
// A screenshot shows the last frame painted, which trails the page a little.
async function capturer(nom) {
  await new Promise((r) => setTimeout(r, 1000));
  await page.capture(path.join(dossierCaptures, nom));
}
// Cards load their content on demand: wait for the element, then click it.
async function cliquerPret(css) {
  await attendreDansPage(page, `!!document.querySelector(${JSON.stringify(css)})`);
  await cliquer(page, css);
}
// Opens one card, closing the others first (a card may cover the sidebar).
async function ouvrirCarte(section, id) {
  if (await evaluer(page, `!!document.querySelector('${carte(id)}')`)) return;
  await evaluer(page, `(() => { document.querySelectorAll('.carte-flottante .fermer').forEach((b) => b.click()); return true; })()`);
  await attendreDansPage(page, `!!document.querySelector('.sidebar [data-section="${section}"]')`, 30000);
  if (!(await evaluer(page, `!!document.querySelector('.sidebar [data-carte="${id}"]')`)))
    await cliquer(page, `.sidebar [data-section="${section}"]`);
  await attendreDansPage(page, `!!document.querySelector('.sidebar [data-carte="${id}"]')`);
  await cliquer(page, `.sidebar [data-carte="${id}"]`);
  await attendreDansPage(page, `!!document.querySelector('${carte(id)} .corps > *')`);
}
const signeDansCarte = `!!document.querySelector('${carte("connexions-twitch")} .bloc-twitch .statut.connecte')`;

await suite("twitch_compte", [
  ["sign in from the connection card: code, link to the browser, login shown", async () => {
    await ouvrirCarte("connexions", "connexions-twitch");
    await cliquerPret(`${carte("connexions-twitch")} [data-action="connecter-twitch"]`);
    await attendreDansPage(page, `(document.querySelector('${carte("connexions-twitch")} .bloc-twitch .code')?.textContent ?? "").length === 8`);
    const code = await evaluer(page, `document.querySelector('${carte("connexions-twitch")} .bloc-twitch .code').textContent`);
    await cliquerPret(`${carte("connexions-twitch")} .bloc-twitch .lien`);
    for (let i = 0; i < 50 && !fs.existsSync(journalXdg); i++) await new Promise((r) => setTimeout(r, 100));
    const lignes = fs.readFileSync(journalXdg, "utf8");
    vrai(/arg=https:\/\/127\.0\.0\.1:\d+\/activate\?public=true&device-code=/.test(lignes) && lignes.includes(code),
      `xdg-open a reçu : ${lignes}`);
    await capturer("code-1280x720.png");
    await controle("POST", "/approuver");
    await attendreDansPage(page, signeDansCarte, 20000);
    await attendreDansPage(page, `document.body.textContent.includes("Connecté à Twitch : streamer_test")`);
    await capturer("connecte-1280x720.png");
    vrai(fs.existsSync(path.join(dossierDonnees, "twitch.hold")), "twitch.hold absent");
  }],

  ["a restart stays signed in", async () => {
    const avant = await nombre("POST", "/oauth2/token");
    await page.fermer();
    page = await ouvrirDashboard(pilote, args);
    await ouvrirCarte("connexions", "connexions-twitch");
    await attendreDansPage(page, signeDansCarte, 20000);
    egal(await nombre("POST", "/oauth2/token"), avant, "aucun refresh au redémarrage :");
  }],

  ["an expired token makes one refresh; the title edit lands in Twitch", async () => {
    const avant = await nombre("POST", "/oauth2/token");
    await controle("POST", "/expirer-tokens");
    await ouvrirCarte("streaming", "streaming");
    await cliquerPret(`${carte("streaming")} [role="tab"]:nth-child(2)`);
    await attendreDansPage(page, `document.querySelector('${carte("streaming")} [name="titre-twitch"]')?.value === "Premier stream"`, 20000);
    egal(await nombre("POST", "/oauth2/token"), avant + 1, "un seul refresh :");
    await evaluer(page, `(() => { const c = document.querySelector('${carte("streaming")} [name="titre-twitch"]');
      c.value = "Titre depuis KIVO"; c.dispatchEvent(new Event("input", { bubbles: true })); return true; })()`);
    await cliquerPret(`${carte("streaming")} [data-action="sauver-chaine-twitch"]`);
    await attendreDansPage(page, `document.body.textContent.includes("Configuration du stream mise à jour sur Twitch")`);
    egal((await controle("GET", "/chaine")).title, "Titre depuis KIVO");
    await attendreDansPage(page, `document.querySelector('${carte("streaming")} [name="titre-twitch"]')?.value === "Titre depuis KIVO"`);
  }],

  ["the Twitch tab in both languages, at 1280 x 720 and 800 x 500", async () => {
    for (const langue of ["en", "fr"]) {
      if (langue === "fr") {
        await cliquer(page, `.topbar .langues button[aria-pressed="false"]`);
        await attendreDansPage(page, `document.documentElement.lang === "fr"`, 5000);
      }
      for (const [largeur, hauteur] of [[1280, 720], [800, 500]]) {
        await page.redimensionner(largeur, hauteur);
        await attendreDansPage(page, `innerWidth === ${largeur} && innerHeight === ${hauteur}`, 5000);
        await capturer(`onglet-twitch-${largeur}x${hauteur}-${langue}.png`);
      }
    }
    await page.redimensionner(1280, 720);
  }],

  ["sign-out revokes the token", async () => {
    await ouvrirCarte("connexions", "connexions-twitch");
    await cliquerPret(`${carte("connexions-twitch")} .bloc-twitch .bouton.danger`);
    await attendreDansPage(page, `!!document.querySelector('${carte("connexions-twitch")} [data-action="connecter-twitch"]')`);
    egal(await nombre("POST", "/oauth2/revoke"), 1);
  }],

  ["fewer permissions granted: the missing scopes are named", async () => {
    await controle("POST", "/scopes", JSON.stringify(["chat:read", "chat:edit"]));
    await cliquerPret(`${carte("connexions-twitch")} [data-action="connecter-twitch"]`);
    await attendreDansPage(page, `!!document.querySelector('${carte("connexions-twitch")} .bloc-twitch .code')`);
    await controle("POST", "/approuver");
    await attendreDansPage(page, signeDansCarte, 20000);
    await attendreDansPage(page, `[...document.querySelectorAll('${carte("connexions-twitch")} .bloc-twitch .scopes li')].map((l) => l.textContent).includes("channel:manage:broadcast")`);
    await capturer("permissions-manquantes-1280x720.png");
  }],

  ["Twitch down at start: tokens kept, signed in on its return", async () => {
    await controle("POST", "/panne", "erreur_500");
    await page.fermer();
    page = await ouvrirDashboard(pilote, args);
    await ouvrirCarte("connexions", "connexions-twitch");
    await attendreDansPage(page, `!!document.querySelector('${carte("connexions-twitch")} [data-action="connecter-twitch"]')`, 20000);
    await controle("POST", "/panne", "aucune");
    // The next try comes 30 s later.
    await attendreDansPage(page, signeDansCarte, 45000);
  }],

  ["revoked on Twitch: signed out at the next start, told once", async () => {
    await controle("POST", "/revoquer");
    await page.fermer();
    page = await ouvrirDashboard(pilote, args);
    await attendreDansPage(page, `document.body.textContent.includes("Session Twitch expirée")`, 20000);
    await ouvrirCarte("connexions", "connexions-twitch");
    await attendreDansPage(page, `!!document.querySelector('${carte("connexions-twitch")} [data-action="connecter-twitch"]')`);
    egal(await evaluer(page, `[...document.querySelectorAll(".conteneur-notifications *")].filter((n) => n.children.length === 0 && n.textContent.includes("Session Twitch expirée")).length`), 1);
  }],

  ["sign in from the welcome modal: code, approval, connected there and in the card", async () => {
    const modale = `.voile .modale[aria-label="◈ Velqorama"]`;
    await evaluer(page, `(() => { document.querySelectorAll('.carte-flottante .fermer').forEach((b) => b.click()); return true; })()`);
    await attendreDansPage(page, `!document.querySelector('.carte-flottante')`);
    await cliquerPret(".sidebar .actions .action:first-child");
    await attendreDansPage(page, `!!document.querySelector('${modale}')`);
    await attendre(500);
    await cliquerPret(`${modale} .bloc-twitch [data-action="connecter-twitch"]`);
    await attendreDansPage(page, `(document.querySelector('${modale} .bloc-twitch .code')?.textContent ?? "").length === 8`);
    await controle("POST", "/approuver");
    await attendreDansPage(page, `!!document.querySelector('${modale} .bloc-twitch .statut.ok')`, 20000);
    await capturer("accueil-connecte-1280x720.png");
    // The "connected" notice may sit over the ✕ for a while.
    await evaluer(page, `(document.querySelector('${modale} .fermer').click(), true)`);
    await attendreDansPage(page, `!document.querySelector('${modale}')`);
    await ouvrirCarte("connexions", "connexions-twitch");
    await attendreDansPage(page, signeDansCarte, 5000);
  }],

  ["no token outside the vault: settings store and logs", async () => {
    const secrets = await controle("GET", "/secrets");
    vrai(secrets.length >= 3, "le faux n'a rien émis");
    const textes = [pilote.processus.journal.join("")];
    const reglages = path.join(dossierDonnees, "kivo-config.dat");
    if (fs.existsSync(reglages)) textes.push(fs.readFileSync(reglages, "utf8"));
    for (const s of secrets) for (const t of textes) vrai(!t.includes(s), "un token du faux apparaît en clair");
  }],
]);
