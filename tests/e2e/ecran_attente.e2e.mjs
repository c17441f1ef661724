// The waiting screen in the real dashboard (Xvfb, WebKitWebDriver) with the
// broadcast page in headless Chromium, served by the dashboard's own server.
// The card starts the countdown: the cover shows over the dashboard's canvas
// and on the broadcast page with the same title, style and time; "En pause"
// shows on both; a timer dragged in the dashboard moves on the page; the
// background video made by ffmpeg plays, muted at volume 0; the cover leaves
// 1.5 s after 0:00; a restart brings back the saved configuration and the
// last positions, not unsaved edits. A hostile overlays message posted to
// /etat draws defaults and text only. The preview window follows the
// launch, title and stop; with the dashboard window unmapped a 60 s
// countdown ends on time on the page. Screenshots of the card and of the
// full and reduced cover in the four styles, both languages, 1280 x 720 and
// 800 x 500 go to <build>/artefacts/ecran_attente/.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  BIENVENUE_VUE, artefacts, attendre, attendreDansPage, commande, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer, executable,
  fermerDashboard, glisser, lancerChromium, ouvrirCarte, ouvrirDashboard, pidDashboard, suite, taillerFenetre, vrai, wd,
} from "./lib/bureau.mjs";

vrai(fs.existsSync(executable), `exécutable introuvable : ${executable}`);
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const dossierCaptures = path.join(artefacts, "ecran_attente");
fs.mkdirSync(dossierCaptures, { recursive: true });

// --- Private folders: one empty scene, a 3 s webm in the media folder --------

const { env } = dossiersPrives("ecran-attente");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
const fichierReglages = path.join(dossierApp, "kivo-config.dat");
const dossierMedias = path.join(dossierApp, "medias");
fs.mkdirSync(dossierMedias, { recursive: true });
const VIDEO = "fond-attente.webm";
try {
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i", "sine=frequency=440",
    "-t", "3", "-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus", path.join(dossierMedias, VIDEO)]);
} catch (e) {
  throw new Error(`ffmpeg n'a pas pu faire la vidéo de fond : ${e.message}`);
}
const scene = { id: "s_un", nom: "Un", fond: null, widgets: [], scanlinesFond: false, privee: false, miseEnAvant: false };
fs.writeFileSync(fichierReglages, JSON.stringify({
  ...BIENVENUE_VUE,
  "ui-langue": "fr",
  scenes: { schemaVersion: 9, scenes: [scene], sceneActiveId: "s_un", version: 1 },
}));
const lireReglages = () => JSON.parse(fs.readFileSync(fichierReglages, "utf8"));
const ecrireReglages = (v) => fs.writeFileSync(fichierReglages, JSON.stringify(v));

// --- The dashboard and the broadcast page -------------------------------------

const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });

async function ouvrirPret() {
  const p = await ouvrirDashboard(pilote);
  await attendreDansPage(p, `!!document.querySelector(".canvas-area .canvas-1920")`, 30000);
  await attendre(800);
  return p;
}

const navigateur = await lancerChromium(["--autoplay-policy=no-user-gesture-required"]);
let diffusion;
let problemes = [];
async function ouvrirDiffusion(port) {
  await diffusion?.close();
  problemes = [];
  diffusion = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
  diffusion.on("pageerror", (e) => problemes.push(`erreur de script : ${e.message}`));
  const r = await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
  egal(r.status(), 200, "statut de la page :");
  await diffusion.waitForSelector(".diffusion .canvas-1920", { timeout: 15000 });
  await attendre(500);
}

const COUV_DASH = ".canvas-area [data-ecran-attente=dashboard]";
const COUV_DIFF = ".diffusion [data-ecran-attente=diffusion]";
const secondes = (t) => (t ? t.split(":").map(Number).reduce((a, n) => a * 60 + n, 0) : null);
const tempsDashboard = (page) => evaluer(page, `document.querySelector("${COUV_DASH} [data-temps]")?.textContent ?? null`);
const tempsDiffusion = () => diffusion.evaluate((s) => document.querySelector(`${s} [data-temps]`)?.textContent ?? null, COUV_DIFF);

// A card control, as the user sets it.
const champ = (page, nom, valeur, evenement = "input") =>
  evaluer(page, `(() => { const e = document.querySelector('.carte-ecran-attente [data-champ="${nom}"]'); if (!e) return false;
    if (e.type === "checkbox") e.checked = ${JSON.stringify(valeur)}; else e.value = ${JSON.stringify(valeur)};
    e.dispatchEvent(new Event("${evenement}", { bubbles: true })); return true; })()`).then((ok) => vrai(ok, `champ ${nom} introuvable`));
