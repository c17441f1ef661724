// From a scene switch in the dashboard to the transition's first frame on
// the broadcast page, against the same switches with transitions off (the
// new scene's first frame) as the floor, in the same run. The dashboard
// (WebKitGTK under Xvfb, WebDriver) holds two scenes of one widget each;
// headless Chromium shows /diffusion.html?role=diffusion from the
// dashboard's server. Each switch clicks the other scene's tab (300 with
// transitions, 300 without, in alternating blocks of 50);
// with transitions on, the page notes the frame in which that transition
// (by its id) is first drawn; with them off, the frame in which the other
// scene's widget is first drawn. Both sides read the wall clock
// (performance.timeOrigin + performance.now()), one machine. Switches are
// 200 ms apart, past the 33 ms push throttle.
// Target: p99 under 50 ms, and within 1.5 times the floor.
//
//   node bench/transitions.mjs        (KIVO_BUILD_DIR=build)
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { bureau, delaiScripts, dossierBuild, dossiersJetables, enregistrer, executable, exiger, ms, racine, rapport } from "./lib/banc.mjs";

const CIBLE_P99_MS = 50;
const CIBLE_RAPPORT = 1.5;
const NB_CHANGEMENTS = Number(process.env.KIVO_BENCH_CHANGEMENTS ?? 300);
const TAILLE_BLOC = 50;
const INTERVALLE_MS = 200;
const CHROMIUM = "/usr/bin/chromium";

exiger(executable, "L'exécutable du dashboard");
exiger(CHROMIUM, "Chromium (paquet Debian « chromium »)");
const require = createRequire(path.join(racine, "front", "package.json"));
const { chromium } = require("playwright-core");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

// --- Two stored scenes, one widget each ----------------------------------------

const { env } = dossiersJetables("bench-transitions");
const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
fs.mkdirSync(dossierApp, { recursive: true });
const widget = (id, x) => ({
  id, type: "vide", titre: id, x, y: 300, largeur: 300, hauteur: 200, zIndex: 1, visible: true, verrouille: false,
  trouObs: false, modeFlottant: false, contenu: null, modeFusion: "normal",
});
const scene = (id, w) => ({ id, nom: id, fond: null, widgets: [w], scanlinesFond: false, privee: false, miseEnAvant: false });
fs.writeFileSync(
  path.join(dossierApp, "kivo-config.dat"),
  JSON.stringify({
    "ui-langue": "fr",
    scenes: { schemaVersion: 9, scenes: [scene("s_a", widget("a", 200)), scene("s_b", widget("b", 1200))], sceneActiveId: "s_a", version: 1 },
  }),
);

// --- The dashboard and the page -------------------------------------------------

const display = await bureau.demarrerXvfb(1600, 1000);
const pilote = await bureau.demarrerPilote({ display, env });
const dashboard = await bureau.ouvrirDashboard(pilote);
await delaiScripts(pilote, dashboard, 120_000);
await bureau.attendreDansPage(dashboard, `document.querySelectorAll(".scene-switcher .onglet").length === 2`, 30000);
await bureau.attendre(1000);

const APPEL = `const [cmd, fini] = arguments;
  window.webkit.messageHandlers.kivo.postMessage({ cmd, args: {} }).then((v) => fini(v), (e) => fini({ erreur: String(e?.message ?? e) }));`;
const port = await dashboard.executer(APPEL, ["port_diffusion"]);
if (!Number.isInteger(port)) throw new Error(`port_diffusion : ${JSON.stringify(port)}`);

