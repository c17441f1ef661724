// The bridge round trip of a trivial command against a bare WebKit script
// message echo, in the same run and under the same Xvfb: the same timing
// script (pont_mesure.js) runs in the dashboard's page against "kivo" and in
// bench_echo_webkit's blank page against "echo". Each figure is the median
// over rounds; the ratios compare those medians. Target: the dashboard's path
// adds under 20 % to the echo's.
//
// Both sides stay up for the whole run and are timed in short blocks taken
// in turn, so that a slow moment of the machine lands on every side alike:
// a round's 2000 sequential calls are 8 blocks of 250 per side, the sides
// alternated block by block (about 60 ms each), then 4 blocks of 2000 at 64
// in flight per side, alternated the same way. Each side first gets the
// same unmeasured warm-up. (A round used to time each side's 2000 calls in
// one go, about 0.5 s, with a fresh echo process per round: the same side
// then varied by half from round to round, and one round's ratio anywhere
// between 0.6 and 3.3.) The printed spread is that of the rounds' own ratios.
//
// The dashboard's side is timed through the page's own bridge module
// (front/src/lib/coquille.js, evaluated in the page from the source tree), so
// it posts what the dashboard really posts: a call alone as one message, the
// calls made within one task as one batch message. The echo stays the bare
// echo: one script message per call, answered at once. At 64 in flight the
// figures therefore compare our whole path, batching included, with the
// cheapest one-message-per-call round trip WebKit allows.
//
//   node bench/pont.mjs        (KIVO_BUILD_DIR=build, KIVO_BENCH_TOURS=7)
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { bureau, delaiScripts, descendants, dossierBuild, dossiersJetables, enregistrer, executable, exiger, mediane, ms, racine, rapport, tempsCpuS } from "./lib/banc.mjs";

const CIBLE = 1.2;
const TOURS = Number(process.env.KIVO_BENCH_TOURS ?? 7);
const OPTIONS = { n: 2000, enVol: 64, chauffe: 200, lot: 50 };
// A round's phases, in blocks taken in turn by the sides: the sequential
// 2000 calls in 8 blocks of 250, then 4 blocks of 2000 at 64 in flight
// (about 50 ms each, one would be at the mercy of one slow moment).
const BLOCS_SEQUENTIELS = 8;
const BLOCS_EN_VOL = 4;
// The cheapest commands of the table that answer, in order of preference
// (the first that answers is timed, so keep the order for comparable runs):
// each goes through the dispatcher as a task of the table (both are instant
// tasks: their body runs to its end where the call is decoded, with no hop
// to a runtime worker). The shell's own facility is timed too, as the path
// without the dispatcher.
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

// Runs in the dashboard's page (WebDriver injects it, the page's CSP does
// not apply). Installed once, so that every block runs the same warmed-up
// code, as the echo keeps its own copy of the timing function.
await page.executerSync(`window.__pontBanc = { invoke: ${INVOKE}, mesure: (${script}) }; return true;`);
const MESURE_KIVO = `
  const [message, options, fini] = arguments;
  const b = window.__pontBanc;
  b.mesure(() => b.invoke(message.cmd, message.args), options)
    .then(fini, (e) => fini({ erreur: e?.message ?? String(e) }));`;

function verifier(r, quoi) {
  if (r?.erreur) throw new Error(`mesure de ${quoi} : ${r.erreur}`);
  if (r.rejets) throw new Error(`${quoi} : rejeté ${r.rejets} fois : ${r.premierRejet}`);
  return r;
}

const mesurerKivo = async (cmd, options) => verifier(await page.executer(MESURE_KIVO, [{ cmd, args: {} }, options]), `« ${cmd} »`);

