// Start-up of the real dashboard under Xvfb: time from the process's start
// to the first paint of its page, and resident memory once loaded (the
// dashboard process and, apart, WebKit's web and network processes). The
// peer, launched in turn with it: bench_echo_webkit, a bare WebKitGTK window
// painting a one-line page. Targets: first contentful paint and the web
// process's memory once loaded at most 1.30 of the bare window's; the main
// process's ratio is printed without a target, and so is the web process's
// CPU over the 2 s that follow, the page untouched.
//
// Process start: /proc/<pid>/stat's starttime (clock ticks since boot) put
// on the wall clock with /proc/uptime read at the same moment (btime in
// /proc/stat is whole seconds, too coarse for milliseconds); 10 ms steps.
// First paint: the page's "first-contentful-paint" entry (WebKit gives no
// "first-paint"), timeOrigin + startTime; when there is none, the first
// requestAnimationFrame once the page is seen loaded, an upper bound.
//
//   node bench/demarrage.mjs   (KIVO_BUILD_DIR=build, KIVO_BENCH_LANCEMENTS=5)
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { bureau, dossierBuild, dossiersJetables, enregistrer, executable, exiger, mediane, racine, rapport, tempsCpuS } from "./lib/banc.mjs";

const LANCEMENTS = Number(process.env.KIVO_BENCH_LANCEMENTS ?? 5);
const CIBLE_PEINTURE = 1.3;
const CIBLE_WEB_PROCESS = 1.3;
const echo = path.join(dossierBuild, "bench", "bench_echo_webkit");
exiger(executable, "L'exécutable du dashboard");
exiger(echo, "Le programme d'écho WebKit");
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
// The dashboard runs from the copy the desktop helpers made for this bench.
const cible = fs.realpathSync(bureau.executable);
const cibleEcho = fs.realpathSync(echo);

function champsStat(pid) {
  const s = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  // Fields after "(comm)": state is field 3, ppid 4, starttime 22.
  return s.slice(s.lastIndexOf(")") + 2).split(" ");
}

function processus() {
  const liste = [];
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const champs = champsStat(d);
      liste.push({
        pid: Number(d),
        ppid: Number(champs[1]),
        nom: fs.readFileSync(`/proc/${d}/comm`, "utf8").trim(),
        exe: fs.readlinkSync(`/proc/${d}/exe`),
      });
    } catch {}  // gone meanwhile, or not ours
  }
  return liste;
}

// The process running `exe` below `pidRacine`, and its own descendants.
function arbre(pidRacine, exe) {
  const tous = processus();
  const parPid = new Map(tous.map((p) => [p.pid, p]));
  const descend = (p, ancetre) => {
    for (let q = p; q; q = parPid.get(q.ppid)) if (q.pid === ancetre) return true;
    return false;
  };
  const principal = tous.find((p) => p.exe === exe && descend(p, pidRacine));
  if (!principal) return null;
  return { principal, enfants: tous.filter((p) => p.pid !== principal.pid && descend(p, principal.pid)) };
}

// Wall-clock ms at which the process started.
function debutProcessus(pid) {
  const depuisBoot = Number(champsStat(pid)[19]) / TICKS;
  const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - depuisBoot) * 1000;
}

