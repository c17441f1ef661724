// From a drag step in the dashboard to the redraw of the broadcast page,
// against a bare WebSocket relay of the same snapshot as the floor, in the
// same run. The dashboard (WebKitGTK under Xvfb, WebDriver) holds a scene of
// 50 widgets; headless Chromium shows /diffusion.html?role=diffusion from the
// dashboard's server. Each of 300 drag steps moves one widget by one canvas
// pixel through the editor's own mouse handlers; the page notes the frame in
// which that position is drawn. The floor sends the same snapshot text from
// the same dashboard page through a plain WebSocket relay (node, ws) to the
// same Chromium, which parses it and moves the same element. Both sides read
// the wall clock (performance.timeOrigin + performance.now()), one machine.
// Steps are 50 ms apart, past the 33 ms push throttle, so each step's own
// push is timed rather than the throttle's wait.
// Target: p99 under 50 ms, and within 2 times the floor.
//
//   node bench/scenes_diffusion.mjs        (KIVO_BUILD_DIR=build)
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import {
  GUETTER_STYLE, RELEVER_DESSINS, apparier, bureau, delaiScripts, dossierBuild, dossiersJetables, enregistrer, executable, exiger, ms, quantiles, racine, rapport,
} from "./lib/banc.mjs";

const CIBLE_P99_MS = 50;
const CIBLE_RAPPORT = 2;
const NB_WIDGETS = 50;
const NB_PAS = Number(process.env.KIVO_BENCH_PAS ?? 300);
const INTERVALLE_MS = 50;
const CHROMIUM = "/usr/bin/chromium";

exiger(executable, "L'exécutable du dashboard");
exiger(CHROMIUM, "Chromium (paquet Debian « chromium »)");
const require = createRequire(path.join(racine, "front", "package.json"));
const { chromium } = require("playwright-core");
const { WebSocketServer, WebSocket } = require("ws");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

// --- A stored scene of 50 widgets; the one that moves is "cible" -------------

const { env } = dossiersJetables("bench-scenes-diffusion");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
fs.mkdirSync(dossierApp, { recursive: true });
const TYPES = ["vide", "vide", "camera", "vide", "vide"];
const widgets = Array.from({ length: NB_WIDGETS }, (_, i) => ({
  id: i === 0 ? "cible" : `w${i}`,
  type: TYPES[i % TYPES.length],
  titre: `Widget ${i}`,
  x: 40 + (i % 10) * 180,
  y: 60 + Math.floor(i / 10) * 200,
  largeur: 160,
  hauteur: 120,
  zIndex: i + 1,
  visible: true,
  verrouille: false,
  trouObs: i % 5 === 2,
  modeFlottant: false,
  contenu: null,
  modeFusion: "normal",
}));
widgets[0] = { ...widgets[0], x: 200, y: 880, zIndex: NB_WIDGETS + 1 };
const scene = { id: "s_bench", nom: "Bench", fond: null, widgets, scanlinesFond: false, privee: false, miseEnAvant: false };
fs.writeFileSync(
  path.join(dossierApp, "kivo-config.dat"),
  JSON.stringify({ scenes: { schemaVersion: 9, scenes: [scene], sceneActiveId: scene.id, version: 1 } }),
);

// --- The dashboard and the page ---------------------------------------------

const display = await bureau.demarrerXvfb(1600, 1000);
const pilote = await bureau.demarrerPilote({ display, env });
const dashboard = await bureau.ouvrirDashboard(pilote);
await delaiScripts(pilote, dashboard, 120_000);
await bureau.attendreDansPage(dashboard, `document.querySelectorAll(".canvas-area [data-widget-id]").length === ${NB_WIDGETS}`, 30000);
await bureau.attendre(1000);

const APPEL = `const [cmd, fini] = arguments;
  window.webkit.messageHandlers.kivo.postMessage({ cmd, args: {} }).then((v) => fini(v), (e) => fini({ erreur: String(e?.message ?? e) }));`;
const port = await dashboard.executer(APPEL, ["port_diffusion"]);
if (!Number.isInteger(port)) throw new Error(`port_diffusion : ${JSON.stringify(port)}`);

