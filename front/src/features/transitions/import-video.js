// Choosing and importing the transition video. Formats the web engines of
// the broadcast window and of OBS's browser source cannot decode are refused
// with a warning before anything is copied.
import { dialog, invoke, texteErreur } from "../../lib/coquille.js";
import { traduire } from "../../i18n/index.js";
import { notifierErreur } from "../notifications/notifications.js";
import { definirVideoTransition } from "./transitions.js";

export const EXTENSIONS_VIDEO = Object.freeze(["mp4", "webm", "m4v", "mov", "ogv"]);
export const EXTENSIONS_NON_DECODABLES = Object.freeze(["mkv", "avi", "wmv", "flv", "ts", "mpg", "mpeg"]);

/** The lower-cased text after the last "." of the file name ("" without one). */
export function extensionDe(chemin) {
  const nom = String(chemin ?? "").split(/[/\\]/).pop() ?? "";
  const i = nom.lastIndexOf(".");
  return i < 0 ? "" : nom.slice(i + 1).toLowerCase();
}

/**
 * Opens the file dialog for one video and refuses, with a warning box, the
 * formats the web engines cannot decode. Resolves to the chosen path, or null
 * when cancelled or refused; rejects when the dialog cannot open.
 * @param {string} section translation section holding filtreVideos, erreurFormat, formatVideoNonSupporte
 * @param {string} etiquette the caller's log tag, such as "[Transitions]"
 */
export async function choisirVideoDecodable(section, etiquette) {
  const choix = await dialog.open({
    multiple: false,
    filtres: [{ nom: traduire(`${section}.filtreVideos`), extensions: [...EXTENSIONS_VIDEO] }],
  });
  const chemin = typeof choix === "string" ? choix : typeof choix?.path === "string" ? choix.path : null;
  if (!chemin) return null;
  const ext = extensionDe(chemin);
  if (!EXTENSIONS_NON_DECODABLES.includes(ext)) return chemin;
  try {
    await dialog.message(traduire(`${section}.erreurFormat`, { ext }), {
      titre: traduire(`${section}.formatVideoNonSupporte`),
      genre: "avertissement",
    });
  } catch (e) {
    console.warn(`${etiquette} Erreur import vidéo :`, texteErreur(e));
  }
  return null;
}

/** Opens the file dialog and imports the chosen video; resolves to the new name or null. */
export async function importerVideoTransition() {
  let chemin;
  try {
    chemin = await choisirVideoDecodable("carteTransition", "[Transitions]");
  } catch (e) {
    console.warn("[Transitions] Erreur import vidéo :", texteErreur(e));
    notifierErreur(texteErreur(e));
    return null;
  }
  if (chemin === null) return null;

  try {
    const nom = await invoke("importer_media", { cheminSource: chemin });
    if (typeof nom !== "string" || nom === "") throw "Réponse de l'import illisible";
    definirVideoTransition(nom);
    return nom;
  } catch (e) {
    console.warn("[Transitions] Erreur import vidéo :", texteErreur(e));
    notifierErreur(texteErreur(e));
    return null;
  }
}
