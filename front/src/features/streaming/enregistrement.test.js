import { describe, expect, it, vi } from "vitest";
import { traduireEn } from "../../i18n/index.js";
import {
  appliquerParametres,
  chargerParametres,
  choixAvec,
  DEFAUTS,
  ENCODEURS_SIMPLE,
  formatageDepuisTitre,
  masqueDepuisPistes,
  pistesDepuisMasque,
  rechargementRequis,
  titreDepuisFormatage,
} from "./enregistrement.js";

const tr = (cle, valeurs) => traduireEn("fr", `panelEnregistrement.${cle}`, valeurs);

// A profile as OBS 29 answers GetProfileParameter: unset keys give "".
function faussesSorties(profil = {}, { dossier = "/videos", echecs = {} } = {}) {
  const ecrits = [];
  return {
    ecrits,
    profil,
    lireParametreProfil: vi.fn(async (c, n) => profil[`${c}/${n}`] ?? ""),
    lireDossierRecord: vi.fn(async () => dossier),
    ecrireParametreProfil: vi.fn(async (c, n, v) => {
      ecrits.push([c, n, v]);
      return echecs[`${c}/${n}`] ?? true;
    }),
    definirDossierRecord: vi.fn(async (d) => {
      ecrits.push(["SetRecordDirectory", d]);
      return echecs.SetRecordDirectory ?? true;
    }),
  };
}

describe("file name pattern and title", () => {
  it.each([
    ["%CCYY-%MM-%DD %hh-%mm-%ss", ""],
    ["Session speedrun %CCYY-%MM-%DD %hh-%mm-%ss", "Session speedrun"],
    ["  Mon live   %CCYY-%MM-%DD_%hh%mm%ss", "Mon live"],
    ["Replay %hh-%mm", ""],
    ["", ""],
  ])("%j gives the title %j", (formatage, titre) => {
    expect(titreDepuisFormatage(formatage)).toBe(titre);
  });

  it("writes the trimmed title, one space and the pattern, or the pattern alone", () => {
    expect(formatageDepuisTitre("  Session speedrun ")).toBe("Session speedrun %CCYY-%MM-%DD %hh-%mm-%ss");
    expect(formatageDepuisTitre("   ")).toBe("%CCYY-%MM-%DD %hh-%mm-%ss");
    expect(titreDepuisFormatage(formatageDepuisTitre("Essai"))).toBe("Essai");
  });
});

