// The welcome and the full reset in the real application, under Xvfb, driven
// by WebKitWebDriver, beside a real OBS Studio: a first start opens the
// welcome modal and writes the content version; it detects OBS and connects
// to it, and stays usable when OBS dies; its video plays; a template creates its scene and closes
// the modal; ticked and closed, it stays closed after a restart; an older
// content version brings it back. The reset refuses with the name of what
// remains (salt.txt made a non-empty folder) and the dashboard keeps saving;
// a reset that succeeds erases everything (files, the keyring entry, a save
// pending at the click) and restarts the process as a first start.
// Screenshots of both languages at 1280 x 720 and 800 x 500 go to
// <build>/artefacts/accueil/.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  artefacts, attendre, attendreDansPage, cliquer, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer,
  fermerDashboard, ouvrirDashboard, pidDashboard, suite, taillerFenetre, vrai,
} from "./lib/bureau.mjs";
import { demarrerObs } from "./lib/obs_reel.mjs";

const dossierCaptures = path.join(artefacts, "accueil");

let obs;
try {
  obs = await demarrerObs("accueil");
} catch (e) {
  console.log(`ÉCHEC accueil › OBS Studio ne démarre pas ici : ${e.message}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
}
const display = await demarrerXvfb(1600, 1000);
const { base, env: envPrive } = dossiersPrives("accueil", { bienvenueVue: false });
// OBS's home is the dashboard's: the welcome detects OBS's own websocket settings there.
const env = { ...envPrive, HOME: obs.home, XDG_CONFIG_HOME: path.join(obs.home, ".config") };
process.on("exit", () => {
  for (const d of [obs.dossier, base]) fs.rmSync(d, { recursive: true, force: true });
});
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
const fichierReglages = path.join(dossierApp, "kivo-config.dat");
const lireReglages = () => JSON.parse(fs.readFileSync(fichierReglages, "utf8"));
const pilote = await demarrerPilote({ display, env });
const MODALE = `.voile .modale[aria-label="◈ Velqorama"]`;
const RESET = `.voile .modale[data-etape]`;
// The sidebar's last buttons: welcome, guide, reset.
const BOUTON_BIENVENUE = `.sidebar .actions .action:first-child`;
const BOUTON_RESET = `.sidebar .actions .action.danger`;
const fermerCartes = () => evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);

let page = null;
// What the very first start writes to the settings file, defaults included.
let clesPremierDemarrage = new Set();

async function ouvrir() {
  page = await ouvrirDashboard(pilote);
  await attendreDansPage(page, `!!document.querySelector(".topbar .langues") && document.documentElement.lang !== ""`);
  await attendre(1500);
}

async function fermer() {
  if (page) await fermerDashboard(page, env);
  page = null;
}

// The vault key in the keyring of the dashboard's private D-Bus session:
// read, or written when a value is given. The entry is the dashboard's own
// only with the schema name libsecret adds to what it stores and looks for.
// Without it, secret-tool store replaced the dashboard's entry when there was
// one, and otherwise (the case before deletes it) added one the dashboard
// never reads nor deletes: the reset test then failed now and then.
function cleCoffre(pid, valeur) {
  const bus = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").find((v) => v.startsWith("DBUS_SESSION_BUS_ADDRESS="));
  vrai(bus, "le dashboard n'a pas de session D-Bus");
  const attributs = ["xdg:schema", "org.freedesktop.Secret.Generic", "service", "Velqo", "account", "twitch-vault-key"];
  const options = { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.slice("DBUS_SESSION_BUS_ADDRESS=".length) }, timeout: 10000 };
  try {
    if (valeur !== undefined) return execFileSync("secret-tool", ["store", "--label=KIVO", ...attributs], { ...options, input: valeur }), valeur;
    return execFileSync("secret-tool", ["lookup", ...attributs], options).toString() || null;
  } catch (e) {
    // secret-tool says 1 for "no such entry"; anything else is the test's fault.
    if (e.status === 1 && !e.stderr?.length) return null;
    throw new Error(`secret-tool : ${e.message} ${e.stderr ?? ""}`);
  }
}

const modaleOuverte = () => evaluer(page, `!!document.querySelector('${MODALE}')`);

await suite("accueil", [
  ["un premier démarrage ouvre l'accueil et écrit la version du contenu", async () => {
    vrai(!fs.existsSync(fichierReglages), "des réglages existent avant le premier démarrage");
    await ouvrir();
    await attendreDansPage(page, `!!document.querySelector('${MODALE}')`);
    await attendre(500);
    const r = lireReglages();
    egal([r["onboarding-vu"], r["bienvenue-version"]], [false, 2], "réglages après le premier démarrage :");
    clesPremierDemarrage = new Set(Object.keys(r));
  }],

  ["l'accueil détecte le vrai OBS et s'y connecte ; OBS tué, il reste utilisable ; « Connecter OBS » enregistre et connecte", async () => {
    const BLOC = `${MODALE} .bloc-obs`;
    const connecte = `!!document.querySelector('${BLOC} .statut.ok')`;
    // The start-up's automatic connection may come first: the modal then only shows it.
    await attendreDansPage(page, `${connecte} || (document.querySelector('${BLOC} .detecte')?.textContent ?? "").includes("auth")`, 20000);
    if (!(await evaluer(page, connecte))) {
      egal(await evaluer(page, `document.querySelector('${BLOC} input[name="mdp"]').value`), obs.motDePasse, "mot de passe détecté :");
    }
    await attendreDansPage(page, connecte, 30000);
    // OBS dies: the modal shows it and its form works again.
    await obs.tuer();
    await attendreDansPage(page, `!!document.querySelector('${BLOC} input[name="url"]') && !document.querySelector('${BLOC} input[name="url"]').disabled`, 20000);
    egal(await evaluer(page, `!!document.querySelector('${MODALE} .fermer')`), true, "le bouton de fermeture a disparu :");
    await obs.relancer();
    // "Connecter OBS" until OBS is up again: it saves the pair each time.
    const fin = Date.now() + 40000;
    let clics = 0;
    while (Date.now() < fin && !(await evaluer(page, connecte))) {
      if (await evaluer(page, `document.querySelector('${BLOC} [data-action="connecter-obs"]')?.disabled === false`)) {
        await cliquer(page, `${BLOC} [data-action="connecter-obs"]`);
        clics++;
      }
      await attendre(1500);
    }
    vrai(await evaluer(page, connecte), "OBS jamais reconnecté depuis l'accueil");
    if (clics > 0) {
      await attendre(500);
      egal(lireReglages().obs_url, obs.url, "adresse enregistrée :");
      vrai(!fs.readFileSync(fichierReglages, "utf8").includes(obs.motDePasse), "le mot de passe d'OBS est dans kivo-config.dat");
    } else console.log("     (reconnecté automatiquement avant le clic : enregistrement non vérifié)");
    await page.capture(path.join(dossierCaptures, "bienvenue-obs-connecte-fr-1280x720.png"));
  }],

  ["la vidéo promotionnelle joue (temps qui avance), sans piste audio, avec des sous-titres vides", async () => {
    const etat = `(() => { const v = document.querySelector(".video-promo"); return v && { pret: v.readyState, pause: v.paused, t: v.currentTime, src: v.dataset.video, lu: v.currentSrc, erreur: v.error && v.error.code, pistes: v.textTracks.length }; })()`;
    await attendreDansPage(page, `(${etat})?.t > 0.2`, 15000).catch(async (e) => {
      throw new Error(`${e.message} ; état : ${JSON.stringify(await evaluer(page, etat))}`);
    });
    const a = await evaluer(page, etat);
    await attendre(300);
    const b = await evaluer(page, etat);
    vrai(/\/assets\/Promo_video-[\w-]+\.mp4$/.test(a.src), `adresse de la vidéo : ${a.src}`);
    egal([a.erreur, a.pause, a.pistes], [null, false, 1], "état de la vidéo :");
    // It loops: a later time, or back at the start.
    vrai(b.t > a.t || b.t < 1, `la vidéo n'avance pas (${a.t} → ${b.t})`);
  }],

  ["captures dans les deux langues à 1280 x 720 et 800 x 500", async () => {
    for (const langue of ["fr", "en"]) {
      await evaluer(page, `(document.querySelector('.topbar .langues button:${langue === "fr" ? "first-child" : "last-child"}').click(), true)`);
      await attendre(400);
      for (const [l, h] of [[1280, 720], [800, 500]]) {
        await taillerFenetre(page, l, h);
        await page.capture(path.join(dossierCaptures, `bienvenue-${langue}-${l}x${h}.png`));
        await evaluer(page, `(document.querySelector('${MODALE} [data-onglet="guide"]').click(), true)`);
        await attendre(200);
        await page.capture(path.join(dossierCaptures, `bienvenue-guide-${langue}-${l}x${h}.png`));
        await evaluer(page, `(document.querySelector('${MODALE} [data-onglet="connexion"]').click(), true)`);
      }
    }
    await evaluer(page, `(document.querySelector('.topbar .langues button:first-child').click(), true)`);
    await taillerFenetre(page, 1280, 720);
  }],

  ["un modèle crée sa scène et ferme l'accueil", async () => {
    await cliquer(page, `${MODALE} [data-modele="just-chatting"]`);
    await attendreDansPage(page, `!document.querySelector('${MODALE}')`);
    await attendreDansPage(page, `document.body.textContent.includes("Just Chatting")`, 5000);
  }],

  ["« Guide détaillé » ouvre la carte du guide", async () => {
    await fermerCartes();
    await cliquer(page, BOUTON_BIENVENUE);
    await attendreDansPage(page, `!!document.querySelector('${MODALE}')`, 5000);
    await cliquer(page, `${MODALE} [data-onglet="guide"]`);
    await cliquer(page, `${MODALE} [data-action="guide-detaille"]`);
    await attendreDansPage(page, `!!document.querySelector('.carte-flottante[data-carte="guide"] .guide')`, 8000);
    egal(await modaleOuverte(), false, "accueil encore ouvert :");
    await page.capture(path.join(dossierCaptures, "guide-fr-1280x720.png"));
  }],

  ["coché puis fermé, l'accueil ne revient pas au démarrage suivant", async () => {
    await fermerCartes();
    await cliquer(page, BOUTON_BIENVENUE);
    await attendreDansPage(page, `!!document.querySelector('${MODALE}')`, 5000);
    await cliquer(page, `${MODALE} input[name="ne-plus-afficher"]`);
    await cliquer(page, `${MODALE} .fermer`);
    await attendreDansPage(page, `!document.querySelector('${MODALE}')`);
    await attendre(500);
    egal(lireReglages()["onboarding-vu"], true, "case enregistrée :");
    await fermer();
    await ouvrir();
    await attendre(1500);
    egal(await modaleOuverte(), false, "accueil ouvert alors que le contenu est vu :");
  }],

  ["une version 1 enregistrée rouvre l'accueil et réécrit le fichier", async () => {
    await fermer();
    fs.writeFileSync(fichierReglages, JSON.stringify({ ...lireReglages(), "onboarding-vu": true, "bienvenue-version": 1 }));
    await ouvrir();
    await attendreDansPage(page, `!!document.querySelector('${MODALE}')`);
    await attendre(500);
    const r = lireReglages();
    egal([r["onboarding-vu"], r["bienvenue-version"]], [false, 2], "réglages réécrits :");
    await cliquer(page, `${MODALE} [data-action="passer"]`);
    await attendreDansPage(page, `!document.querySelector('${MODALE}')`);
  }],

  ["salt.txt devenu un dossier non vide : l'erreur le nomme, le dashboard continue et enregistre", async () => {
    const sel = path.join(dossierApp, "salt.txt");
    fs.rmSync(sel, { recursive: true, force: true });
    fs.mkdirSync(sel, { recursive: true });
    fs.writeFileSync(path.join(sel, "occupe"), "x");
    await fermerCartes();
    await cliquer(page, BOUTON_RESET);
    await attendreDansPage(page, `document.querySelector('${RESET}')?.dataset.etape === "confirmation"`, 5000);
    for (const langue of ["en", "fr"]) {
      await evaluer(page, `(document.querySelector('.topbar .langues button:${langue === "fr" ? "first-child" : "last-child"}').click(), true)`);
      await attendre(300);
      for (const [l, h] of [[800, 500], [1280, 720]]) {
        await taillerFenetre(page, l, h);
        await page.capture(path.join(dossierCaptures, `reinitialisation-${langue}-${l}x${h}.png`));
      }
    }
    await cliquer(page, `${RESET} [data-action="tout-effacer"]`);
    await attendreDansPage(page, `document.querySelector('${RESET}')?.dataset.etape === "erreur"`, 15000);
    const texte = await evaluer(page, `document.querySelector('${RESET} .detail-erreur').textContent`);
    vrai(texte.includes("salt.txt"), `l'erreur ne nomme pas salt.txt : ${texte}`);
    await page.capture(path.join(dossierCaptures, "reinitialisation-erreur-fr-1280x720.png"));
    await cliquer(page, `${RESET} [data-action="fermer"]`);
    await attendreDansPage(page, `!document.querySelector('${RESET}')`);
    // A later edit is saved.
    await evaluer(page, `(document.querySelector('.topbar .langues button:last-child').click(), true)`);
    await attendreDansPage(page, `document.documentElement.lang === "en"`, 5000).catch(() => {});
    const fin = Date.now() + 5000;
    while (Date.now() < fin && !(fs.existsSync(fichierReglages) && lireReglages()["ui-langue"] === "en")) await attendre(200);
    egal(fs.existsSync(fichierReglages) && lireReglages()["ui-langue"], "en", "modification après l'échec :");
    fs.rmSync(sel, { recursive: true, force: true });
  }],

  ["une réinitialisation réussie efface tout et redémarre le processus", async () => {
    const ancien = pidDashboard(env);
    vrai(ancien !== null, "dashboard introuvable dans /proc");
    fs.mkdirSync(path.join(dossierApp, "medias"), { recursive: true });
    fs.writeFileSync(path.join(dossierApp, "medias", "image.png"), "x");
    // The failed reset above already removed the keyring entry: put one back.
    const cleAvant = "cle-avant-reinitialisation";
    cleCoffre(ancien, cleAvant);
    egal(cleCoffre(ancien), cleAvant, "clé du coffre posée dans le trousseau :");
    // The case above left no salt either.
    const selAvant = "sel-avant-reinitialisation";
    fs.writeFileSync(path.join(dossierApp, "salt.txt"), selAvant);
    await fermerCartes();
    await cliquer(page, BOUTON_RESET);
    await attendreDansPage(page, `document.querySelector('${RESET}')?.dataset.etape === "confirmation"`, 5000);
    // A change of language right before: its save must not survive the reset.
    await evaluer(page, `(document.querySelector('.topbar .langues button:first-child').click(), true)`);
    await cliquer(page, `${RESET} [data-action="tout-effacer"]`);
    await attendreDansPage(page, `document.querySelector('${RESET}')?.dataset.etape === "termine"`, 15000).catch(async (e) => {
      throw new Error(`${e.message} ; texte : ${await evaluer(page, `document.querySelector('${RESET}')?.textContent`)}`);
    });
    // The restart starts a new process of the same executable and home.
    let nouveau = null;
    const fin = Date.now() + 20000;
    while (Date.now() < fin) {
      nouveau = pidDashboard(env);
      if (nouveau !== null && nouveau !== ancien) break;
      await attendre(200);
    }
    vrai(nouveau !== null && nouveau !== ancien, `pas de nouveau processus (${ancien} → ${nouveau})`);
    await attendre(1500);
    const restes = ["kivo-config.dat", "medias", "salt.txt", "twitch.hold"].filter((f) => {
      if (!fs.existsSync(path.join(dossierApp, f))) return false;
      // The new start writes a fresh settings file: only what a first start writes.
      if (f === "kivo-config.dat") return Object.keys(lireReglages()).some((k) => !clesPremierDemarrage.has(k));
      // The new start makes an empty media folder again.
      if (f === "medias") return fs.readdirSync(path.join(dossierApp, f)).length > 0;
      return f !== "salt.txt" && f !== "twitch.hold";
    });
    egal(restes, [], "restes après la réinitialisation :");
    // The new process starts as a first start: new vault key and salt, welcome to show.
    const cleApres = cleCoffre(nouveau);
    if (cleApres === cleAvant) {
      // Which entry survived, and since when: the journal tells whether the reset found it.
      const bus = fs.readFileSync(`/proc/${nouveau}/environ`, "utf8").split("\0").find((v) => v.startsWith("DBUS_SESSION_BUS_ADDRESS="));
      let entrees = "";
      try {
        entrees = execFileSync("secret-tool", ["search", "--all", "service", "Velqo", "account", "twitch-vault-key"], {
          env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.slice("DBUS_SESSION_BUS_ADDRESS=".length) }, timeout: 10000,
        }).toString().replace(/^secret = .*$/gm, "secret = …");
      } catch (e) {
        entrees = `secret-tool search : ${e.message}`;
      }
      vrai(false, `la clé du coffre du trousseau a survécu à la réinitialisation (${new Date().toISOString()}) :\n${entrees}`);
    }
    const sel = path.join(dossierApp, "salt.txt");
    vrai(!fs.existsSync(sel) || fs.readFileSync(sel, "utf8") !== selAvant, "salt.txt a survécu à la réinitialisation");
    const fin2 = Date.now() + 10000;
    while (Date.now() < fin2 && !(fs.existsSync(fichierReglages) && lireReglages()["onboarding-vu"] === false)) await attendre(200);
    egal(fs.existsSync(fichierReglages) && lireReglages()["onboarding-vu"], false, "l'accueil n'est pas rouvert par le nouveau processus :");
    page = null;
    process.kill(nouveau, "SIGTERM");
  }],
]);
