// The wallpaper card in the real dashboard (WebKitGTK under Xvfb) against
// the fake Openverse: from Enter in the search field to twelve thumbnails
// painted (one search and twelve thumbnail requests through the process,
// data: URLs back over the bridge), against the floor of the same twelve
// images loaded straight from the fake by the same page, until painted.
// Five rounds; medians compared. Target: within 2 times the floor.
//
//   node bench/wallpaper_vignettes.mjs     (KIVO_BUILD_DIR=build; the fake
//   is the build's own, else the test build's, or KIVO_FAUX_OPENVERSE)
import path from "node:path";
import fs from "node:fs";
import { bureau, delaiScripts, dossierBuild, dossiersJetables, enregistrer, executable, exiger, mediane, ms, racine, rapport } from "./lib/banc.mjs";

const CIBLE_RAPPORT = 2;
const TOURS = 5;

exiger(executable, "L'exécutable du dashboard");
// The build's own fake (bench/ of a build without tests), else the test build's.
const binaireFaux = process.env.KIVO_FAUX_OPENVERSE
  ?? [path.join(dossierBuild, "bench", "faux-openverse"), path.join(dossierBuild, "tests", "faux-openverse"),
    path.join(racine, "build-tests", "tests", "faux-openverse")].find((f) => fs.existsSync(f))
  ?? path.join(dossierBuild, "bench", "faux-openverse");
exiger(binaireFaux, "Le faux Openverse");

const { annonce } = await bureau.demarrerFaux(binaireFaux, "wallpaper_vignettes");

const { env } = dossiersJetables("bench-wallpaper");
const display = await bureau.demarrerXvfb(1600, 1000);
const pilote = await bureau.demarrerPilote({ display, env });
const page = await bureau.ouvrirDashboard(pilote, [`--points-acces=${annonce.points_acces}`, `--ca-test=${annonce.ca}`]);
await delaiScripts(pilote, page, 60000);
await bureau.ouvrirCarte(page, "wallpaper", "medias");

// In the dashboard: the card is opened afresh (empty), the text typed and
// painted, then the clock runs from Enter to the frame after the twelfth
// thumbnail decoded.
// Run again with the cards' blur (the shell's CPU mark taken off) to show
// what the mark saves.
const MESURE = `
  const [texte, avecFlou, fini] = arguments;
  // The shell marks CPU painting; without the mark the cards keep their blur.
  if (avecFlou) document.documentElement.removeAttribute("data-rendu");
  const carte = '.carte-flottante[data-carte="wallpaper"]';
  const image = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const jusqua = async (cond) => { while (!cond()) await new Promise((r) => setTimeout(r, 0)); };
  (async () => {
    document.querySelector(".calque-cartes .fond")?.click();
    await jusqua(() => !document.querySelector(carte));
    document.querySelector('.sidebar [data-carte="wallpaper"]').click();
    await jusqua(() => document.querySelector(carte + " .champ-recherche"));
    const champ = document.querySelector(carte + " .champ-recherche");
    champ.value = texte;
    champ.dispatchEvent(new Event("input", { bubbles: true }));
    // The card's opening and the typed text are painted before the clock
    // starts, as they are long before a user's Enter (the floor also starts
    // on a settled page).
    await image();
    const t0 = performance.now();
    champ.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    const prets = () => [...document.querySelectorAll(carte + " .resultat img")].filter((i) => i.complete && i.naturalWidth > 0);
    await jusqua(() => prets().length === 12);
    await Promise.all(prets().map((i) => i.decode().catch(() => {})));
    await image();
    const duree = performance.now() - t0;
    if (avecFlou) document.documentElement.setAttribute("data-rendu", "logiciel");
    return duree;
  })().then(fini, (e) => fini("échec " + e));`;
const rendu = await bureau.evaluer(page, "document.documentElement.dataset.rendu ?? null");

const nous = [];
for (let t = 0; t < TOURS; t++) {
  const v = await page.executer(MESURE, [`essai ${t}`, false]);
  if (typeof v !== "number") throw new Error(String(v));
  nous.push(v);
}

// The floor, in the same page: the same twelve thumbnails loaded straight
// from the fake (its plain-HTTP copy: the webview does not trust the test
// certificate, only the process's client does), in a grid of the same
// size over the card, until decoded and painted.
const PLANCHER = `
  const [liste, fini] = arguments;
  const image = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  (async () => {
    document.querySelector(".calque-cartes .fond")?.click();
    await new Promise((r) => setTimeout(r, 100));
    const t0 = performance.now();
    const grille = document.createElement("div");
    grille.style.cssText = "position:fixed;left:20px;top:120px;z-index:99999;display:grid;grid-template-columns:repeat(4,1fr);gap:6px;width:520px";
    const imgs = liste.map((src) => Object.assign(document.createElement("img"), { src, style: "width:100%;aspect-ratio:16/9;object-fit:cover" }));
    grille.append(...imgs);
    document.body.append(grille);
    await Promise.all(imgs.map((i) => i.decode()));
    await image();
    const duree = performance.now() - t0;
    grille.remove();
    return duree;
  })().then(fini, (e) => fini("échec " + e));`;
const plancher = [];
for (let t = 0; t < TOURS; t++) {
  const adresses = Array.from({ length: 12 }, (_, n) => `${annonce.controle}/vignettes/${n}.png?tour=${t}`);
  const v = await page.executer(PLANCHER, [adresses]);
  if (typeof v !== "number") throw new Error(String(v));
  plancher.push(v);
}

// The same with the cards' backdrop blur, as painted before the CPU mark.
const avecFlou = [];
if (rendu === "logiciel")
  for (let t = 0; t < TOURS; t++) {
    const v = await page.executer(MESURE, [`flou ${t}`, true]);
    if (typeof v !== "number") throw new Error(String(v));
    avecFlou.push(v);
  }

const a = mediane(nous);
const b = mediane(plancher);
const r = rapport(a, b);
const ok = r <= CIBLE_RAPPORT;
console.log(`Entrée → 12 vignettes : carte ${ms(a)}, 12 images directes ${ms(b)}, rapport ${r.toFixed(2)} (cible <= ${CIBLE_RAPPORT}) ${ok ? "OK" : "AU-DESSUS DE LA CIBLE"}`);
if (avecFlou.length) console.log(`  (même carte avec le flou d'arrière-plan : ${ms(mediane(avecFlou))}, rapport ${rapport(mediane(avecFlou), b).toFixed(2)})`);
enregistrer("wallpaper_vignettes", { carte_ms: a, images_directes_ms: b, rapport: r, rendu, carte_avec_flou_ms: avecFlou.length ? mediane(avecFlou) : null,
  tours: { carte: nous, images_directes: plancher, carte_avec_flou: avecFlou } });
bureau.toutArreter();
process.exit(ok ? 0 : 1);
