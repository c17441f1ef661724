// Applications started from the dashboard and captured by OBS inside a
// widget. On Linux the process lists none and starts none: the card shows
// its empty state; the capture half is kept in step with the scene all the
// same, for the captures the process makes.
import { derived, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { notifierErreur, notifierInfo, notifierSucces } from "../notifications/notifications.js";
import { sceneActiveDe, scenesStore } from "../scenes/scenes.js";

export const MOTS_CLES_JEU = Object.freeze([
  "game", "play", "steam", "epic", "gog", "origin", "uplay", "battle.net", "riot", "league", "valorant",
  "minecraft", "fortnite", "csgo", "dota", "overwatch", "wow", "genshin", "destiny", "apex", "pubg", "warframe",
]);
export const DELAI_MAJ_CAPTURES = 200;

export const applications = writable([]);
export const chargementApplications = writable(false);
export const rechercheApplication = writable("");
export const lancementEnCours = writable(false);
export const applicationsFiltrees = derived([applications, rechercheApplication], ([$a, $r]) => {
  const r = String($r ?? "").trim().toLowerCase();
  if (r === "") return $a;
  return $a.filter((e) => String(e?.nom ?? "").toLowerCase().includes(r) || String(e?.executable ?? "").toLowerCase().includes(r));
});

/** widget id -> {nomSource, typeCapture} */
export const capturesParWidget = new Map();
/** widget id -> last seen {x, y, largeur, hauteur} */
const geometriesConnues = new Map();
let charge = false;
let minuteur = null;
let abonnement = null;

export async function chargerApplications() {
  suivreScenes();
  if (charge) return;
  chargementApplications.set(true);
  try {
    const liste = await invoke("lister_applications_windows");
    applications.set(Array.isArray(liste) ? liste : []);
    charge = true;
  } catch (e) {
    notifierErreur(`Impossible de lister les applications : ${texteErreur(e)}`);
    applications.set([]);
  } finally {
    chargementApplications.set(false);
  }
}

export async function lancerApplication(app) {
  if (!app?.chemin) return false;
  lancementEnCours.set(true);
  try {
    const r = await invoke("lancer_application", { cheminOuExe: app.chemin });
    if (r === true) {
      notifierSucces(`Application lancée : ${app.nom}`);
      return true;
    }
    return r;
  } catch (e) {
    notifierErreur(`Échec lancement : ${texteErreur(e)}`);
    return false;
  } finally {
    lancementEnCours.set(false);
  }
}

export function deduireTypeCapture(executable) {
  const e = String(executable ?? "").toLowerCase();
  return MOTS_CLES_JEU.some((m) => e.includes(m)) ? "game_capture" : "window_capture";
}

export async function creerCaptureWidget(widget, app) {
  if (!widget || !app) return undefined;
  const typeCapture = deduireTypeCapture(app.executable);
  const nomSource = `App:${app.nom}:${widget.id}`;
  if ((await lancerApplication(app)) !== true) return undefined;
  try {
    const r = await invoke("creer_capture_pour_widget", {
      nomSource, typeCapture, x: widget.x, y: widget.y, largeur: widget.largeur, hauteur: widget.hauteur,
    });
    capturesParWidget.set(widget.id, { nomSource, typeCapture });
    notifierInfo(`Capture ${typeCapture} créée pour le widget (source : ${nomSource})`);
    return r;
  } catch (e) {
    notifierErreur(`Échec création capture OBS : ${texteErreur(e)}`);
    return undefined;
  }
}

export async function mettreAJourCaptureWidget(widgetId, x, y, largeur, hauteur) {
  const c = capturesParWidget.get(widgetId);
  if (!c) return;
  try {
    await invoke("mettre_a_jour_capture_widget", { nomSource: c.nomSource, x, y, largeur, hauteur });
  } catch (e) {
    console.warn("Mise à jour capture échouée :", texteErreur(e));
  }
}

export async function supprimerCaptureWidget(widgetId) {
  const c = capturesParWidget.get(widgetId);
  capturesParWidget.delete(widgetId);
  if (!c) return;
  try {
    await invoke("supprimer_capture_widget", { nomSource: c.nomSource });
  } catch (e) {
    console.warn("Suppression capture échouée :", texteErreur(e));
  }
}

export function planifierMajCaptures() {
  if (minuteur !== null) clearTimeout(minuteur);
  minuteur = setTimeout(() => {
    minuteur = null;
    for (const id of capturesParWidget.keys()) {
      const g = geometriesConnues.get(id);
      if (g) mettreAJourCaptureWidget(id, g.x, g.y, g.largeur, g.hauteur);
    }
  }, DELAI_MAJ_CAPTURES);
}

function surScenes(etat) {
  if (capturesParWidget.size === 0) return;
  const scene = sceneActiveDe(etat);
  if (!scene) return;
  const widgets = Array.isArray(scene.widgets) ? scene.widgets : [];
  for (const id of [...capturesParWidget.keys()]) {
    const w = widgets.find((x) => x?.id === id);
    if (!w) {
      supprimerCaptureWidget(id);
      geometriesConnues.delete(id);
      continue;
    }
    const g = geometriesConnues.get(id);
    if (!g || g.x !== w.x || g.y !== w.y || g.largeur !== w.largeur || g.hauteur !== w.hauteur) {
      geometriesConnues.set(id, { x: w.x, y: w.y, largeur: w.largeur, hauteur: w.hauteur });
      planifierMajCaptures();
    }
  }
}

function suivreScenes() {
  if (abonnement === null) abonnement = scenesStore.subscribe(surScenes);
}

export function _reinitialiserPourTests() {
  abonnement?.();
  abonnement = null;
  if (minuteur !== null) clearTimeout(minuteur);
  minuteur = null;
  charge = false;
  capturesParWidget.clear();
  geometriesConnues.clear();
  applications.set([]);
  rechercheApplication.set("");
  chargementApplications.set(false);
  lancementEnCours.set(false);
}
