// Frames against the real engines: the dashboard (WebKitGTK, under Xvfb,
// WebKitWebDriver) picks a frame in its gallery card, and headless Chromium
// (the engine of OBS browser sources) shows the broadcast page of the
// dashboard's own server. Both must draw the same frame markup, cut the
// widget's content to the frame's outline (checked on pixels) and run its
// animation. A hostile snapshot runs nothing and is drawn within a second.
// Screenshots (the gallery in both languages at 1280 x 720 and 800 x 500, at
// rest and with its grid scrolled to the end, where the search and settings
// must stay in view; a sheet of every style and variant) go to
// <build>/artefacts/cadres/.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import {
  BIENVENUE_VUE, artefacts, attendre, attendreDansPage, cliquer, commande, demarrerPilote, demarrerXvfb, dossiersPrives, egal, evaluer, executable,
  lancerChromium, ouvrirCarte, ouvrirDashboard, racine, suite, taillerFenetre, vrai,
} from "./lib/bureau.mjs";
import { lirePixels, pngUni } from "./lib/images.mjs";

vrai(fs.existsSync(executable), `exécutable introuvable : ${executable}`);
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const dossierCaptures = path.join(artefacts, "cadres");
fs.mkdirSync(dossierCaptures, { recursive: true });

// --- A stored scene: a red picture on a blue background, frames off ----------

const BLEU = [20, 60, 220];
const ROUGE = [220, 30, 30];
const { env } = dossiersPrives("cadres");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
fs.mkdirSync(path.join(dossierApp, "medias"), { recursive: true });
fs.writeFileSync(path.join(dossierApp, "medias", `${"0a".repeat(16)}.png`), pngUni(64, 36, BLEU));
fs.writeFileSync(path.join(dossierApp, "medias", `${"0b".repeat(16)}.png`), pngUni(64, 36, ROUGE));
const media = (nom) => ({ kind: "image", cheminAbsolu: `${nom.repeat(16)}.png`, nomFichier: `${nom}.png`, boucle: true, muet: true, volume: 1 });
const SCENE = {
  id: "s_e2e_cadres",
  nom: "Cadres",
  fond: media("0a"),
  widgets: [{
    id: "rouge", type: "media", titre: "rouge", x: 400, y: 300, largeur: 400, hauteur: 200, zIndex: 1, verrouille: false, reduit: false,
    visible: true, trouObs: false, modeFlottant: false, contenu: media("0b"), modeFusion: "normal", transformations: { alignement: "stretch-screen" },
  }],
  cadreWidget: { style: "carre", variante: null, couleur: "#ffffff", couleurFin: "#000000", strokeWidth: 4, degrade: false, actif: false, animationBordure: false },
  scanlinesFond: false,
  privee: false,
  miseEnAvant: false,
};
fs.writeFileSync(
  path.join(dossierApp, "kivo-config.dat"),
  JSON.stringify({ ...BIENVENUE_VUE, "ui-langue": "fr", scenes: { schemaVersion: 9, scenes: [SCENE], sceneActiveId: SCENE.id, version: 1 } }),
);

const display = await demarrerXvfb(1600, 1000);
const pilote = await demarrerPilote({ display, env });
const navigateur = await lancerChromium();

const CARTE = `.carte-flottante[data-carte="galerie-cadres"]`;
async function ouvrirGalerie(page) {
  await ouvrirCarte(page, "galerie-cadres", "cadres");
  await attendreDansPage(page, `document.querySelectorAll('${CARTE} .grille .boite svg').length === 32`, 15000);
}

