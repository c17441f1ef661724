// The live broadcast page against the real dashboard: the dashboard runs
// under Xvfb (WebKitWebDriver) on private folders holding a stored scene and
// its pictures; headless Chromium (the engine of OBS browser sources) shows
// /diffusion.html?role=diffusion from the dashboard's own server. The scene
// is edited through the real editor (drag, resize, bring to front) and the
// page must follow: the same boxes, the same stacking, and OBS holes cut as
// their union, checked on the page's pixels. Hostile snapshot content never
// becomes markup. A new run of the dashboard on the same folders shows the
// same scene again. Screenshots go to <build>/artefacts/scenes_diffusion/.
import fs from "node:fs";
import path from "node:path";
import {
  BIENVENUE_VUE, artefacts, attendre, attendreDansPage, commande, fermerDashboard, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer, executable,
  lancerChromium, ouvrirDashboard, racine, suite, vrai, wd,
} from "./lib/bureau.mjs";
import { lirePixels, pngUni } from "./lib/images.mjs";

vrai(fs.existsSync(executable), `exécutable introuvable : ${executable}`);

// A run stopped from outside (CTest's time-out) still stops what it started.
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const dossierCaptures = path.join(artefacts, "scenes_diffusion");
fs.mkdirSync(dossierCaptures, { recursive: true });

// --- Pictures the scene shows: plain colours, so pixels say who is on top ---

const BLEU = [20, 60, 220];
const ROUGE = [220, 30, 30];
const VERT = [30, 200, 60];
const IMAGES = { fond: ["0a".repeat(16), BLEU], rouge: ["0b".repeat(16), ROUGE], vert: ["0c".repeat(16), VERT] };

const { env } = dossiersPrives("scenes-diffusion");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
fs.mkdirSync(path.join(dossierApp, "medias"), { recursive: true });
for (const [nom, couleur] of Object.values(IMAGES)) fs.writeFileSync(path.join(dossierApp, "medias", `${nom}.png`), pngUni(64, 36, couleur));

// --- The stored scene: a picture under two overlapping holes, one above ---

const media = (image) => ({ kind: "image", cheminAbsolu: `${IMAGES[image][0]}.png`, nomFichier: `${image}.png`, boucle: true, muet: true, volume: 1 });
const widget = (id, type, x, y, largeur, hauteur, zIndex, extra = {}) => ({
  id, type, titre: id, x, y, largeur, hauteur, zIndex, verrouille: false, reduit: false, visible: true, trouObs: false,
  modeFlottant: false, contenu: type === "media" ? media(extra.image) : null, modeFusion: "normal",
  // Pictures stretched to their box: the box's pixels are the picture's.
  transformations: { alignement: "stretch-screen" }, ...extra,
});
// Hole A [600,1000]x[200,600] and hole B [900,1300]x[400,800] overlap on [900,1000]x[400,600].
const SCENE = {
  id: "s_e2e_1",
  nom: "Direct",
  fond: media("fond"),
  widgets: [
    widget("rouge", "media", 400, 300, 400, 200, 1, { image: "rouge" }),
    widget("trouA", "vide", 600, 200, 400, 400, 3, { trouObs: true }),
    widget("trouB", "camera", 900, 400, 400, 400, 4, { trouObs: true, contenu: { deviceId: null, deviceLabel: null, miroir: true } }),
    widget("vert", "media", 1200, 700, 300, 200, 5, { image: "vert" }),
  ],
  scanlinesFond: false,
  privee: false,
  miseEnAvant: false,
};
fs.writeFileSync(
  path.join(dossierApp, "kivo-config.dat"),
  JSON.stringify({ ...BIENVENUE_VUE, "ui-langue": "fr", scenes: { schemaVersion: 9, scenes: [SCENE], sceneActiveId: SCENE.id, version: 1 } }),
);

// --- The dashboard ----------------------------------------------------------

const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });

