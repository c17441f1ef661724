// Logic of the widget options panel that does not need the page: the media
// pick (dialog, refused formats, import), the sound button and slider, the
// splits-file count, and the calls to the modules of the widget kinds.
import { traduire } from "../../i18n/index.js";
import { dialog, fs, invoke } from "../../lib/coquille.js";
import { changerDeviceCamera } from "../camera/camera.js";
import { arreterCaptureInput, demarrerCaptureInput } from "../input_viewer/input-viewer.js";
import { arreterSplitter, chargerScriptAsl, demarrerSplitter, majSettingsSplitter } from "../speedrun/speedrun.js";
import { EXTENSIONS_VIDEO, extensionDe, nomFichierDe } from "./edition.js";

export const EXTENSIONS_VIDEO_REFUSEES = Object.freeze(["mkv", "avi", "wmv", "flv", "ts", "mpg", "mpeg"]);
export const EXTENSIONS_IMAGE_DIALOGUE = Object.freeze(["png", "jpg", "jpeg", "gif", "webp"]);

const CLES_TYPES = Object.freeze({
  media: "widgetOptionsPanel.typeMedia",
  chat: "widgetOptionsPanel.typeChat",
  vide: "widgetOptionsPanel.typeVide",
  input_viewer: "widgetOptionsPanel.typeInputViewer",
  camera: "widgetOptionsPanel.typeCamera",
  speedrun: "widgetOptionsPanel.typeSpeedrun",
});

/** The kind's name in the panel header (the raw type for an unknown one). */
export function nomType(type, tr = traduire) {
  return Object.hasOwn(CLES_TYPES, type) ? tr(CLES_TYPES[type]) : String(type ?? "");
}

const facilites = () => ({
  ouvrir: (options) => dialog.open(options),
  message: (texte, options) => dialog.message(texte, options),
  importer: (chemin) => invoke("importer_media", { cheminSource: chemin }),
});

/**
 * Media pick: {url, kind, nomFichier}, or null when cancelled, refused or
 * failed. A refused video format is told in a message box; other failures
 * are passed to `signaler` (the process's own text).
 */
export async function choisirMedia({ ouvrir, message, importer } = facilites(), signaler = () => {}) {
  try {
    const chemin = await ouvrir({
      filtres: [{ nom: traduire("widgetOptionsPanel.filtreImagesVideos"), extensions: [...EXTENSIONS_IMAGE_DIALOGUE, ...EXTENSIONS_VIDEO] }],
      multiple: false,
    });
    if (typeof chemin !== "string" || chemin === "") return null;
    const ext = extensionDe(chemin);
    if (EXTENSIONS_VIDEO_REFUSEES.includes(ext)) {
      await message(traduire("widgetOptionsPanel.formatVideoNonSupporteMsg", { ext }), {
        titre: traduire("widgetOptionsPanel.formatVideoNonSupporteTitle"),
        genre: "avertissement",
      });
      return null;
    }
    const url = await importer(chemin);
    if (typeof url !== "string" || url === "") throw "réponse d'import invalide";
    return { url, kind: EXTENSIONS_VIDEO.includes(ext) ? "video" : "image", nomFichier: nomFichierDe(chemin) };
  } catch (e) {
    console.error("[WidgetOptions] Erreur import média :", e);
    signaler(e);
    return null;
  }
}

export const recordMedia = (pick) => ({ kind: pick.kind, cheminAbsolu: pick.url, nomFichier: pick.nomFichier, boucle: true, muet: true, volume: 1 });

export function estAudible(contenu) {
  const v = Number(contenu?.volume ?? 1);
  return Number.isFinite(v) && v > 0 && contenu?.muet === false;
}

/** Content patch of the sound button. */
export function patchBoutonSon(contenu) {
  if (estAudible(contenu)) return { muet: true };
  const v = Number(contenu?.volume);
  return { muet: false, volume: Number.isFinite(v) && v > 0 ? v : 1 };
}

/** Content patch of the volume slider. */
export function patchVolume(valeur) {
  const v = Math.min(1, Math.max(0, Number(valeur) || 0));
  return { volume: v, muet: v === 0 };
}

/** Segments of a LiveSplit file: "<Segment" then white space or ">", any case. */
export function compterSegmentsLss(texte) {
  return (String(texte ?? "").match(/<Segment[\s>]/gi) ?? []).length;
}

/** {start, split, reset} from the auto-split script's settings list (missing: true). */
export function reglagesAsl(liste) {
  const valeur = (id) => {
    const e = Array.isArray(liste) ? liste.find((x) => x?.id === id) : undefined;
    return e === undefined ? true : e.value === true;
  };
  return { start: valeur("start"), split: valeur("split"), reset: valeur("reset") };
}

/** Whole, non-negative splits total read from the number field (0 when not a number). */
export function lireTotalSplits(valeur) {
  const n = parseInt(String(valeur ?? ""), 10);
  return Number.isFinite(n) ? Math.max(0, n) : 0;
}

// The modules of the widget kinds are reached through their commands.
export const modulesWidgets = {
  speedrunChargerAsl: (path) => chargerScriptAsl(path),
  speedrunDemarrer: (totalSplits) => demarrerSplitter(totalSplits),
  speedrunArreter: () => arreterSplitter(),
  speedrunReglages: (s) => majSettingsSplitter(s.start, s.split, s.reset),
  // The capture is reference-counted by the input viewer.
  captureDemarrer: () => demarrerCaptureInput(),
  captureArreter: () => arreterCaptureInput(),
  listerCameras: () => invoke("lister_devices_camera_obs"),
  // Resolves once OBS took the device, else rejects with its reason.
  changerCamera: async (widgetId, deviceId) => {
    const r = await changerDeviceCamera(widgetId, deviceId);
    if (!r.ok) throw r.erreur;
  },
  ouvrirFichier: (nomFiltre, extension) => dialog.open({ filtres: [{ nom: nomFiltre, extensions: [extension] }], multiple: false }),
  lireTexte: (chemin) => fs.lireTexte(chemin),
};
