// The broadcast page's frame intervals while the mascot delivers, against
// the same page idle, in one run. The dashboard (WebKitGTK under Xvfb,
// WebDriver) pushes delivery records through `pousser_animation_brask`;
// headless Chromium (the engine of OBS browser sources) shows
// /diffusion.html?role=diffusion from the dashboard's server and notes every
// requestAnimationFrame. Idle and delivery windows alternate, so a load
// change of the machine falls on both.
// Target: p99 of the intervals during deliveries at most 1.25 times idle.
//
//   node bench/mascotte_livraisons.mjs        (KIVO_BUILD_DIR=build)
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { bureau, delaiScripts, dossierBuild, dossiersJetables, enregistrer, executable, exiger, ms, racine, rapport } from "./lib/banc.mjs";

const CIBLE_RAPPORT_P99 = 1.25;
const TOURS = Number(process.env.KIVO_BENCH_TOURS ?? 4);
const DUREE_FENETRE_MS = 5400; // two deliveries of about 2600 ms each
const CHROMIUM = "/usr/bin/chromium";

exiger(executable, "L'exécutable du dashboard");
exiger(CHROMIUM, "Chromium (paquet Debian « chromium »)");
const require = createRequire(path.join(racine, "front", "package.json"));
const { chromium } = require("playwright-core");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const { env } = dossiersJetables("bench-mascotte");
fs.mkdirSync(path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard"), { recursive: true });
const display = await bureau.demarrerXvfb(1600, 1000);
const pilote = await bureau.demarrerPilote({ display, env });
const dashboard = await bureau.ouvrirDashboard(pilote);
await delaiScripts(pilote, dashboard, 120_000);
await bureau.attendreDansPage(dashboard, `!!document.querySelector(".canvas-area .canvas-1920")`, 30000);

const commande = (cmd, args) => bureau.commande(dashboard, cmd, args);
const port = await commande("port_diffusion");

const navigateur = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
const page = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
await page.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion`);
await page.waitForSelector(".canvas-1920", { timeout: 20000 });
await bureau.attendre(1500);

// Every frame's interval, filed under the window it falls in.
await page.evaluate(() => {
  window.__phase = "repos";
  window.__intervalles = { repos: [], livraisons: [] };
  window.__tramesAvecMascotte = 0;
  let avant = null;
  const trame = (t) => {
    if (avant !== null && window.__phase) window.__intervalles[window.__phase].push(t - avant);
    if (document.querySelector('[data-brask="mascotte"]')) window.__tramesAvecMascotte++;
    avant = t;
    requestAnimationFrame(trame);
  };
  requestAnimationFrame(trame);
});

let livrees = 0;
const livraison = (i) => ({
  etat: "clip", message: "Livraison ! Ton Chat est posé au centre.", accent: "success", x: 720, y: 270, type: "delivery",
  widgetLabel: "Chat Twitch", widgetLargeur: 480, widgetHauteur: 540, triggerId: Date.now() + i,
});

for (let tour = 0; tour < TOURS; tour++) {
  await page.evaluate(() => (window.__phase = "repos"));
  await bureau.attendre(DUREE_FENETRE_MS);
  await page.evaluate(() => (window.__phase = "livraisons"));
  await commande("pousser_animation_brask", { animation: livraison(livrees++) });
  await bureau.attendre(DUREE_FENETRE_MS / 2);
  await commande("pousser_animation_brask", { animation: livraison(livrees++) });
  await bureau.attendre(DUREE_FENETRE_MS / 2);
}
const intervalles = await page.evaluate(() => {
  window.__phase = null;
  return window.__intervalles;
});
const tramesAvecMascotte = await page.evaluate(() => window.__tramesAvecMascotte);

function quantiles(v) {
  const s = [...v].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, p50: q(0.5), p99: q(0.99), max: s.at(-1) };
}
const repos = quantiles(intervalles.repos);
const pendant = quantiles(intervalles.livraisons);
const r99 = rapport(pendant.p99, repos.p99);

console.log(`Page de diffusion, intervalles entre trames : ${TOURS} tours de ${DUREE_FENETRE_MS} ms au repos puis ${DUREE_FENETRE_MS} ms de livraisons (${livrees} livraisons, mascotte dessinée dans ${tramesAvecMascotte} trames)`);
const col = (s, n) => String(s).padEnd(n);
console.log(`  ${col("", 22)}${col("trames", 10)}${col("p50", 14)}${col("p99", 14)}max`);
console.log(`  ${col("au repos", 22)}${col(repos.n, 10)}${col(ms(repos.p50), 14)}${col(ms(repos.p99), 14)}${ms(repos.max)}`);
console.log(`  ${col("pendant les livraisons", 22)}${col(pendant.n, 10)}${col(ms(pendant.p50), 14)}${col(ms(pendant.p99), 14)}${ms(pendant.max)}`);
console.log(`livraisons/repos p99 = ${r99.toFixed(2)} (cible ≤ ${CIBLE_RAPPORT_P99.toFixed(2)})`);
const horsCible = r99 <= CIBLE_RAPPORT_P99 ? [] : ["rapport p99"];
if (tramesAvecMascotte === 0) horsCible.push("mascotte jamais dessinée");
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");

enregistrer("mascotte_livraisons", { tours: TOURS, livraisons: livrees, repos, pendant, rapportP99: r99, cible: CIBLE_RAPPORT_P99, horsCible, build: dossierBuild });
await navigateur.close();
bureau.toutArreter();
process.exit(0);
