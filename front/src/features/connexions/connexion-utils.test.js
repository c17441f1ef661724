import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const pont = vi.hoisted(() => ({ courant: null }));
vi.mock("../../lib/coquille.js", async () => (await import("./pont-factice.js")).moduleCoquille(pont));

import { creerPontFactice } from "./pont-factice.js";
import { _reinitialiserPourTests as reinitCoffre } from "../obs/coffre.js";
import { _reinitialiserPourTests as reinitReglages } from "../reglages/reglages.js";
import { chargerConfigObsSauvee, formaterErreurOBS, recupererMdpOBSAuto, sauvegarderConfigObs } from "./connexion-utils.js";

beforeEach(() => {
  reinitCoffre();
  reinitReglages();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  pont.courant = creerPontFactice();
});

afterEach(() => vi.restoreAllMocks());

describe("formaterErreurOBS", () => {
  // Texts the process really sends, and the markers' order of precedence.
  it.each([
    ["Impossible de joindre OBS (ws://127.0.0.1:4455/) : Connection refused", "OBS n'est pas lancé"],
    ["connect ECONNREFUSED 127.0.0.1:4455", "OBS n'est pas lancé"],
    ["Connexion refusée", "OBS n'est pas lancé"],
    ["Timeout : OBS n'a pas répondu en 10s", "OBS ne répond pas"],
    ["Timeout pendant l'auth", "OBS ne répond pas"],
    ["operation timed out", "OBS ne répond pas"],
    ["OBS requiert un mot de passe mais aucun n'a été fourni", "OBS requiert un mot de passe"],
    ["Authentication required", "OBS requiert un mot de passe"],
    ["Hello — l'identification a été rejetée", "Mot de passe incorrect"],
    ["OBS a fermé la connexion (4009 : Authentication failed.)", "Mot de passe incorrect"],
    ["HTTP 401", "Mot de passe incorrect"],
  ])("%s → %s", (erreur, titre) => {
    expect(formaterErreurOBS(erreur, "erreur").titre).toBe(titre);
  });

  it("falls back to the error text itself, as for a refused address", () => {
    expect(formaterErreurOBS("URL invalide : empty host", "erreur")).toEqual({
      titre: "Échec de connexion",
      detail: "URL invalide : empty host",
      conseil: "Vérifiez qu'OBS est lancé et que le serveur WebSocket est activé.",
    });
  });

  it("explains nothing outside the error state or without a text", () => {
    for (const [erreur, etat] of [["Impossible de joindre OBS", "deconnecte"], ["Impossible de joindre OBS", "connecte"], ["", "erreur"], [null, "erreur"]]) {
      expect(formaterErreurOBS(erreur, etat)).toBeNull();
    }
  });
});

describe("saved connection", () => {
  it("a first run gives the default address and no password", async () => {
    expect(await chargerConfigObsSauvee()).toEqual({ url: "ws://127.0.0.1:4455", motDePasse: "" });
  });

  it("keeps the address in the settings store and the password in the vault only", async () => {
    const p = pont.courant;
    await sauvegarderConfigObs("ws://127.0.0.1:4460", "s3cret-é");
    expect(p.magasin.disque).toEqual({ obs_url: "ws://127.0.0.1:4460" });
    expect(JSON.stringify(p.magasin.journal)).not.toContain("s3cret");
    expect(p.texteCoffre("obs_password")).toBe("s3cret-é");
    expect(p.coffre.motDePasse).toBe("cle-coffre-de-test");
    reinitReglages();
    reinitCoffre();
    expect(await chargerConfigObsSauvee()).toEqual({ url: "ws://127.0.0.1:4460", motDePasse: "s3cret-é" });
    // An empty password removes the record.
    await sauvegarderConfigObs("ws://127.0.0.1:4460", "");
    expect(p.texteCoffre("obs_password")).toBeNull();
  });

  it("a vault that cannot open still saves the address, and reading gives the defaults", async () => {
    const p = pont.courant;
    p.coffre.echec = "Coffre indisponible";
    await sauvegarderConfigObs("ws://127.0.0.1:4460", "x");
    expect(p.magasin.disque).toEqual({ obs_url: "ws://127.0.0.1:4460" });
    expect(console.warn).toHaveBeenCalledWith("[connexion-utils] Sauvegarde config OBS échouée:", "Coffre indisponible");
    expect(await chargerConfigObsSauvee()).toEqual({ url: "ws://127.0.0.1:4455", motDePasse: "" });
  });

  it("a vault that can never be opened again is recreated, with a notice", async () => {
    const p = pont.courant;
    let ouvertures = 0;
    const ouvrir = p.vault.ouvrirCoffre;
    p.vault.ouvrirCoffre = async (m) => {
      ouvertures += 1;
      if (ouvertures === 1) throw "Coffre indéchiffrable : clé incorrecte";
      return ouvrir(m);
    };
    p.commandes.twitch_reinitialiser_stronghold = () => null;
    await sauvegarderConfigObs("ws://127.0.0.1:4455", "mdp");
    expect(p.appelsDe("twitch_reinitialiser_stronghold")).toHaveLength(1);
    expect(p.texteCoffre("obs_password")).toBe("mdp");
  });
});

describe("recupererMdpOBSAuto", () => {
  it.each([
    ["settings with a secret", { port: 4460, serverSecret: "abc", authActive: true, source: "standard", urlSuggeree: "ws://127.0.0.1:4460" },
      { url: "ws://127.0.0.1:4460", motDePasse: "abc", source: "standard", authActive: true }],
    ["settings without auth", { port: 4455, serverSecret: null, authActive: false, source: "standard", urlSuggeree: "ws://127.0.0.1:4455" },
      { url: "ws://127.0.0.1:4455", motDePasse: "", source: "standard", authActive: false }],
    ["no settings file", { port: null, serverSecret: null, authActive: false, source: "introuvable", urlSuggeree: "ws://127.0.0.1:4455" }, null],
  ])("%s", async (_cas, lu, attendu) => {
    pont.courant.commandes.obs_lire_config_websocket = () => lu;
    expect(await recupererMdpOBSAuto()).toEqual(attendu);
  });

  it("a rejected reading gives null with a warning", async () => {
    pont.courant.commandes.obs_lire_config_websocket = () => {
      throw "boom";
    };
    expect(await recupererMdpOBSAuto()).toBeNull();
    expect(console.warn).toHaveBeenCalledWith("[connexion-utils] Lecture config OBS auto échouée:", "boom");
  });
});