describe("recording settings of the profile", () => {
  it("turns OBS's audio track mask into track numbers and back", () => {
    expect(pistesDepuisMasque("1")).toEqual([1]);
    expect(pistesDepuisMasque("3")).toEqual([1, 2]);
    expect(pistesDepuisMasque("37")).toEqual([1, 3, 6]);
    expect(pistesDepuisMasque("")).toEqual([]);
    expect(masqueDepuisPistes([1, 2])).toBe("3");
    expect(masqueDepuisPistes([2, 6])).toBe("34");
  });

  it("keeps a value set in OBS that the card does not list, shown raw", () => {
    expect(choixAvec(ENCODEURS_SIMPLE, "x264")).toBe(ENCODEURS_SIMPLE);
    expect(choixAvec(ENCODEURS_SIMPLE, "nvenc_hevc").at(-1)).toEqual(["nvenc_hevc", null]);
  });

  it("reads the profile, each mode's own folder, and defaults for what OBS leaves empty", async () => {
    const obs = faussesSorties({
      "Output/Mode": "Advanced",
      "Output/FilenameFormatting": "Partie %CCYY-%MM-%DD %hh-%mm-%ss",
      "SimpleOutput/FilePath": "/videos/simple",
      "AdvOut/RecFilePath": "/videos/avance",
      "SimpleOutput/RecQuality": "Small",
      "AdvOut/RecEncoder": "obs_x264",
      "AdvOut/RecRescale": "true",
      "AdvOut/RecTracks": "3",
    });
    expect(await chargerParametres(obs)).toEqual({
      ...DEFAUTS,
      mode: "Advanced",
      titre: "Partie",
      dossierSimple: "/videos/simple",
      dossierAvance: "/videos/avance",
      qualite: "Small",
      encodeurAvance: "obs_x264",
      rescale: true,
      pistes: "3",
    });
    // Rescaling is on only for the exact text "true".
    obs.profil["AdvOut/RecRescale"] = "1";
    expect((await chargerParametres(obs)).rescale).toBe(false);
  });

  it("keeps what was read when reading breaks off", async () => {
    const obs = faussesSorties({ "Output/Mode": "Advanced" });
    obs.lireDossierRecord.mockRejectedValue(new Error("coquille fermée"));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const f = await chargerParametres(obs);
    expect(f.mode).toBe("Advanced");
    expect(f.dossierSimple).toBe("");
    vi.restoreAllMocks();
  });

  it("writes the Simple settings in order, then the folder", async () => {
    const obs = faussesSorties();
    const f = { ...DEFAUTS, titre: " Essai ", dossierSimple: " /enr ", qualite: "HQ", bitrateVideo: "6000" };
    expect(await appliquerParametres(f, obs, tr)).toEqual([]);
    expect(obs.ecrits).toEqual([
      ["Output", "Mode", "Simple"],
      ["Output", "FilenameFormatting", "Essai %CCYY-%MM-%DD %hh-%mm-%ss"],
      ["SimpleOutput", "RecQuality", "HQ"],
      ["SimpleOutput", "RecFormat", "mkv"],
      ["SimpleOutput", "RecEncoder", "x264"],
      ["SimpleOutput", "VBitrate", "6000"],
      ["SimpleOutput", "ABitrate", "160"],
      ["SetRecordDirectory", "/enr"],
    ]);
  });

  it("writes the Advanced settings, rescale off as \"false\" with its resolution still written", async () => {
    const obs = faussesSorties();
    const f = { ...DEFAUTS, mode: "Advanced", encodeurAvance: "obs_x264", rescale: false, resolution: "1280x720", pistes: "5" };
    await appliquerParametres(f, obs, tr);
    expect(obs.ecrits).toEqual([
      ["Output", "Mode", "Advanced"],
      ["Output", "FilenameFormatting", "%CCYY-%MM-%DD %hh-%mm-%ss"],
      ["AdvOut", "RecFormat", "mkv"],
      ["AdvOut", "RecEncoder", "obs_x264"],
      ["AdvOut", "RecRescale", "false"],
      ["AdvOut", "RecRescaleRes", "1280x720"],
      ["AdvOut", "RecTracks", "5"],
      ["AdvOut", "RecMuxerCustom", ""],
    ]);
  });

  it("goes on after failed writes and lists every failure", async () => {
    const obs = faussesSorties({}, { echecs: { "Output/Mode": "Non connecté à OBS", "SimpleOutput/ABitrate": "Timeout : OBS n'a pas répondu en 10s" } });
    const erreurs = await appliquerParametres({ ...DEFAUTS }, obs, tr);
    expect(erreurs).toEqual(["Mode de sortie : Non connecté à OBS", "Débit audio : Timeout : OBS n'a pas répondu en 10s"]);
    expect(obs.ecrits).toHaveLength(7);
    expect(tr("notifErreurs", { erreurs: erreurs.join(", ") })).toBe(
      "Erreurs : Mode de sortie : Non connecté à OBS, Débit audio : Timeout : OBS n'a pas répondu en 10s",
    );
  });

  it("sets the folder in the mode's own setting where OBS has no SetRecordDirectory (OBS 29)", async () => {
    const refus = "Requête SetRecordDirectory échouée : Your request type is not valid.";
    const obs = faussesSorties({}, { echecs: { SetRecordDirectory: refus } });
    expect(await appliquerParametres({ ...DEFAUTS, mode: "Advanced", dossierAvance: "/enr/avance" }, obs, tr)).toEqual([]);
    expect(obs.ecrits.slice(-2)).toEqual([["SetRecordDirectory", "/enr/avance"], ["AdvOut", "RecFilePath", "/enr/avance"]]);

    const obs2 = faussesSorties({}, { echecs: { SetRecordDirectory: refus, "SimpleOutput/FilePath": "Non connecté à OBS" } });
    expect(await appliquerParametres({ ...DEFAUTS, dossierSimple: "/enr" }, obs2, tr)).toEqual(["Dossier : Non connecté à OBS"]);
    // No folder given: the folder is left alone.
    const obs3 = faussesSorties();
    await appliquerParametres({ ...DEFAUTS }, obs3, tr);
    expect(obs3.definirDossierRecord).not.toHaveBeenCalled();
  });

  it("says when OBS applies a change only after reloading its outputs", () => {
    const base = { ...DEFAUTS };
    expect(rechargementRequis(base, { ...base, formatSimple: "mp4", titre: "x", rescale: true })).toBe(false);
    expect(rechargementRequis(base, { ...base, mode: "Advanced" })).toBe(true);
    expect(rechargementRequis(base, { ...base, qualite: "Lossless" })).toBe(true);
    expect(rechargementRequis(base, { ...base, encodeurSimple: "x264_lowcpu" })).toBe(true);
    // The other mode's encoder is not in use.
    expect(rechargementRequis(base, { ...base, encodeurAvance: "obs_x264" })).toBe(false);
    expect(rechargementRequis({ ...base, mode: "Advanced" }, { ...base, mode: "Advanced", encodeurAvance: "obs_x264" })).toBe(true);
  });
});
