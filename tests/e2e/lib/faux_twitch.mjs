// The fake Twitch program (tests/faux/twitch_main.cpp) for the end-to-end
// suites: started in its own process group, killed at exit; answers where it
// listens and a caller of its controls. A fake that does not start ends the
// suite with one failure that says so.
import path from "node:path";
import readline from "node:readline";
import { spawn } from "node:child_process";
import { racine } from "./bureau.mjs";

export async function demarrerFauxTwitch(suite) {
  const binaire = path.join(process.env.KIVO_BINARY_DIR ?? path.join(racine, "build-tests"), "tests", "faux-twitch");
  const faux = spawn(binaire, [], { stdio: ["ignore", "pipe", "pipe"], detached: true });
  process.on("exit", () => {
    try {
      process.kill(-faux.pid, "SIGKILL");
    } catch {}
  });
  let annonce;
  try {
    annonce = await new Promise((ok, ko) => {
      const lignes = readline.createInterface({ input: faux.stdout });
      lignes.once("line", (l) => ok(JSON.parse(l)));
      faux.once("exit", (c) => ko(new Error(`faux-twitch terminé (${c})`)));
      setTimeout(() => ko(new Error("faux-twitch muet")), 10000);
    });
  } catch (e) {
    console.log(`ÉCHEC ${suite} › le faux Twitch ne démarre pas : ${e.message}`);
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
  const controle = async (methode, chemin, corps) => {
    const r = await fetch(annonce.controle + chemin, { method: methode, body: corps });
    return r.json();
  };
  return { annonce, controle };
}
