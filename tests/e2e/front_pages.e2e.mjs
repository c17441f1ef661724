// The built pages (<build>/front-dist) in Debian's Chromium, served on 127.0.0.1 with
// the policy our pages carry ("script-src 'self'"): both pages load without a
// policy violation or a script error, the dashboard draws its frame at the
// window's initial and minimum sizes, and the broadcast page stays
// transparent. Screenshots go to <build>/artefacts/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import http from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize } from "node:path";

const SOURCE = process.env.KIVO_SOURCE_DIR ?? process.cwd();
const BINAIRE = process.env.KIVO_BINARY_DIR ?? join(SOURCE, "build");
const DIST = join(BINAIRE, "front-dist");
const CHROMIUM = "/usr/bin/chromium";
const POLITIQUE = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".ico": "image/x-icon" };

const require = createRequire(join(SOURCE, "front", "package.json"));
const { chromium } = require("playwright-core");

let serveur;
let base;
let navigateur;

before(async () => {
  assert.ok(existsSync(join(DIST, "index.html")), `pages construites absentes (${DIST}) : construire la cible kivo_front d'abord`);
  assert.ok(existsSync(CHROMIUM), `Chromium introuvable (${CHROMIUM}) : paquet Debian « chromium » requis`);
  serveur = http.createServer(async (req, res) => {
    const chemin = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    const relatif = normalize(chemin === "/" ? "/index.html" : chemin);
    try {
      const octets = await readFile(join(DIST, relatif));
      res.writeHead(200, {
        "content-type": TYPES[extname(relatif)] ?? "application/octet-stream",
        "content-security-policy": POLITIQUE,
      });
      res.end(octets);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok, ko) => serveur.once("error", ko).listen(0, "127.0.0.1", ok));
  base = `http://127.0.0.1:${serveur.address().port}`;
  navigateur = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] }).catch((e) => {
    throw new Error(`Chromium n'a pas pu démarrer : ${e.message}`);
  });
  mkdirSync(join(BINAIRE, "artefacts"), { recursive: true });
});

after(async () => {
  await navigateur?.close();
  serveur?.close();
});

// A page with its script errors, console errors and policy violations collected.
async function ouvrir(chemin, viewport) {
  const page = await navigateur.newPage({ viewport });
  const problemes = [];
  page.on("pageerror", (e) => problemes.push(`erreur de script : ${e.message}`));
  page.on("console", (m) => m.type() === "error" && problemes.push(`console : ${m.text()}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`violation CSP ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const reponse = await page.goto(base + chemin, { waitUntil: "load" });
  assert.equal(reponse.status(), 200);
  return { page, problemes };
}

for (const [largeur, hauteur] of [
  [1280, 720],
  [800, 500],
]) {
  test(`dashboard at ${largeur}x${hauteur}`, async () => {
    const { page, problemes } = await ouvrir("/", { width: largeur, height: hauteur });
    await page.waitForSelector(".topbar");
    await page.waitForSelector(".conteneur-notifications :is(div, p, span)");
    const etat = await page.evaluate(async () => ({
      titre: document.title,
      // The page as served (the language module may switch the live attribute).
      langue: /<html[^>]*\slang="([^"]+)"/.exec(await (await fetch(location.href)).text())?.[1],
      scriptsEnLigne: [...document.querySelectorAll("script")].filter((s) => !s.src).length,
      texte: document.querySelector(".conteneur-notifications").textContent.trim(),
      barre: document.querySelector(".topbar").getBoundingClientRect().toJSON(),
      // Nothing may stick out of the window (a broken layout at the minimum size).
      debord: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
    }));
    await page.screenshot({ path: join(BINAIRE, "artefacts", `front-dashboard-${largeur}x${hauteur}.png`) });
    await page.close();
    assert.deepEqual(problemes, []);
    assert.equal(etat.titre, "KIVO Dashboard");
    assert.equal(etat.langue, "fr");
    assert.equal(etat.scriptsEnLigne, 0);
    // Outside the shell the page says so instead of failing.
    assert.match(etat.texte, /hors de l'application|outside the application/);
    assert.equal(etat.barre.width, largeur);
    assert.equal(etat.debord, false);
  });
}

test("broadcast page is transparent and reads its role", async () => {
  const { page, problemes } = await ouvrir("/diffusion.html?role=diffusion", { width: 640, height: 360 });
  await page.waitForSelector(".diffusion");
  const etat = await page.evaluate(() => ({
    titre: document.title,
    role: document.querySelector(".diffusion").dataset.role,
    fonds: [document.documentElement, document.body, document.querySelector(".diffusion")].map(
      (e) => getComputedStyle(e).backgroundColor,
    ),
  }));
  await page.close();
  // This static server has no /etat nor /costream: the browser's own report of
  // the page's connection attempts (and the co-stream relay's error line) are
  // expected here, anything else is not.
  const attendus = (p) => /WebSocket connection to '[^']*\/(etat|costream)' failed/.test(p) || p.endsWith("[CostreamDiff] WebSocket erreur : connexion perdue");
  assert.deepEqual(problemes.filter((p) => !attendus(p)), []);
  assert.equal(etat.titre, "KIVO Diffusion");
  assert.equal(etat.role, "diffusion");
  assert.deepEqual(etat.fonds, ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
});

test("favicon is served as a valid icon", async () => {
  const octets = Buffer.from(await (await fetch(`${base}/favicon.ico`)).arrayBuffer());
  // ICONDIR: reserved 0, type 1 (icon), at least one image.
  assert.equal(octets.readUInt16LE(0), 0);
  assert.equal(octets.readUInt16LE(2), 1);
  assert.ok(octets.readUInt16LE(4) >= 1);
});
