// What the waiting-screen card does beyond showing fields: the duration
// typed as minutes and seconds, and the background video import.
import { traduire } from "../../i18n/index.js";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { notifierErreur, notifierSucces } from "../notifications/notifications.js";
import { choisirVideoDecodable } from "../transitions/import-video.js";
import { mettreAJourConfigEcranAttente } from "./ecran-attente.js";

export const PRESETS_DUREE = Object.freeze([
  { libelle: "10s", duree: 10 },
  { libelle: "30s", duree: 30 },
  { libelle: "1min", duree: 60 },
  { libelle: "5min", duree: 300 },
  { libelle: "10min", duree: 600 },
]);

const entier = (texte) => {
  const n = Math.floor(Number(texte));
  return texte !== "" && Number.isFinite(n) ? n : 0;
};

/** Minutes typed: max(0, whole number) x 60 plus the current seconds (no upper bound). */
export const dureeDepuisMinutes = (texte, duree) => Math.max(0, entier(String(texte ?? "").trim())) * 60 + (duree % 60);

/** Seconds typed, clamped to 0..59, after the current minutes. */
export const dureeDepuisSecondes = (texte, duree) =>
  Math.floor(duree / 60) * 60 + Math.min(59, Math.max(0, entier(String(texte ?? "").trim())));

const dernierComposant = (chemin) => chemin.split(/[/\\]/).pop() ?? chemin;

/** Picks a video, refuses formats the web engines cannot decode, imports it into the media folder. */
export async function importerVideoEcranAttente() {
  let chemin;
  try {
    chemin = await choisirVideoDecodable("ecranAttente", "[Écran d'attente]");
  } catch (e) {
    console.error("[Écran d'attente] Erreur import vidéo :", texteErreur(e));
    notifierErreur(traduire("ecranAttente.notifImportEchoue"), 3000);
    return;
  }
  if (chemin === null) return;

  try {
    const nom = await invoke("importer_media", { cheminSource: chemin });
    if (typeof nom !== "string" || nom === "") throw "Réponse de l'import illisible";
    mettreAJourConfigEcranAttente({ mediaData: { type: "video", url: nom, nom: dernierComposant(chemin) }, fondAnime: false });
    notifierSucces(traduire("ecranAttente.notifVideoImportee"), 2000);
  } catch (e) {
    console.error("[Écran d'attente] Erreur import vidéo :", texteErreur(e));
    notifierErreur(traduire("ecranAttente.notifImportEchoue"), 3000);
  }
}
