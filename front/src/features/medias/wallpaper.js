// The wallpaper card's state and actions: free-image search (debounced
// typing, Enter at once), the thumbnails of a page, and applying a result to
// a scene's background or to a media widget. Every search gets a number:
// whatever an older search (or a closed card) gets back is dropped, so
// answers arriving out of order never mix pages.
import { get, readable, writable } from "svelte/store";
import { invoke, texteErreur } from "../../lib/coquille.js";
import { notifier } from "../notifications/notifications.js";
import { modifierFondScene, modifierWidgetScene } from "../scenes/operations.js";
import { scenesStore } from "../scenes/scenes.js";
import { oublierVignettes, preparerVignette } from "./vignettes-pretes.js";

export const DELAI_SAISIE_MS = 500;
/** How long a search runs before the card says it is searching. */
export const DELAI_AFFICHAGE_CHARGEMENT_MS = 150;
/**
 * How long a page's results wait for their thumbnails: arriving within it,
 * results and thumbnails are drawn in one frame; slower thumbnails land
 * afterwards in their placeholders.
 */
export const ATTENTE_THUMBNAILS_MS = 100;

// The one empty map: emptying an already empty grid changes nothing.
const SANS_THUMBNAILS = Object.freeze({});

const vierge = () => ({
  resultats: [],
  chargement: false,
  erreur: null,
  page: 1,
  total: 0,
  pageCount: 0,
  telechargementEnCours: null,
  thumbnails: SANS_THUMBNAILS,
});

export const etatWallpaper = writable(vierge());
// One field of the state, told only when that field itself changed: a
// thumbnail landing does not make the grid walk its results again.
const champ = (nom) =>
  readable(get(etatWallpaper)[nom], (set) => {
    let vu = {};
    return etatWallpaper.subscribe((e) => {
      if (e[nom] === vu) return;
      vu = e[nom];
      set(vu);
    });
  });
export const resultats = champ("resultats");
export const chargement = champ("chargement");
export const erreur = champ("erreur");
export const page = champ("page");
export const total = champ("total");
export const pageCount = champ("pageCount");
export const telechargementEnCours = champ("telechargementEnCours");
export const thumbnails = champ("thumbnails");

// What the field holds and the page the card shows, outside the store: the
// store holds what the last answer said.
const saisie = { texte: "", minuteur: null };
/** The page the card asks for (the pagination's buttons follow it). */
export const pageDemandee = writable(1);
let numeroRecherche = 0;
// Bumped when the card closes: downloads started before keep their target
// but no longer touch the card's state.
let ouverture = 0;

const modifier = (patch) => etatWallpaper.update((e) => ({ ...e, ...patch }));
const entierPositif = (v) => (Number.isSafeInteger(v) && v > 0 ? v : 0);


function annulerSaisie() {
  if (saisie.minuteur !== null) clearTimeout(saisie.minuteur);
  saisie.minuteur = null;
}

/** The field changed: page 1, searched once typing pauses for half a second. */
export function saisirRecherche(texte) {
  saisie.texte = String(texte ?? "");
  pageDemandee.set(1);
  annulerSaisie();
  saisie.minuteur = setTimeout(() => {
    saisie.minuteur = null;
    rechercher(saisie.texte, 1);
  }, DELAI_SAISIE_MS);
}

/** Enter: page 1 at once. */
export function validerRecherche() {
  annulerSaisie();
  pageDemandee.set(1);
  return rechercher(saisie.texte, 1);
}

/** The pagination's buttons. */
export function changerPage(n) {
  if (!Number.isSafeInteger(n) || n < 1) return Promise.resolve();
  annulerSaisie();
  pageDemandee.set(n);
  return rechercher(saisie.texte, n);
}

