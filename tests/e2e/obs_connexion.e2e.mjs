// The OBS connection against a real OBS Studio: the dashboard, whose HOME is
// OBS's private home, connects by itself with the password that OBS's own
// websocket settings give; OBS killed, the card shows the retry state and
// its fields stay editable; OBS started again, the dashboard reconnects by
// itself; a wrong password is explained with the fixed French texts; the
// card's own connection saves the address in the settings store and the
// password in the vault only; the attempt can be cancelled and the
// connection closed from the card. Screenshots of each state go to
// <build>/artefacts/obs_connexion/.
import fs from "node:fs";
import path from "node:path";
import {
  artefacts, attendre, attendreDansPage, cliquer, demarrerPilote, demarrerXvfb, dossiersPrives, egal, element,
  evaluer, ouvrirDashboard, portLibre, suite, taper, vrai, wd,
} from "./lib/bureau.mjs";
import { demarrerObs } from "./lib/obs_reel.mjs";

const dossierCaptures = path.join(artefacts, "obs_connexion");

let obs;
try {
  obs = await demarrerObs("connexion");
} catch (e) {
  console.log(`ÉCHEC obs_connexion › OBS Studio ne démarre pas ici : ${e.message}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
}

const display = await demarrerXvfb(1600, 1000);
const { base, env: envPrive } = dossiersPrives("obs-connexion");
// OBS's home is the dashboard's: that is where it finds OBS's websocket
// settings. Its own data stay in the private folders.
const env = { ...envPrive, HOME: obs.home, XDG_CONFIG_HOME: path.join(obs.home, ".config") };
// Whatever the outcome: OBS is stopped first (obs_reel's own exit hook), then both folders go.
process.on("exit", () => {
  for (const d of [obs.dossier, base]) fs.rmSync(d, { recursive: true, force: true });
});
const dossierDonnees = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
const fichierReglages = path.join(dossierDonnees, "kivo-config.dat");


const pilote = await demarrerPilote({ display, env });

const etatBloc = (page) => evaluer(page, `document.querySelector(".bloc-obs")?.dataset.etat ?? null`);
const texteBloc = (page) => evaluer(page, `document.querySelector(".bloc-obs")?.innerText ?? ""`);

async function attendreEtat(page, etat, delaiMs = 20000) {
  await attendreDansPage(page, `document.querySelector(".bloc-obs")?.dataset.etat === ${JSON.stringify(etat)}`, delaiMs);
}

async function capture(page, nom) {
  await attendre(400);
  await page.capture(path.join(dossierCaptures, `${nom}.png`));
}

// Everything the card lays out stays inside it, nothing is cut.
const MESURE_CARTE = `(() => {
  const carte = document.querySelector('.carte-flottante[data-carte="connexions-obs"] .corps');
  const c = carte.getBoundingClientRect();
  const dehors = [...carte.querySelectorAll(".bloc-obs *")].filter((e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && (r.left < c.left - 0.5 || r.right > c.right + 0.5);
  }).map((e) => e.className || e.tagName);
  const coupes = [...carte.querySelectorAll(".bloc-obs button")].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent.trim());
  return { dehors, coupes };
})()`;

async function verifierCarte(page) {
  egal(await evaluer(page, MESURE_CARTE), { dehors: [], coupes: [] }, "mise en page de la carte :");
}

async function lireReglages() {
  try {
    return JSON.parse(fs.readFileSync(fichierReglages, "utf8"));
  } catch {
    return {};
  }
}

// Resizes the window and opens the OBS card again at the new size.
async function fenetre(page, largeur, hauteur) {
  // The notifications (above the cards) may cover the close button.
  await evaluer(page, `document.querySelector('.carte-flottante[data-carte="connexions-obs"] .fermer').click() ?? true`);
  await attendreDansPage(page, `!document.querySelector(".bloc-obs")`, 5000);
  await page.redimensionner(largeur, hauteur);
  await attendreDansPage(page, `innerWidth === ${largeur} && innerHeight === ${hauteur}`, 5000);
  await attendre(300);
  await cliquer(page, `.sidebar [data-carte="connexions-obs"]`);
  await attendreDansPage(page, `!!document.querySelector(".bloc-obs")`, 5000);
}

let page;

await suite("obs_connexion", [
  ["au démarrage, connexion seule avec le mot de passe lu dans les réglages d'OBS", async () => {
    page = await ouvrirDashboard(pilote);
    await attendreDansPage(page, `!!document.querySelector(".sidebar")`);
    await cliquer(page, `.sidebar [data-section="connexions"]`);
    await cliquer(page, `.sidebar [data-carte="connexions-obs"]`);
    await attendreEtat(page, "connecte");
    vrai((await texteBloc(page)).includes("OBS is connected."), `texte du bloc : ${await texteBloc(page)}`);
    // The on-connect sequence listed OBS's scenes: with only its own two,
    // it says how to add the KIVO source instead of setting it up.
    await attendreDansPage(page, `document.body.innerText.includes("Pour activer la diffusion KIVO")`, 10000);
    // Nothing was saved: the password came from OBS's settings.
    vrai(!JSON.stringify(await lireReglages()).includes(obs.motDePasse), "le mot de passe d'OBS est dans kivo-config.dat");
    await verifierCarte(page);
    await capture(page, "connecte-1280x720-en");
  }],

  ["OBS tué : état d'attente, adresse et mot de passe modifiables", async () => {
    await obs.tuer();
    await attendreEtat(page, "en-cours", 10000);
    await attendreDansPage(page, `!!document.querySelector(".bloc-obs .attente")`, 5000);
    const attente = await evaluer(page, `document.querySelector(".bloc-obs .attente").innerText`);
    vrai(attente.includes(`ws://127.0.0.1:${obs.port}`), `l'attente ne nomme pas l'adresse essayée : ${attente}`);
    egal(
      await evaluer(page, `[...document.querySelectorAll(".bloc-obs input")].map((c) => [c.name, c.disabled, c.value])`),
      [["url-obs", false, `ws://127.0.0.1:${obs.port}`], ["mdp-obs", false, ""]],
      "champs pendant l'attente :",
    );
    egal(await evaluer(page, `document.querySelector('.bloc-obs [data-action="annuler"]').disabled`), false);
    await taper(page, `.bloc-obs input[name="mdp-obs"]`, "essai");
    egal(await evaluer(page, `document.querySelector('.bloc-obs input[name="mdp-obs"]').value`), "essai");
    await verifierCarte(page);
    await capture(page, "attente-1280x720-en");
  }],

  ["OBS relancé : reconnexion seule", async () => {
    await obs.relancer();
    await attendreEtat(page, "connecte", 45000);
  }],

  ["mauvais mot de passe depuis la carte : explication fixe, une seule notification", async () => {
    await cliquer(page, `.bloc-obs [data-action="deconnecter"]`);
    await attendreEtat(page, "deconnecte", 5000);
    await capture(page, "deconnecte-1280x720-en");
    await taper(page, `.bloc-obs input[name="url-obs"]`, obs.url);
    await taper(page, `.bloc-obs input[name="mdp-obs"]`, "mauvais-mot-de-passe");
    await cliquer(page, `.bloc-obs [data-action="connecter"]`);
    await attendreDansPage(page, `!!document.querySelector(".bloc-obs .explication")`, 15000);
    const explication = await evaluer(page, `document.querySelector(".bloc-obs .explication").innerText`);
    vrai(explication.includes("Mot de passe incorrect"), `explication : ${explication}`);
    // The process retries with the same password: the same text is not notified again.
    await attendre(4000);
    const erreurs = await evaluer(page, `document.querySelectorAll(".conteneur-notifications .notification.type-erreur").length`);
    vrai(erreurs <= 1, `${erreurs} notifications d'erreur pour le même texte`);
    await verifierCarte(page);
    await capture(page, "erreur-1280x720-en");
  }],

  ["« Récupérer auto » puis « Connecter » : adresse dans les réglages, mot de passe au coffre seulement", async () => {
    await attendreDansPage(page, `!!document.querySelector('.bloc-obs [data-action="recuperer"]')`);
    await cliquer(page, `.bloc-obs [data-action="recuperer"]`);
    await attendreDansPage(page, `document.querySelector('.bloc-obs input[name="mdp-obs"]').value === ${JSON.stringify(obs.motDePasse)}`, 5000);
    egal(await evaluer(page, `document.querySelector('.bloc-obs input[name="url-obs"]').value`), obs.url);
    await cliquer(page, `.bloc-obs [data-action="connecter"]`);
    await attendreEtat(page, "connecte", 20000);
    let reglages = {};
    for (let i = 0; i < 50 && reglages.obs_url !== obs.url; i++) {
      await attendre(100);
      reglages = await lireReglages();
    }
    egal(reglages.obs_url, obs.url, "adresse enregistrée :");
    vrai(!fs.readFileSync(fichierReglages, "utf8").includes(obs.motDePasse), "le mot de passe est dans kivo-config.dat");
    const coffre = path.join(dossierDonnees, "twitch.hold");
    vrai(fs.existsSync(coffre), "aucun coffre écrit");
    vrai(!fs.readFileSync(coffre).includes(Buffer.from(obs.motDePasse)), "le mot de passe est en clair dans le coffre");
  }],

  ["déconnexion depuis la carte, puis tentative vers un port muet annulée", async () => {
    await cliquer(page, `.bloc-obs [data-action="deconnecter"]`);
    await attendreEtat(page, "deconnecte", 5000);
    await attendre(3000);
    egal(await etatBloc(page), "deconnecte", "reconnecté tout seul après la déconnexion :");
    const muet = await portLibre();
    await taper(page, `.bloc-obs input[name="url-obs"]`, `ws://127.0.0.1:${muet}`);
    await taper(page, `.bloc-obs input[name="mdp-obs"]`, "");
    await cliquer(page, `.bloc-obs [data-action="connecter"]`);
    await attendreDansPage(page, `!!document.querySelector(".bloc-obs .attente")`, 5000);
    // French, and the smallest window, for the screenshot of the waiting
    // state: the card opens again to take the window's size.
    await cliquer(page, ".topbar .langues button:first-child");
    await attendreDansPage(page, `document.documentElement.lang === "fr"`);
    await fenetre(page, 800, 500);
    await verifierCarte(page);
    vrai(await evaluer(page, `!!document.querySelector(".bloc-obs .attente")`), "l'attente a disparu en rouvrant la carte");
    await capture(page, "attente-800x500-fr");
    await cliquer(page, `.bloc-obs [data-action="annuler"]`);
    await attendreEtat(page, "deconnecte", 5000);
    await attendre(2500);
    egal(await etatBloc(page), "deconnecte", "les tentatives continuent après l'annulation :");
    await verifierCarte(page);
    await capture(page, "deconnecte-800x500-fr");
    // Back to the saved pair, in French, for the connected screenshot.
    await fenetre(page, 1280, 720);
    await cliquer(page, `.bloc-obs [data-action="recuperer"]`);
    await attendreDansPage(page, `document.querySelector('.bloc-obs input[name="mdp-obs"]').value !== ""`, 5000);
    await cliquer(page, `.bloc-obs [data-action="connecter"]`);
    await attendreEtat(page, "connecte", 20000);
    await verifierCarte(page);
    await attendre(1000);
    await capture(page, "connecte-1280x720-fr");
    egal(await etatBloc(page), "connecte", "état après la capture :");
  }],

  ["carte « Connexions » : Twitch et chat, puis OBS ; la connexion Twitch est proposée", async () => {
    await cliquer(page, `.bloc-obs [data-action="deconnecter"]`);
    await attendreEtat(page, "deconnecte", 5000);
    await evaluer(page, `document.querySelector('.carte-flottante[data-carte="connexions-obs"] .fermer').click() ?? true`);
    await attendreDansPage(page, `!document.querySelector(".bloc-obs")`, 5000);
    // The canvas's "OBS not connected" pill opens the "Connexions" card.
    await cliquer(page, ".canvas-area .etat-obs");
    await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="connexions"] .bloc-obs')`, 5000);
    egal(
      await evaluer(page, `[...document.querySelectorAll('.carte-flottante[data-carte="connexions"] .bloc-cnx h3')].map((h) => h.textContent)`),
      ["Twitch", "Chat Twitch", "OBS Studio"],
    );
    // The sign-in itself runs against the fake Twitch (twitch_compte); here it is only offered.
    egal(await evaluer(page, `document.querySelector('.carte-flottante[data-carte="connexions"] [data-action="connecter-twitch"]')?.disabled`), false);
    await capture(page, "connexions-1280x720-fr");
    await page.fermer();
    await obs.arreter({ effacer: true });
  }],
]);
