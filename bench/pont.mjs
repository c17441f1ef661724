// The bridge round trip of a trivial command against a bare WebKit script
// message echo, in the same run and under the same Xvfb: the same timing
// script (pont_mesure.js) runs in the dashboard's page against "kivo" and in
// bench_echo_webkit's blank page against "echo". The rounds alternate so that
// both sides see the same machine; each figure is the median over rounds.
// Target: the dashboard's path adds under 20 % to the echo's.
//
// The dashboard's side is timed through the page's own bridge module
// (front/src/lib/coquille.js, evaluated in the page from the source tree), so
// it posts what the dashboard really posts: a call alone as one message, the
// calls made within one task as one batch message. The echo stays the bare
// echo: one script message per call, answered at once. At 64 in flight the
// figures therefore compare our whole path, batching included, with the
// cheapest one-message-per-call round trip WebKit allows.
//
//   node bench/pont.mjs        (KIVO_BUILD_DIR=build, KIVO_BENCH_TOURS=3)
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { bureau, delaiScripts, descendants, dossierBuild, dossiersJetables, enregistrer, executable, exiger, mediane, ms, racine, rapport, tempsCpuS } from "./lib/banc.mjs";

const CIBLE = 1.2;
const TOURS = Number(process.env.KIVO_BENCH_TOURS ?? 3);
const OPTIONS = { n: 2000, enVol: 64, chauffe: 200, lot: 50 };
// The cheapest commands of the table that answer, in order of preference
// (the first that answers is timed, so keep the order for comparable runs):
// each goes through the dispatcher and a runtime task. The shell's own
// facility is timed too, as the path without the dispatcher.
const COMMANDES_TRIVIALES = ["diagnostic_infos_systeme", "port_diffusion"];
const FACILITE = "coquille:app.infos";

const echo = path.join(dossierBuild, "bench", "bench_echo_webkit");
const script = fs.readFileSync(path.join(racine, "bench", "pont_mesure.js"), "utf8");
// The bridge module as one expression giving its invoke().
const moduleCoquille = fs.readFileSync(path.join(racine, "front", "src", "lib", "coquille.js"), "utf8").replace(/^export /gm, "");
const INVOKE = `(() => {\n${moduleCoquille}\nreturn invoke;\n})()`;
exiger(executable, "L'exécutable du dashboard");
exiger(echo, "Le programme d'écho WebKit");

const display = await bureau.demarrerXvfb();
const { env } = dossiersJetables("bench-pont");
const pilote = await bureau.demarrerPilote({ display, env });
const page = await bureau.ouvrirDashboard(pilote);
await delaiScripts(pilote, page, 600_000);
await bureau.attendreDansPage(page, `document.readyState === "complete" && !!window.webkit?.messageHandlers?.kivo`);
// The page's own start-up work must be over before anything is timed: its
// first seconds of compositing keep every core busy under software GL, and
// whichever path was timed first paid for them. Waits until the dashboard
// and its web process stay under REPOS_COEURS for one second.
const REPOS_COEURS = 0.3;
async function attendreRepos(pidDashboard, maxMs = 30000) {
  const cpu = () => [pidDashboard, ...descendants(pidDashboard, "WebKit")].reduce((s, p) => {
    try {
      return s + tempsCpuS(p);
    } catch {
      return s;  // gone meanwhile
    }
  }, 0);
  const debut = Date.now();
  for (let avant = cpu(); Date.now() - debut < maxMs; ) {
    await bureau.attendre(1000);
    const apres = cpu();
    if (apres - avant < REPOS_COEURS) return Date.now() - debut;
    avant = apres;
  }
  return null;
}
const pidDashboard = bureau.pidDashboard(env);
const attenteRepos = pidDashboard === null ? null : await attendreRepos(pidDashboard);

const APPEL = `
  const [cmd, fini] = arguments;
  window.webkit.messageHandlers.kivo.postMessage({ cmd, args: {} })
    .then(() => fini(null), (e) => fini(e?.message ?? String(e)));`;
let commande = null;
const refus = {};
for (const nom of COMMANDES_TRIVIALES) {
  const e = await page.executer(APPEL, [nom]);
  if (e === null) {
    commande = nom;
    break;
  }
  refus[nom] = e;
}
if (commande === null) {
  console.error(`Aucune commande triviale ne répond : ${JSON.stringify(refus)}`);
  process.exit(1);
}

// Runs in the dashboard's page (WebDriver injects it, the page's CSP does not apply).
const MESURE_KIVO = `
  const [message, options, fini] = arguments;
  const invoke = ${INVOKE};
  (${script})(() => invoke(message.cmd, message.args), options)
    .then(fini, (e) => fini({ erreur: e?.message ?? String(e) }));`;

async function mesurerKivo(cmd) {
  const r = await page.executer(MESURE_KIVO, [{ cmd, args: {} }, OPTIONS]);
  if (r?.erreur) throw new Error(`mesure dans le dashboard : ${r.erreur}`);
  if (r.rejets) throw new Error(`« ${cmd} » rejeté ${r.rejets} fois : ${r.premierRejet}`);
  return r;
}

