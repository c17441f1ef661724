import { flushSync, mount, tick, unmount } from "svelte";
import { get } from "svelte/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/coquille.js", async () => (await import("../obs/faux-pont.js")).coquilleFactice());

import { _reinitialiserPourTests as reinitialiserNotifications, notifications } from "../notifications/notifications.js";
import { _reinitialiserPourTests as oublierCoffre } from "../obs/coffre.js";
import { appelsDe, pont, reinitialiserPont } from "../obs/faux-pont.js";
import { _reinitialiserPourTests as reinitialiserObs } from "../obs/obs.js";
import { _reinitialiserPourTests as oublierReglages } from "../reglages/reglages.js";
import { streamInfo } from "../twitch/twitch.js";
import { etatConnexion } from "../obs/obs.js";
import PanelEnregistrement from "./PanelEnregistrement.svelte";
import PanelStreaming from "./PanelStreaming.svelte";
import StatsStream from "./StatsStream.svelte";
import { _reinitialiserPourTests as reinitialiserStats, statsActuelles } from "./stats.js";

let vue;
const attendre = async () => {
  for (let i = 0; i < 10; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
  flushSync();
};
const messages = () => get(notifications).map((n) => [n.type, n.message]);
const q = (css) => document.querySelector(css);
function saisir(css, valeur) {
  q(css).value = valeur;
  q(css).dispatchEvent(new Event(q(css).tagName === "SELECT" ? "change" : "input", { bubbles: true }));
  flushSync();
}
const soumettre = async () => {
  q("form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  await attendre();
};

beforeEach(() => {
  reinitialiserPont({
    obs_statut_stream: { actif: false },
    obs_statut_record: { actif: false },
    obs_lire_config_stream: null,
    obs_lire_dossier_record: "",
    obs_lire_parametre_profil: "",
    ...Object.fromEntries(
      ["obs_ecrire_config_stream", "obs_ecrire_parametre_profil", "obs_start_stream", "obs_start_record", "obs_definir_dossier_record"].map((c) => [c, null]),
    ),
  });
  reinitialiserObs();
  reinitialiserNotifications();
  oublierCoffre();
  oublierReglages();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  if (vue) unmount(vue);
  vue = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("streaming card", () => {
  it("applies the key to OBS as its Twitch service, keeping the key out of the settings store", async () => {
    pont.reponses.obs_lire_config_stream = { typeService: "rtmp_custom", parametres: { server: "rtmp://x" } };
    vue = mount(PanelStreaming, { target: document.body });
    await attendre();
    const appliquer = q('[data-action="appliquer-obs"]');
    expect(q('input[name="cle-stream"]').type).toBe("password");
    expect(appliquer.disabled).toBe(true);
    saisir('input[name="nom-chaine"]', "ma_chaine");
    saisir('input[name="cle-stream"]', "live_42_secret");
    saisir('select[name="serveur"]', "rtmp://contribute.twitch.tv/app/");
    expect(appliquer.disabled).toBe(false);
    await soumettre();
    expect(appelsDe("obs_ecrire_config_stream")).toEqual([
      {
        typeService: "rtmp_common",
        parametres: { service: "Twitch", server: "rtmp://contribute.twitch.tv/app/", key: "live_42_secret", bwtest: false },
      },
    ]);
    expect(messages()).toEqual([["succes", "Streaming settings applied to OBS"]]);
    expect(pont.magasin.disque).toEqual({ compte_twitch: { nomChaine: "ma_chaine", serveur: "rtmp://contribute.twitch.tv/app/" } });
    expect(pont.coffre.sauve("stream_key")).toBe("live_42_secret");
  });

  it("fills an empty key field with the key OBS holds, not over a saved one", async () => {
    pont.reponses.obs_lire_config_stream = { typeService: "rtmp_common", parametres: { service: "Twitch", key: "cle-obs" } };
    vue = mount(PanelStreaming, { target: document.body });
    await attendre();
    expect(q('input[name="cle-stream"]').value).toBe("cle-obs");
    unmount(vue);
    pont.coffre.set("stream_key", "cle-sauvee");
    vue = mount(PanelStreaming, { target: document.body });
    await attendre();
    expect(q('input[name="cle-stream"]').value).toBe("cle-sauvee");
  });

  it("tells OBS's refusal to start the stream", async () => {
    pont.reponses.obs_start_stream = () => {
      throw "Requête StartStream échouée : The stream output is already active.";
    };
    vue = mount(PanelStreaming, { target: document.body });
    await attendre();
    q('[data-action="basculer-stream"]').click();
    await attendre();
    expect(messages()).toEqual([["erreur", "Error starting stream: Requête StartStream échouée : The stream output is already active."]]);
  });
});

describe("recording card", () => {
  const profil = {
    "Output/Mode": "Simple",
    "Output/FilenameFormatting": "Partie %CCYY-%MM-%DD %hh-%mm-%ss",
    "SimpleOutput/FilePath": "/videos",
    "SimpleOutput/RecQuality": "Small",
  };

  // OBS's answers to the profile reads wait until the test lets them go.
  let libererLecture;
  beforeEach(() => {
    const lectureRetenue = new Promise((r) => (libererLecture = r));
    pont.reponses.obs_lire_parametre_profil = async ({ categorie, nom }) => {
      await lectureRetenue;
      return profil[`${categorie}/${nom}`] ?? "";
    };
    pont.reponses.obs_lire_dossier_record = "/videos";
    pont.reponses.obs_definir_dossier_record = () => {
      throw "Requête SetRecordDirectory échouée : Your request type is not valid.";
    };
  });

  it("keeps the fields locked until OBS's values are read, then applies them and says what waits for OBS to reload", async () => {
    vue = mount(PanelEnregistrement, { target: document.body });
    await attendre();
    expect(q("fieldset").disabled).toBe(true);
    libererLecture();
    await attendre();
    expect(q("fieldset").disabled).toBe(false);
    expect(q('input[name="titre-video"]').value).toBe("Partie");
    expect(q('select[name="qualite"]').value).toBe("Small");

    saisir('select[name="format"]', "mp4");
    await soumettre();
    expect(appelsDe("obs_ecrire_parametre_profil").map((a) => `${a.categorie}/${a.nom}=${a.valeur}`)).toEqual([
      "Output/Mode=Simple",
      "Output/FilenameFormatting=Partie %CCYY-%MM-%DD %hh-%mm-%ss",
      "SimpleOutput/RecQuality=Small",
      "SimpleOutput/RecFormat=mp4",
      "SimpleOutput/RecEncoder=x264",
      "SimpleOutput/VBitrate=2500",
      "SimpleOutput/ABitrate=160",
      "SimpleOutput/FilePath=/videos",
    ]);
    // The format applies at the next recording: no reload notice.
    expect(messages()).toEqual([["succes", "Recording settings applied"]]);

    reinitialiserNotifications();
    saisir('select[name="qualite"]', "Lossless");
    await soumettre();
    expect(messages().map(([type]) => type)).toEqual(["succes", "info"]);
    expect(messages()[1][1]).toContain("reloads its outputs");
  });

  it("refuses bitrates that are not whole positive numbers", async () => {
    libererLecture();
    vue = mount(PanelEnregistrement, { target: document.body });
    await attendre();
    const bouton = q('[data-action="appliquer-parametres"]');
    expect(bouton.disabled).toBe(false);
    saisir('input[type="number"]', "");
    expect(bouton.disabled).toBe(true);
  });

  it("starts recording with its notice, and offers no pause while idle", async () => {
    libererLecture();
    vue = mount(PanelEnregistrement, { target: document.body });
    await attendre();
    q('[data-action="basculer-record"]').click();
    await attendre();
    expect(appelsDe("obs_start_record")).toHaveLength(1);
    expect(messages()).toEqual([["succes", "Recording started"]]);
    expect(q('[data-action="pause-record"]')).toBeNull();
  });
});

describe("stream health card", () => {
  beforeEach(() => {
    reinitialiserStats();
    streamInfo.set(null);
  });

  it("asks for OBS, then waits for the first figures, then shows the live header", async () => {
    vue = mount(StatsStream, { target: document.body });
    flushSync();
    expect(q(".vide").textContent).toBe("Connect OBS to see your stream's health.");
    expect(appelsDe("obs_stats_stream")).toEqual([]);

    let repondre;
    pont.reponses.obs_stats_stream = () => new Promise((r) => (repondre = r));
    etatConnexion.set("connecte");
    unmount(vue);
    vue = mount(StatsStream, { target: document.body });
    await attendre();
    expect(q(".vide").textContent).toBe("Collecting measurements…");
    repondre({ streamActif: true, streamDuree: 65000, streamReconnect: true, cpu: 90 });
    streamInfo.set({ viewer_count: 2 });
    await attendre();
    expect(q(".entete").textContent.replace(/\s+/g, " ").trim()).toBe("LIVE 1:05 2 viewers Reconnecting…");
    expect(q('[data-indicateur="cpu"]').classList.contains("crit")).toBe(true);
    // One sample: no curve yet.
    expect(q(".courbe")).toBeNull();
    expect(q(".attente").textContent).toBe("Measuring bitrate…");
    etatConnexion.set("deconnecte");
  });
});
