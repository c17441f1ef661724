// A file dropped on the window while drop mode is armed: imported into the
// media folder, then held until the user picks a floating element or a widget.
import { get, writable } from "svelte/store";
import { traduire } from "../../i18n/index.js";
import { dansCoquille, fenetre, invoke, texteErreur } from "../../lib/coquille.js";
import { notifier } from "../notifications/notifications.js";
import { genreDepot, nomFichierDe, positionDepotCanvas, widgetDepot } from "./edition.js";
import { ajouterWidget } from "./operations.js";
import { dragDropActif } from "./scenes.js";

/** {nomFichier, kind, x, y, url} while a dropped file waits for the user's choice, else null. */
export const depotEnAttente = writable(null);

/** On-screen box of the editor's 1920 x 1080 stage, or null when it is not shown. */
function boiteCanvas() {
  const el = globalThis.document?.querySelector(".composition-canvas:not(.lecture-seule) .canvas-1920");
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? r : null;
}

/** Handles one "drop" event {type, chemins, position} of the window. */
export async function importerDepotFichiers(evt, { importer = (chemin) => invoke("importer_media", { cheminSource: chemin }) } = {}) {
  const chemin = Array.isArray(evt?.chemins) ? evt.chemins[0] : undefined;
  if (typeof chemin !== "string" || chemin === "") return;
  const kind = genreDepot(chemin);
  if (!kind) {
    notifier(traduire("notifications.formatNonSupporte"), "erreur");
    dragDropActif.set(false);
    return;
  }
  const { x, y } = positionDepotCanvas(evt.position, globalThis.window?.devicePixelRatio, boiteCanvas());
  const nomFichier = nomFichierDe(chemin);
  try {
    const url = await importer(chemin);
    if (typeof url !== "string" || url === "") throw "réponse d'import invalide";
    depotEnAttente.set({ nomFichier, kind, x, y, url });
  } catch (e) {
    console.error("[DragDrop] Erreur import média :", e);
    notifier(`${traduire("notifications.erreurImportMedia")} — ${texteErreur(e)}`, "erreur");
  } finally {
    dragDropActif.set(false);
  }
}

/** The user's choice for the pending drop: a floating element or a widget. */
export function choisirDepot(flottant) {
  const depot = get(depotEnAttente);
  if (!depot) return;
  ajouterWidget("media", widgetDepot(depot, flottant));
  notifier(traduire("notifications.mediaImporte", { nom: depot.nomFichier }), "succes");
  depotEnAttente.set(null);
}

export function oublierDepot() {
  depotEnAttente.set(null);
}

/**
 * The start-up's listener of the window's file drops (inside the application
 * only): a "drop" while drop mode is armed starts the import. Its remover is
 * the stop; a failed registration leaves drops doing nothing.
 */
export function creerModuleDepotFichiers({
  surDepot = (cb) => fenetre.surDepotFichiers(cb),
  actif = dragDropActif,
  importer = importerDepotFichiers,
  dansApplication = dansCoquille,
} = {}) {
  return {
    nom: "depot-fichiers",
    demarrer() {
      if (!dansApplication()) return undefined;
      try {
        const retirer = surDepot((evt) => {
          console.debug(`[DragDrop] Événement : ${evt?.type}`);
          if (evt?.type !== "drop" || !get(actif)) return;
          importer(evt);
        });
        console.info("[DragDrop] Écouteur de dépôt de fichiers enregistré");
        return retirer;
      } catch (e) {
        console.warn("[DragDrop] Erreur enregistrement écouteur :", e);
        return undefined;
      }
    },
  };
}