function mesurerEcho(cmd) {
  return new Promise((resolve, reject) => {
    const options = JSON.stringify({ ...OPTIONS, message: { cmd, args: {} } });
    const p = spawn("dbus-run-session", ["--", echo, path.join(racine, "bench", "pont_mesure.js"), options], {
      env: { ...process.env, ...env, DISPLAY: display, GDK_BACKEND: "x11" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let sortie = "";
    let erreurs = "";
    p.stdout.on("data", (d) => (sortie += d));
    p.stderr.on("data", (d) => (erreurs += d));
    p.on("error", reject);
    p.on("close", (code) => {
      // D-Bus services started in the session may print on stdout too.
      const ligne = sortie.split("\n").findLast((l) => l.startsWith("{"));
      try {
        if (code !== 0) throw new Error(`code ${code}`);
        resolve(JSON.parse(ligne));
      } catch (e) {
        reject(new Error(`bench_echo_webkit : ${e.message}\n${erreurs.trim()}`));
      }
    });
  });
}

// Each round starts with a different side, so that none is always timed first.
const COTES = [["commande", () => mesurerKivo(commande)], ["facilite", () => mesurerKivo(FACILITE)], ["echo", () => mesurerEcho(commande)]];
const tours = [];
for (let t = 0; t < TOURS; t++) {
  const tour = {};
  for (let i = 0; i < COTES.length; i++) {
    const [nom, mesurer] = COTES[(t + i) % COTES.length];
    tour[nom] = await mesurer();
  }
  tours.push(tour);
}
await page.fermer();

// The figures compared, each the median over rounds.
const CHIFFRES = [
  ["médiane", "séquentiel, médiane par appel (lots de 50)", (r) => r.sequentiel.lots.mediane],
  ["p99", "séquentiel, p99 par appel (lots de 50)", (r) => r.sequentiel.lots.p99],
  ["total", "séquentiel, total de 2000", (r) => r.sequentiel.total],
  ["médiane 64 en vol", "64 en vol, médiane d'un appel", (r) => r.parallele.mediane],
  ["p99 64 en vol", "64 en vol, p99 d'un appel", (r) => r.parallele.p99],
  ["total 64 en vol", "64 en vol, total de 2000", (r) => r.parallele.total],
];
const cote = (nom) => Object.fromEntries(CHIFFRES.map(([cle, , f]) => [cle, mediane(tours.map((t) => f(t[nom])))]));
const kivo = cote("commande");
const facilite = cote("facilite");
const nu = cote("echo");
const rapports = Object.fromEntries(CHIFFRES.map(([cle]) => [cle, rapport(kivo[cle], nu[cle])]));
const rapportsFacilite = Object.fromEntries(CHIFFRES.map(([cle]) => [cle, rapport(facilite[cle], nu[cle])]));
const resolution = Math.max(...tours.flatMap((t) => [t.commande.resolution, t.echo.resolution]));

console.log(`Pont : « ${commande} » (répartiteur) et « ${FACILITE} » (coquille) contre un écho WebKit nu`);
console.log(attenteRepos === null ? "  (le dashboard n'est pas revenu au repos en 30 s : chiffres pris pendant son travail de démarrage)" : `  mesures après ${(attenteRepos / 1000).toFixed(0)} s d'attente du repos du dashboard (< ${REPOS_COEURS} cœur)`);
console.log(`  ${OPTIONS.n} allers-retours séquentiels puis ${OPTIONS.n} à ${OPTIONS.enVol} en vol, après ${OPTIONS.chauffe} de chauffe ; médiane de ${TOURS} tours ; pas de l'horloge de la page ${resolution.toFixed(3)} ms`);
const col = (s, n) => String(s).padEnd(n);
console.log(`  ${col("", 44)}${col("commande", 14)}${col("facilité", 14)}${col("écho", 14)}`);
for (const [cle, libelle] of CHIFFRES)
  console.log(`  ${col(libelle, 44)}${col(ms(kivo[cle]), 14)}${col(ms(facilite[cle]), 14)}${col(ms(nu[cle]), 14)}`);
let horsCible = [];
for (const [cle] of CHIFFRES) {
  const r = rapports[cle];
  if (!(r < CIBLE)) horsCible.push(cle);
  console.log(`pont/echo ${cle} = ${r.toFixed(2)} (cible < ${CIBLE.toFixed(2)}) ; coquille/echo = ${rapportsFacilite[cle].toFixed(2)}`);
}
if (resolution > 0.05)
  console.log(`  (les médianes et p99 « 64 en vol » sont au pas de ${resolution.toFixed(0)} ms de l'horloge de la page : rapports grossiers)`);
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");

enregistrer("pont", {
  commande,
  facilite: FACILITE,
  options: OPTIONS,
  tours: TOURS,
  resolutionHorlogeMs: resolution,
  attenteReposMs: attenteRepos,
  cible: CIBLE,
  medianes: { commande: kivo, facilite, echo: nu },
  rapports: { "pont/echo": rapports, "coquille/echo": rapportsFacilite },
  horsCible,
  detail: tours,
});
bureau.toutArreter();
process.exit(0);
