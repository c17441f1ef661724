// The fakes of tests/faux as programs: each prints one JSON line saying where
// it is (endpoints file, CA, control address) and serves until killed.
import { spawn } from "node:child_process";
import readline from "node:readline";

// Starts the program and resolves with its announcement; the fake is killed
// when this process ends. Rejects when it stops or stays silent.
export function demarrerFaux(binaire, nom, delaiMs = 15000) {
  const faux = spawn(binaire, [], { stdio: ["ignore", "pipe", "inherit"], detached: true });
  process.on("exit", () => {
    try {
      process.kill(-faux.pid, "SIGKILL");
    } catch {}
  });
  return new Promise((ok, ko) => {
    readline.createInterface({ input: faux.stdout }).once("line", (l) => {
      try {
        ok(JSON.parse(l));
      } catch (e) {
        ko(new Error(`${nom} : annonce illisible (${e.message})`));
      }
    });
    faux.once("error", (e) => ko(new Error(`${nom} ne démarre pas : ${e.message}`)));
    faux.once("exit", (c) => ko(new Error(`${nom} terminé (${c})`)));
    setTimeout(() => ko(new Error(`${nom} muet après ${delaiMs} ms`)), delaiMs);
  });
}
