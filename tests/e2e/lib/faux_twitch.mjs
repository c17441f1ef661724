// The fake Twitch program (tests/faux/twitch_main.cpp) for the end-to-end
// suites, with a caller of its controls.
import { demarrerFaux } from "./bureau.mjs";

export async function demarrerFauxTwitch(suite) {
  const { annonce } = await demarrerFaux("twitch", suite);
  const controle = async (methode, chemin, corps) => {
    const r = await fetch(annonce.controle + chemin, { method: methode, body: corps });
    return r.json();
  };
  return { annonce, controle };
}
