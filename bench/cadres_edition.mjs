// Frames while editing: the scene composer's drag bench (bench/scenes_diffusion.mjs)
// with 50 widgets framed in the heaviest style, glow on, and the canvas
// frame, against the same run unframed, in the same run. The dashboard
// (WebKitGTK under Xvfb, WebDriver) holds a scene of 50 widgets; headless
// Chromium shows /diffusion.html?role=diffusion from the dashboard's server.
// Drag steps move one widget by one canvas pixel, resize steps widen it by
// one, both through the editor's own mouse handlers; the page notes the
// frame in which each position or width is drawn, the dashboard the frame
// that follows its own step. Both read the wall clock
// (performance.timeOrigin + performance.now()), one machine. Steps are
// 50 ms apart, past the 33 ms push throttle. The heaviest style is the one
// whose drawing of a widget, glow included, is the longest markup.
// Frames are then switched off through the gallery's own buttons.
// Target: p99 under 50 ms, drag and resize, framed.
//
//   node bench/cadres_edition.mjs        (KIVO_BUILD_DIR=build, KIVO_BENCH_PAS=150)
import path from "node:path";
import {
  GUETTER_STYLE, RELEVER_DESSINS, apparier, bureau, dashboardAvecScene, dossierBuild, enregistrer, executable, exiger, ms, quantiles, racine, rapport,
} from "./lib/banc.mjs";

const CIBLE_P99_MS = 50;
const NB_WIDGETS = 50;
const NB_PAS = Number(process.env.KIVO_BENCH_PAS ?? 150);
const INTERVALLE_MS = 50;
const LARGEUR = 160;
const HAUTEUR = 120;

exiger(executable, "L'exécutable du dashboard");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));
const { CATALOGUE_CADRES } = await import(path.join(racine, "front/src/features/cadres/catalogue.js"));
const { balisageCadre } = await import(path.join(racine, "front/src/features/cadres/cadres.js"));

const poids = (style) => balisageCadre({ style, largeur: LARGEUR, hauteur: HAUTEUR, animationBordure: true, idCadre: "w-cible" }).length;
const plusLourd = CATALOGUE_CADRES.map((e) => e.id).sort((a, b) => poids(b) - poids(a))[0];

// --- A stored scene of 50 widgets framed in that style; "cible" is edited ----

const widgets = Array.from({ length: NB_WIDGETS }, (_, i) => ({
  id: i === 0 ? "cible" : `w${i}`, type: "vide", titre: `Widget ${i}`, x: 40 + (i % 10) * 180, y: 60 + Math.floor(i / 10) * 200,
  largeur: LARGEUR, hauteur: HAUTEUR, zIndex: i + 1, visible: true, verrouille: false, trouObs: false, modeFlottant: false, contenu: null, modeFusion: "normal",
}));
widgets[0] = { ...widgets[0], x: 200, y: 880, zIndex: NB_WIDGETS + 1 };
const cadre = { style: plusLourd, variante: null, couleur: "#ffffff", couleurFin: "#000000", strokeWidth: 4, degrade: false, actif: true, animationBordure: true };
const scene = { id: "s_bench", nom: "Bench", fond: null, widgets, cadreWidget: cadre, cadreApp: cadre, scanlinesFond: false, privee: false, miseEnAvant: false };

// --- The dashboard and the page ---------------------------------------------

const { dashboard } = await dashboardAvecScene("bench-cadres-edition", scene);
await bureau.attendreDansPage(dashboard, `document.querySelectorAll(".canvas-area [data-widget-id]").length === ${NB_WIDGETS}`, 30000);
await bureau.attendre(1000);

const port = await bureau.commande(dashboard, "port_diffusion");
if (!Number.isInteger(port)) throw new Error(`port_diffusion : ${JSON.stringify(port)}`);

const navigateur = await bureau.lancerChromium();
const page = await navigateur.newPage({ viewport: { width: 1920, height: 1080 } });
await page.addInitScript(SUIVRE_PAGE);
await page.goto(`http://127.0.0.1:${port}/diffusion.html?role=diffusion`);
await page.waitForSelector(`.diffusion [data-widget-id="cible"] .calque-cadre svg`, { timeout: 20000 });

