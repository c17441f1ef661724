// Shared by the node benchmarks of bench/: where the build is, the
// end-to-end desktop helpers pointed at that build, and the results file
// every benchmark adds its section to.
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

export const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(3)} ms` : "—");
export const rapport = (a, b) => (b > 0 ? a / b : NaN);

// A private home for one run, removed when the process ends (after
// bureau.mjs has stopped the processes using it).
export function dossiersJetables(nom) {
  const d = bureau.dossiersPrives(nom);
  process.on("exit", () => fs.rmSync(d.base, { recursive: true, force: true }));
  return d;
}
