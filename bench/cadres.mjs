// Frames, from a thumbnail click in the dashboard's gallery to the broadcast
// page's redraw of 50 framed widgets, for every style with the glow on, with
// carre (the plainest frame) as the floor, in the same run. The dashboard
// (WebKitGTK under Xvfb, WebDriver) holds a scene of 50 widgets; headless
// Chromium shows /diffusion.html?role=diffusion from the dashboard's server.
// The click and the page's next painted frame read the same wall clock
// (performance.timeOrigin + performance.now(), one machine). Then the idle
// CPU of the page's renderer over a few seconds with the heaviest style and
// with carre (CDP Performance.getMetrics, TaskDuration).
// Target: every style under 250 ms.
//
//   node bench/cadres.mjs        (KIVO_BUILD_DIR=build)
import fs from "node:fs";
import path from "node:path";
import { bureau, delaiScripts, dossierBuild, dossiersJetables, enregistrer, executable, exiger, mediane, ms, racine } from "./lib/banc.mjs";

const CIBLE_MS = 250;
const NB_WIDGETS = 50;
const ESSAIS = Number(process.env.KIVO_BENCH_ESSAIS ?? 5);
const REPOS_S = 4;

exiger(executable, "L'exécutable du dashboard");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));
const { CATALOGUE_CADRES } = await import(path.join(racine, "front/src/features/cadres/catalogue.js"));

const { env } = dossiersJetables("bench-cadres");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
fs.mkdirSync(dossierApp, { recursive: true });
const widgets = Array.from({ length: NB_WIDGETS }, (_, i) => ({
  id: i === 0 ? "cible" : `w${i}`, type: "vide", titre: `Widget ${i}`, x: 40 + (i % 10) * 185, y: 60 + Math.floor(i / 10) * 200,
  largeur: 160, hauteur: 120, zIndex: i + 1, visible: true, verrouille: false, trouObs: false, modeFlottant: false, contenu: null, modeFusion: "normal",
}));
const cadre = { style: "carre", variante: null, couleur: "#ffffff", couleurFin: "#000000", strokeWidth: 4, degrade: false, actif: true, animationBordure: true };
const scene = { id: "s_bench", nom: "Bench", fond: null, widgets, cadreWidget: cadre, cadreApp: { ...cadre, style: "arrondis" }, scanlinesFond: false, privee: false, miseEnAvant: false };
fs.writeFileSync(path.join(dossierApp, "kivo-config.dat"), JSON.stringify({ scenes: { schemaVersion: 9, scenes: [scene], sceneActiveId: scene.id, version: 1 } }));

const display = await bureau.demarrerXvfb(1600, 1000);
const pilote = await bureau.demarrerPilote({ display, env });
const dashboard = await bureau.ouvrirDashboard(pilote);
await delaiScripts(pilote, dashboard, 120_000);
await bureau.attendreDansPage(dashboard, `document.querySelectorAll(".canvas-area [data-widget-id]").length === ${NB_WIDGETS}`, 30000);

const APPEL = `const [cmd, fini] = arguments;
  window.webkit.messageHandlers.kivo.postMessage({ cmd, args: {} }).then((v) => fini(v), (e) => fini({ erreur: String(e?.message ?? e) }));`;
const port = await dashboard.executer(APPEL, ["port_diffusion"]);
if (!Number.isInteger(port)) throw new Error(`port_diffusion : ${JSON.stringify(port)}`);