// The frame's elements and numbers, without the page-unique ids (each
// engine's page numbers its drawings on its own).
const DESCRIPTION = (selecteur) => {
  const calque = document.querySelector(selecteur);
  if (!calque) return null;
  return [...calque.querySelectorAll("*")].map((e) => [
    e.tagName,
    ...[...e.attributes].filter((a) => a.name !== "id").map((a) => `${a.name}=${a.value.replace(/url\(#[^)]*\)/g, "url(#)")}`),
  ]);
};
function comparerDescriptions(a, b) {
  vrai(a && b, `cadre absent : dashboard ${!!a}, page ${!!b}`);
  egal(a.length, b.length, "nombre d'éléments du cadre :");
  const nombres = (t) => (t.match(/-?\d+(?:\.\d+)?/g) ?? []).map(Number);
  const squelette = (t) => t.replace(/-?\d+(?:\.\d+)?/g, "#");
  a.forEach((ea, i) => {
    const eb = b[i];
    egal(ea.map(squelette), eb.map(squelette), `élément ${i} :`);
    const na = ea.flatMap(nombres);
    const nb = eb.flatMap(nombres);
    vrai(na.every((v, j) => Math.abs(v - nb[j]) <= 0.01), `nombres de l'élément ${i} (${ea[0]}) : ${na} / ${nb}`);
  });
}

// Scrolls the gallery's grid to its end; says what is then inside the card body's view.
const GRILLE_AU_BOUT = `(() => {
  const carte = document.querySelector('${CARTE}');
  const grille = carte.querySelector(".grille");
  grille.scrollTop = grille.scrollHeight;
  const vue = carte.querySelector(":scope > .corps").getBoundingClientRect();
  const dedans = (e) => { const b = e.getBoundingClientRect(); return b.top >= vue.top && b.bottom <= vue.bottom; };
  return {
    recherche: dedans(carte.querySelector(".recherche")),
    reglages: dedans(carte.querySelector(".reglages .courant")),
    derniere: dedans(grille.querySelector(".element:last-child .vignette")),
  };
})()`;

const proche = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 12);
const estRouge = (px) => px[3] > 245 && proche(px.slice(0, 3), ROUGE);
// The editor draws its widgets a little dimmed: red enough is red.
const rougeatre = ([r, g, b]) => r > 120 && g < 90 && b < 90;

let page;
let diffusion;
let problemes = [];
let port;

// The red widget's box in the dashboard, in viewport pixels.
const BOITE_DASHBOARD = `(() => { const b = document.querySelector('.canvas-area [data-widget-id="rouge"]').getBoundingClientRect();
  return [b.left, b.top, b.width, b.height]; })()`;

// The open cards cover the canvas: closed before reading its pixels.
async function fermerCartes() {
  await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
  await attendreDansPage(page, `!document.querySelector(".carte-flottante")`, 3000);
  await attendre(600); // the backdrop fades out
}

async function pixelsDashboard(points) {
  const fichier = await page.capture(path.join(dossierCaptures, "dashboard-pixels.png"));
  return lirePixels(navigateur, fs.readFileSync(fichier), points);
}
async function pixelsDiffusion(points) {
  return lirePixels(navigateur, await diffusion.screenshot({ omitBackground: true }), points);
}

