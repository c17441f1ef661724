// A real OBS Studio for the end-to-end suites, through scripts/obs-demarrer.sh
// and obs-arreter.sh: its own Xvfb, a private HOME (give it to the dashboard
// so that it finds OBS's websocket settings), the websocket server on a free
// loopback port with a password. Also a small obs-websocket client
// (obs-websocket-js from front/node_modules) to check from outside what the
// dashboard did in OBS.
//
//   const obs = await demarrerObs("nom");   // throws ObsIndisponible when OBS cannot run here
//   obs.home, obs.port, obs.motDePasse, obs.url
//   await obs.tuer();      // OBS dies (SIGKILL), its Xvfb stays
//   await obs.relancer();  // the same OBS again: same HOME, port and password
//   const c = await obs.client(); await c.call("GetSceneList"); await c.disconnect();
//   await obs.arreter({ effacer: true });
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { attendre, racine } from "./bureau.mjs";

export class ObsIndisponible extends Error {}

const script = (nom) => path.join(racine, "scripts", nom);

function lireEtat(texte) {
  const etat = {};
  for (const ligne of texte.split("\n")) {
    const m = /^([A-Z_]+)=(.*)$/.exec(ligne.trim());
    if (m) etat[m[1]] = m[2];
  }
  return etat;
}

function vivant(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function demarrer(dossier, args) {
  const r = spawnSync("bash", [script("obs-demarrer.sh"), dossier, ...args], {
    encoding: "utf8",
    timeout: 90000,
    // The script's watcher stops OBS when this process dies.
    env: { ...process.env, OBS_PARENT: String(process.pid) },
  });
  if (r.status !== 0) {
    throw new ObsIndisponible(`OBS Studio n'a pas pu démarrer : ${(r.stderr || r.error?.message || "").trim()}`);
  }
  const etat = lireEtat(r.stdout);
  if (!etat.PORT || !etat.PID_OBS) throw new ObsIndisponible(`sortie d'obs-demarrer.sh illisible : ${r.stdout}`);
  return etat;
}

const ouverts = new Set();
process.on("exit", () => {
  for (const d of ouverts) spawnSync("bash", [script("obs-arreter.sh"), d], { timeout: 15000 });
});

/** Starts a fresh OBS in a new temporary folder. */
export async function demarrerObs(nom = "obs") {
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), `kivo-obs-${nom}-`));
  // The free port the script picks may be taken by another OBS starting at
  // the same moment (suites run side by side): a fresh start picks another.
  let etat;
  for (let essai = 1; !etat; essai++) {
    try {
      etat = demarrer(dossier, []);
    } catch (e) {
      if (essai === 3 || !e.message.includes("n'a pas pu écouter")) throw e;
    }
  }
  ouverts.add(dossier);
  const obs = {
    dossier,
    home: path.join(dossier, "home"),
    /** Where the profile's recordings go. */
    enregistrements: path.join(dossier, "enregistrements"),
    get port() {
      return Number(etat.PORT);
    },
    get motDePasse() {
      return etat.MOT_DE_PASSE;
    },
    get pid() {
      return Number(etat.PID_OBS);
    },
    get url() {
      return `ws://127.0.0.1:${etat.PORT}`;
    },
    /** What OBS wrote to its log so far. */
    journal: () => {
      try {
        return fs.readFileSync(path.join(dossier, "obs.log"), "utf8");
      } catch {
        return "";
      }
    },
    /** Kills OBS at once, as a crash would; resolves once it is gone. */
    async tuer() {
      try {
        process.kill(obs.pid, "SIGKILL");
      } catch {
        // already gone
      }
      for (let i = 0; i < 100 && vivant(obs.pid); i++) await attendre(50);
    },
    /** The same OBS again (same HOME, port and password). */
    async relancer() {
      etat = demarrer(dossier, ["--relancer"]);
    },
    /** An obs-websocket 5 client, identified. */
    async client() {
      const requerir = createRequire(path.join(racine, "front", "package.json"));
      const { default: OBSWebSocket } = requerir("obs-websocket-js");
      const c = new OBSWebSocket();
      await c.connect(obs.url, obs.motDePasse);
      return c;
    },
    /** Stops OBS and its Xvfb; `effacer` removes the folder too. */
    async arreter({ effacer = false } = {}) {
      spawnSync("bash", [script("obs-arreter.sh"), dossier, ...(effacer ? ["--effacer"] : [])], { timeout: 20000 });
      ouverts.delete(dossier);
    },
  };
  return obs;
}