const navigateur = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
const page = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
await page.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion`);
await page.waitForSelector(`.diffusion [data-widget-id="cible"]`, { timeout: 20000 });

// The snapshot as the server holds it: the first message of /etat.
const snapshot = await new Promise((ok, ko) => {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/etat`, { origin: `http://127.0.0.1:${port}` });
  ws.once("message", (d) => (ws.close(), ok(JSON.parse(d.toString()))));
  ws.once("error", ko);
});
const tailleSnapshot = JSON.stringify(snapshot).length;

// --- Path 1: the editor's drag, the push loop, the server, the page ---------

// Runs in the dashboard: press on the target, then one mouse move per step.
const GLISSER = `
  const [n, intervalle, fini] = arguments;
  const c = document.querySelector(".canvas-area .canvas-1920");
  const e = c.querySelector('[data-widget-id="cible"]');
  const s = Number(c.dataset.echelle) || c.getBoundingClientRect().width / 1920;
  const b = e.getBoundingClientRect();
  const px = b.left + 20 * s, py = b.top + b.height / 2;
  e.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: px, clientY: py }));
  // Each step's position is read back from the editor (its own rounding decides it).
  const position = () => Math.round(parseFloat(e.style.left));
  const envois = [];
  const gestion = []; // time spent in the editor's own mouse handling, push included
  let i = 0;
  let t = null;
  const pas = () => {
    if (t !== null) envois.push([position(), t]);
    if (i >= n) {
      window.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
      fini({ envois, gestion });
      return;
    }
    const dx = 20 + i;  // canvas pixels from the press: one more each step, past the 5 px threshold
    t = performance.timeOrigin + performance.now();
    window.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: px + dx * s, clientY: py }));
    gestion.push(performance.timeOrigin + performance.now() - t);
    i++;
    setTimeout(pas, intervalle);
  };
  pas();`;

// Also notes, on a second /etat socket of the page, when each position arrives:
// the split between the way there and the page's own redraw.
const GUETTER_ARRIVEES = (p) =>
  new Promise((ok) => {
    window.__arrivees = new Map();
    const ws = new WebSocket(`ws://127.0.0.1:${p}/etat`);
    ws.onmessage = (m) => {
      const t = performance.timeOrigin + performance.now();
      const w = JSON.parse(m.data).widgets?.find((x) => x.id === "cible");
      if (w && !window.__arrivees.has(w.x)) window.__arrivees.set(w.x, t);
    };
    ws.onopen = () => ok();
  });

async function mesurerKivo() {
  await page.evaluate(GUETTER_STYLE, [`.diffusion [data-widget-id="cible"]`, "left"]);
  await page.evaluate(GUETTER_ARRIVEES, port);
  const { envois, gestion } = await dashboard.executer(GLISSER, [NB_PAS, INTERVALLE_MS]);
  await bureau.attendre(500);
  const dessins = new Map(await page.evaluate(RELEVER_DESSINS));
  const arrivees = new Map(await page.evaluate(() => [...window.__arrivees]));
  return {
    ...apparier(envois, dessins),
    detail: {
      gestionEditeur: quantiles([...gestion].sort((a, b) => a - b)),
      arrivee: apparier(envois, arrivees),
      redessin: apparier([...arrivees].filter(([x]) => dessins.has(x)), dessins),
    },
  };
}

// --- Path 2: the same snapshot text through a bare WebSocket relay ----------

const relais = new WebSocketServer({ host: "127.0.0.1", port: 0 });
await new Promise((ok) => relais.once("listening", ok));
relais.on("connection", (ws) => ws.on("message", (d, binaire) => {
  for (const autre of relais.clients) if (autre !== ws && autre.readyState === WebSocket.OPEN) autre.send(d, { binary: binaire });
}));
const portRelais = relais.address().port;

// In Chromium: an element standing for the target, moved by each message.
const RECEVOIR_RELAIS = ([p]) =>
  new Promise((ok) => {
    const e = document.createElement("div");
    e.id = "plancher";
    e.style.cssText = "position:fixed;top:0;width:10px;height:10px;left:0";
    document.body.append(e);
    const ws = new WebSocket(`ws://127.0.0.1:${p}`);
    ws.onmessage = (m) => {
      const snap = JSON.parse(m.data);
      const w = snap.widgets.find((x) => x.id === "cible");
      e.style.left = `${w.x}px`;
    };
    ws.onopen = () => ok(true);
  });