// One echo for the whole run, given one run's options per line.
function demarrerEcho(cmd) {
  const p = spawn("dbus-run-session", ["--", echo, path.join(racine, "bench", "pont_mesure.js")], {
    env: { ...process.env, ...env, DISPLAY: display, GDK_BACKEND: "x11" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let tampon = "";
  let erreurs = "";
  let fin = null;
  const attentes = [];
  p.stdout.on("data", (d) => {
    tampon += d;
    for (let i; (i = tampon.indexOf("\n")) >= 0; ) {
      const ligne = tampon.slice(0, i);
      tampon = tampon.slice(i + 1);
      // D-Bus services started in the session may print on stdout too.
      if (!ligne.startsWith("{")) continue;
      const a = attentes.shift();
      try {
        a?.resolve(JSON.parse(ligne));
      } catch (e) {
        a?.reject(new Error(`bench_echo_webkit : ${e.message}`));
      }
    }
  });
  p.stderr.on("data", (d) => (erreurs += d));
  const echouer = (e) => {
    fin = e;
    for (const a of attentes.splice(0)) a.reject(e);
  };
  p.on("error", echouer);
  p.stdin.on("error", echouer);  // written to after it died
  p.on("close", (code) => echouer(new Error(`bench_echo_webkit : fini (code ${code})\n${erreurs.trim()}`)));
  return {
    mesurer: (options) =>
      new Promise((resolve, reject) => {
        if (fin) return reject(fin);
        attentes.push({ resolve, reject });
        p.stdin.write(JSON.stringify({ ...options, message: { cmd, args: {} } }) + "\n");
      }).then((r) => verifier(r, "l'écho")),
    arreter: () => p.stdin.end(),
  };
}
const echoNu = demarrerEcho(commande);

const COTES = [
  ["commande", (o) => mesurerKivo(commande, o)],
  ["facilite", (o) => mesurerKivo(FACILITE, o)],
  ["echo", (o) => echoNu.mesurer(o)],
];
// Block k of a series starts with side k mod 3: none is always timed first.
async function tourner(k, f) {
  for (let i = 0; i < COTES.length; i++) await f(...COTES[(k + i) % COTES.length]);
}

// The same warm-up for every side, unmeasured: the page's clock step, the
// sequential warm-up calls, one block in flight.
let resolution = 0;
await tourner(0, async (_, mesurer) => {
  const r = await mesurer({ ...OPTIONS, sequentiel: OPTIONS.chauffe, parallele: OPTIONS.n, chauffe: 0 });
  resolution = Math.max(resolution, r.resolution);
});

const pasBloc = { lot: OPTIONS.lot, enVol: OPTIONS.enVol, chauffe: 0, pas: false };
const parBloc = OPTIONS.n / BLOCS_SEQUENTIELS;
const quantilesLots = (lots) => {
  const t = Float64Array.from(lots).sort();
  const rang = (q) => t[Math.min(t.length - 1, Math.ceil(q * t.length) - 1)];
  return { mediane: rang(0.5), p99: rang(0.99) };
};
const tours = [];
for (let t = 0; t < TOURS; t++) {
  const seq = Object.fromEntries(COTES.map(([nom]) => [nom, { total: 0, lots: [] }]));
  for (let b = 0; b < BLOCS_SEQUENTIELS; b++) {
    await tourner(t * BLOCS_SEQUENTIELS + b, async (nom, mesurer) => {
      const r = await mesurer({ ...pasBloc, sequentiel: parBloc, parallele: 0 });
      seq[nom].total += r.sequentiel.total;
      seq[nom].lots.push(...r.sequentiel.lots.valeurs);
    });
  }
  const par = Object.fromEntries(COTES.map(([nom]) => [nom, []]));
  for (let b = 0; b < BLOCS_EN_VOL; b++) {
    await tourner(t * BLOCS_EN_VOL + b, async (nom, mesurer) => {
      par[nom].push((await mesurer({ ...pasBloc, sequentiel: 0, parallele: OPTIONS.n })).parallele);
    });
  }
  const tour = {};
  for (const [nom] of COTES) {
    const blocs = par[nom];
    tour[nom] = {
      sequentiel: { total: seq[nom].total, lots: { taille: OPTIONS.lot, ...quantilesLots(seq[nom].lots) } },
      // Each block is 2000 calls: its figures' median, and the mean total.
      parallele: {
        mediane: mediane(blocs.map((r) => r.mediane)),
        p99: mediane(blocs.map((r) => r.p99)),
        total: blocs.reduce((s, r) => s + r.total, 0) / blocs.length,
      },
    };
  }
  tours.push(tour);
}
echoNu.arreter();
await page.fermer();

// The figures compared, each the median over rounds. The target bears on
// the medians and totals; the p99 are shown alongside.
const CHIFFRES = [
  ["médiane", "séquentiel, médiane par appel (lots de 50)", (r) => r.sequentiel.lots.mediane, true],
  ["p99", "séquentiel, p99 par appel (lots de 50)", (r) => r.sequentiel.lots.p99, false],
  ["total", "séquentiel, total de 2000", (r) => r.sequentiel.total, true],
  ["médiane 64 en vol", "64 en vol, médiane d'un appel", (r) => r.parallele.mediane, true],
  ["p99 64 en vol", "64 en vol, p99 d'un appel", (r) => r.parallele.p99, false],
  ["total 64 en vol", "64 en vol, total de 2000", (r) => r.parallele.total, true],
];
const cote = (nom) => Object.fromEntries(CHIFFRES.map(([cle, , f]) => [cle, mediane(tours.map((t) => f(t[nom])))]));
const kivo = cote("commande");
const facilite = cote("facilite");
const nu = cote("echo");
const rapports = Object.fromEntries(CHIFFRES.map(([cle]) => [cle, rapport(kivo[cle], nu[cle])]));
const rapportsFacilite = Object.fromEntries(CHIFFRES.map(([cle]) => [cle, rapport(facilite[cle], nu[cle])]));

console.log(`Pont : « ${commande} » (répartiteur) et « ${FACILITE} » (coquille) contre un écho WebKit nu`);
console.log(attenteRepos === null ? "  (le dashboard n'est pas revenu au repos en 30 s : chiffres pris pendant son travail de démarrage)" : `  mesures après ${(attenteRepos / 1000).toFixed(0)} s d'attente du repos du dashboard (< ${REPOS_COEURS} cœur)`);
console.log(`  par tour et par côté : ${OPTIONS.n} allers-retours séquentiels (${BLOCS_SEQUENTIELS} blocs de ${parBloc}, côtés alternés), puis ${BLOCS_EN_VOL} blocs de ${OPTIONS.n} à ${OPTIONS.enVol} en vol (total : leur moyenne) ; après une chauffe commune ; médiane de ${TOURS} tours ; pas de l'horloge de la page ${resolution.toFixed(3)} ms`);
const col = (s, n) => String(s).padEnd(n);
console.log(`  ${col("", 44)}${col("commande", 14)}${col("facilité", 14)}${col("écho", 14)}`);
for (const [cle, libelle] of CHIFFRES)
  console.log(`  ${col(libelle, 44)}${col(ms(kivo[cle]), 14)}${col(ms(facilite[cle]), 14)}${col(ms(nu[cle]), 14)}`);
// The spread of one round's own ratio, ours over the echo's, for each figure.
const etendue = (f) => {
  const r = tours.map((t) => rapport(f(t.commande), f(t.echo))).sort((a, b) => a - b);
  return `tours ${r[0].toFixed(2)}–${r.at(-1).toFixed(2)}`;
};
let horsCible = [];
for (const [cle, , f, cible] of CHIFFRES) {
  const r = rapports[cle];
  if (cible && !(r <= CIBLE)) horsCible.push(cle);
  const quoi = cible ? `cible ≤ ${CIBLE.toFixed(2)}` : "sans cible";
  console.log(`pont/echo ${cle} = ${r.toFixed(2)} (${quoi} ; ${etendue(f)}) ; coquille/echo = ${rapportsFacilite[cle].toFixed(2)}`);
}
if (resolution > 0.05)
  console.log(`  (les médianes et p99 « 64 en vol » sont au pas de ${resolution.toFixed(0)} ms de l'horloge de la page : rapports grossiers)`);
console.log(horsCible.length ? `HORS CIBLE : ${horsCible.join(", ")}` : "Dans la cible.");

enregistrer("pont", {
  commande,
  facilite: FACILITE,
  options: OPTIONS,
  blocsSequentiels: BLOCS_SEQUENTIELS,
  blocsEnVol: BLOCS_EN_VOL,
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
