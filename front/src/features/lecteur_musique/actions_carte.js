// What the music card's buttons do beyond the store: importing audio files
// one after another, and routing the music to OBS.
import { dialog, invoke } from "../../lib/coquille.js";
import { traduire } from "../../i18n/index.js";
import { notifier } from "../notifications/notifications.js";
import { ajouterPiste, definirSourceAudioObs } from "./lecteur_musique.js";

export const EXTENSIONS_AUDIO = ["mp3", "wav", "ogg", "flac", "m4a", "aac", "opus", "weba"];

const defauts = () => ({
  choisir: () => dialog.open({ multiple: true, filtres: [{ nom: "Audio", extensions: EXTENSIONS_AUDIO }] }),
  importer: (cheminSource) => invoke("lecteur_musique_importer", { cheminSource }),
  configurer: (args) => invoke("lecteur_musique_configurer_audio", args),
  ajouter: ajouterPiste,
  definirSource: definirSourceAudioObs,
  notifier,
  t: traduire,
});

/** The add button: each chosen file imported in turn; resolves with the number added. */
export async function importerFichiersAudio(deps = {}) {
  const d = { ...defauts(), ...deps };
  let chemins;
  try {
    chemins = await d.choisir();
  } catch (e) {
    console.error("[LecteurMusique] Erreur dialogue import :", e);
    return 0;
  }
  if (!chemins) return 0;
  let ajoutes = 0;
  for (const chemin of Array.isArray(chemins) ? chemins : [chemins]) {
    try {
      const r = await d.importer(chemin);
      console.info("[LecteurMusique] Import résultat :", r);
      d.ajouter(r.nom_unique, 0, r.nom_original);
      ajoutes++;
    } catch (e) {
      console.error("[LecteurMusique] Erreur import audio :", e);
      d.notifier(d.t("lecteurMusique.notifErreurImport", { erreur: String(e) }), "erreur");
    }
  }
  if (ajoutes > 0) d.notifier(d.t("lecteurMusique.notifPistesAjoutees", { nombre: ajoutes }), "succes");
  return ajoutes;
}

/** The OBS footer's button. */
export async function routerVersObs(volume, deps = {}) {
  const d = { ...defauts(), ...deps };
  try {
    const nom = await d.configurer({ volume, sourceId: null });
    d.definirSource(nom);
    d.notifier(d.t("lecteurMusique.notifObsCree", { nom }), "succes");
  } catch (e) {
    console.error("[LecteurMusique] Erreur routage OBS :", e);
    d.notifier(d.t("lecteurMusique.notifErreurObs", { erreur: String(e) }), "erreur");
  }
}

/** Equalizer slider value (0..100) and gain (dB) are each other's mirror. */
export const valeurCurseur = (gain) => ((12 - gain) / 24) * 100;
export const gainCurseur = (v) => 12 - (v / 100) * 24;
/** A gain as shown: to the tenth, "+" when positive. */
export function texteGain(g) {
  const arrondi = Math.round((Number(g) || 0) * 10) / 10;
  const propre = Object.is(arrondi, -0) || arrondi === 0 ? 0 : arrondi;
  return propre > 0 ? `+${propre.toFixed(1).replace(/\.0$/, "")}` : `${propre.toFixed(1).replace(/\.0$/, "")}`;
}
