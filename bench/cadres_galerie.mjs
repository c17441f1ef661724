// The frame gallery in the dashboard (WebKitGTK under Xvfb, WebDriver), a
// scene without widgets, in a 1920 x 1200 window: the card opens over 90 % of
// it, wide enough for 8 columns, so the grid shows its 32 thumbnails in 4 rows
// without scrolling. The engine paints only what is in view (the grid is a
// scroll box of its own): the bench stops unless every thumbnail lies inside
// the grid's view and the window, and checks on screenshots (the open
// gallery, then each side's first trial) that every thumbnail's box differs
// from itself with its drawing hidden.
//   - opening it: a click on its sidebar button to the frame in which its 32
//     painted thumbnails are drawn (the first open loads its code), then
//     closed again by its own button;
//   - its 32 painted thumbnails against 32 carre ones (the plainest frame):
//     the grid's own markup, ids made unique, put in place of the grid in
//     the open card, to the frame in which it is drawn; painted and carre
//     alternate, medians compared;
//   - idle CPU of the dashboard's web process (utime + stime from /proc)
//     over a few seconds with the painted grid shown, then the carre one.
// Target: painted within 3 times carre.
//
//   node bench/cadres_galerie.mjs        (KIVO_BUILD_DIR=build, KIVO_BENCH_ESSAIS=15)
import fs from "node:fs";
import { decoderPng } from "../tests/e2e/lib/images.mjs";
import {
  bureau, dashboardAvecScene, descendants, dossierBuild, enregistrer, executable, exiger, mediane, ms, rapport, tempsCpuS,
} from "./lib/banc.mjs";

const CIBLE_RAPPORT = 3;
const NB_VIGNETTES = 32;
const ESSAIS = Number(process.env.KIVO_BENCH_ESSAIS ?? 15);
const REPOS_S = 4;
const FENETRE = [1920, 1200];

exiger(executable, "L'exécutable du dashboard");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const scene = { id: "s_bench", nom: "Bench", fond: null, widgets: [], scanlinesFond: false, privee: false, miseEnAvant: false };
const { env, dashboard } = await dashboardAvecScene("bench-cadres-galerie", scene, { largeur: FENETRE[0], hauteur: FENETRE[1] });
await bureau.attendreDansPage(dashboard, `!!document.querySelector(".canvas-area")`, 30000);
await bureau.taillerFenetre(dashboard, ...FENETRE);
await bureau.evaluer(dashboard, `(document.querySelector('.sidebar [data-section="cadres"]').click(), true)`);
await bureau.attendreDansPage(dashboard, `!!document.querySelector('.sidebar [data-carte="galerie-cadres"]')`, 20000);
await bureau.attendre(1000);

const GALERIE = `.carte-flottante[data-carte="galerie-cadres"]`;

// The thumbnails' boxes of the grid `arguments[0]` in screenshot pixels, and
// how many lie wholly inside the grid's view and the window.
const BOITES = `
  const grille = document.querySelector(arguments[0]);
  const vue = grille.getBoundingClientRect();
  const boites = [...grille.querySelectorAll(".boite")].map((b) => b.getBoundingClientRect());
  const dedans = (b) => b.width > 0 && b.left >= Math.max(0, vue.left) && b.top >= Math.max(0, vue.top) && b.right <= Math.min(innerWidth, vue.right) && b.bottom <= Math.min(innerHeight, vue.bottom);
  const k = devicePixelRatio;
  return { boites: boites.map((b) => [b.left, b.top, b.right, b.bottom].map((v) => Math.round(v * k))), dedans: boites.filter(dedans).length };`;

// The grid `arguments[0]`'s drawings hidden (arguments[1]) or shown again,
// to the frame after.
const MASQUER = `
  const [grille, cache, fini] = arguments;
  for (const svg of document.querySelectorAll(grille + " .boite svg")) svg.style.visibility = cache ? "hidden" : "";
  requestAnimationFrame(() => requestAnimationFrame(() => fini(true)));`;
const capture = async () => decoderPng(Buffer.from(await dashboard.wd("GET", "/screenshot"), "base64"));
// A pixel of a box is drawn when it differs from the same pixel with the
// box's drawing hidden (its checkerboard and the card's scanlines) by more
// than a few /255 on some channel. An empty box has none; the faintest
// thumbnails (carre, thin line) over five hundred.
const ECART_DESSINE = 8;
const PIXELS_MIN = 100;