function residentKio(pid) {
  const m = /^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

const SCRIPT_PEINTURE = path.join(racine, "bench", "peinture_mesure.js");
const PEINTURE = `(${fs.readFileSync(SCRIPT_PEINTURE, "utf8")})().then(arguments[arguments.length - 1]);`;

// What one launch gives, from the process's start and its page's timings.
function mesure(debut, p, residents) {
  return {
    source: p.source,
    peintureMs: p.temps - debut,
    navigationMs: p.origine - debut,
    chargementMs: p.charge ? p.origine + p.charge - debut : null,
    residentKio: residents,
  };
}
const residentsDe = (principal, enfants) => {
  const somme = (nom) => enfants.filter((e) => e.nom.startsWith(nom)).reduce((s, e) => s + residentKio(e.pid), 0);
  return { principal: residentKio(principal), webProcess: somme("WebKitWebProces"), networkProcess: somme("WebKitNetworkPr") };
};
// Loaded: the page's start-up work settles before memory is read.
const REPOS_MS = 1500;
// Then the web process's CPU while nobody touches the page (a page that
// keeps its compositor busy costs the whole machine, OBS included).
const REPOS_CPU_MS = 2000;
async function cpuAuRepos(enfants) {
  const web = enfants.filter((e) => e.nom.startsWith("WebKitWebProces"));
  const total = () => web.reduce((s, e) => s + tempsCpuS(e.pid), 0);
  const avant = total();
  await bureau.attendre(REPOS_CPU_MS);
  return ((total() - avant) * 1000) / (REPOS_CPU_MS / 1000);
}

async function lancerDashboard(pilote) {
  const page = await bureau.ouvrirDashboard(pilote);
  const t = arbre(pilote.processus.pid, cible);
  if (!t) throw new Error("processus kivo-dashboard introuvable sous WebKitWebDriver");
  const debut = debutProcessus(t.principal.pid);
  await bureau.attendreDansPage(page, `document.readyState === "complete"`);
  const p = await page.executer(PEINTURE);
  await bureau.attendre(REPOS_MS);
  const { enfants } = arbre(pilote.processus.pid, cible) ?? t;
  const m = mesure(debut, p, residentsDe(t.principal.pid, enfants));
  m.cpuReposMsParS = await cpuAuRepos(enfants);
  await page.fermer();
  for (let n = 0; n < 100 && fs.existsSync(`/proc/${t.principal.pid}`); n++) await bureau.attendre(50);
  return m;
}

// The same for a bare WebKitGTK window with a one-line page.
async function lancerEcho(display, env) {
  const p = spawn("dbus-run-session", ["--", echo, "--peinture", SCRIPT_PEINTURE], {
    env: { ...process.env, ...env, DISPLAY: display, GDK_BACKEND: "x11" },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  try {
    let erreurs = "";
    p.stderr.on("data", (d) => (erreurs += d));
    const ligne = await new Promise((resolve, reject) => {
      let sortie = "";
      p.stdout.on("data", (d) => {
        sortie += d;
        // D-Bus services started in the session may print on stdout too.
        const json = sortie.split("\n").slice(0, -1).find((l) => l.startsWith("{"));
        if (json) resolve(json);
      });
      p.on("close", (code) => reject(new Error(`bench_echo_webkit --peinture : code ${code}\n${erreurs.trim()}`)));
      p.on("error", reject);
    });
    const t = arbre(p.pid, cibleEcho);
    if (!t) throw new Error("processus bench_echo_webkit introuvable");
    const debut = debutProcessus(t.principal.pid);
    await bureau.attendre(REPOS_MS);
    const { enfants } = arbre(p.pid, cibleEcho) ?? t;
    const m = mesure(debut, JSON.parse(ligne), residentsDe(t.principal.pid, enfants));
    m.cpuReposMsParS = await cpuAuRepos(enfants);
    return m;
  } finally {
    try { process.kill(-p.pid, "SIGKILL"); } catch {}
  }
}

const display = await bureau.demarrerXvfb();
const { env } = dossiersJetables("bench-demarrage");
const pilote = await bureau.demarrerPilote({ display, env });

const mesures = [];
const echos = [];
for (let i = 0; i < LANCEMENTS; i++) {
  mesures.push({ premierLancement: i === 0, ...(await lancerDashboard(pilote)) });
  echos.push(await lancerEcho(display, env));
}

const sources = [...new Set([...mesures, ...echos].map((m) => m.source))];
const resumer = (liste) => {
  const med = (f) => mediane(liste.map(f));
  return {
    peintureMs: med((m) => m.peintureMs),
    navigationMs: med((m) => m.navigationMs),
    chargementMs: med((m) => m.chargementMs ?? NaN),
    residentKio: {
      principal: med((m) => m.residentKio.principal),
      webProcess: med((m) => m.residentKio.webProcess),
      networkProcess: med((m) => m.residentKio.networkProcess),
    },
    cpuReposMsParS: med((m) => m.cpuReposMsParS),
  };
};
const kivo = resumer(mesures);
const nu = resumer(echos);
const rapports = {
  peinture: rapport(kivo.peintureMs, nu.peintureMs),
  residentPrincipal: rapport(kivo.residentKio.principal, nu.residentKio.principal),
  residentWebProcess: rapport(kivo.residentKio.webProcess, nu.residentKio.webProcess),
};

const mio = (kio) => `${(kio / 1024).toFixed(1)} Mio`;
const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : "—");
const col = (s, n) => String(s).padEnd(n);
const ligne = (libelle, a, b) => console.log(`  ${col(libelle, 42)}${col(a, 16)}${col(b, 16)}`);
console.log(`Démarrage : ${LANCEMENTS} lancements du dashboard par WebKitWebDriver sous Xvfb (le premier dans un dossier vide), chacun suivi d'un écho WebKit nu ; médianes`);
console.log(`  première peinture par : ${sources.join(", ")} ; début du processus à ${1000 / TICKS} ms près`);
ligne("", "kivo-dashboard", "écho WebKit");
ligne("début du processus → navigation", ms(kivo.navigationMs), ms(nu.navigationMs));
ligne("début du processus → première peinture", ms(kivo.peintureMs), ms(nu.peintureMs));
ligne("début du processus → fin du chargement", ms(kivo.chargementMs), ms(nu.chargementMs));
ligne("mémoire résidente, processus principal", mio(kivo.residentKio.principal), mio(nu.residentKio.principal));
ligne("mémoire résidente, WebKitWebProcess", mio(kivo.residentKio.webProcess), mio(nu.residentKio.webProcess));
ligne("mémoire résidente, WebKitNetworkProcess", mio(kivo.residentKio.networkProcess), mio(nu.residentKio.networkProcess));
const cpu = (v) => `${v.toFixed(0)} ms/s`;
ligne("CPU du WebKitWebProcess, 2 s sans geste", cpu(kivo.cpuReposMsParS), cpu(nu.cpuReposMsParS));
console.log(`  première peinture de chaque lancement : ${mesures.map((m) => m.peintureMs.toFixed(0)).join(", ")} ms`);
const verdict = (r, cible) => (r <= cible ? "dans la cible" : "HORS CIBLE");
console.log(`démarrage/echo première peinture = ${rapports.peinture.toFixed(2)} (cible <= ${CIBLE_PEINTURE.toFixed(2)}) ${verdict(rapports.peinture, CIBLE_PEINTURE)}`);
console.log(`démarrage/echo mémoire du processus principal = ${rapports.residentPrincipal.toFixed(2)} (sans cible)`);
console.log(`démarrage/echo mémoire du WebKitWebProcess = ${rapports.residentWebProcess.toFixed(2)} (cible <= ${CIBLE_WEB_PROCESS.toFixed(2)}) ${verdict(rapports.residentWebProcess, CIBLE_WEB_PROCESS)}`);
const horsCible = [
  ...(rapports.peinture <= CIBLE_PEINTURE ? [] : ["peinture"]),
  ...(rapports.residentWebProcess <= CIBLE_WEB_PROCESS ? [] : ["residentWebProcess"]),
];

enregistrer("demarrage", {
  lancements: LANCEMENTS,
  sourcePeinture: sources,
  pasDebutProcessusMs: 1000 / TICKS,
  medianes: { dashboard: kivo, echo: nu },
  rapports,
  cibles: { peinture: CIBLE_PEINTURE, residentWebProcess: CIBLE_WEB_PROCESS },
  horsCible,
  detail: { dashboard: mesures, echo: echos },
});
bureau.toutArreter();
process.exit(0);
