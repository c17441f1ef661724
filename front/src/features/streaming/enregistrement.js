// The recording settings of OBS's current profile, as the recording card
// edits them: the values OBS Studio 29 itself offers on Linux, reading them
// from the profile, and writing them back.
//
// What OBS does with a written value (checked against OBS 29.0): the file
// format, the file name pattern, the folder, the rescaling and the audio
// tracks take effect at the next recording. The output mode, the Simple
// quality and the encoders are built into OBS's outputs, which OBS only
// rebuilds when it reloads them (switching profile, restarting OBS, or OK in
// its Settings window); until then the recordings keep the old ones.

/** OBS's default file name pattern; a title goes in front of it. */
export const MOTIF_DATE = "%CCYY-%MM-%DD %hh-%mm-%ss";

// [value OBS stores, label key of the card's section]
export const QUALITES = Object.freeze([
  ["Stream", "optQualiteStream"],
  ["Small", "optQualiteHaute"],
  ["HQ", "optQualiteIndiscernable"],
  ["Lossless", "optQualiteSansPerte"],
]);

export const FORMATS = Object.freeze([
  ["mkv", "optFmtMkv"],
  ["mp4", "optFmtMp4"],
  ["mov", "optFmtMov"],
  ["flv", "optFmtFlv"],
  ["ts", "optFmtTs"],
]);

// Simple mode names an encoder family; Advanced mode an encoder id ("none":
// the stream's own encoder). Hardware encoders exist only where OBS finds
// the hardware: with a missing one, OBS refuses to start recording.
export const ENCODEURS_SIMPLE = Object.freeze([
  ["x264", "optEncX264"],
  ["x264_lowcpu", "optEncX264Leger"],
  ["nvenc", "optEncNvenc"],
]);

export const ENCODEURS_AVANCE = Object.freeze([
  ["none", "optEncCommeStream"],
  ["obs_x264", "optEncX264"],
  ["ffmpeg_nvenc", "optEncNvenc"],
  ["ffmpeg_vaapi", "optEncVaapi"],
]);

export const RESOLUTIONS = Object.freeze([
  ["1920x1080", "optRes1080"],
  ["1280x720", "optRes720"],
  ["854x480", "optRes480"],
  ["640x360", "optRes360"],
]);

/** OBS's audio tracks, 1 to 6; the profile keeps the chosen ones as a bit mask. */
export const PISTES = Object.freeze([1, 2, 3, 4, 5, 6]);

export const DEFAUTS = Object.freeze({
  mode: "Simple",
  titre: "",
  dossierSimple: "",
  dossierAvance: "",
  qualite: "Stream",
  formatSimple: "mkv",
  encodeurSimple: "x264",
  bitrateVideo: "2500",
  bitrateAudio: "160",
  formatAvance: "mkv",
  encodeurAvance: "none",
  rescale: false,
  resolution: "1920x1080",
  pistes: "1",
  muxer: "",
});

/**
 * The choices of a list, plus the form's current value when OBS holds one
 * this card does not offer (set in OBS itself): it stays as it is, shown raw.
 */
export function choixAvec(choix, valeur) {
  if (typeof valeur !== "string" || valeur === "" || choix.some(([v]) => v === valeur)) return choix;
  return [...choix, [valeur, null]];
}

/** The title in front of the date pattern, or "" when the pattern starts the name. */
export function titreDepuisFormatage(formatage) {
  if (typeof formatage !== "string") return "";
  const m = /%CCYY.*%ss/.exec(formatage);
  return m && m.index > 0 ? formatage.slice(0, m.index).trim() : "";
}

export function formatageDepuisTitre(titre) {
  const t = String(titre ?? "").trim();
  return t === "" ? MOTIF_DATE : `${t} ${MOTIF_DATE}`;
}

/** [1, 2] from the mask "3"; nothing readable gives []. */
export function pistesDepuisMasque(masque) {
  const n = Number.parseInt(String(masque ?? ""), 10);
  if (!Number.isInteger(n) || n <= 0) return [];
  return PISTES.filter((p) => (n & (1 << (p - 1))) !== 0);
}

export function masqueDepuisPistes(pistes) {
  return String(pistes.reduce((m, p) => m | (1 << (p - 1)), 0));
}

const texteNonVide = (v) => typeof v === "string" && v !== "";

/**
 * Reads the form from OBS's profile, in a fixed order; each non-empty value
 * replaces the default. A failure stops the reading and keeps what was read.
 * @param {{lireParametreProfil: (c: string, n: string) => Promise<string|null>,
 *          lireDossierRecord: () => Promise<string|null>}} obs
 */