// What each step cost on the page, to tell the slow ones apart: when each
// /etat message came in, when the target's frame drawing was put in whole
// (a resize step not patched in place) or a CSS animation written into it,
// and the page's long tasks.
function SUIVRE_PAGE() {
  window.__suivi = { arrivees: [], racines: [], relances: [], longues: [] };
  const maintenant = () => performance.timeOrigin + performance.now();
  const Natif = window.WebSocket;
  window.WebSocket = class extends Natif {
    constructor(...a) {
      super(...a);
      if (String(a[0]).endsWith("/etat")) this.addEventListener("message", () => window.__suivi.arrivees.push(maintenant()));
    }
  };
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) window.__suivi.longues.push([performance.timeOrigin + e.startTime, e.duration]);
  }).observe({ type: "longtask", buffered: true });
  const CADRE = '.diffusion [data-widget-id="cible"] .calque-cadre';
  const anime = (n) => n.nodeType === 1 && (n.matches('[style*="animation"]') || !!n.querySelector('[style*="animation"]'));
  new MutationObserver((changements) => {
    for (const c of changements) {
      if (!c.target.closest?.(CADRE)) continue;
      if (c.type === "attributes") {
        if (c.target.getAttribute("style")?.includes("animation")) window.__suivi.relances.push(maintenant());
      } else
        for (const n of c.addedNodes) {
          if (n.localName === "svg" && c.target.matches(CADRE)) window.__suivi.racines.push(maintenant());
          else if (anime(n)) window.__suivi.relances.push(maintenant());
        }
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
}
const RELEVER_SUIVI = () => {
  const s = window.__suivi;
  window.__suivi = { arrivees: [], racines: [], relances: [], longues: [] };
  return s;
};

// Each step [value, sent, drawn] with its arrival on the page, whether the
// drawing was put in whole meanwhile and the long tasks it met.
function detailler(envois, dessins, suivi) {
  return envois
    .filter(([v]) => dessins.has(v))
    .map(([v, t]) => {
      const d = dessins.get(v);
      const arrivee = suivi.arrivees.find((a) => a >= t) ?? NaN;
      const entiere = suivi.racines.some((r) => r >= t && r <= d);
      const relance = suivi.relances.some((r) => r >= t && r <= d);
      const longues = suivi.longues.filter(([debut, duree]) => debut + duree >= t && debut <= d).map(([, duree]) => Math.round(duree));
      return { v, latence: d - t, arrivee: arrivee - t, entiere, relance, longues };
    });
}

// In the dashboard: press on the target (drag) or its handle (resize), then
// one mouse move per step, one canvas pixel further each time. Each step's
// value is read back from the editor (its own rounding decides it).
const EDITER = `
  const [mode, n, intervalle, fini] = arguments;
  const c = document.querySelector(".canvas-area .canvas-1920");
  const e = c.querySelector('[data-widget-id="cible"]');
  const prise = mode === "resize" ? e.querySelector(".poignee") : e;
  const s = Number(c.dataset.echelle) || c.getBoundingClientRect().width / 1920;
  const b = prise.getBoundingClientRect();
  const px = mode === "resize" ? b.left + b.width / 2 : b.left + 20 * s, py = b.top + b.height / 2;
  prise.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: px, clientY: py }));
  const valeur = () => Math.round(parseFloat(mode === "resize" ? e.style.width : e.style.left));
  const envois = [];
  const images = []; // the dashboard's own next frame after each step
  let i = 0;
  let t = null;
  const pas = () => {
    if (t !== null) envois.push([valeur(), t]);
    if (i >= n) {
      window.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
      fini({ envois, images });
      return;
    }
    const d = 20 + i;
    const debut = (t = performance.timeOrigin + performance.now());
    window.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: px + d * s, clientY: py }));
    requestAnimationFrame(() => images.push(performance.timeOrigin + performance.now() - debut));
    i++;
    setTimeout(pas, intervalle);
  };
  pas();`;

async function mesurer(mode) {
  await page.evaluate(GUETTER_STYLE, [`.diffusion [data-widget-id="cible"]`, mode === "resize" ? "width" : "left"]);
  await page.evaluate(RELEVER_SUIVI);
  const { envois, images } = await dashboard.executer(EDITER, [mode, NB_PAS, INTERVALLE_MS]);
  await bureau.attendre(500);
  const dessins = new Map(await page.evaluate(RELEVER_DESSINS));
  const pas = detailler(envois, dessins, await page.evaluate(RELEVER_SUIVI));
  return {
    ...apparier(envois, dessins),
    dashboard: quantiles([...images].sort((a, b) => a - b)),
    arrivee: quantiles(pas.map((p) => p.arrivee).filter(Number.isFinite).sort((a, b) => a - b)),
    entieres: pas.filter((p) => p.entiere).length,
    relances: pas.filter((p) => p.relance).length,
    plusLents: pas.sort((a, b) => b.latence - a.latence).slice(0, 5),
  };
}

// Each run drags right then widens; the next run starts where it ended.
async function serie() {
  return { glisse: await mesurer("drag"), taille: await mesurer("resize") };
}

// The gallery's "active" button on both tabs (canvas frame, widget frames).
async function couperCadres() {
  await bureau.ouvrirCarte(dashboard, "galerie-cadres", "cadres");
  const galerie = `.carte-flottante[data-carte="galerie-cadres"]`;
  for (const onglet of [1, 2]) {
    await bureau.evaluer(dashboard, `(document.querySelector('${galerie} .onglets button:nth-child(${onglet})').click(), true)`);
    await bureau.attendreDansPage(dashboard, `document.querySelector('${galerie} [data-bascule="actif"]')?.classList.contains("oui")`, 30000);
    await bureau.evaluer(dashboard, `(document.querySelector('${galerie} [data-bascule="actif"]').click(), true)`);
    await bureau.attendreDansPage(dashboard, `document.querySelector('${galerie} [data-bascule="actif"]').classList.contains("non")`, 30000);
  }
  await bureau.evaluer(dashboard, `(document.querySelector('${galerie} .fermer').click(), true)`);
  await page.waitForFunction(() => !document.querySelector(".diffusion .calque-cadre svg"), null, { timeout: 60000 });
  await bureau.attendre(500);
}

const encadre = await serie();
await couperCadres();
const nu = await serie();
await navigateur.close();

const rapports = {
  glisseP99: rapport(encadre.glisse.p99, nu.glisse.p99),
  tailleP99: rapport(encadre.taille.p99, nu.taille.p99),
};
console.log(`Cadres à l'édition : ${NB_WIDGETS} widgets en « ${plusLourd} » (le plus lourd), lueur active, cadre du canevas ; ${NB_PAS} pas de glissé puis ${NB_PAS} pas de redimensionnement espacés de ${INTERVALLE_MS} ms`);
const col = (s, n) => String(s).padEnd(n);
console.log(`  ${col("dashboard → page de diffusion", 36)}${col("p50", 14)}${col("p99", 14)}${col("max", 14)}${col("perdus", 8)}image du dashboard p50 / p99`);
const ligne = (libelle, r) =>
  console.log(`  ${col(libelle, 36)}${col(ms(r.p50), 14)}${col(ms(r.p99), 14)}${col(ms(r.max), 14)}${col(r.perdus, 8)}${ms(r.dashboard.p50)} / ${ms(r.dashboard.p99)}`);
ligne("glissé, encadrés", encadre.glisse);
ligne("glissé, sans cadre (plancher)", nu.glisse);
ligne("redimensionnement, encadrés", encadre.taille);
ligne("redimensionnement, sans cadre", nu.taille);
for (const [nom, r] of [["glissé", encadre.glisse], ["redimensionnement", encadre.taille]]) {
  console.log(`  ${nom}, encadrés : arrivée sur la page p50 / p99 ${ms(r.arrivee.p50)} / ${ms(r.arrivee.p99)} ; dessin du cadre remis entier à ${r.entieres} pas, animation CSS écrite à ${r.relances}`);
  const lent = (p) => `${p.latence.toFixed(1)} (arrivée ${p.arrivee.toFixed(1)}${p.entiere ? ", entier" : ""}${p.relance ? ", animation écrite" : ""}${p.longues.length ? `, tâches longues ${p.longues.join("+")}` : ""})`;
  console.log(`    pas les plus lents (ms) : ${r.plusLents.map(lent).join(" ; ")}`);
}
console.log(`encadrés/sans cadre p99 : glissé ${rapports.glisseP99.toFixed(2)} ; redimensionnement ${rapports.tailleP99.toFixed(2)} ; p99 encadrés ${ms(encadre.glisse.p99)} et ${ms(encadre.taille.p99)} (cible < ${CIBLE_P99_MS} ms)`);
const horsCible = [];
if (!(encadre.glisse.p99 < CIBLE_P99_MS)) horsCible.push("p99 du glissé");
if (!(encadre.taille.p99 < CIBLE_P99_MS)) horsCible.push("p99 du redimensionnement");
for (const [nom, r] of [["glissé", encadre.glisse], ["redimensionnement", encadre.taille]]) if (r.perdus > 0) horsCible.push(`${r.perdus} pas de ${nom} jamais dessinés`);
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");

enregistrer("cadres_edition", {
  widgets: NB_WIDGETS, style: plusLourd, pas: NB_PAS, intervalleMs: INTERVALLE_MS,
  encadre, sansCadre: nu, rapports, cibles: { p99Ms: CIBLE_P99_MS }, horsCible, build: dossierBuild,
});
bureau.toutArreter();
process.exit(0);