/** Stops the bench unless the grid `grille` shows all its thumbnails, each drawn on a screenshot; gives the fewest drawn pixels of a box. */
async function verifierDessinees(grille, quoi) {
  const { boites, dedans } = await dashboard.executerSync(BOITES, [grille]);
  if (boites.length !== NB_VIGNETTES || dedans !== NB_VIGNETTES) {
    console.error(`${quoi} : ${dedans} vignettes sur ${boites.length} en vue (${NB_VIGNETTES} attendues) : mesure impossible.`);
    process.exit(1);
  }
  let comptes = [];
  // A WebDriver screenshot may trail the page on a loaded machine: both looks taken again a while.
  for (let essai = 0; essai < 4; essai++) {
    await dashboard.executer(MASQUER, [grille, true]);
    await bureau.attendre(400 * (essai + 1));
    const vide = await capture();
    await dashboard.executer(MASQUER, [grille, false]);
    await bureau.attendre(400 * (essai + 1));
    const image = await capture();
    comptes = boites.map(([x0, y0, x1, y1]) => {
      let n = 0;
      for (let y = y0; y < y1; y++) {
        for (let x = x0; x < x1; x++) {
          const [a, b] = [image.px(x, y), vide.px(x, y)];
          if (a.some((v, i) => Math.abs(v - b[i]) > ECART_DESSINE)) n++;
        }
      }
      return n;
    });
    if (Math.min(...comptes) >= PIXELS_MIN) return Math.min(...comptes);
  }
  console.error(`${quoi} : vignettes non dessinées (pixels dessinés par boîte : ${comptes.join(" ")}) : mesure impossible.`);
  process.exit(1);
}

// In the dashboard: click to the frame after the one in which all the thumbnails are there.
const OUVRIR = `
  const [carte, n, fini] = arguments;
  const t0 = performance.timeOrigin + performance.now();
  document.querySelector('.sidebar [data-carte="galerie-cadres"]').click();
  const pret = () => document.querySelectorAll(carte + " .grille .boite svg").length === n;
  const finir = () => requestAnimationFrame(() => requestAnimationFrame(() => fini(performance.timeOrigin + performance.now() - t0)));
  if (pret()) finir();
  else {
    const o = new MutationObserver(() => { if (pret()) { o.disconnect(); finir(); } });
    o.observe(document.body, { subtree: true, childList: true });
  }`;

async function ouvrirFermer() {
  const duree = await dashboard.executer(OUVRIR, [GALERIE, NB_VIGNETTES]);
  await bureau.evaluer(dashboard, `(document.querySelector('${GALERIE} .fermer').click(), true)`);
  await bureau.attendreDansPage(dashboard, `!document.querySelector('${GALERIE}')`, 5000);
  await bureau.attendre(200);
  return duree;
}

const ouvertures = [];
for (let i = 0; i < ESSAIS + 1; i++) ouvertures.push(await ouvrirFermer());
const premiere = ouvertures.shift();

// With the gallery open: the painted grid's markup and a grid of as many
// carre thumbnails, kept in the page; each trial puts one of them, ids
// suffixed afresh, in place of the gallery's grid.
await bureau.evaluer(dashboard, `(document.querySelector('.sidebar [data-carte="galerie-cadres"]').click(), true)`);
await bureau.attendreDansPage(dashboard, `document.querySelectorAll('${GALERIE} .grille .boite svg').length === ${NB_VIGNETTES}`, 20000);
await bureau.attendre(500);
const dessinesGalerie = await verifierDessinees(`${GALERIE} .grille`, "galerie ouverte");
await bureau.evaluer(dashboard, `(() => {
  const grille = document.querySelector('${GALERIE} .grille');
  const carre = grille.querySelector('.element[data-style="carre"]').outerHTML;
  window.__modeles = { peintes: grille.innerHTML, carre: Array.from({ length: ${NB_VIGNETTES} }, () => carre).join("") };
  window.__essai = 0;
  return true;
})()`);

