// What each floating card shows inside its frame: a content module loaded on
// the card's first opening (each lives in its feature's folder), and the
// properties it receives. Cards drawn by the layer itself (OBS scenes, widget
// creation) and the two empty ones (camera, media import) have no entry.
import { get, writable } from "svelte/store";

const styleCarte = (categorie, cible) => ({
  charger: () => import("../mise_en_forme/CarteMiseEnForme.svelte"),
  proprietes: () => ({ categorie, cible }),
});

const module = (charger) => ({ charger, proprietes: () => ({}) });

/** id -> {charger: () => Promise<module>, proprietes: (contexte) => object} */
export const CONTENUS_CARTES = Object.freeze({
  connexions: {
    charger: () => import("../connexions/PanelConnexions.svelte"),
    proprietes: ({ ouvrirConnexion }) => ({ ouvrirConnexion }),
  },
  "connexions-twitch": module(() => import("../twitch/PanelConnexionsTwitch.svelte")),
  "connexions-obs": module(() => import("../connexions/PanelConnexionsObs.svelte")),
  "sources-obs": module(() => import("../obs/PanelSources.svelte")),
  streaming: module(() => import("../streaming/PanelStreaming.svelte")),
  enregistrement: module(() => import("../streaming/PanelEnregistrement.svelte")),
  profils: module(() => import("../obs/PanelProfils.svelte")),
  "gestion-widgets": module(() => import("../scenes/PanelWidgets.svelte")),
  "lancement-applications": module(() => import("../lancement_applications/LancementApplications.svelte")),
  transitions: module(() => import("../transitions/CarteTransition.svelte")),
  "ecran-attente": module(() => import("../ecran_attente/EcranAttente.svelte")),
  "galerie-cadres": module(() => import("../cadres/GalerieCadres.svelte")),
  wallpaper: module(() => import("../medias/CarteWallpaper.svelte")),
  "widget-transformations": styleCarte("transformations", "widget"),
  "widget-filtres": styleCarte("filtres", "widget"),
  "widget-bordure": styleCarte("bordure", "widget"),
  "widget-ombre": styleCarte("ombre", "widget"),
  "widget-fusion": styleCarte("fusion", "widget"),
  "fond-transformations": styleCarte("transformations", "fond"),
  "fond-filtres": styleCarte("filtres", "fond"),
  "chat-style": module(() => import("../chat/PanelChatStyle.svelte")),
  "lecteur-musique": module(() => import("../lecteur_musique/LecteurMusique.svelte")),
  communaute: module(() => import("../communaute/PanelCommunaute.svelte")),
  "interactions-viewer": module(() => import("../chat/PanelInteractionsViewer.svelte")),
  "pad-numerique": module(() => import("../pad_numerique/PadNumerique.svelte")),
  planning: module(() => import("../planning/Planning.svelte")),
  presentation: module(() => import("../presentation/Presentation.svelte")),
  "just-chatting": module(() => import("../just_chatting/JustChatting.svelte")),
  objectifs: module(() => import("../objectifs/PanelObjectifs.svelte")),
  "raccourcis-clavier": module(() => import("../raccourcis_clavier/RaccourcisClavier.svelte")),
  "stats-stream": module(() => import("../streaming/StatsStream.svelte")),
  diagnostic: module(() => import("../diagnostic/Diagnostic.svelte")),
  guide: module(() => import("../accueil/GuideDemarrage.svelte")),
  "reseau-social": module(() => import("../reseau_social/PanelReseauSocial.svelte")),
});

/**
 * id -> {etat: "chargement" | "pret" | "echec", composant}. Lives as long as
 * the page: a loaded module shows at once when its card opens again, and a
 * failed one is not retried before a reload.
 */
export const etatsContenus = writable(/** @type {Record<string, {etat: string, composant?: any}>} */ ({}));

/** Starts loading the content module of every id not requested yet. */
export function chargerContenus(ids, contenus = CONTENUS_CARTES) {
  const deja = get(etatsContenus);
  for (const id of ids) {
    if (!Object.hasOwn(contenus, id) || Object.hasOwn(deja, id)) continue;
    etatsContenus.update((e) => ({ ...e, [id]: { etat: "chargement" } }));
    let promesse;
    try {
      promesse = Promise.resolve(contenus[id].charger());
    } catch (e) {
      promesse = Promise.reject(e);
    }
    promesse.then(
      (m) => {
        if (!m || typeof m.default !== "function") throw new Error("le module n'exporte pas de composant");
        etatsContenus.update((e) => ({ ...e, [id]: { etat: "pret", composant: m.default } }));
      },
    ).catch((err) => {
      console.error(`[CalqueCartes] Échec chargement panel ${id} :`, err);
      etatsContenus.update((e) => ({ ...e, [id]: { etat: "echec" } }));
    });
  }
}

// For the tests: a page starts with nothing loaded.
export function _reinitialiserPourTests() {
  etatsContenus.set({});
}