export async function chargerParametres(obs) {
  const f = { ...DEFAUTS };
  const lire = async (categorie, nom, champ) => {
    const v = await obs.lireParametreProfil(categorie, nom);
    if (texteNonVide(v)) f[champ] = v;
    return v;
  };
  try {
    await lire("Output", "Mode", "mode");
    const formatage = await obs.lireParametreProfil("Output", "FilenameFormatting");
    if (texteNonVide(formatage)) f.titre = titreDepuisFormatage(formatage);
    const dossier = await obs.lireDossierRecord();
    if (texteNonVide(dossier)) {
      f.dossierSimple = dossier;
      f.dossierAvance = dossier;
    }
    // Each mode keeps its own folder in the profile.
    await lire("SimpleOutput", "FilePath", "dossierSimple");
    await lire("AdvOut", "RecFilePath", "dossierAvance");
    await lire("SimpleOutput", "RecQuality", "qualite");
    await lire("SimpleOutput", "RecFormat", "formatSimple");
    await lire("SimpleOutput", "RecEncoder", "encodeurSimple");
    await lire("SimpleOutput", "VBitrate", "bitrateVideo");
    await lire("SimpleOutput", "ABitrate", "bitrateAudio");
    await lire("AdvOut", "RecFormat", "formatAvance");
    await lire("AdvOut", "RecEncoder", "encodeurAvance");
    f.rescale = (await obs.lireParametreProfil("AdvOut", "RecRescale")) === "true";
    await lire("AdvOut", "RecRescaleRes", "resolution");
    await lire("AdvOut", "RecTracks", "pistes");
    await lire("AdvOut", "RecMuxerCustom", "muxer");
  } catch (e) {
    console.warn("[Enregistrement] Lecture des paramètres interrompue :", e);
  }
  return f;
}

/** The profile writes of a form, in order: [categorie, nom, valeur, error key]. */
export function ecritures(f) {
  const liste = [
    ["Output", "Mode", f.mode, "errMode"],
    ["Output", "FilenameFormatting", formatageDepuisTitre(f.titre), "errTitre"],
  ];
  if (f.mode === "Advanced") {
    liste.push(
      ["AdvOut", "RecFormat", f.formatAvance, "errFormat"],
      ["AdvOut", "RecEncoder", f.encodeurAvance, "errEncodeur"],
      ["AdvOut", "RecRescale", f.rescale ? "true" : "false", "errRescale"],
      ["AdvOut", "RecRescaleRes", f.resolution, "errResolution"],
      ["AdvOut", "RecTracks", f.pistes, "errPistes"],
      ["AdvOut", "RecMuxerCustom", f.muxer, "errMuxer"],
    );
  } else {
    liste.push(
      ["SimpleOutput", "RecQuality", f.qualite, "errQualite"],
      ["SimpleOutput", "RecFormat", f.formatSimple, "errFormat"],
      ["SimpleOutput", "RecEncoder", f.encodeurSimple, "errEncodeur"],
      ["SimpleOutput", "VBitrate", String(f.bitrateVideo), "errBitrateVideo"],
      ["SimpleOutput", "ABitrate", String(f.bitrateAudio), "errBitrateAudio"],
    );
  }
  return liste;
}

/**
 * True when the form changes something OBS applies only after reloading its
 * outputs (mode, Simple quality, encoder of the chosen mode).
 */
export function rechargementRequis(initial, f) {
  if (!initial) return false;
  if (initial.mode !== f.mode) return true;
  if (f.mode === "Advanced") return initial.encodeurAvance !== f.encodeurAvance;
  return initial.qualite !== f.qualite || initial.encodeurSimple !== f.encodeurSimple;
}

/**
 * Writes the form into OBS's profile, every write tried even after a failed
 * one. The folder goes through SetRecordDirectory where OBS has it, else
 * (OBS 29) straight into the chosen mode's folder setting.
 * @param {{ecrireParametreProfil: Function, definirDossierRecord: Function}} obs
 *   each resolves to true or the error text
 * @param {(cle: string, valeurs?: object) => string} tr
 * @returns {Promise<string[]>} the error texts
 */
export async function appliquerParametres(f, obs, tr) {
  const erreurs = [];
  for (const [categorie, nom, valeur, cleErreur] of ecritures(f)) {
    const r = await obs.ecrireParametreProfil(categorie, nom, valeur);
    if (r !== true) erreurs.push(tr(cleErreur, { erreur: r }));
  }
  const avance = f.mode === "Advanced";
  const dossier = String((avance ? f.dossierAvance : f.dossierSimple) ?? "").trim();
  if (dossier !== "") {
    let r = await obs.definirDossierRecord(dossier);
    if (r !== true) r = await obs.ecrireParametreProfil(avance ? "AdvOut" : "SimpleOutput", avance ? "RecFilePath" : "FilePath", dossier);
    if (r !== true) erreurs.push(tr("errDossier", { erreur: r }));
  }
  return erreurs;
}
