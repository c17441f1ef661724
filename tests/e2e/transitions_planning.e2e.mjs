// Scene transitions and the stream planning in the real dashboard (Xvfb,
// WebKitWebDriver) with the broadcast page in headless Chromium, served by
// the dashboard's own server. A scene switch shows the transition in both,
// over the logo video that really plays (its currentTime advances), and it
// goes after its duration; the transitions card's settings survive a
// restart; planning events come from the form, from a game dragged onto the
// week grid and from a block moved with the mouse, and the event moved past
// midnight is edited again; sharing shows the box on the broadcast page and
// takes it away. Hostile records posted to /etat insert and run nothing.
// Screenshots of both languages go to <build>/artefacts/transitions_planning/.
import fs from "node:fs";
import path from "node:path";
import {
  BIENVENUE_VUE, artefacts, attendre, attendreDansPage, commande, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer, executable,
  fermerDashboard, lancerChromium, ouvrirCarte, ouvrirDashboard, suite, taper, vrai, wd,
} from "./lib/bureau.mjs";

vrai(fs.existsSync(executable), `exécutable introuvable : ${executable}`);

for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const dossierCaptures = path.join(artefacts, "transitions_planning");
fs.mkdirSync(dossierCaptures, { recursive: true });

// --- Private folders: two empty scenes, a 2 s transition video cut ----------

const { env } = dossiersPrives("transitions-planning");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
const fichierReglages = path.join(dossierApp, "kivo-config.dat");
fs.mkdirSync(path.join(dossierApp, "medias"), { recursive: true });
const scene = (id, nom) => ({ id, nom, fond: null, widgets: [], scanlinesFond: false, privee: false, miseEnAvant: false });
const DUREE_MS = 4000; // the default: the logo video's cut
fs.writeFileSync(
  fichierReglages,
  JSON.stringify({
    ...BIENVENUE_VUE,
    "ui-langue": "fr",
    scenes: { schemaVersion: 9, scenes: [scene("s_un", "Un"), scene("s_deux", "Deux")], sceneActiveId: "s_un", version: 1 },
  }),
);
const lireReglages = () => JSON.parse(fs.readFileSync(fichierReglages, "utf8"));

// --- The dashboard ----------------------------------------------------------

const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });

const actionsSouris = (etapes) => ({ actions: [{ type: "pointer", id: "souris", parameters: { pointerType: "mouse" }, actions: etapes }] });
const aller = (x, y, duration = 0) => ({ type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration });

async function geste(page, [x, y], [x2, y2], pas = 6) {
  const mouvements = Array.from({ length: pas }, (_, i) => aller(x + ((x2 - x) * (i + 1)) / pas, y + ((y2 - y) * (i + 1)) / pas, 40));
  await wd(page, "POST", "/actions", actionsSouris([aller(x, y), { type: "pointerDown", button: 0 }, ...mouvements, { type: "pointerUp", button: 0 }]));
  await wd(page, "DELETE", "/actions");
}

