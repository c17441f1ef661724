// First start against a start with the welcome content seen, in one run:
// from the dashboard process's start to its page's first contentful paint.
// A first start is an empty private home (the welcome modal opens and
// preloads its video); a start with the content seen is a home whose
// settings say so. The two alternate, each in a home, a D-Bus session and a
// WebKitWebDriver of its own, under one Xvfb. Also noted for the first
// starts: when the modal was there and when its video could play.
// Process start: /proc/<pid>/stat's starttime on the wall clock (clock-tick
// steps); first paint: bench/peinture_mesure.js in the page.
// Target: first start at most 1.10 times the other (medians).
//
//   node bench/accueil_demarrage.mjs   (KIVO_BUILD_DIR=build, KIVO_BENCH_LANCEMENTS=5)
import fs from "node:fs";
import path from "node:path";
import { PAS_HORLOGE_MS, bureau, debutProcessusMs, dossierBuild, enregistrer, executable, exiger, mediane, racine, rapport } from "./lib/banc.mjs";

const CIBLE_RAPPORT = 1.1;
const LANCEMENTS = Number(process.env.KIVO_BENCH_LANCEMENTS ?? 5);
exiger(executable, "L'exécutable du dashboard");
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(1));

const PEINTURE = `(${fs.readFileSync(path.join(racine, "bench", "peinture_mesure.js"), "utf8")})().then(arguments[arguments.length - 1]);`;

// In the page, once it is loaded: when the welcome modal was first seen and
// when its video could play through (wall clock), or null for either within 15 s.
const ACCUEIL = `
  const fini = arguments[arguments.length - 1];
  const maintenant = () => performance.timeOrigin + performance.now();
  let modale = null;
  const fin = maintenant() + 15000;
  const voir = () => {
    const v = document.querySelector(".video-promo");
    if (v && modale === null) modale = maintenant();
    if (v && v.readyState >= 4) return fini({ modale, video: maintenant() });
    if (maintenant() > fin) return fini({ modale, video: null });
    setTimeout(voir, 10);
  };
  voir();`;

const display = await bureau.demarrerXvfb();

async function lancer(premier) {
  const { base, env } = bureau.dossiersPrives(premier ? "bench-accueil-premier" : "bench-accueil-vu", { bienvenueVue: !premier });
  const pilote = await bureau.demarrerPilote({ display, env });
  try {
    const page = await bureau.ouvrirDashboard(pilote);
    const pid = bureau.pidDashboard(env);
    if (pid === null) throw new Error("processus kivo-dashboard introuvable");
    const debut = debutProcessusMs(pid);
    await bureau.attendreDansPage(page, `document.readyState === "complete"`);
    const p = await page.executer(PEINTURE);
    const a = premier ? await page.executer(ACCUEIL) : null;
    const modaleVue = await bureau.evaluer(page, `!!document.querySelector(".video-promo")`);
    if (modaleVue !== premier) throw new Error(premier ? "la modale de bienvenue ne s'est pas ouverte" : "la modale de bienvenue s'est ouverte");
    await bureau.fermerDashboard(page, env);
    return {
      source: p.source,
      peintureMs: p.temps - debut,
      modaleMs: a?.modale ? a.modale - debut : null,
      videoMs: a?.video ? a.video - debut : null,
    };
  } finally {
    try { process.kill(-pilote.processus.pid, "SIGKILL"); } catch {}
    fs.rmSync(base, { recursive: true, force: true });
  }
}

const premiers = [];
const vus = [];
for (let i = 0; i < LANCEMENTS; i++) {
  premiers.push(await lancer(true));
  vus.push(await lancer(false));
}

const med = (liste, f) => mediane(liste.map(f).filter(Number.isFinite));
const m = {
  premier: { peintureMs: med(premiers, (x) => x.peintureMs), modaleMs: med(premiers, (x) => x.modaleMs), videoMs: med(premiers, (x) => x.videoMs) },
  vu: { peintureMs: med(vus, (x) => x.peintureMs) },
};
const r = rapport(m.premier.peintureMs, m.vu.peintureMs);
const ms0 = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : "—");
const sources = [...new Set([...premiers, ...vus].map((x) => x.source))];
console.log(`Premier démarrage (modale de bienvenue, vidéo préchargée) contre démarrage accueil déjà vu : ${LANCEMENTS} lancements de chaque, en alternance ; médianes`);
console.log(`  première peinture par : ${sources.join(", ")} ; début du processus à ${PAS_HORLOGE_MS} ms près`);
console.log(`  début du processus → première peinture : premier ${ms0(m.premier.peintureMs)}, accueil vu ${ms0(m.vu.peintureMs)}`);
console.log(`    chaque lancement : premier ${premiers.map((x) => x.peintureMs.toFixed(0)).join(", ")} ; vu ${vus.map((x) => x.peintureMs.toFixed(0)).join(", ")} ms`);
console.log(`  premier démarrage : modale là à ${ms0(m.premier.modaleMs)}, vidéo lisible à ${ms0(m.premier.videoMs)}`);
console.log(`premier/vu première peinture = ${r.toFixed(2)} (cible ≤ ${CIBLE_RAPPORT.toFixed(2)})`);
const horsCible = r <= CIBLE_RAPPORT ? [] : ["rapport de première peinture"];
if (premiers.some((x) => x.videoMs === null)) horsCible.push("vidéo jamais lisible");
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");

enregistrer("accueil_demarrage", {
  lancements: LANCEMENTS, sourcePeinture: sources, pasDebutProcessusMs: PAS_HORLOGE_MS, medianes: m, rapport: r,
  detail: { premiers, vus }, cibles: { rapport: CIBLE_RAPPORT }, horsCible, build: dossierBuild,
});
bureau.toutArreter();
process.exit(0);
