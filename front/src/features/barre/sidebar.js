// The sidebar's groups and sections: each section unfolds sub-buttons that
// toggle floating cards. At most one section is open at a time.
import { writable } from "svelte/store";

const sb = (cle, carte, bulle) => Object.freeze({ cle, carte, bulle });

export const GROUPES_SIDEBAR = Object.freeze([
  {
    cle: "sidebar.groupeConnexions",
    sections: [
      {
        id: "connexions",
        cle: "sidebar.connexions",
        boutons: [
          sb("sidebar.twitch", "connexions-twitch", "sidebar.twitchConnexionTitle"),
          sb("sidebar.obsConnexion", "connexions-obs", "sidebar.obsConnexionTitle"),
        ],
      },
      {
        id: "obs",
        cle: "sidebar.obs",
        // Shown only while OBS is connected; otherwise one button leads to the
        // connection card.
        boutons: [
          sb("sidebar.vosScenesObs", "scenes-obs"),
          sb("sidebar.sources", "sources-obs"),
          sb("sidebar.enregistrement", "enregistrement"),
          sb("sidebar.profils", "profils"),
        ],
      },
    ],
  },
  {
    cle: "sidebar.groupeWidgets",
    sections: [
      {
        id: "widget",
        cle: "sidebar.widget",
        boutons: [sb("sidebar.creerWidget", "creation-widget"), sb("sidebar.gestionWidgets", "gestion-widgets")],
      },
      { id: "cadres", cle: "sidebar.cadresSvg", boutons: [sb("sidebar.mesCadres", "galerie-cadres")] },
      { id: "medias", cle: "sidebar.internet", boutons: [sb("sidebar.wallpaper", "wallpaper")] },
      { id: "transitions", cle: "sidebar.transitionScene", boutons: [sb("sidebar.configurerTransition", "transitions")] },
    ],
  },
  {
    cle: "sidebar.groupeOverlays",
    sections: [
      { id: "attente", cle: "sidebar.ecranAttente", boutons: [sb("sidebar.configurerEcranAttente", "ecran-attente")] },
      { id: "musique", cle: "sidebar.musique", boutons: [sb("sidebar.lecteurMusical", "lecteur-musique")] },
      { id: "pad", cle: "sidebar.padNumerique", boutons: [sb("sidebar.configurerPad", "pad-numerique")] },
      { id: "just-chatting", cle: "sidebar.justChatting", boutons: [sb("sidebar.configurerMode", "just-chatting")] },
    ],
  },
  {
    cle: "sidebar.groupeCommunaute",
    sections: [
      { id: "reseau-social", cle: "sidebar.reseauSocial", violet: true, boutons: [sb("sidebar.amisProfilPresence", "reseau-social")] },
      { id: "communaute", cle: "sidebar.communaute", boutons: [sb("sidebar.followersModeration", "communaute")] },
      { id: "interactions", cle: "sidebar.interactionsViewer", boutons: [sb("sidebar.clipsCommandesBandeau", "interactions-viewer")] },
      { id: "objectifs", cle: "sidebar.objectifs", boutons: [sb("sidebar.overlayObjectifs", "objectifs")] },
      { id: "planning", cle: "sidebar.planning", boutons: [sb("sidebar.monPlanning", "planning")] },
      { id: "presentation", cle: "sidebar.presentation", boutons: [sb("sidebar.presentationStreamer", "presentation")] },
    ],
  },
  {
    cle: "sidebar.groupeStreaming",
    sections: [
      { id: "streaming", cle: "sidebar.demarrerStreaming", boutons: [sb("sidebar.configurerDemarrer", "streaming")] },
      { id: "stats", cle: "sidebar.santeStream", boutons: [sb("sidebar.voirStatistiques", "stats-stream")] },
    ],
  },
  {
    cle: "sidebar.groupeOutils",
    outils: true,
    sections: [
      { id: "raccourcis", cle: "sidebar.raccourcisClavier", boutons: [sb("sidebar.configurerRaccourcis", "raccourcis-clavier")] },
    ],
  },
]);

/** The open section's id, or null. Not persisted. */
export const sectionOuverte = writable(/** @type {string | null} */ (null));

export function basculerSection(id) {
  sectionOuverte.update((s) => (s === id ? null : id));
}

/** Text key and look of the OBS connection indicator for a state. */
export function indicateurObs(etat) {
  switch (etat) {
    case "connecte":
      return { cle: "sidebar.connecte", look: "connecte" };
    case "en-cours":
      return { cle: "sidebar.enCours", look: "en-cours" };
    case "erreur":
      return { cle: "sidebar.erreur", look: "deconnecte" };
    default:
      return { cle: "sidebar.deconnecte", look: "deconnecte" };
  }
}