async function clic(page, [x, y]) {
  await wd(page, "POST", "/actions", actionsSouris([aller(x, y), { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]));
  await wd(page, "DELETE", "/actions");
}

// Scrolls an element into the middle of its scrolling boxes.
const montrer = (page, css) =>
  evaluer(page, `(() => { const e = document.querySelector(${JSON.stringify(css)}); e?.scrollIntoView({ block: "center", inline: "nearest" }); return !!e; })()`);
// The centre of an element in viewport pixels, as it is now.
const centre = (page, css) =>
  evaluer(page, `(() => { const e = document.querySelector(${JSON.stringify(css)}); if (!e) return null;
    const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()`);
const cellule = (minutes) => `[data-cellule-date="${demain}"][data-cellule-minutes="${minutes}"]`;

// A button of the page by its text (the card's buttons carry no ids).
const cliquerTexte = (page, texte) =>
  evaluer(page, `(() => { const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === ${JSON.stringify(texte)});
    if (!b) return false; b.click(); return true; })()`).then((ok) => vrai(ok, `bouton « ${texte} » introuvable`));

// Sets a form field the way typing would (date fields take no WebDriver text).
const remplir = (page, nom, valeur) =>
  evaluer(page, `(() => { const e = document.querySelector('[name="${nom}"]'); e.value = ${JSON.stringify(valeur)};
    e.dispatchEvent(new Event("input", { bubbles: true })); e.dispatchEvent(new Event("change", { bubbles: true })); return true; })()`);

async function ouvrirPret() {
  const p = await ouvrirDashboard(pilote);
  await attendreDansPage(p, `document.querySelectorAll(".scene-switcher .onglet").length === 2 && !!document.querySelector(".canvas-area .canvas-1920")`, 30000);
  await attendre(800);
  return p;
}

// The current time of the transition video, twice, some time apart.
const TEMPS_VIDEO = (racineCss) => `(() => { const v = document.querySelector("${racineCss} .couche-video.visible video");
  return v ? { t: v.currentTime, pret: v.readyState, erreur: v.error?.code ?? null, src: v.currentSrc } : null; })()`;

// --- The broadcast page in Chromium ----------------------------------------

const navigateur = await lancerChromium(["--autoplay-policy=no-user-gesture-required"]);
let diffusion;
let problemes = [];
let journal = []; // the page's console, printed when a case fails on it

async function ouvrirDiffusion(port) {
  await diffusion?.close();
  problemes = [];
  diffusion = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
  journal = [];
  diffusion.on("pageerror", (e) => problemes.push(`erreur de script : ${e.message}`));
  diffusion.on("console", (m) => journal.push(`${m.type()} ${m.text()}`));
  const r = await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
  egal(r.status(), 200, "statut de la page :");
  await diffusion.waitForSelector(".diffusion .canvas-1920", { timeout: 15000 });
  await attendre(500);
}

const cle = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
const aujourdhui = new Date();
// Tomorrow: inside the week the broadcast box shows (today to today + 7).
const demainDate = new Date(aujourdhui.getFullYear(), aujourdhui.getMonth(), aujourdhui.getDate() + 1);
const demain = cle(demainDate);
const semaineSuivante = demainDate.getDay() === 1; // tomorrow is the next week's Monday
const evenementsEcrits = () => lireReglages()["planning-evenements"] ?? [];

let page;
let port;

await suite("transitions_planning", [
  ["un changement de scène joue la transition sur les deux pages, vidéo en lecture, puis elle s'en va", async () => {
    page = await ouvrirPret();
    port = await commande(page, "port_diffusion");
    await ouvrirDiffusion(port);
    await evaluer(page, `(document.querySelector(".scene-switcher .onglet:nth-child(2) .nom").click(), true)`);
    const debut = Date.now();
    await attendreDansPage(page, `!!document.querySelector(".canvas-area .couche-video.visible video")`, 3000);
    try {
      await diffusion.waitForSelector(".diffusion .couche-video.visible video", { state: "attached", timeout: 3000 });
    } catch (e) {
      throw new Error(`${e.message}\n     console de la page :\n       ${journal.slice(-20).join("\n       ")}`);
    }
    const [d1, c1] = [await evaluer(page, TEMPS_VIDEO(".canvas-area")), await diffusion.evaluate(TEMPS_VIDEO(".diffusion"))];
    // Counted while it runs: the captures below may outlast it on a loaded machine.
    egal(await diffusion.evaluate(() => document.querySelectorAll(".transition-overlay").length), 1, "calques de transition :");
    await attendre(600);
    const [d2, c2] = [await evaluer(page, TEMPS_VIDEO(".canvas-area")), await diffusion.evaluate(TEMPS_VIDEO(".diffusion"))];
    await page.capture(path.join(dossierCaptures, "transition-dashboard-fr.png"));
    await diffusion.screenshot({ path: path.join(dossierCaptures, "transition-diffusion.png") });
    vrai(d1 && d2 && d2.t > d1.t, `vidéo du dashboard (WebKitGTK, kivo://) à l'arrêt : ${JSON.stringify([d1, d2])}`);
    vrai(c1 && c2 && c2.t > c1.t, `vidéo de la diffusion (Chromium, serveur) à l'arrêt : ${JSON.stringify([c1, c2])}`);
    // Gone after its duration + 100 ms (with the time the page takes to draw).
    await attendreDansPage(page, `!document.querySelector(".canvas-area .transition-overlay")`, DUREE_MS + 2000);
    await diffusion.waitForSelector(".diffusion .transition-overlay", { state: "detached", timeout: DUREE_MS + 2000 });
    const duree = Date.now() - debut;
    vrai(duree >= DUREE_MS, `la transition est partie trop tôt (${duree} ms)`);
    egal(problemes, [], "erreurs dans la page :");
  }],

  ["la carte règle effet, palette et scanlines, et l'aperçu les montre", async () => {
    await ouvrirCarte(page, "transitions", "transitions");
    await evaluer(page, `(document.querySelector('[data-effet="vortex"]').click(), document.querySelector('[data-palette="or-noir"]').click(), true)`);
    await evaluer(page, `([...document.querySelectorAll(".carte-transition .case input")].at(-1).click(), true)`);
    await cliquerTexte(page, "Aperçu");
    await attendreDansPage(page, `!!document.querySelector(".canvas-area .transition-overlay.avec-scanlines [class*='transition-overlay-vortex-']")`, 2000);
    await page.capture(path.join(dossierCaptures, "carte-transitions-fr.png"));
    await attendre(700); // the 400 ms save
    const t = lireReglages().transitions;
    egal([t.effetId, t.paletteId, t.scanlinesActives, t.videoDureeCoupe], ["vortex", "or-noir", true, DUREE_MS], "réglages écrits :");
    await evaluer(page, `(document.querySelector('.carte-flottante[data-carte="transitions"] .fermer').click(), true)`);
  }],

  ["planning : un événement du formulaire, un jeu glissé, un bloc déplacé à la souris, l'événement de 25:30 modifié", async () => {
    await ouvrirCarte(page, "planning", "planning");
    if (semaineSuivante) await cliquerTexte(page, "▶");
    await cliquerTexte(page, "＋ Événement");
    await attendreDansPage(page, `!!document.querySelector('[name="titre"]')`);
    await taper(page, '[name="titre"]', "Soirée speedrun");
    await remplir(page, "date", demain);
    await taper(page, '[name="heureDebut"]', "22:00");
    await taper(page, '[name="heureFin"]', "24:00");
    await cliquerTexte(page, "✅ Créer");
    await attendreDansPage(page, `!document.querySelector('[name="titre"]')`);

    // A game dragged onto tomorrow's 20:00 row.
    await montrer(page, cellule(21 * 60));
    const jeu = await centre(page, '[data-jeu-id="dead-space"]');
    const vers = await centre(page, cellule(20 * 60));
    vrai(jeu && vers, "jeu ou cellule introuvable");
    await geste(page, jeu, vers);
    await attendreDansPage(page, `[...document.querySelectorAll(".bloc .titre")].some((e) => e.textContent === "Dead Space")`);

    // The form's event (22:00–24:00, tomorrow) moved with the mouse to the 23:30 row, under its own block.
    await montrer(page, cellule(23 * 60));
    const bloc = await centre(page, `${cellule(22 * 60)} .bloc`);
    const tard = await centre(page, cellule(23 * 60 + 30));
    await geste(page, bloc, tard);
    await attendreDansPage(page, `document.querySelector('${cellule(23 * 60 + 30)} .bloc')?.title.startsWith("Soirée speedrun")`);
    await page.capture(path.join(dossierCaptures, "planning-semaine-fr.png"));

    // Edited again: its end past midnight shows and is accepted.
    await montrer(page, `${cellule(23 * 60 + 30)} .bloc`);
    await clic(page, await centre(page, `${cellule(23 * 60 + 30)} .bloc`));
    await attendreDansPage(page, `document.querySelector('[name="heureFin"]')?.value === "25:30"`);
    await taper(page, '[name="titre"]', "Soirée speedrun tardive");
    await cliquerTexte(page, "✅ Modifier");
    await attendreDansPage(page, `!document.querySelector('[name="titre"]')`);
    await attendre(300);
    const ecrits = evenementsEcrits().map((e) => [e.titre, e.date, e.heureDebut, e.heureFin]).sort();
    egal(ecrits, [["Dead Space", demain, "20:00", "22:00"], ["Soirée speedrun tardive", demain, "23:30", "25:30"]], "événements écrits :");
  }],

  ["partager en diffusion montre la boîte dans Chromium ; l'arrêter la retire", async () => {
    await cliquerTexte(page, "📡 Partager en diffusion");
    await evaluer(page, `(() => { const s = document.querySelector(".planning select.mode"); s.value = "semaine"; s.dispatchEvent(new Event("change", { bubbles: true })); return true; })()`);
    await diffusion.waitForSelector(".planning-overlay", { timeout: 5000 });
    const texte = await diffusion.evaluate(() => document.querySelector(".planning-overlay").textContent);
    vrai(texte.includes("Soirée speedrun tardive") && texte.includes("Dead Space"), `boîte de la semaine : ${texte}`);
    await diffusion.screenshot({ path: path.join(dossierCaptures, "planning-diffusion-fr.png") });
    await cliquerTexte(page, "🔴 Partagé en diffusion");
    await diffusion.waitForSelector(".planning-overlay", { state: "detached", timeout: 5000 });
  }],

  ["des enregistrements hostiles postés sur /etat n'insèrent ni n'exécutent rien", async () => {
    const piege = `</style><script>window.__pirate=1</script><img src=x onerror="window.__pirate=2">`;
    const r = await fetch(`http://127.0.0.1:${port}/etat`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        widgets: [],
        version: 99999,
        transition: { effetId: piege, paletteId: "};body{display:none}", idAnim: piege, timestamp: "x", dureeMs: "1e999", dureeEffetMs: {}, videoNom: "//evil.invalid/x.mp4", scanlinesActives: "oui" },
      }),
    });
    egal(r.status, 200, "POST /etat :");
    await attendre(600);
    const etat = await diffusion.evaluate(() => ({
      pirate: window.__pirate ?? null,
      injecte: document.querySelectorAll("script:not([src]), img[onerror], img[src='x']").length,
      styleHostile: [...document.querySelectorAll("style[data-transition]")].some((s) => s.textContent.includes("display:none")),
      video: document.querySelector(".couche-video.visible video")?.getAttribute("src") ?? null,
    }));
    // "//host/..." is not a front-end file: it is taken as a media name, under the server's /medias.
    vrai(etat.video === null || etat.video.startsWith(`http://127.0.0.1:${port}/medias/`), `vidéo hostile chargée : ${etat.video}`);
    egal({ ...etat, video: null }, { pirate: null, injecte: 0, styleHostile: false, video: null }, "page après l'enregistrement hostile :");
  }],

  ["après un redémarrage (en anglais) : réglages et événements sont là", async () => {
    await attendre(500);
    await fermerDashboard(page, env);
    const r = lireReglages();
    fs.writeFileSync(fichierReglages, JSON.stringify({ ...r, "ui-langue": "en" }));
    page = await ouvrirPret();
    await ouvrirCarte(page, "transitions", "transitions");
    egal(
      await evaluer(page, `[document.querySelector("[data-effet].actif")?.dataset.effet, document.querySelector("[data-palette].actif")?.dataset.palette]`),
      ["vortex", "or-noir"],
      "effet et palette après redémarrage :",
    );
    await page.capture(path.join(dossierCaptures, "carte-transitions-en.png"));
    await evaluer(page, `(document.querySelector('.carte-flottante[data-carte="transitions"] .fermer').click(), true)`);
    await ouvrirCarte(page, "planning", "planning");
    await cliquerTexte(page, "📋 List");
    await attendreDansPage(page, `document.querySelectorAll(".vue-liste .ligne-evenement").length === 2`);
    await page.capture(path.join(dossierCaptures, "planning-liste-en.png"));
    await cliquerTexte(page, "📡 Share on broadcast");
    port = await commande(page, "port_diffusion");
    await ouvrirDiffusion(port);
    await diffusion.waitForSelector(".planning-overlay", { timeout: 5000 });
    await diffusion.screenshot({ path: path.join(dossierCaptures, "planning-diffusion-en.png") });
    egal(problemes, [], "erreurs dans la page :");
  }],

  ["fin", async () => {
    await diffusion?.close();
    await navigateur.close();
    if (page) await fermerDashboard(page, env);
  }],
]);
