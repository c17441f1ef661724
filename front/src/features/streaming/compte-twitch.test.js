import { get } from "svelte/store";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { _reinitialiserPourTests as oublierCoffre } from "../obs/coffre.js";
import { pont, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as oublierReglages } from "../reglages/reglages.js";
import {
  appliquerCompteTwitch,
  chargerCompteTwitch,
  compteTwitch,
  ENREGISTREMENT_CLE_STREAM,
  parametresServiceTwitch,
} from "./compte-twitch.js";

const compte = { plateforme: "twitch", nomChaine: "ma_chaine", cleStream: "live_123_abc", serveur: "auto" };

beforeEach(() => {
  reinitialiserPont();
  oublierCoffre();
  oublierReglages();
});

describe("stream key and Twitch server", () => {
  it("keeps the key in the vault and only the channel and server in the settings store", async () => {
    const ecrire = vi.fn(async () => true);
    expect(await appliquerCompteTwitch(compte, ecrire)).toEqual({ obs: true, sauvegarde: true });
    expect(pont.magasin.disque).toEqual({ compte_twitch: { nomChaine: "ma_chaine", serveur: "auto" } });
    expect(JSON.stringify(pont.magasin.journal)).not.toContain("live_123_abc");
    expect(pont.coffre.sauve(ENREGISTREMENT_CLE_STREAM)).toBe("live_123_abc");

    // A new page reads both back.
    oublierReglages();
    oublierCoffre();
    compteTwitch.set({});
    expect(await chargerCompteTwitch()).toEqual(compte);
    expect(get(compteTwitch)).toEqual(compte);
  });

  it("writes OBS's own Twitch service: the common RTMP service named Twitch", async () => {
    const ecrire = vi.fn(async () => true);
    await appliquerCompteTwitch({ ...compte, serveur: "rtmp://live.twitch.tv/app/" }, ecrire);
    expect(ecrire).toHaveBeenCalledWith("rtmp_common", {
      service: "Twitch",
      server: "rtmp://live.twitch.tv/app/",
      key: "live_123_abc",
      bwtest: false,
    });
    expect(parametresServiceTwitch({ ...compte, serveur: "" }).server).toBe("auto");
  });

  it("still configures OBS when the vault cannot save, and reports both outcomes", async () => {
    pont.echecCoffre = "Coffre verrouillé";
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const ecrire = vi.fn(async () => "Requête SetStreamServiceSettings échouée : refus");
    expect(await appliquerCompteTwitch(compte, ecrire)).toEqual({
      obs: "Requête SetStreamServiceSettings échouée : refus",
      sauvegarde: "Coffre verrouillé",
    });
    expect(ecrire).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });

  it("starts from the defaults when nothing is saved", async () => {
    expect(await chargerCompteTwitch()).toEqual({ plateforme: "twitch", nomChaine: "", cleStream: "", serveur: "auto" });
  });
});