const navigateur = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
const page = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
await page.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion`);
await page.waitForSelector(`.diffusion [data-widget-id="a"]`, { timeout: 20000 });

// In the page: the frame in which each new transition id, and each change of
// the drawn widget, is first painted.
const GUETTER = () => {
  window.__transitions = new Map();
  window.__scenes = [];
  let widget = document.querySelector(".diffusion [data-widget-id]")?.dataset.widgetId ?? null;
  const noter = () => {
    const t = document.querySelector(".diffusion .transition-overlay")?.dataset.idAnim;
    if (t && !window.__transitions.has(t)) {
      window.__transitions.set(t, null);
      requestAnimationFrame(() => window.__transitions.set(t, performance.timeOrigin + performance.now()));
    }
    const w = document.querySelector(".diffusion [data-widget-id]")?.dataset.widgetId ?? null;
    if (w !== null && w !== widget) {
      widget = w;
      const i = window.__scenes.push(null) - 1;
      requestAnimationFrame(() => (window.__scenes[i] = performance.timeOrigin + performance.now()));
    }
  };
  window.__observateur?.disconnect();
  window.__observateur = new MutationObserver(noter);
  window.__observateur.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-id-anim", "data-widget-id"] });
};

// In the dashboard: clicks the other tab every `intervalle` ms; notes when,
// and the id of the transition it started (read once the canvas shows it).
const CHANGER = `
  const [n, intervalle, fini] = arguments;
  const envois = [];
  let i = 0;
  const pas = () => {
    if (i >= n) { fini({ envois }); return; }
    const onglet = document.querySelector(".scene-switcher .onglet:not(.active) .nom");
    const t = performance.timeOrigin + performance.now();
    onglet.click();
    setTimeout(() => {
      envois.push([i, t, document.querySelector(".canvas-area .transition-overlay")?.dataset.idAnim ?? null]);
      i++;
      setTimeout(pas, intervalle);
    }, 0);
  };
  pas();`;

async function mesurerBloc(avecTransitions, n) {
  await page.evaluate(GUETTER);
  const { envois } = await dashboard.executer(CHANGER, [n, INTERVALLE_MS]);
  await bureau.attendre(800);
  const latences = [];
  let perdus = 0;
  if (avecTransitions) {
    const dessins = new Map(await page.evaluate(() => [...window.__transitions]));
    for (const [, t, idAnim] of envois) {
      const d = idAnim === null ? undefined : dessins.get(idAnim);
      if (typeof d === "number") latences.push(d - t);
      else perdus++;
    }
  } else {
    const dessins = await page.evaluate(() => window.__scenes);
    for (const [i, t] of envois) {
      if (typeof dessins[i] === "number") latences.push(dessins[i] - t);
      else perdus++;
    }
  }
  return { latences, perdus };
}

function resume({ latences, perdus }) {
  latences.sort((a, b) => a - b);
  const q = (p) => latences[Math.min(latences.length - 1, Math.floor(p * latences.length))];
  return { n: latences.length, perdus, p50: q(0.5), p99: q(0.99), max: latences.at(-1) };
}

// Transitions on (the default) and off, through the card's own check box,
// in alternating blocks: a load spike of the shared machine then falls on
// both series alike instead of deciding one of them.
await dashboard.executerSync(`document.querySelector('.carte-bouton[data-carte="transitions"] button').click();`);
await bureau.attendreDansPage(dashboard, `!!document.querySelector(".carte-transition .case input")`);
const basculer = async () => {
  await dashboard.executerSync(`document.querySelector(".carte-transition .case input").click();`);
  await bureau.attendre(300);
};
const series = { avec: { latences: [], perdus: 0 }, sans: { latences: [], perdus: 0 } };
for (let fait = 0; fait < NB_CHANGEMENTS; fait += TAILLE_BLOC) {
  const n = Math.min(TAILLE_BLOC, NB_CHANGEMENTS - fait);
  for (const avecTransitions of [true, false]) {
    const r = await mesurerBloc(avecTransitions, n);
    const s = series[avecTransitions ? "avec" : "sans"];
    s.latences.push(...r.latences);
    s.perdus += r.perdus;
    await basculer();
  }
}
await navigateur.close();
const avec = resume(series.avec);
const sans = resume(series.sans);

const r50 = rapport(avec.p50, sans.p50);
const r99 = rapport(avec.p99, sans.p99);
console.log(
  `Changement de scène → page de diffusion : ${NB_CHANGEMENTS} changements avec transitions et ${NB_CHANGEMENTS} sans, ` +
    `espacés de ${INTERVALLE_MS} ms, en blocs alternés de ${TAILLE_BLOC} (une pointe de charge ne décide pas seule du p99)`,
);
const col = (s, n) => String(s).padEnd(n);
console.log(`  ${col("", 44)}${col("p50", 14)}${col("p99", 14)}${col("max", 14)}perdus`);
console.log(`  ${col("1re image de la transition", 44)}${col(ms(avec.p50), 14)}${col(ms(avec.p99), 14)}${col(ms(avec.max), 14)}${avec.perdus}`);
console.log(`  ${col("1re image de la scène, transitions coupées", 44)}${col(ms(sans.p50), 14)}${col(ms(sans.p99), 14)}${col(ms(sans.max), 14)}${sans.perdus}`);
console.log(`transition/plancher p50 = ${r50.toFixed(2)} ; p99 = ${r99.toFixed(2)} (cible ≤ ${CIBLE_RAPPORT.toFixed(2)}) ; p99 ${ms(avec.p99)} (cible < ${CIBLE_P99_MS} ms)`);
const horsCible = [];
if (!(avec.p99 < CIBLE_P99_MS)) horsCible.push("p99");
if (!(r99 <= CIBLE_RAPPORT)) horsCible.push("rapport p99");
if (avec.perdus > 0) horsCible.push(`${avec.perdus} transitions jamais dessinées`);
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");

enregistrer("transitions", {
  changements: NB_CHANGEMENTS,
  tailleBloc: TAILLE_BLOC,
  intervalleMs: INTERVALLE_MS,
  avecTransitions: avec,
  sansTransitions: sans,
  rapports: { p50: r50, p99: r99 },
  cibles: { p99Ms: CIBLE_P99_MS, rapport: CIBLE_RAPPORT },
  horsCible,
  build: dossierBuild,
});
bureau.toutArreter();
process.exit(0);
