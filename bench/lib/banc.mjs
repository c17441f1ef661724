// Shared by the node benchmarks of bench/: where the build is, the
// end-to-end desktop helpers pointed at that build, and the results file
// every benchmark adds its section to.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export const racine = path.resolve(import.meta.dirname, "../..");
// `make bench` passes build/; a by-hand run may point elsewhere.
export const dossierBuild = path.resolve(process.env.KIVO_BUILD_DIR ?? path.join(racine, "build"));
export const executable = path.join(dossierBuild, "kivo-dashboard");
export const fichierResultats = path.join(dossierBuild, "bench", "resultats.json");

// bureau.mjs reads KIVO_EXE when it is loaded, hence the late import.
process.env.KIVO_EXE = executable;
process.env.KIVO_BINARY_DIR ??= dossierBuild;
export const bureau = await import("../../tests/e2e/lib/bureau.mjs");

export function exiger(fichier, quoi) {
  if (!fs.existsSync(fichier)) {
    console.error(`${quoi} introuvable : ${fichier} (construire d'abord : make build)`);
    process.exit(1);
  }
}

// Adds (or replaces) one section of build/bench/resultats.json.
export function enregistrer(section, valeur) {
  let tout = {};
  try {
    tout = JSON.parse(fs.readFileSync(fichierResultats, "utf8"));
  } catch {}
  tout[section] = { ...valeur, date: new Date().toISOString() };
  fs.mkdirSync(path.dirname(fichierResultats), { recursive: true });
  const temporaire = `${fichierResultats}.${process.pid}.tmp`;
  fs.writeFileSync(temporaire, JSON.stringify(tout, null, 2) + "\n");
  fs.renameSync(temporaire, fichierResultats);
}

// WebDriver's default script timeout (30 s) is too short for a long run.
export async function delaiScripts(pilote, session, ms) {
  const r = await fetch(`${pilote.url}/session/${session.id}/timeouts`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ script: ms }),
  });
  if (!r.ok) throw new Error(`WebDriver timeouts : HTTP ${r.status}`);
}

export function mediane(valeurs) {
  const t = [...valeurs].sort((a, b) => a - b);
  return t.length ? t[Math.floor((t.length - 1) / 2)] : NaN;
}

const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
/** The step of the process clocks below, in ms. */
export const PAS_HORLOGE_MS = 1000 / TICKS;

// Fields of /proc/<pid>/stat after "(comm)": state is the first.
const champsStat = (pid) => {
  const s = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return s.slice(s.lastIndexOf(")") + 2).split(" ");
};

/**
 * Wall-clock ms at which a process started: its starttime (clock ticks since
 * boot) put on the wall clock with /proc/uptime read at the same moment.
 */
export function debutProcessusMs(pid) {
  const depuisBoot = Number(champsStat(pid)[19]) / TICKS;
  const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - depuisBoot) * 1000;
}

/** CPU seconds a process has used so far (utime + stime). */
export const tempsCpuS = (pid) => {
  const c = champsStat(pid);
  return (Number(c[11]) + Number(c[12])) / TICKS;
};

/** Pids below `racinePid` whose command name starts with `prefixe`. */
export function descendants(racinePid, prefixe) {
  const parents = new Map();
  const noms = new Map();
  for (const d of fs.readdirSync("/proc").filter((x) => /^\d+$/.test(x))) {
    try {
      parents.set(Number(d), Number(champsStat(d)[1]));
      noms.set(Number(d), fs.readFileSync(`/proc/${d}/comm`, "utf8").trim());
    } catch {}  // gone meanwhile, or not ours
  }
  const sous = (pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === racinePid) return true;
    return false;
  };
  return [...noms].filter(([pid, nom]) => nom.startsWith(prefixe) && sous(pid)).map(([pid]) => pid);
}

// p50, p99 and max of latencies sorted in ascending order.
export function quantiles(tries) {
  const q = (p) => tries[Math.min(tries.length - 1, Math.floor(p * tries.length))];
  return { p50: q(0.5), p99: q(0.99), max: tries.at(-1) };
}

// Each sent step [cle, t] against the time its key was drawn; a step never
// drawn is counted as lost.
export function apparier(envois, dessins) {
  const latences = [];
  let perdus = 0;
  for (const [cle, t] of envois) {
    const d = dessins.get(cle);
    if (d === undefined) perdus++;
    else latences.push(d - t);
  }
  latences.sort((a, b) => a - b);
  return { n: latences.length, perdus, ...quantiles(latences) };
}

export const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(3)} ms` : "—");
export const rapport = (a, b) => (b > 0 ? a / b : NaN);

// In a page (page.evaluate): notes the frame in which each value of the
// element's style property is first drawn, rounded to the pixel;
// RELEVER_DESSINS reads them back as [value, wall-clock ms].
export const GUETTER_STYLE = ([selecteur, propriete]) => {
  window.__dessins = new Map();
  const noter = () => {
    const e = document.querySelector(selecteur);
    const v = e ? Math.round(parseFloat(e.style[propriete])) : NaN;
    if (!Number.isFinite(v) || window.__dessins.has(v)) return;
    window.__dessins.set(v, null);
    requestAnimationFrame(() => window.__dessins.set(v, performance.timeOrigin + performance.now()));
  };
  window.__observateur?.disconnect();
  window.__observateur = new MutationObserver(noter);
  window.__observateur.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["style"], childList: true });
};
export const RELEVER_DESSINS = () => [...window.__dessins].filter(([, t]) => t !== null);

// A private home whose settings hold `scene` (and say the welcome was seen),
// Xvfb, WebKitWebDriver and the dashboard on it, with a long script timeout.
export async function dashboardAvecScene(nom, scene, { largeur = 1600, hauteur = 1000 } = {}) {
  const { env } = dossiersJetables(nom);
  const dossierApp = path.join(env.XDG_DATA_HOME, "com.kesra.kivo.dashboard");
  fs.mkdirSync(dossierApp, { recursive: true });
  fs.writeFileSync(path.join(dossierApp, "kivo-config.dat"), JSON.stringify({
    ...bureau.BIENVENUE_VUE,
    scenes: { schemaVersion: 9, scenes: [scene], sceneActiveId: scene.id, version: 1 },
  }));
  const display = await bureau.demarrerXvfb(largeur, hauteur);
  const pilote = await bureau.demarrerPilote({ display, env });
  const dashboard = await bureau.ouvrirDashboard(pilote);
  await delaiScripts(pilote, dashboard, 120_000);
  return { env, dashboard };
}

// A private home for one run, removed when the process ends (after
// bureau.mjs has stopped the processes using it).
export function dossiersJetables(nom) {
  const d = bureau.dossiersPrives(nom);
  process.on("exit", () => fs.rmSync(d.base, { recursive: true, force: true }));
  return d;
}
