// A gamepad press to the lit button on the broadcast page, against a bare
// WebSocket echo of the same state as the floor, in the same run. The
// dashboard (WebKitGTK under Xvfb) runs with its fake pads
// (--manettes-factices): node sends each press or release to their socket,
// the reader thread emits it, the dashboard pushes the input viewer's state
// through its server, and headless Chromium shows /diffusion.html?role=diffusion
// with an input-viewer widget; the page notes the frame in which slot 0
// changes. The floor sends the same state text from node through a plain
// WebSocket relay to the same page, which lights a button-sized element of
// its own. Both sides alternate change by change, so load on the machine
// falls on both alike. Both read the wall clock, one machine. Changes are
// 60 ms apart (each side's 120 ms), past the 33 ms push throttle and the
// reader's 16 ms period. For the worst 2 % of each side it prints where the
// time went: send to the page's receipt of the message ("réseau": our socket,
// reader, server and Chromium's network thread), receipt to the DOM change
// ("page"), DOM change to the next frame ("image").
// Target: p99 under 50 ms, and within 2 times the floor.
//
//   node bench/manette_diffusion.mjs        (KIVO_BUILD_DIR=build, KIVO_BENCH_APPUIS=500 changes a side)
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
// banc.mjs first: it points bureau.mjs at the build before anything loads it.
import { bureau, descendants, dossierBuild, dossiersJetables, enregistrer, executable, exiger, mediane, ms, racine, rapport, tempsCpuS } from "./lib/banc.mjs";
import { Manettes, sceneInputViewer } from "../tests/e2e/lib/manettes.mjs";

const CIBLE_P99_MS = 50;
const CIBLE_RAPPORT = 2;
const NB = Number(process.env.KIVO_BENCH_APPUIS ?? 500);
const INTERVALLE_MS = 60;

exiger(executable, "L'exécutable du dashboard");
const require = createRequire(path.join(racine, "front", "package.json"));
const { WebSocketServer, WebSocket } = require("ws");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const { env, base } = dossiersJetables("bench-manette");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
const socket = path.join(base, "manettes.sock");
fs.writeFileSync(path.join(dossierApp, "kivo-config.dat"), JSON.stringify({ ...bureau.BIENVENUE_VUE, scenes: sceneInputViewer() }));

const display = await bureau.demarrerXvfb(1600, 1000);
const pilote = await bureau.demarrerPilote({ display, env });
const dashboard = await bureau.ouvrirDashboard(pilote, [`--manettes-factices=${socket}`]);
await bureau.attendreDansPage(dashboard, `!!document.querySelector('.canvas-area [data-widget-id="iv"] [data-section="manette"]')`, 30000);
await bureau.attendreDansPage(dashboard, `!document.querySelector('.canvas-area [data-widget-id="iv"] [data-avertissement]')`, 10000);
const port = await bureau.commande(dashboard, "port_diffusion");

// The page's own arrival time of each WebSocket message, per socket, before
// any handler of the page runs (a listener added in the constructor comes first).
const NOTER_RECEPTIONS = () => {
  window.__recus = {};
  const W = window.WebSocket;
  window.WebSocket = class extends W {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", () => (window.__recus[this.url] = performance.timeOrigin + performance.now()));
    }
  };
};