const ENVOYER_RELAIS = `
  const [p, snapshot, x0, n, intervalle, fini] = arguments;
  const ws = new WebSocket("ws://127.0.0.1:" + p);
  ws.onerror = () => fini({ erreur: "relais injoignable" });
  ws.onopen = () => {
    const envois = [];
    let i = 0;
    const pas = () => {
      if (i >= n) { ws.close(); fini({ envois }); return; }
      const x = x0 + 20 + i;
      envois.push([x, performance.timeOrigin + performance.now()]);
      const cible = snapshot.widgets.find((w) => w.id === "cible");
      cible.x = x;
      ws.send(JSON.stringify(snapshot));
      i++;
      setTimeout(pas, intervalle);
    };
    pas();
  };`;

async function mesurerPlancher(x0) {
  await page.evaluate(RECEVOIR_RELAIS, [portRelais]);
  await page.evaluate(GUETTER_STYLE, ["#plancher", "left"]);
  const r = await dashboard.executer(ENVOYER_RELAIS, [portRelais, snapshot, x0, NB_PAS, INTERVALLE_MS]);
  if (r.erreur) throw new Error(r.erreur);
  await bureau.attendre(500);
  const dessins = new Map(await page.evaluate(RELEVER_DESSINS));
  await page.evaluate(() => document.getElementById("plancher")?.remove());
  return apparier(r.envois, dessins);
}

// The target's start position, read from the stored scene (the drag starts there).
const x0 = widgets[0].x;
const kivo = await mesurerKivo();
const plancher = await mesurerPlancher(x0);
relais.close();
await navigateur.close();

const r50 = rapport(kivo.p50, plancher.p50);
const r99 = rapport(kivo.p99, plancher.p99);
console.log(`Scène → page de diffusion : ${NB_WIDGETS} widgets, ${NB_PAS} pas de glissé espacés de ${INTERVALLE_MS} ms ; snapshot de ${tailleSnapshot} octets`);
const col = (s, n) => String(s).padEnd(n);
console.log(`  ${col("", 36)}${col("p50", 14)}${col("p99", 14)}${col("max", 14)}perdus`);
console.log(`  ${col("dashboard → serveur → page", 36)}${col(ms(kivo.p50), 14)}${col(ms(kivo.p99), 14)}${col(ms(kivo.max), 14)}${kivo.perdus}`);
console.log(`  ${col("écho WebSocket nu (plancher)", 36)}${col(ms(plancher.p50), 14)}${col(ms(plancher.p99), 14)}${col(ms(plancher.max), 14)}${plancher.perdus}`);
const d = kivo.detail;
console.log(`    dont : gestion de la souris par l'éditeur (push compris) p50 ${ms(d.gestionEditeur.p50)} p99 ${ms(d.gestionEditeur.p99)} ; ` +
  `jusqu'à l'arrivée sur /etat p50 ${ms(d.arrivee.p50)} p99 ${ms(d.arrivee.p99)} ; redessin de la page p50 ${ms(d.redessin.p50)} p99 ${ms(d.redessin.p99)}`);
console.log(`diffusion/plancher p50 = ${r50.toFixed(2)} ; p99 = ${r99.toFixed(2)} (cible < ${CIBLE_RAPPORT.toFixed(2)}) ; p99 ${ms(kivo.p99)} (cible < ${CIBLE_P99_MS} ms)`);
const horsCible = [];
if (!(kivo.p99 < CIBLE_P99_MS)) horsCible.push("p99");
if (!(r99 <= CIBLE_RAPPORT)) horsCible.push("rapport p99");
if (!(r50 <= CIBLE_RAPPORT)) horsCible.push("rapport p50");
if (kivo.perdus > 0) horsCible.push(`${kivo.perdus} pas jamais dessinés`);
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");

enregistrer("scenes_diffusion", {
  widgets: NB_WIDGETS,
  pas: NB_PAS,
  intervalleMs: INTERVALLE_MS,
  tailleSnapshot,
  kivo,
  plancher,
  rapports: { p50: r50, p99: r99 },
  cibles: { p99Ms: CIBLE_P99_MS, rapport: CIBLE_RAPPORT },
  horsCible,
  build: dossierBuild,
});
bureau.toutArreter();
process.exit(0);