/** One search of `texte` at page `n`; a blank text clears the grid and sends nothing. */
export async function rechercher(texte, n) {
  const requete = String(texte ?? "").trim();
  const numero = ++numeroRecherche;
  if (requete === "") {
    modifier({ resultats: [], erreur: null, total: 0, pageCount: 0, chargement: false, thumbnails: SANS_THUMBNAILS });
    return;
  }
  modifier({ chargement: true, erreur: null });
  let reponse;
  try {
    reponse = await invoke("rechercher_images_openverse", { requete, page: n });
  } catch (e) {
    if (numero !== numeroRecherche) return;
    console.error("[Wallpaper] Erreur recherche :", e);
    modifier({ chargement: false, erreur: texteErreur(e), resultats: [] });
    return;
  }
  if (numero !== numeroRecherche) return;
  // The grid is keyed by id: a repeated id (a faulty answer) keeps its first result only.
  const vus = new Set();
  const liste = (Array.isArray(reponse?.resultats) ? reponse.resultats : []).filter((r) => {
    if (!r || typeof r !== "object" || typeof r.id !== "string" || vus.has(r.id)) return false;
    vus.add(r.id);
    return true;
  });
  chargerThumbnails(liste, numero, {
    resultats: liste,
    total: entierPositif(reponse?.total),
    pageCount: entierPositif(reponse?.page_count),
    page: n,
    chargement: false,
    erreur: null,
  });
}

/** The address a result's thumbnail is fetched from: its `thumbnail`, else its `url`. */
export function adresseThumbnail(r) {
  if (typeof r?.thumbnail === "string" && r.thumbnail !== "") return r.thumbnail;
  return typeof r?.url === "string" ? r.url : "";
}