const navigateur = await bureau.lancerChromium();
const page = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
await page.addInitScript(NOTER_RECEPTIONS);
await page.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion`);
await page.waitForSelector(`.diffusion [data-widget-id="iv"] [data-slot="0"]`, { timeout: 20000 });

const manettes = new Manettes(socket);
await manettes.connecter();
const { id } = await manettes.envoyer({ brancher: { nom: "Xbox Wireless Controller", vendor: 1118, pilote: "xpad" } });
await page.waitForSelector(`.diffusion [data-widget-id="iv"] [data-statut-manette="connectee"]`, { timeout: 10000 });

// In the page: each change of a watched element's lit state, with when the
// last message of its socket came in, when the DOM changed and the frame that
// shows it. One observer for both sides, so each pays for the other's checks.
const GUETTER = ([cibles]) => {
  window.__changements = cibles.map(() => []);
  const avant = cibles.map(({ selecteur }) => document.querySelector(selecteur)?.classList.contains("presse") ?? false);
  const recu = (socket) => {
    const urls = Object.keys(window.__recus).filter((u) => (socket === null ? !cibles.some((c) => c.socket === u) : u === socket));
    return Math.max(...urls.map((u) => window.__recus[u]));
  };
  window.__obs?.disconnect();
  window.__obs = new MutationObserver(() => {
    const dom = performance.timeOrigin + performance.now();
    cibles.forEach(({ selecteur, socket }, k) => {
      const allume = document.querySelector(selecteur)?.classList.contains("presse") ?? false;
      if (allume === avant[k]) return;
      avant[k] = allume;
      const liste = window.__changements[k];
      const n = liste.push(null) - 1;
      const r = recu(socket);
      requestAnimationFrame(() => (liste[n] = { allume, recu: r, dom, image: performance.timeOrigin + performance.now() }));
    });
  });
  window.__obs.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["class"], childList: true });
};

// Sent change i (press when i is even) -> its latency and hops; the page's changes alternate too.
function apparier(envois, changements) {
  const mesures = [];
  let perdus = 0;
  let j = 0;
  for (const [allume, t] of envois) {
    while (j < changements.length && changements[j].allume !== allume) j++;
    if (j >= changements.length) {
      perdus++;
      continue;
    }
    const c = changements[j++];
    mesures.push({ total: c.image - t, reseau: c.recu - t, page: c.dom - c.recu, image: c.image - c.dom });
  }
  mesures.sort((a, b) => a.total - b.total);
  const q = (p) => mesures[Math.min(mesures.length - 1, Math.floor(p * mesures.length))]?.total;
  // The worst 2 %: where their time went, as medians of each hop.
  const pires = mesures.slice(Math.floor(mesures.length * 0.98));
  const etapes = Object.fromEntries(["reseau", "page", "image"].map((k) => [k, mediane(pires.map((m) => m[k]))]));
  return { n: mesures.length, perdus, p50: q(0.5), p99: q(0.99), max: mesures.at(-1)?.total, pires: etapes };
}

// The floor: the same record through a bare relay, to an element of the same
// page lit the way a minimal page lights a button (a colour change, so the
// frame repaints it), away from the widget so it shares none of its layers.
const relais = new WebSocketServer({ host: "127.0.0.1", port: 0 });
await new Promise((ok) => relais.once("listening", ok));
const urlPlancher = `ws://127.0.0.1:${relais.address().port}/`;
await page.evaluate(([url]) => new Promise((ok) => {
  const e = document.createElement("div");
  e.id = "plancher";
  e.textContent = "A";
  document.head.insertAdjacentHTML("beforeend", `<style>
    #plancher { position: absolute; left: 1400px; top: 700px; width: 30px; height: 30px; border-radius: 50%;
      display: flex; align-items: center; justify-content: center; color: #fff; background: rgba(255, 255, 255, 0.1); }
    #plancher.presse { background: #8b5cf6; }
  </style>`);
  document.body.append(e);
  const ws = new WebSocket(url);
  ws.onmessage = (m) => e.classList.toggle("presse", JSON.parse(m.data).__inputViewer.etatManette.boutons[0] === true);
  ws.onopen = () => ok();
}), [urlPlancher]);
while (relais.clients.size === 0) await bureau.attendre(10);
const [vers] = relais.clients;
const etat = (allume) => ({
  __inputViewer: {
    touchesPressees: {}, etatSouris: { gauche: false, milieu: false, droite: false, x: 0, y: 0 }, numpadFlash: {}, captureActive: true,
    etatManette: { connectee: true, id: "Xbox Wireless Controller", boutons: Array.from({ length: 20 }, (_, i) => i === 0 && allume), axes: [0, 0, 0, 0, 0, 0], vendor_id: 1118 },
  },
});