await suite("cadres", [
  ["un clic dans la galerie encadre le widget sur le canvas et sur la page de diffusion", async () => {
    page = await ouvrirDashboard(pilote);
    await attendreDansPage(page, `!!document.querySelector('.canvas-area [data-widget-id="rouge"]')`, 30000);
    port = await commande(page, "port_diffusion");
    diffusion = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
    diffusion.on("pageerror", (e) => problemes.push(`erreur de script : ${e.message}`));
    diffusion.on("console", (m) => m.type() === "error" && problemes.push(`console : ${m.text()}`));
    const r = await diffusion.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion&wsPort=${port}`);
    egal(r.status(), 200, "statut de la page :");
    vrai(r.headers()["content-security-policy"]?.includes("script-src 'self'"), "la page de diffusion n'a pas de politique de contenu");
    await ouvrirGalerie(page);
    await cliquer(page, `${CARTE} .onglets button:last-child`);
    await cliquer(page, `${CARTE} .element[data-style="diamond-cut"] .vignette`);
    await attendreDansPage(page, `!!document.querySelector('.canvas-area [data-widget-id="rouge"] .calque-cadre linearGradient[id^="grad-diamond-w-rouge"]')`);
    await diffusion.waitForSelector(`.diffusion [data-widget-id="rouge"] .calque-cadre linearGradient[id^="grad-diamond-w-rouge"]`, { state: "attached", timeout: 5000 });
    egal(problemes, [], "erreurs dans la page :");
  }],

  ["les deux moteurs dessinent le même cadre (éléments, nombres à 0,01 près)", async () => {
    const sel = `[data-widget-id="rouge"] .calque-cadre`;
    const a = await evaluer(page, `(${DESCRIPTION})(${JSON.stringify(`.canvas-area ${sel}`)})`);
    const b = await diffusion.evaluate(DESCRIPTION, `.diffusion ${sel}`);
    comparerDescriptions(a, b);
  }],

  ["le contenu est coupé au contour du cadre dans les deux moteurs", async () => {
    await attendre(500);
    // Chromium: the page is 1920 x 1080 at scale 1; the chamfer is 16 px.
    const [centre, coin] = await pixelsDiffusion([[600, 400], [402, 302]]);
    vrai(estRouge(centre), `page : centre du widget ${centre}`);
    vrai(!estRouge(coin), `page : coin coupé encore rouge ${coin}`);
    await diffusion.screenshot({ path: path.join(dossierCaptures, "diffusion-diamond-cut.png") });
    // WebKitGTK: the canvas is scaled down; the chamfer with it.
    await fermerCartes();
    const [x, y, w, h] = await evaluer(page, BOITE_DASHBOARD);
    // The backdrop's fade may still show in the first screenshots of a loaded
    // machine (a WebDriver screenshot trails the page): look again a while.
    const points = [[Math.round(x + w / 2), Math.round(y + h / 2)], [Math.round(x + 1), Math.round(y + 1)]];
    let [dc, dk] = await pixelsDashboard(points);
    for (let essai = 0; essai < 10 && !rougeatre(dc); essai++) {
      await attendre(300);
      [dc, dk] = await pixelsDashboard(points);
    }
    vrai(rougeatre(dc), `dashboard : centre du widget ${dc}`);
    vrai(!rougeatre(dk), `dashboard : coin coupé encore rouge ${dk}`);
  }],

  ["l'animation de la bordure tourne dans les deux moteurs", async () => {
    await ouvrirGalerie(page);
    // The card opens again on its app tab.
    await cliquer(page, `${CARTE} .onglets button:last-child`);
    await cliquer(page, `${CARTE} [data-bascule="animation"]`);
    await fermerCartes();
    await diffusion.waitForSelector(`.diffusion [data-widget-id="rouge"] .calque-cadre filter[id^="anim-glow-"]`, { state: "attached", timeout: 5000 });
    // The light covers an eighth of the outline: three looks a second apart
    // along the whole outline catch it moving.
    const pourtour = (x, y, w, h) => Array.from({ length: 40 }, (_, i) => i / 40).flatMap((f) => [
      [x + f * w, y], [x + w, y + f * h], [x + w - f * w, y + h], [x, y + h - f * h],
    ].map(([a, b]) => [Math.min(Math.round(a), Math.round(x + w) - 1), Math.min(Math.round(b), Math.round(y + h) - 1)]));
    const bouge = async (lire, points) => {
      const vues = [];
      for (let i = 0; i < 3; i++) {
        vues.push(await lire(points));
        await attendre(1000);
      }
      return vues.slice(1).some((v, i) => v.some((px, j) => !proche(px, vues[i][j])));
    };
    vrai(await bouge(pixelsDiffusion, pourtour(400, 300, 400, 200)), "page : la bordure ne bouge pas");
    vrai(await bouge(pixelsDashboard, pourtour(...(await evaluer(page, BOITE_DASHBOARD)))), "dashboard : la bordure ne bouge pas");
    await diffusion.screenshot({ path: path.join(dossierCaptures, "diffusion-animation.png") });
  }],

  ["un snapshot hostile n'exécute rien et se dessine en moins d'une seconde", async () => {
    const piege = `"><img src=x onerror="window.__pirate=1"><script>window.__pirate=2</script>`;
    const debut = Date.now();
    const r = await fetch(`http://127.0.0.1:${port}/etat`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        version: 99999,
        cadreWidget: { style: "constructor", actif: true, strokeWidth: 1e308, couleur: piege, couleurFin: piege, animationBordure: true },
        cadreApp: { style: "street-of-rage", variante: "__proto__", actif: true, strokeWidth: 1e308, couleur: piege },
        widgets: [
          { id: `x"><svg onload="window.__pirate=3">`, type: "vide", titre: piege, x: 0, y: 0, largeur: 1e9, hauteur: 1e9, zIndex: 1, visible: true },
          { id: "sain", type: "vide", titre: "sain", x: 10, y: 10, largeur: 300, hauteur: 200, zIndex: 2, visible: true },
        ],
      }),
    });
    egal(r.status, 200, "POST /etat :");
    await diffusion.waitForFunction(() => !!document.querySelector('.diffusion [data-widget-id="sain"]') && !!document.querySelector(".calque-cadre-app svg"), null, { timeout: 5000 });
    const duree = Date.now() - debut;
    vrai(duree < 1000, `snapshot hostile dessiné en ${duree} ms`);
    const etat = await diffusion.evaluate(() => ({
      pirate: window.__pirate ?? null,
      injecte: document.querySelectorAll(".diffusion script, [onload], [onerror], img[src='x']").length,
    }));
    egal(etat, { pirate: null, injecte: 0 }, "page après le snapshot hostile :");
    egal(problemes.filter((p) => p.startsWith("erreur de script")), [], "erreurs de script :");
  }],

  ["captures : la galerie dans les deux langues à 1280 x 720 et à 800 x 500, sa grille défile seule", async () => {
    for (const langue of ["fr", "en"]) {
      await evaluer(page, `(document.querySelector(".calque-cartes .fond")?.click(), true)`);
      await cliquer(page, `.topbar .langues button:${langue === "fr" ? "first-child" : "last-child"}`);
      await attendreDansPage(page, `document.documentElement.lang === "${langue}"`);
      for (const [largeur, hauteur] of [[1280, 720], [800, 500]]) {
        await fermerCartes();
        await taillerFenetre(page, largeur, hauteur);
        await ouvrirGalerie(page);
        await attendre(500);
        await page.capture(path.join(dossierCaptures, `galerie-${largeur}x${hauteur}-${langue}.png`));
        // The grid scrolls on its own: at its end, the search field and the
        // settings are still in the card's view, and so is the last thumbnail.
        const vue = await evaluer(page, GRILLE_AU_BOUT);
        egal(vue, { recherche: true, reglages: true, derniere: true }, `${largeur} x ${hauteur} (${langue}), grille au bout :`);
        await page.capture(path.join(dossierCaptures, `galerie-${largeur}x${hauteur}-${langue}-bas.png`));
      }
    }
  }],

  ["planche : chaque style et chaque variante sur la page de diffusion", async () => {
    const { balisageCadre } = await import(pathToFileURL(path.join(racine, "front/src/features/cadres/cadres.js")));
    const { CATALOGUE_CADRES } = await import(pathToFileURL(path.join(racine, "front/src/features/cadres/catalogue.js")));
    const cases = CATALOGUE_CADRES.flatMap((e) => (e.variantes ?? [{ id: null, nom: "" }]).map((v) => [e, v]));
    const html = cases.map(([e, v], i) => `<figure style="position:relative;margin:0;padding:34px;display:inline-block;vertical-align:top">
      <div style="position:relative;width:160px;height:90px;background:#1a1f2e">${balisageCadre({ style: e.id, variante: v.id, largeur: 160, hauteur: 90, strokeWidth: 4, idCadre: `planche-${i}`, couleur: "#67e8f9", couleurFin: "#f472b6" })}</div>
      <figcaption style="font:11px sans-serif;color:#ddd;margin-top:36px;width:160px">${e.id} · ${v.id ?? "—"}</figcaption></figure>`).join("");
    await diffusion.evaluate((h) => {
      const planche = document.createElement("div");
      planche.style.cssText = "position:absolute;inset:0;z-index:100000;background:#0b1020;overflow:visible;width:1920px";
      planche.innerHTML = h;
      document.body.replaceChildren(planche);
    }, html);
    await attendre(500);
    await diffusion.screenshot({ path: path.join(dossierCaptures, "planche-styles.png"), fullPage: true });
    vrai(fs.statSync(path.join(dossierCaptures, "planche-styles.png")).size > 10000, "planche vide");
  }],
]);