const navigateur = await bureau.lancerChromium();
const page = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
await page.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion`);
await page.waitForSelector(`.diffusion [data-widget-id="cible"] .calque-cadre svg`, { timeout: 20000 });

// The gallery on its widgets tab.
await bureau.evaluer(dashboard, `(document.querySelector('.sidebar [data-section="cadres"]').click(), true)`);
await bureau.attendreDansPage(dashboard, `!!document.querySelector('.sidebar [data-carte="galerie-cadres"]')`, 20000);
await bureau.evaluer(dashboard, `(document.querySelector('.sidebar [data-carte="galerie-cadres"]').click(), true)`);
await bureau.attendreDansPage(dashboard, `document.querySelectorAll('.carte-flottante[data-carte="galerie-cadres"] .grille .boite svg').length === 32`, 20000);
await bureau.evaluer(dashboard, `(document.querySelector('.carte-flottante[data-carte="galerie-cadres"] .onglets button:last-child').click(), true)`);

// In the page: the time of the first painted frame after the target's frame changes.
const GUETTER = () => {
  const calque = () => document.querySelector('.diffusion [data-widget-id="cible"] .calque-cadre')?.innerHTML ?? "";
  const avant = calque();
  window.__peint = new Promise((ok) => {
    const o = new MutationObserver(() => {
      if (calque() === avant) return;
      o.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => ok(performance.timeOrigin + performance.now())));
    });
    o.observe(document.body, { subtree: true, childList: true, attributes: true });
  });
};
const CLIQUER = ([style]) => {
  const b = document.querySelector(`.carte-flottante[data-carte="galerie-cadres"] .element[data-style="${style}"] .vignette`);
  const t0 = performance.timeOrigin + performance.now();
  b.click();
  return t0;
};

async function mesurer(style) {
  await page.evaluate(GUETTER);
  const t0 = await bureau.evaluer(dashboard, `(${CLIQUER})(${JSON.stringify([style])})`);
  const t1 = await Promise.race([page.evaluate(() => window.__peint), bureau.attendre(5000).then(() => NaN)]);
  return t1 - t0;
}

const resultats = {};
for (const e of CATALOGUE_CADRES) {
  if (e.id === "carre") continue;
  const essais = [];
  const plancher = [];
  for (let i = 0; i < ESSAIS; i++) {
    essais.push(await mesurer(e.id));
    await bureau.attendre(150);
    plancher.push(await mesurer("carre"));
    await bureau.attendre(150);
  }
  resultats[e.id] = { ms: mediane(essais), max: Math.max(...essais), carre: mediane(plancher) };
}

// Idle CPU of the page with the heaviest style, then with carre.
const client = await page.context().newCDPSession(page);
await client.send("Performance.enable");
async function cpuAuRepos(style) {
  await mesurer(style);
  await bureau.attendre(500);
  const lire = async () => Object.fromEntries((await client.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const a = await lire();
  await bureau.attendre(REPOS_S * 1000);
  const b = await lire();
  return (b.TaskDuration - a.TaskDuration) / (b.Timestamp - a.Timestamp);
}
const plusLourd = Object.entries(resultats).sort((a, b) => b[1].ms - a[1].ms)[0][0];
const cpu = { [plusLourd]: await cpuAuRepos(plusLourd), carre: await cpuAuRepos("carre") };

await navigateur.close();

console.log(`Clic sur une vignette → page de diffusion redessinée : ${NB_WIDGETS} widgets encadrés, lueur active, médiane de ${ESSAIS} essais`);
const col = (s, n) => String(s).padEnd(n);
console.log(`  ${col("style", 20)}${col("médiane", 14)}${col("max", 14)}carre (plancher)`);
const horsCible = [];
for (const [style, r] of Object.entries(resultats)) {
  console.log(`  ${col(style, 20)}${col(ms(r.ms), 14)}${col(ms(r.max), 14)}${ms(r.carre)}`);
  if (!(r.max < CIBLE_MS)) horsCible.push(style);
}
console.log(`CPU de la page au repos (part d'un cœur) : ${plusLourd} ${(100 * cpu[plusLourd]).toFixed(1)} %, carre ${(100 * cpu.carre).toFixed(1)} %`);
console.log(horsCible.length ? `HORS CIBLE (< ${CIBLE_MS} ms) : ${horsCible.join(", ")}` : `Dans la cible (< ${CIBLE_MS} ms pour chaque style).`);

enregistrer("cadres", { widgets: NB_WIDGETS, essais: ESSAIS, resultats, cpuAuRepos: cpu, cibleMs: CIBLE_MS, horsCible, build: dossierBuild });
bureau.toutArreter();
process.exit(0);