// Both sides press by press, alternated, so a burst of load on the machine
// lands on both rather than on one phase.
const cotes = [
  { selecteur: `.diffusion [data-widget-id="iv"] [data-slot="0"]`, socket: null,
    envoyer: (allume) => manettes.envoyer({ evenements: { id, liste: [[1, 304, allume ? 1 : 0], [0, 0, 0]] } }) },
  { selecteur: "#plancher", socket: urlPlancher, envoyer: (allume) => vers.send(JSON.stringify(etat(allume))) },
];
await page.evaluate(GUETTER, [cotes.map(({ selecteur, socket }) => ({ selecteur, socket }))]);
// The dashboard draws each of our presses too, on the same machine: its web
// process's CPU per press says what that costs.
const pidDashboard = bureau.pidDashboard(env);
const cpuWebMs = () => descendants(pidDashboard, "WebKitWebProc").reduce((s, p) => s + tempsCpuS(p), 0) * 1000;
const cpuWebAvant = cpuWebMs();
const envois = cotes.map(() => []);
for (let i = 0; i < NB; i++) {
  const allume = i % 2 === 0;
  for (const [k, cote] of cotes.entries()) {
    envois[k].push([allume, performance.timeOrigin + performance.now()]);
    cote.envoyer(allume);
    await bureau.attendre(INTERVALLE_MS);
  }
}
const cpuWebParAppui = (cpuWebMs() - cpuWebAvant) / NB;
await bureau.attendre(500);
const changements = await page.evaluate(() => window.__changements.map((l) => l.filter(Boolean)));
const [kivo, plancher] = cotes.map((_, k) => apparier(envois[k], changements[k]));
relais.close();
manettes.fermer();
await navigateur.close();

const r50 = rapport(kivo.p50, plancher.p50);
const r99 = rapport(kivo.p99, plancher.p99);
const col = (s, n) => String(s).padEnd(n);
console.log(`Manette → page de diffusion : ${NB} changements espacés de ${INTERVALLE_MS} ms`);
console.log(`  ${col("", 40)}${col("p50", 14)}${col("p99", 14)}${col("max", 14)}perdus`);
console.log(`  ${col("socket factice → lecteur → page", 40)}${col(ms(kivo.p50), 14)}${col(ms(kivo.p99), 14)}${col(ms(kivo.max), 14)}${kivo.perdus}`);
console.log(`  ${col("écho WebSocket nu (plancher)", 40)}${col(ms(plancher.p50), 14)}${col(ms(plancher.p99), 14)}${col(ms(plancher.max), 14)}${plancher.perdus}`);
const etapes = (r) => `réseau ${ms(r.pires.reseau)}, page ${ms(r.pires.page)}, image ${ms(r.pires.image)}`;
console.log(`  pires 2 % (médianes) : manette ${etapes(kivo)} ; plancher ${etapes(plancher)}`);
console.log(`  CPU du processus web du dashboard par appui (repos compris) : ${ms(cpuWebParAppui)}`);
console.log(`manette/plancher p50 = ${r50.toFixed(2)} ; p99 = ${r99.toFixed(2)} (cible ≤ ${CIBLE_RAPPORT.toFixed(2)}) ; p99 ${ms(kivo.p99)} (cible < ${CIBLE_P99_MS} ms)`);
const horsCible = [];
if (!(kivo.p99 < CIBLE_P99_MS)) horsCible.push("p99");
if (!(r99 <= CIBLE_RAPPORT)) horsCible.push("rapport p99");
if (kivo.perdus > 0) horsCible.push(`${kivo.perdus} changements jamais dessinés`);
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");
enregistrer("manette_diffusion", { changements: NB, intervalleMs: INTERVALLE_MS, kivo, plancher, rapports: { p50: r50, p99: r99 }, cpuWebParAppuiMs: cpuWebParAppui, horsCible, build: dossierBuild });
bureau.toutArreter();
process.exit(0);