// A mouse gesture in the dashboard, in viewport pixels: press at (x, y), move by (dx, dy) in steps, release.
async function geste(page, x, y, dx, dy, pas = 4) {
  const mouvements = Array.from({ length: pas }, (_, i) => ({
    type: "pointerMove", x: Math.round(x + (dx * (i + 1)) / pas), y: Math.round(y + (dy * (i + 1)) / pas), origin: "viewport", duration: 30,
  }));
  await wd(page, "POST", "/actions", {
    actions: [{
      type: "pointer", id: "souris", parameters: { pointerType: "mouse" },
      actions: [{ type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration: 0 }, { type: "pointerDown", button: 0 }, ...mouvements, { type: "pointerUp", button: 0 }],
    }],
  });
  await wd(page, "DELETE", "/actions");
}

async function clic(page, x, y) {
  await wd(page, "POST", "/actions", {
    actions: [{
      type: "pointer", id: "souris", parameters: { pointerType: "mouse" },
      actions: [{ type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }],
    }],
  });
  await wd(page, "DELETE", "/actions");
}

// Each widget of the dashboard's canvas in canvas pixels, with its screen centre.
const GEOMETRIE_DASHBOARD = `(() => {
  const c = document.querySelector(".canvas-area .canvas-1920");
  if (!c) return null;
  const cr = c.getBoundingClientRect();
  const s = cr.width / 1920;
  const r = {};
  for (const e of c.querySelectorAll("[data-widget-id]")) {
    const b = e.getBoundingClientRect();
    r[e.dataset.widgetId] = {
      boite: [b.left - cr.left, b.top - cr.top, b.width, b.height].map((v) => Math.round(v / s)),
      z: Number(getComputedStyle(e).zIndex) || 0,
      centre: [b.left + b.width / 2, b.top + b.height / 2],
      coin: [b.right - 6, b.bottom - 6],
    };
  }
  return { echelle: s, widgets: r };
})()`;

async function ouvrirPret() {
  const page = await ouvrirDashboard(pilote);
  await attendreDansPage(page, `document.querySelectorAll(".canvas-area [data-widget-id]").length === ${SCENE.widgets.length}`, 30000);
  await attendre(500);
  return page;
}

// --- The broadcast page in Chromium -----------------------------------------

const navigateur = await lancerChromium();
let diffusion; // the page
let problemes = [];

async function ouvrirDiffusion(port) {
  await diffusion?.close();
  problemes = [];
  diffusion = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
  diffusion.on("pageerror", (e) => problemes.push(`erreur de script : ${e.message}`));
  diffusion.on("console", (m) => m.type() === "error" && problemes.push(`console : ${m.text()}`));
  const r = await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
  egal(r.status(), 200, "statut de la page :");
}

// Boxes (page pixels: the page is 1920 x 1080, so scale 1) and what is on top at given points.
const GEOMETRIE_PAGE = () => {
  const r = {};
  for (const e of document.querySelectorAll(".diffusion [data-widget-id]")) {
    const b = e.getBoundingClientRect();
    r[e.dataset.widgetId] = [b.left, b.top, b.width, b.height].map(Math.round);
  }
  return r;
};

const trie = (o) => Object.fromEntries(Object.keys(o).sort().map((k) => [k, o[k]]));
const memeContenu = (a, b) => JSON.stringify(trie(a)) === JSON.stringify(trie(b));
const boites = (g) => Object.fromEntries(Object.entries(g.widgets).map(([id, w]) => [id, w.boite]));

// Waits until the page shows the dashboard's boxes.
async function attendreMemesBoites(attendu, delaiMs = 10000) {
  const fin = Date.now() + delaiMs;
  let vu;
  while (Date.now() < fin) {
    vu = await diffusion.evaluate(GEOMETRIE_PAGE);
    if (memeContenu(vu, attendu)) return vu;
    await attendre(50);
  }
  egal(vu, attendu, "boîtes de la page de diffusion :");
  return vu;
}

const pixels = (png, points) => lirePixels(navigateur, png, points);

const proche = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 12);
const TRANSPARENT = "transparent";
function nommer(px) {
  if (px[3] < 10) return TRANSPARENT;
  for (const [nom, c] of [["bleu", BLEU], ["rouge", ROUGE], ["vert", VERT]]) if (px[3] > 245 && proche(px.slice(0, 3), c)) return nom;
  return `autre(${px.join(",")})`;
}

async function verifierPixels(nomCapture, attendus) {
  const png = await diffusion.screenshot({ omitBackground: true, path: path.join(dossierCaptures, nomCapture) });
  const vus = (await pixels(png, attendus.map(([p]) => p))).map(nommer);
  egal(Object.fromEntries(attendus.map(([p], i) => [p.join(","), vus[i]])), Object.fromEntries(attendus.map(([p, n]) => [p.join(","), n])), `pixels de ${nomCapture} :`);
}