// Puts `modele` in place of the grid, to the frame after the one that draws it.
const POSER = `
  const [carte, modele, fini] = arguments;
  const grille = document.querySelector(carte + " .grille");
  grille.style.display = "none";
  document.querySelector(carte + " .grille-banc")?.remove();
  const k = ++window.__essai;
  const html = window.__modeles[modele].replace(/\\bid="([^"]+)"/g, 'id="$1-b' + k + '"').replace(/url\\(#([^)]+)\\)/g, "url(#$1-b" + k + ")").replace(/href="#([^"]+)"/g, 'href="#$1-b' + k + '"');
  const copie = grille.cloneNode(false);
  copie.style.display = "";
  copie.classList.add("grille-banc");
  const t0 = performance.timeOrigin + performance.now();
  copie.innerHTML = html;
  grille.after(copie);
  requestAnimationFrame(() => requestAnimationFrame(() => fini(performance.timeOrigin + performance.now() - t0)));`;

const poses = { peintes: [], carre: [] };
const dessines = {};
for (let i = 0; i < ESSAIS; i++) {
  for (const modele of ["peintes", "carre"]) {
    poses[modele].push(await dashboard.executer(POSER, [GALERIE, modele]));
    if (i === 0) dessines[modele] = await verifierDessinees(`${GALERIE} .grille-banc`, `grille ${modele}`);
    await bureau.attendre(150);
  }
}

// The web process of this run's dashboard.
const web = descendants(bureau.pidDashboard(env), "WebKitWebProces")[0] ?? null;
async function cpuAuRepos(avant) {
  await avant();
  await bureau.attendre(1000);
  const a = [tempsCpuS(web), performance.now()];
  await bureau.attendre(REPOS_S * 1000);
  return (tempsCpuS(web) - a[0]) / ((performance.now() - a[1]) / 1000);
}
const cpu = web === null ? null : {
  peintes: await cpuAuRepos(() => bureau.evaluer(dashboard, `(document.querySelector('${GALERIE} .grille-banc')?.remove(), document.querySelector('${GALERIE} .grille').style.display = "", true)`)),
  carre: await cpuAuRepos(() => dashboard.executer(POSER, [GALERIE, "carre"])),
};

const med = { ouverture: mediane(ouvertures), peintes: mediane(poses.peintes), carre: mediane(poses.carre) };
const r = rapport(med.peintes, med.carre);
console.log(`Galerie de cadres : ${NB_VIGNETTES} vignettes, ${ESSAIS} essais, médianes`);
console.log(`  ouverture (clic → vignettes dessinées) : première ${ms(premiere)}, ensuite ${ms(med.ouverture)} (max ${ms(Math.max(...ouvertures))})`);
console.log(`  grille de ${NB_VIGNETTES} vignettes peintes : ${ms(med.peintes)} (max ${ms(Math.max(...poses.peintes))})`);
console.log(`  grille de ${NB_VIGNETTES} vignettes carre (plancher) : ${ms(med.carre)} (max ${ms(Math.max(...poses.carre))})`);
console.log(cpu === null
  ? "  CPU au repos : processus web introuvable"
  : `  CPU au repos du processus web (part d'un cœur) : peintes ${(100 * cpu.peintes).toFixed(1)} %, carre ${(100 * cpu.carre).toFixed(1)} %`);
console.log(`  toutes en vue et dessinées (pixels dessinés de la boîte la plus pauvre : galerie ${dessinesGalerie}, peintes ${dessines.peintes}, carre ${dessines.carre})`);
console.log(`peintes/carre = ${r.toFixed(2)} (cible ≤ ${CIBLE_RAPPORT.toFixed(2)})`);
const horsCible = r <= CIBLE_RAPPORT ? [] : ["rapport peintes/carre"];
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");

enregistrer("cadres_galerie", {
  vignettes: NB_VIGNETTES, essais: ESSAIS, premiereOuvertureMs: premiere, medianes: med, fenetre: FENETRE,
  pixelsDessinesMin: { galerie: dessinesGalerie, ...dessines }, rapport: r, cpuAuRepos: cpu,
  detail: { ouvertures, poses }, cibles: { rapport: CIBLE_RAPPORT }, horsCible, build: dossierBuild,
});
bureau.toutArreter();
process.exit(0);