const action = (page, nom) =>
  evaluer(page, `(() => { const b = document.querySelector('.carte-ecran-attente [data-action="${nom}"]'); if (!b) return false; b.click(); return true; })()`)
    .then((ok) => vrai(ok, `bouton ${nom} introuvable`));
const fermerCartes = (page) => evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);

let page;
let port;

await suite("ecran_attente", [
  ["Lancer : la couverture et le compte à rebours sur le dashboard et la diffusion, à la seconde près", async () => {
    page = await ouvrirPret();
    await taillerFenetre(page, 1280, 720);
    port = await commande(page, "port_diffusion");
    await ouvrirDiffusion(port);
    await ouvrirCarte(page, "ecran-attente", "attente");
    await page.capture(path.join(dossierCaptures, "carte-fr-1280x720.png"));
    await champ(page, "titre", "On revient vite");
    await action(page, "lancer");
    await attendreDansPage(page, `!!document.querySelector("${COUV_DASH}")`, 3000);
    await diffusion.waitForSelector(COUV_DIFF, { timeout: 5000 });
    const titre = await diffusion.evaluate((s) => document.querySelector(`${s} .ea-titre`)?.textContent, COUV_DIFF);
    egal(titre, "On revient vite", "titre sur la diffusion :");
    await attendre(1500);
    const [d, c] = [secondes(await tempsDashboard(page)), secondes(await tempsDiffusion())];
    vrai(d !== null && c !== null && Math.abs(d - c) <= 1 && d < 600, `temps dashboard ${d} / diffusion ${c}`);
    // The broadcast page keeps its own language (English until it reads one).
    const libelle = await diffusion.evaluate((s) => document.querySelector(`${s} .ea-minuteur-libelle`)?.textContent, COUV_DIFF);
    vrai(["Début dans", "Starting in"].includes(libelle), `libellé : ${libelle}`);
  }],

  ["Pause montre « En pause » des deux côtés, le temps ne bouge plus", async () => {
    await action(page, "pause");
    await attendreDansPage(page, `document.querySelector("${COUV_DASH} .ea-minuteur-libelle")?.textContent === "En pause"`, 2000);
    await diffusion.waitForFunction((s) => ["En pause", "Paused"].includes(document.querySelector(`${s} .ea-minuteur-libelle`)?.textContent), COUV_DIFF, { timeout: 3000 });
    const avant = await tempsDiffusion();
    await attendre(2200);
    egal(await tempsDiffusion(), avant, "temps pendant la pause :");
    await action(page, "pause");
  }],

  ["les quatre styles, couverture pleine et réduite, 1280 x 720 et 800 x 500", async () => {
    for (const style of ["defaut", "neon", "chrome", "minimal"]) {
      await ouvrirCarte(page, "ecran-attente", "attente");
      await champ(page, "styleVisuel", style, "change");
      await diffusion.waitForFunction(([s, v]) => document.querySelector(s)?.dataset.styleVisuel === v, [COUV_DIFF, style], { timeout: 3000 });
      await fermerCartes(page);
      await attendre(300);
      egal(await evaluer(page, `document.querySelector("${COUV_DASH}")?.dataset.styleVisuel`), style, "style du dashboard :");
      await page.capture(path.join(dossierCaptures, `couverture-${style}-fr-1280x720.png`));
      await diffusion.screenshot({ path: path.join(dossierCaptures, `diffusion-${style}-fr.png`) });
    }
    await taillerFenetre(page, 800, 500);
    await page.capture(path.join(dossierCaptures, "couverture-minimal-fr-800x500.png"));
    await evaluer(page, `(document.querySelector('${COUV_DASH} [data-action="reduire"]').click(), true)`);
    await attendreDansPage(page, `!!document.querySelector(".canvas-area [data-ecran-attente=onglet]")`, 2000);
    await attendre(300);
    await page.capture(path.join(dossierCaptures, "couverture-reduite-fr-800x500.png"));
    await taillerFenetre(page, 1280, 720);
    await page.capture(path.join(dossierCaptures, "couverture-reduite-fr-1280x720.png"));
    await evaluer(page, `(document.querySelector(".canvas-area [data-ecran-attente=onglet]").click(), true)`);
    await attendreDansPage(page, `!!document.querySelector("${COUV_DASH}")`, 2000);
  }],

  ["le minuteur glissé dans le dashboard bouge sur la diffusion ; la position est écrite", async () => {
    const r = await evaluer(page, `(() => { const b = document.querySelector("${COUV_DASH} [data-boite=minuteur]").getBoundingClientRect();
      const c = document.querySelector(".canvas-area .canvas-1920").getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2, largeur: c.width }; })()`);
    // A quarter of the canvas to the right.
    await glisser(page, r.x, r.y, r.largeur / 4, 0);
    const x = await evaluer(page, `(() => { const s = document.querySelector("${COUV_DASH} [data-boite=minuteur]").style.left; return parseFloat(s); })()`);
    vrai(x > 70 && x < 80, `minuteur du dashboard à ${x} %`);
    await diffusion.waitForFunction(([s, v]) => Math.abs(parseFloat(document.querySelector(`${s} [data-boite=minuteur]`)?.style.left) - v) < 0.01, [COUV_DIFF, x], { timeout: 3000 });
    await attendre(800);
    const ecrit = lireReglages()["ecran-attente-positions"]?.minuteur?.x;
    vrai(Math.abs(ecrit - x) < 0.01, `position écrite : ${ecrit}`);
  }],

  ["Sauvegarder puis une modification non sauvée : le redémarrage rend la configuration sauvée et la dernière position", async () => {
    await ouvrirCarte(page, "ecran-attente", "attente");
    await champ(page, "titre", "Titre sauvé");
    await action(page, "sauvegarder");
    await attendre(400);
    egal(lireReglages()["ecran-attente-config"]?.titre, "Titre sauvé", "titre écrit :");
    await champ(page, "titre", "Titre non sauvé");
    const xAvant = lireReglages()["ecran-attente-positions"].minuteur.x;
    await attendre(300);
    await fermerDashboard(page, env);
    // The saved configuration gets the background video, as the card's import would store it.
    const r = lireReglages();
    r["ecran-attente-config"] = { ...r["ecran-attente-config"], mediaData: { type: "video", url: VIDEO, nom: VIDEO }, fondAnime: false, volume: 0, duree: 10 };
    ecrireReglages(r);
    page = await ouvrirPret();
    await taillerFenetre(page, 1280, 720);
    await ouvrirCarte(page, "ecran-attente", "attente");
    egal(await evaluer(page, `document.querySelector('.carte-ecran-attente [data-champ="titre"]').value`), "Titre sauvé", "titre après redémarrage :");
    await action(page, "lancer");
    await attendreDansPage(page, `!!document.querySelector("${COUV_DASH}")`, 3000);
    const x = await evaluer(page, `parseFloat(document.querySelector("${COUV_DASH} [data-boite=minuteur]").style.left)`);
    vrai(Math.abs(x - xAvant) < 0.01, `position après redémarrage : ${x} (écrite ${xAvant})`);
  }],

  ["la vidéo de fond joue sur la diffusion, muette au volume 0 ; la couverture part 1,5 s après 0:00", async () => {
    port = await commande(page, "port_diffusion");
    await ouvrirDiffusion(port);
    await diffusion.waitForSelector(`${COUV_DIFF} video`, { timeout: 5000 });
    const etatVideo = () => diffusion.evaluate((s) => { const v = document.querySelector(s); return v ? { t: v.currentTime, muet: v.muted, erreur: v.error?.code ?? null } : null; }, `${COUV_DIFF} video`);
    const a = await etatVideo();
    await attendre(800);
    const b = await etatVideo();
    vrai(a && b && b.t > a.t && b.muet === true, `vidéo de fond : ${JSON.stringify([a, b])}`);
    await diffusion.screenshot({ path: path.join(dossierCaptures, "diffusion-video-fr.png") });
    // Each page notes, by its own clock, when it first shows 0:00 and when the cover leaves.
    const GUET = `(() => { const s = SEL; window.__ea = {}; const voir = () => {
      const c = document.querySelector(s); const t = c?.querySelector("[data-temps]")?.textContent;
      if (t === "0:00" && window.__ea.zero === undefined) window.__ea.zero = performance.now();
      if (!c && window.__ea.zero !== undefined && window.__ea.parti === undefined) window.__ea.parti = performance.now(); };
      new MutationObserver(voir).observe(document.body, { subtree: true, childList: true, characterData: true }); voir(); return true; })()`;
    await evaluer(page, GUET.replace("SEL", JSON.stringify(COUV_DASH)));
    await diffusion.evaluate(GUET.replace("SEL", JSON.stringify(COUV_DIFF)));
    await diffusion.waitForFunction(() => window.__ea.parti !== undefined, null, { timeout: 15000 });
    await attendreDansPage(page, `window.__ea.parti !== undefined`, 3000);
    const ecart = async (p) => { const e = await p; return Math.round(e.parti - e.zero); };
    const [dash, diff] = [await ecart(evaluer(page, "window.__ea")), await ecart(diffusion.evaluate(() => window.__ea))];
    vrai(dash >= 1400 && dash <= 1800, `couverture du dashboard partie ${dash} ms après 0:00`);
    vrai(diff >= 1000 && diff <= 2000, `couverture de la diffusion partie ${diff} ms après 0:00`);
    egal(problemes, [], "erreurs dans la page :");
  }],

  ["un message d'overlays hostile sur /etat dessine des valeurs par défaut et du texte seulement", async () => {
    const piege = `<img src=x onerror="window.__pirate=1"><script>window.__pirate=2</script>`;
    const r = await fetch(`http://127.0.0.1:${port}/etat`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ __overlays: { ecranAttente: {
        actif: true, enPause: false, tempsRestant: 1e308, dureeInitiale: -1, afficherMinuteur: true,
        configuration: { titre: piege, styleVisuel: "\"><b>", afficherProgramme: true, programme: [{ heure: piege, label: piege }], afficherChat: true },
        positions: { titre: { x: 1e300, y: -1e300, largeur: 50, hauteur: 10, taille: 0 }, minuteur: { x: "50%;display:none" } },
      } } }),
    });
    egal(r.status, 200, "POST /etat :");
    await diffusion.waitForSelector(COUV_DIFF, { timeout: 3000 });
    const etat = await diffusion.evaluate((s) => ({
      pirate: window.__pirate ?? null,
      injecte: document.querySelectorAll(`${s} img, ${s} script, ${s} b`).length,
      style: document.querySelector(s).dataset.styleVisuel,
      titre: document.querySelector(`${s} .ea-titre`).textContent,
      taille: document.querySelector(`${s} .ea-titre`).style.fontSize,
      boiteTitre: document.querySelector(`${s} [data-boite=titre]`).style.left + " " + document.querySelector(`${s} [data-boite=titre]`).style.top,
      minuteur: document.querySelector(`${s} [data-boite=minuteur]`).style.left,
    }), COUV_DIFF);
    await diffusion.screenshot({ path: path.join(dossierCaptures, "diffusion-hostile.png") });
    egal(etat, { pirate: null, injecte: 0, style: "defaut", titre: piege, taille: "48px", boiteTitre: "50% 10%", minuteur: "50%" }, "page après le message hostile :");
  }],

  ["en anglais : la carte et la couverture, 1280 x 720 et 800 x 500", async () => {
    await fermerDashboard(page, env);
    const r = lireReglages();
    ecrireReglages({ ...r, "ui-langue": "en", "ecran-attente-config": { ...r["ecran-attente-config"], duree: 600, mediaData: null, fondAnime: true, afficherProgramme: true,
      programme: [{ heure: "20:00", label: "Speedrun" }], afficherChat: true, styleVisuel: "neon" } });
    page = await ouvrirPret();
    await taillerFenetre(page, 1280, 720);
    await ouvrirCarte(page, "ecran-attente", "attente");
    await page.capture(path.join(dossierCaptures, "carte-en-1280x720.png"));
    await action(page, "lancer");
    await fermerCartes(page);
    await attendreDansPage(page, `document.querySelector("${COUV_DASH} .ea-minuteur-libelle")?.textContent === "Starting in"`, 3000);
    await page.capture(path.join(dossierCaptures, "couverture-neon-en-1280x720.png"));
    port = await commande(page, "port_diffusion");
    await ouvrirDiffusion(port);
    await diffusion.waitForSelector(`${COUV_DIFF} .ea-chat`, { timeout: 5000 });
    const entete = await diffusion.evaluate((s) => document.querySelector(`${s} .ea-programme-titre`)?.textContent, COUV_DIFF);
    vrai(["Programme", "Schedule"].includes(entete), `titre du programme : ${entete}`);
    await diffusion.screenshot({ path: path.join(dossierCaptures, "diffusion-neon-programme.png") });
    await taillerFenetre(page, 800, 500);
    await page.capture(path.join(dossierCaptures, "couverture-neon-en-800x500.png"));
    await ouvrirCarte(page, "ecran-attente", "attente");
    await page.capture(path.join(dossierCaptures, "carte-en-800x500.png"));
    await action(page, "arreter");
    await diffusion.waitForSelector(COUV_DIFF, { state: "detached", timeout: 3000 });
  }],

  ["la fenêtre d'aperçu de la diffusion suit le lancement, le titre et l'arrêt", async () => {
    const principale = await wd(page, "GET", "/window");
    egal(await commande(page, "ouvrir_fenetre_diffusion"), null, "ouverture de l'aperçu :");
    let apercu;
    for (let i = 0; i < 50 && !apercu; i++) {
      apercu = (await wd(page, "GET", "/window/handles")).find((h) => h !== principale);
      if (!apercu) await attendre(100);
    }
    vrai(apercu, "la fenêtre d'aperçu n'apparaît pas");
    const dansApercu = async (expression, delai = 5000) => {
      await wd(page, "POST", "/window", { handle: apercu });
      try {
        await attendreDansPage(page, expression, delai);
      } finally {
        await wd(page, "POST", "/window", { handle: principale });
      }
    };
    await dansApercu(`!!document.querySelector(".diffusion .canvas-1920")`, 15000);
    await ouvrirCarte(page, "ecran-attente", "attente");
    await champ(page, "titre", "Vu dans l'aperçu");
    await action(page, "lancer");
    await dansApercu(`document.querySelector("${COUV_DIFF} .ea-titre")?.textContent === "Vu dans l'aperçu"`);
    await ouvrirCarte(page, "ecran-attente", "attente");
    await action(page, "arreter");
    await dansApercu(`!document.querySelector("${COUV_DIFF}")`);
    egal(await commande(page, "fermer_fenetre_diffusion"), null, "fermeture de l'aperçu :");
  }],

  ["fenêtre du dashboard masquée : un compte à rebours de 60 s finit à la seconde près sur la diffusion", async () => {
    await fermerDashboard(page, env);
    const r = lireReglages();
    ecrireReglages({ ...r, "ui-langue": "fr", "ecran-attente-config": { ...r["ecran-attente-config"], duree: 60, mediaData: null, fondAnime: false } });
    page = await ouvrirPret();
    port = await commande(page, "port_diffusion");
    await ouvrirDiffusion(port);
    await ouvrirCarte(page, "ecran-attente", "attente");
    await action(page, "lancer");
    const debut = Date.now();
    await diffusion.waitForSelector(COUV_DIFF, { timeout: 5000 });
    // Unmapped, as a minimised window is: the page is hidden and WebKit
    // throttles its timers.
    const fenetres = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pidDashboard(env))], { env: { ...process.env, DISPLAY: display } })
      .toString().trim().split("\n").filter(Boolean);
    vrai(fenetres.length > 0, "aucune fenêtre du dashboard trouvée");
    for (const f of fenetres) execFileSync("xdotool", ["windowunmap", "--sync", f], { env: { ...process.env, DISPLAY: display } });
    await attendre(1000);
    egal(await evaluer(page, "document.visibilityState"), "hidden", "visibilité de la page masquée :");
    // The broadcast page notes, by the wall clock Node shares, when it first
    // shows 0:00 and when the cover leaves.
    await diffusion.evaluate((s) => { window.__fin = {}; const voir = () => {
      const c = document.querySelector(s); const t = c?.querySelector("[data-temps]")?.textContent;
      if (t === "0:00" && window.__fin.zero === undefined) window.__fin.zero = Date.now();
      if (!c && window.__fin.parti === undefined) window.__fin.parti = Date.now(); };
      new MutationObserver(voir).observe(document.body, { subtree: true, childList: true, characterData: true }); }, COUV_DIFF);
    await diffusion.waitForSelector(COUV_DIFF, { state: "detached", timeout: 75000 });
    const fin = await diffusion.evaluate(() => window.__fin);
    const [zero, parti] = [(fin.zero - debut) / 1000, (fin.parti - debut) / 1000];
    // 0:00 at 60 s, then the cover leaves 1.5 s later.
    vrai(Math.abs(zero - 60) <= 1 && Math.abs(parti - 61.5) <= 1, `0:00 à ${zero.toFixed(2)} s, couverture partie à ${parti.toFixed(2)} s`);
    for (const f of fenetres) execFileSync("xdotool", ["windowmap", "--sync", f], { env: { ...process.env, DISPLAY: display } });
  }],

  ["fin", async () => {
    await diffusion?.close();
    await navigateur.close();
    if (page) await fermerDashboard(page, env);
  }],
]);