let page;
let port;
let geometrie;

await suite("scenes_diffusion", [
  ["la page de diffusion montre la scène enregistrée, trous compris", async () => {
    page = await ouvrirPret();
    port = await commande(page, "port_diffusion");
    vrai(Number.isInteger(port) && port > 0, `port du serveur : ${port}`);
    await ouvrirDiffusion(port);
    geometrie = await evaluer(page, GEOMETRIE_DASHBOARD);
    await attendreMemesBoites(boites(geometrie));
    await attendre(300); // pictures decoded
    // Both holes are cut whole, their overlap included; "vert" lies above them.
    await verifierPixels("depart.png", [
      [[100, 100], "bleu"], // background
      [[450, 400], "rouge"], // the red picture outside any hole
      [[700, 400], TRANSPARENT], // red under hole A: cut
      [[800, 250], TRANSPARENT], // background in hole A
      [[950, 500], TRANSPARENT], // where A and B overlap
      [[1100, 700], TRANSPARENT], // hole B only
      [[1250, 750], "vert"], // the green picture above hole B
      [[1400, 850], "vert"],
    ]);
    await page.capture(path.join(dossierCaptures, "dashboard-depart.png"));
  }],

  ["glisser un widget dans l'éditeur le déplace sur la page", async () => {
    const rouge = geometrie.widgets.rouge;
    const s = geometrie.echelle;
    // Pressed on its left part, which no hole covers in the editor.
    await geste(page, rouge.centre[0] - 150 * s, rouge.centre[1], -300 * s, 200 * s);
    geometrie = await evaluer(page, GEOMETRIE_DASHBOARD);
    const [x, y] = geometrie.widgets.rouge.boite;
    vrai(Math.abs(x - 100) <= 2 && Math.abs(y - 500) <= 2, `position après le glissé : ${geometrie.widgets.rouge.boite}`);
    await attendreMemesBoites(boites(geometrie));
  }],

  ["redimensionner par la poignée agrandit le widget sur la page", async () => {
    const rouge = geometrie.widgets.rouge;
    const s = geometrie.echelle;
    await geste(page, rouge.coin[0], rouge.coin[1], 500 * s, 100 * s);
    geometrie = await evaluer(page, GEOMETRIE_DASHBOARD);
    const [, , l, h] = geometrie.widgets.rouge.boite;
    vrai(Math.abs(l - 900) <= 3 && Math.abs(h - 300) <= 3, `taille après redimensionnement : ${geometrie.widgets.rouge.boite}`);
    await attendreMemesBoites(boites(geometrie));
    // The red picture now runs under hole A (x 600..1000, y 500..600): cut there.
    // The red picture now runs under both holes (A: 600..1000 x 200..600, B: 900..1300 x 400..800): cut there.
    await verifierPixels("redimensionne.png", [
      [[300, 650], "rouge"],
      [[700, 700], "rouge"],
      [[700, 550], TRANSPARENT],
      [[950, 550], TRANSPARENT],
      [[950, 700], TRANSPARENT],
    ]);
  }],

  ["un clic met le widget au premier plan : il passe au-dessus des trous", async () => {
    const rouge = geometrie.widgets.rouge;
    // The editor ignores the click that ends a gesture; the release of the
    // resize may not have produced one, so the first click may only close it.
    for (let i = 0; i < 2; i++) await clic(page, rouge.centre[0] - 100 * geometrie.echelle, rouge.centre[1]);
    await attendre(300);
    const apres = await evaluer(page, `(() => { const e = document.querySelector('.canvas-area [data-widget-id="rouge"]'); return { classe: e.className, z: [...document.querySelectorAll(".canvas-area [data-widget-id]")].map((x) => x.dataset.widgetId + ":" + getComputedStyle(x).zIndex) }; })()`);
    vrai(apres.z.includes("rouge:" + Math.max(...apres.z.map((t) => Number(t.split(":")[1]) || 0))), `le clic n'a pas mis « rouge » au premier plan : ${JSON.stringify(apres)}`);
    geometrie = await evaluer(page, GEOMETRIE_DASHBOARD);
    await attendreMemesBoites(boites(geometrie));
    await attendre(200);
    // Stacking on the page: at a point inside both, the red one is on top.
    const dessus = await diffusion.evaluate(() => document.elementFromPoint(950, 700)?.closest("[data-widget-id]")?.dataset.widgetId ?? null);
    egal(dessus, "rouge", "widget au-dessus en (950, 700) :");
    await verifierPixels("premier-plan.png", [
      [[700, 550], "rouge"],
      [[950, 550], "rouge"],
      [[950, 700], "rouge"],
      [[800, 250], TRANSPARENT], // hole A above the red picture's top edge stays cut
      [[1250, 750], "vert"],
    ]);
    egal(problemes, [], "erreurs dans la page :");
    await page.capture(path.join(dossierCaptures, "dashboard-premier-plan.png"));
  }],

  ["un snapshot hostile n'insère aucune balise et laisse la page en vie", async () => {
    const piege = `<img src=x onerror="window.__pirate=1"><script>window.__pirate=2</script>`;
    const r = await fetch(`http://127.0.0.1:${port}/etat`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        fond: { kind: "image", cheminAbsolu: `"><img src=x onerror=alert(1)>`, nomFichier: piege },
        version: 9999,
        cadreWidget: { actif: true, couleur: "red;background:url(javascript:alert(1))", strokeWidth: "1e999" },
        widgets: [
          { id: `"><svg onload=alert(1)>`, type: "vide", titre: piege, x: "40", y: 1e400, largeur: -5, hauteur: "NaN", zIndex: {}, visible: true },
          { id: "m", type: "media", titre: piege, x: 0, y: 0, largeur: 100, hauteur: 100, contenu: { kind: "image", cheminAbsolu: "javascript:alert(1)", nomFichier: piege } },
        ],
      }),
    });
    egal(r.status, 200, "POST /etat :");
    await attendre(500);
    const etat = await diffusion.evaluate(() => ({
      pirate: window.__pirate ?? null,
      injecte: document.querySelectorAll(".diffusion script, .diffusion svg[onload], img[onerror], img[src='x']").length,
      widgets: document.querySelectorAll(".diffusion [data-widget-id]").length,
      texte: document.querySelector(".diffusion")?.textContent.includes("<img") ?? false,
    }));
    egal(etat.pirate, null, "script injecté exécuté :");
    egal(etat.injecte, 0, "éléments injectés :");
    vrai(etat.widgets >= 1, "la page ne dessine plus rien");
    egal(problemes.filter((p) => p.startsWith("erreur de script")), [], "erreurs de script :");
  }],

  ["une nouvelle exécution du dashboard sur les mêmes dossiers remontre la même scène", async () => {
    const avant = boites(geometrie);
    await attendre(800); // the debounced save of the last edit
    await page.capture(path.join(dossierCaptures, "dashboard-avant-redemarrage.png"));
    await fermerDashboard(page, env);
    console.log("     (redémarrage du dashboard)");
    page = await ouvrirPret();
    console.log("     (dashboard prêt)");
    egal(boites(await evaluer(page, GEOMETRIE_DASHBOARD)), avant, "scène du dashboard après redémarrage :");
    const ancienPort = port;
    port = await commande(page, "port_diffusion");
    if (port === ancienPort) {
      // The page left open across the restart finds the server again by
      // itself and gets the scene from its replay (it still showed the
      // hostile snapshot of the previous case).
      await attendreMemesBoites(avant, 40000);
      console.log("     (la page restée ouverte s'est reconnectée d'elle-même)");
    } else {
      console.log(`     (port changé ${ancienPort} → ${port} : reconnexion de la page ouverte non vérifiable)`);
    }
    await ouvrirDiffusion(port);
    await attendreMemesBoites(avant);
    await attendre(300);
    await verifierPixels("apres-redemarrage.png", [
      [[100, 100], "bleu"],
      [[950, 550], "rouge"],
      [[800, 250], TRANSPARENT],
      [[1250, 750], "vert"],
    ]);
    egal(problemes, [], "erreurs dans la page :");
  }],

  ["fin", async () => {
    await diffusion?.close();
    await navigateur.close();
    if (page) await fermerDashboard(page, env);
  }],
]);