// A call that throws at once (outside the shell) fails like any other.
function demander(cmd, args) {
  try {
    return invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

const prochaineImage =
  typeof requestAnimationFrame === "function"
    ? (f) => requestAnimationFrame(f)
    : (f) => setTimeout(f, 16);
const annulerImage = (id) =>
  typeof cancelAnimationFrame === "function" ? cancelAnimationFrame(id) : clearTimeout(id);

// All at once; each answer lands under its result's id if its search is
// still the latest. The page itself (`page`, the answer's fields) is written
// together with the thumbnails that came back within ATTENTE_THUMBNAILS_MS,
// so a fast page is drawn once, complete, instead of a frame of placeholders
// and then a frame of images. Later arrivals are gathered and written once
// per frame (at once when the last one lands), so twelve answers make one or
// two re-renders, not twelve. A failure or a stall leaves the placeholder.
function chargerThumbnails(liste, numero, page) {
  oublierVignettes();
  const demandes = liste.filter((r) => typeof r?.id === "string" && adresseThumbnail(r) !== "");
  let restantes = demandes.length;
  let lot = null;
  let image = null;
  let attente = null;
  let affichee = false;
  const afficher = () => {
    if (affichee) return;
    affichee = true;
    clearTimeout(attente);
    const arrivees = lot;
    lot = null;
    if (numero !== numeroRecherche) return;
    modifier({ ...page, thumbnails: arrivees ?? SANS_THUMBNAILS });
  };
  const ecrire = () => {
    if (image !== null) annulerImage(image);
    image = null;
    const arrivees = lot;
    lot = null;
    if (arrivees === null || numero !== numeroRecherche) return;
    etatWallpaper.update((e) => ({ ...e, thumbnails: { ...e.thumbnails, ...arrivees } }));
  };
  const terminee = () => {
    restantes--;
    if (!affichee) {
      if (restantes === 0) afficher();
    } else if (restantes === 0) ecrire();
    else if (lot !== null && image === null) image = prochaineImage(ecrire);
  };
  for (const r of demandes) {
    demander("proxy_thumbnail_openverse", { url: adresseThumbnail(r) })
      .then(
        (donnees) => {
          if (numero !== numeroRecherche || typeof donnees !== "string" || !donnees.startsWith("data:")) return;
          lot = { ...lot, [r.id]: donnees };
          preparerVignette(r.id, donnees);
        },
        (e) => console.debug("[Wallpaper] Thumbnail indisponible :", r.id, texteErreur(e)),
      )
      .finally(terminee);
  }
  if (restantes === 0) afficher();
  else attente = setTimeout(afficher, ATTENTE_THUMBNAILS_MS);
}

/**
 * The file name given to the download: the last segment of the image
 * address's path (query and fragment dropped, percent-decoded), without
 * "/", "\" or control characters, leading full stops removed, at most 100
 * characters; "wallpaper" when nothing is left.
 */
export function nomFichierDepuisUrl(url) {
  let chemin = String(url ?? "");
  try {
    chemin = new URL(chemin).pathname;
  } catch {
    chemin = chemin.split("#")[0].split("?")[0];
  }
  let nom = chemin.slice(chemin.lastIndexOf("/") + 1);
  try {
    nom = decodeURIComponent(nom);
  } catch {
    // a stray "%": kept as written
  }
  nom = nom.replace(/[/\\\p{Cc}]/gu, "").replace(/^\.+/, "");
  nom = Array.from(nom).slice(0, 100).join("");
  return nom === "" ? "wallpaper" : nom;
}

const texte = (v) => (typeof v === "string" ? v : "");

/** The background record of a downloaded result. */
export function fondDepuisResultat(r, cheminAbsolu) {
  return {
    kind: "image",
    cheminAbsolu,
    nomFichier: texte(r.titre) || "wallpaper",
    licence: texte(r.licence),
    licenceVersion: texte(r.licence_version),
    licenceUrl: texte(r.licence_url),
    auteur: texte(r.createur),
    auteurUrl: texte(r.createur_url),
    attribution: texte(r.attribution),
    pageSource: texte(r.page_source),
  };
}

/** The media-widget patch of a downloaded result. */
export function widgetDepuisResultat(r, cheminAbsolu) {
  return {
    type: "media",
    titre: texte(r.titre) || "Wallpaper",
    contenu: { kind: "image", cheminAbsolu, nomFichier: texte(r.titre) || "wallpaper", boucle: true, muet: true, volume: 1 },
  };
}

/** Where a click sends a result: the selected widget, else the active scene's background. */
export function cibleActuelle(etat = get(scenesStore)) {
  const idScene = etat?.sceneActiveId ?? null;
  const idWidget = etat?.widgetSelectionneId ?? null;
  const scene = (etat?.scenes ?? []).find((s) => s?.id === idScene);
  if (idWidget !== null && scene?.widgets?.some((w) => w?.id === idWidget)) return { idScene, idWidget };
  return { idScene, idWidget: null };
}

export const TEXTE_WIDGET_DISPARU = "Le widget visé n'existe plus : l'image reste dans les médias";
export const TEXTE_SCENE_DISPARUE = "La scène visée n'existe plus : l'image reste dans les médias";

/** A click on a result: downloads it and applies it where the click aimed. */
export async function appliquerResultat(r) {
  if (typeof r?.url !== "string" || r.url === "") return;
  if (get(etatWallpaper).telechargementEnCours !== null) return;
  const cible = cibleActuelle();
  const moi = ouverture;
  modifier({ telechargementEnCours: r.id ?? "" });
  try {
    const nom = await invoke("telecharger_image_openverse", { url: r.url, nomFichier: nomFichierDepuisUrl(r.url) });
    if (typeof nom !== "string" || nom === "") throw new Error("Réponse de téléchargement invalide");
    if (cible.idWidget !== null) {
      if (modifierWidgetScene(cible.idScene, cible.idWidget, widgetDepuisResultat(r, nom))) {
        notifier("Wallpaper appliqué au widget", "succes", 3000);
      } else {
        notifier(TEXTE_WIDGET_DISPARU, "erreur", 6000);
      }
    } else if (modifierFondScene(cible.idScene, fondDepuisResultat(r, nom), { alignement: "fit-screen" })) {
      notifier("Wallpaper appliqué au fond", "succes", 3000);
    } else {
      notifier(TEXTE_SCENE_DISPARUE, "erreur", 6000);
    }
  } catch (e) {
    console.error("[Wallpaper] Erreur téléchargement :", e);
    const message = typeof e === "string" ? e : e instanceof Error && e.message !== "" ? e.message : "";
    notifier(message || "Impossible de télécharger l'image", "erreur", 6000);
  } finally {
    if (moi === ouverture) modifier({ telechargementEnCours: null });
  }
}

/** The card closes: the timer stops, pending answers are dropped, every field resets. */
export function fermerWallpaper() {
  annulerSaisie();
  numeroRecherche++;
  ouverture++;
  saisie.texte = "";
  pageDemandee.set(1);
  oublierVignettes();
  etatWallpaper.set(vierge());
}
