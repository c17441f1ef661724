// @vitest-environment node
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { commandesInvoquees, extraireDeSource } from "./commandes-invoquees.mjs";

const fixture = fileURLToPath(new URL("./__fixtures__/commandes", import.meta.url));
const script = fileURLToPath(new URL("./commandes-invoquees.mjs", import.meta.url));

describe("commandes-invoquees", () => {
  it("finds literal calls, multi-line calls, templates without ${} and COMMANDES constants, nothing else", () => {
    expect(commandesInvoquees(fixture)).toEqual([
      "app_ouvrir_url",
      "app_quitter",
      "app_redemarrer",
      "diffusion_obtenir_url",
      "obs_arreter_stream",
      "obs_changer_scene",
      "obs_demarrer_stream",
      "obs_lister_profils",
      "obs_lister_scenes",
      "serveur_obtenir_port",
      "twitch_get_followers",
    ]);
  });

  it.each([
    ["a string that mentions invoke", `const s = "invoke('x')"; invoke("vrai");`, ["vrai"]],
    ["a regex after return", `function f() { return /"/.test(s) && invoke("apres_regex"); }`, ["apres_regex"]],
    ["division is not a regex", `const a = b / 2; invoke("apres_division"); const c = d / 3;`, ["apres_division"]],
    ["nested template", "const t = `a ${`b ${c}`} d`; invoke(`apres_gabarit`);", ["apres_gabarit"]],
    ["braces inside a substitution", "const t = `${ {a: 1}.a }`; invoke('apres_accolades');", ["apres_accolades"]],
    ["unterminated comment", `invoke("avant"); /* invoke("jamais")`, ["avant"]],
    ["the definition itself", `export function invoke(nom, args = {}) { return invoke(nom); }`, []],
  ])("%s", (_cas, source, attendu) => {
    expect(extraireDeSource(source).map((a) => a.nom)).toEqual(attendu);
  });

  it("prints one sorted name per line and exits 0", () => {
    const sortie = execFileSync(process.execPath, [script, fixture], { encoding: "utf8" });
    expect(sortie.split("\n").filter(Boolean)).toEqual(commandesInvoquees(fixture));
    expect(sortie.endsWith("\n")).toBe(true);
  });

  it("fails with a message when the folder cannot be read", () => {
    let erreur;
    try {
      execFileSync(process.execPath, [script, "/nulle/part/kivo"], { encoding: "utf8", stdio: "pipe" });
    } catch (e) {
      erreur = e;
    }
    expect(erreur?.status).toBe(1);
    expect(erreur.stderr).toMatch(/lecture de \/nulle\/part\/kivo impossible/);
  });
});
