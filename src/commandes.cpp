#include "commandes.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "features/app/app.h"
#include "features/diagnostic/diagnostic.h"
#include "features/fenetre_diffusion/fenetre_diffusion.h"
#include "features/lecteur_musique/audio_obs.h"
#include "features/lecteur_musique/import_audio.h"
#include "features/lecteur_musique/telechargement_youtube.h"
#include "features/medias/import_media.h"
#include "features/medias/openverse.h"
#include "features/obs_config/obs_config.h"
#include "features/obs_connexion/obs_connexion.h"
#include "features/profils/profils.h"
#include "features/recording/recording.h"
#include "features/sources/sources.h"
#include "features/streaming/streaming.h"
#include "features/raccourcis_clavier/raccourci.h"
#include "features/twitch/coffre_twitch.h"
#include "features/utilitaires/utilitaires.h"
#include "serveur/canal.h"
#include "serveur/commandes_diffusion.h"

namespace kivo::commandes {

// The whole interface between the pages and the process, grouped by subsystem.
// Rows made with a_venir belong to features that have not landed yet: they
// decode their arguments exactly as the real command will.
const std::vector<Commande>& table() {
  static const std::vector<Commande> commandes = {

      // 1. Coquille et cycle de vie
      tache<&features::fenetre_diffusion::ouvrir_fenetre_diffusion>("ouvrir_fenetre_diffusion", A|S),
      tache<&features::fenetre_diffusion::fermer_fenetre_diffusion>("fermer_fenetre_diffusion", A),
      tache<&features::fenetre_diffusion::fenetre_diffusion_ouverte>("fenetre_diffusion_ouverte", A),
      tache<&features::app::diffusion_rafraichir>("diffusion_rafraichir", A|O|S),
      tache<&features::app::app_quitter>("app_quitter", A),
      tache<&features::app::app_redemarrer>("app_redemarrer", A),
      tache<&features::app::reinitialiser_toutes_donnees>("reinitialiser_toutes_donnees", A),
      tache<&features::utilitaires::ouvrir_url>("ouvrir_url", aucun, "url"),

      // 2. OBS
      tache<&features::obs_config::obs_lire_config_websocket>("obs_lire_config_websocket", aucun),
      tache<&features::obs_connexion::obs_connecter>("obs_connecter", A|O, "url", "motDePasse"),
      tache<&features::obs_connexion::obs_deconnecter>("obs_deconnecter", O),
      tache<&features::obs_connexion::obs_lister_scenes>("obs_lister_scenes", O),
      tache<&features::obs_connexion::obs_changer_scene>("obs_changer_scene", O, "nomScene"),
      tache<&features::sources::obs_lister_sources_scene>("obs_lister_sources_scene", O, "nomScene"),
      tache<&features::sources::obs_capturer_source>("obs_capturer_source", O, "nomSource"),
      tache<&features::streaming::obs_start_stream>("obs_start_stream", O),
      tache<&features::streaming::obs_stop_stream>("obs_stop_stream", O),
      tache<&features::streaming::obs_statut_stream>("obs_statut_stream", O),
      tache<&features::streaming::obs_stats_stream>("obs_stats_stream", O),
      tache<&features::streaming::obs_lire_config_stream>("obs_lire_config_stream", O),
      tache<&features::streaming::obs_ecrire_config_stream>("obs_ecrire_config_stream", O, "typeService", "parametres"),
      tache<&features::recording::obs_start_record>("obs_start_record", O),
      tache<&features::recording::obs_stop_record>("obs_stop_record", O),
      tache<&features::recording::obs_pause_record>("obs_pause_record", O),
      tache<&features::recording::obs_reprendre_record>("obs_reprendre_record", O),
      tache<&features::recording::obs_statut_record>("obs_statut_record", O),
      tache<&features::recording::obs_lire_dossier_record>("obs_lire_dossier_record", O),
      tache<&features::recording::obs_definir_dossier_record>("obs_definir_dossier_record", O, "dossier"),
      tache<&features::recording::obs_lire_parametre_profil>("obs_lire_parametre_profil", O, "categorie", "nom"),
      tache<&features::recording::obs_ecrire_parametre_profil>("obs_ecrire_parametre_profil", O, "categorie", "nom", "valeur"),
      tache<&features::profils::obs_lister_profils>("obs_lister_profils", O),
      tache<&features::profils::obs_changer_profil>("obs_changer_profil", O, "nomProfil"),
      tache<&features::profils::obs_creer_profil>("obs_creer_profil", O, "nomProfil"),
      tache<&features::profils::obs_supprimer_profil>("obs_supprimer_profil", O, "nomProfil"),

      // 4. Serveur de diffusion et diagnostics
      tache<&features::diffusion::url_diffusion>("url_diffusion", S),
      tache<&features::diffusion::port_diffusion>("port_diffusion", S),
      tache<&features::diffusion::url_medias>("url_medias", S),
      tache<&features::diffusion::pousser_snapshot_diffusion>("pousser_snapshot_diffusion", S, "snapshot"),
      tache<&features::diffusion::pousser_animation_brask>("pousser_animation_brask", S, "animation"),
      tache<&features::diffusion::pousser_chat_diffusion>("pousser_chat_diffusion", S, "chat"),
      tache<&features::diffusion::pousser_input_viewer_diffusion>("pousser_input_viewer_diffusion", S, "etat"),
      tache<&features::diffusion::pousser_overlays_diffusion>("pousser_overlays_diffusion", S, "overlays"),
      tache<&features::diagnostic::diagnostic_port_serveur>("diagnostic_port_serveur", S),
      tache<&features::diagnostic::diagnostic_url_diffusion>("diagnostic_url_diffusion", S),
      tache<&features::diagnostic::diagnostic_netstat_port>("diagnostic_netstat_port", aucun, "port"),
      tache<&features::diagnostic::diagnostic_infos_systeme>("diagnostic_infos_systeme", aucun),
      tache<&features::diagnostic::diagnostic_kind_source>("diagnostic_kind_source", O, "nomSource"),
      tache<&features::diagnostic::diagnostic_test_http>("diagnostic_test_http", aucun, "url"),
      tache<&features::diagnostic::diagnostic_test_http_body>("diagnostic_test_http_body", aucun, "url"),

      // 5. Automatisation des scènes OBS
      a_venir<>("obs_auto_configurer", A|O|S),
      a_venir<>("lister_applications_windows", aucun),
      a_venir<std::string>("lancer_application", aucun, "cheminOuExe"),
      a_venir<std::string, std::string, double, double, double, double>("creer_capture_pour_widget", O, "nomSource", "typeCapture", "x", "y", "largeur", "hauteur"),
      a_venir<std::string, double, double, double, double>("mettre_a_jour_capture_widget", O, "nomSource", "x", "y", "largeur", "hauteur"),
      a_venir<std::string>("supprimer_capture_widget", O, "nomSource"),
      a_venir<std::string, std::string, double, double, double, double>("creer_source_camera_obs", O, "nomSource", "deviceId", "x", "y", "largeur", "hauteur"),
      a_venir<std::string, double, double, double, double>("mettre_a_jour_source_camera_obs", O, "nomSource", "x", "y", "largeur", "hauteur"),
      a_venir<std::string>("supprimer_source_camera_obs", O, "nomSource"),
      a_venir<>("lister_devices_camera_obs", O),
      a_venir<std::string, std::string>("changer_device_camera_obs", O, "nomSource", "deviceId"),
      a_venir<>("lister_sources_camera_obs", O),
      a_venir<std::vector<std::string>>("nettoyer_sources_camera_orphelines", O, "widgetIdsValides"),
      a_venir<>("lister_sources_audio", O),
      a_venir<double, std::optional<std::string>>("configurer_audio_ecran_attente", O, "volume", "sourceId"),
      a_venir<>("restaurer_audio_ecran_attente", O),

      // 6. Compte et API Twitch
      tache<&features::twitch::twitch_obtenir_cle_coffre>("twitch_obtenir_cle_coffre", aucun),
      tache<&features::twitch::twitch_reinitialiser_stronghold>("twitch_reinitialiser_stronghold", A),
      a_venir<>("twitch_demarrer_device_flow", aucun),
      a_venir<std::string>("twitch_poller_token", aucun, "deviceCode"),
      a_venir<std::string>("twitch_refresh_token", aucun, "refreshToken"),
      a_venir<std::string>("twitch_valider_token", aucun, "accessToken"),
      a_venir<std::string>("twitch_revoquer_token", aucun, "accessToken"),
      a_venir<std::vector<std::string>>("twitch_scopes_manquants", aucun, "scopesToken"),
      a_venir<std::string, std::string>("twitch_get_channel_info", aucun, "accessToken", "broadcasterId"),
      a_venir<std::string, std::string, std::string, std::string, std::string, std::vector<std::string>>("twitch_modify_channel_info", aucun, "accessToken", "broadcasterId", "titre", "gameId", "langue", "tags"),
      a_venir<std::string, std::string>("twitch_search_categories", aucun, "accessToken", "query"),
      a_venir<std::string, std::string>("twitch_get_stream_info", aucun, "accessToken", "broadcasterId"),
      a_venir<std::string, std::string, std::optional<std::int64_t>, std::optional<std::string>>("twitch_get_followers", aucun, "accessToken", "broadcasterId", "first", "after"),
      a_venir<std::string, std::string>("twitch_get_moderateurs", aucun, "accessToken", "broadcasterId"),
      a_venir<std::string, std::string>("twitch_get_vips", aucun, "accessToken", "broadcasterId"),
      a_venir<std::string, std::string>("twitch_get_bannis", aucun, "accessToken", "broadcasterId"),
      a_venir<std::string, std::string, std::string>("twitch_ajouter_moderateur", aucun, "accessToken", "broadcasterId", "userId"),
      a_venir<std::string, std::string, std::string>("twitch_retirer_moderateur", aucun, "accessToken", "broadcasterId", "userId"),
      a_venir<std::string, std::string, std::string>("twitch_ajouter_vip", aucun, "accessToken", "broadcasterId", "userId"),
      a_venir<std::string, std::string, std::string>("twitch_retirer_vip", aucun, "accessToken", "broadcasterId", "userId"),
      a_venir<std::string, std::string, std::string, std::string, std::string, std::optional<std::int64_t>>("twitch_bannir_utilisateur", aucun, "accessToken", "broadcasterId", "moderatorId", "userId", "reason", "duration"),
      a_venir<std::string, std::string, std::string, std::string>("twitch_debannir_utilisateur", aucun, "accessToken", "broadcasterId", "moderatorId", "userId"),
      a_venir<std::string, std::vector<std::string>>("twitch_get_avatars", aucun, "accessToken", "userIds"),
      a_venir<std::string, std::string, std::optional<std::int64_t>, std::optional<std::string>>("twitch_get_subscriptions", aucun, "accessToken", "broadcasterId", "first", "after"),
      a_venir<std::string, std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>>("twitch_get_bits_leaderboard", aucun, "accessToken", "period", "count", "after"),
      a_venir<std::string, std::string, std::optional<std::int64_t>>("twitch_get_clips", aucun, "accessToken", "broadcasterId", "first"),
      a_venir<std::string, std::string>("twitch_get_user_info", aucun, "accessToken", "login"),

      // 7. Chat Twitch
      a_venir<std::optional<std::string>>("chat_connecter", A|C, "plateforme"),
      a_venir<std::optional<std::string>>("chat_deconnecter", C, "plateforme"),
      a_venir<std::optional<std::string>>("chat_est_connecte", C, "plateforme"),
      a_venir<std::string, std::optional<std::string>>("chat_envoyer_message", C, "message", "plateforme"),

      // 8. Médias et musique
      tache<&features::medias::importer_media>("importer_media", S, "cheminSource"),
      tache<&features::medias::rechercher_images_openverse>("rechercher_images_openverse", aucun, "requete", "page"),
      tache<&features::medias::telecharger_image_openverse>("telecharger_image_openverse", S, "url", "nomFichier"),
      tache<&features::medias::proxy_thumbnail_openverse>("proxy_thumbnail_openverse", aucun, "url"),
      tache<&features::lecteur_musique::lecteur_musique_importer>("lecteur_musique_importer", S, "cheminSource"),
      tache<&features::lecteur_musique::lecteur_musique_telecharger_youtube>("lecteur_musique_telecharger_youtube", A|S, "requete"),
      tache<&features::lecteur_musique::lecteur_musique_lister_sources_audio>("lecteur_musique_lister_sources_audio", O),
      tache<&features::lecteur_musique::lecteur_musique_configurer_audio>("lecteur_musique_configurer_audio", O, "volume", "sourceId"),
      tache<&features::lecteur_musique::lecteur_musique_restaurer_audio>("lecteur_musique_restaurer_audio", O),

      // 9. Manette et raccourcis (boucle principale)
      a_venir_boucle<>("input_viewer_demarrer", A),
      a_venir_boucle<>("input_viewer_arreter", aucun),
      a_venir_boucle<std::vector<raccourcis_clavier::Raccourci>>("raccourcis_definir", aucun, "raccourcis"),
      a_venir_boucle<>("raccourcis_demarrer", A),
      a_venir_boucle<>("raccourcis_arreter", aucun),
      a_venir_boucle<std::string>("speedrun_charger_asl", A, "path"),
      a_venir_boucle<std::int32_t, bool, bool, bool>("speedrun_demarrer", A, "totalSplits", "start", "split", "reset"),
      a_venir_boucle<>("speedrun_arreter", A),
      a_venir_boucle<bool, bool, bool>("speedrun_maj_settings", A, "start", "split", "reset"),
      a_venir_boucle<>("speedrun_est_actif", aucun),

      // 10. Service communautaire
      a_venir<std::string, std::string, std::string>("kivo_inscrire", aucun, "apiBase", "username", "password"),
      a_venir<std::string, std::string, std::string>("kivo_connecter", aucun, "apiBase", "username", "password"),
      a_venir<std::string, std::string>("kivo_deconnecter", aucun, "apiBase", "token"),
      a_venir<std::string, std::string>("kivo_verifier_token", aucun, "apiBase", "token"),
      a_venir<std::string, std::string, std::optional<std::string>>("kivo_profil", aucun, "apiBase", "token", "userId"),
      a_venir<std::string, std::string, std::optional<std::string>, std::optional<std::string>, std::optional<bool>>("kivo_maj_profil", aucun, "apiBase", "token", "bio", "couleurAccent", "visible"),
      a_venir<std::string, std::string, std::string>("kivo_upload_avatar", aucun, "apiBase", "token", "base64Data"),
      a_venir<std::string, std::string, std::string>("kivo_rechercher", aucun, "apiBase", "token", "q"),
      a_venir<std::string, std::string>("kivo_lister_amis", aucun, "apiBase", "token"),
      a_venir<std::string, std::string, std::int64_t>("kivo_supprimer_ami", aucun, "apiBase", "token", "friendshipId"),
      a_venir<std::string, std::string>("kivo_lister_demandes", aucun, "apiBase", "token"),
      a_venir<std::string, std::string, std::string>("kivo_envoyer_demande", aucun, "apiBase", "token", "toUserId"),
      a_venir<std::string, std::string, std::int64_t>("kivo_accepter_demande", aucun, "apiBase", "token", "requestId"),
      a_venir<std::string, std::string, std::int64_t>("kivo_refuser_demande", aucun, "apiBase", "token", "requestId"),
      a_venir<std::string, std::string, std::int64_t>("kivo_annuler_demande", aucun, "apiBase", "token", "requestId"),
      a_venir<std::string, std::string>("kivo_lister_en_ligne", aucun, "apiBase", "token"),
      a_venir<std::string, std::string, std::optional<std::string>>("kivo_presence", aucun, "apiBase", "token", "connectionType"),
      a_venir<std::string, std::string, std::string, json>("kivo_creer_salon", aucun, "apiBase", "token", "peerId", "offer"),
      a_venir<std::string, std::string>("kivo_salons_en_attente", aucun, "apiBase", "token"),
      a_venir<std::string, std::string, std::string, json>("kivo_rejoindre_salon", aucun, "apiBase", "token", "salonId", "answer"),
      a_venir<std::string, std::string, std::string>("kivo_fermer_salon", aucun, "apiBase", "token", "salonId"),
      a_venir<std::string, std::string, std::string, json>("kivo_envoyer_ice", aucun, "apiBase", "token", "salonId", "candidate"),
      a_venir<std::string, std::string, std::string>("kivo_recuperer_ice", aucun, "apiBase", "token", "salonId"),
  };
  return commandes;
}

const Commande* trouver(std::string_view nom) {
  for (const auto& c : table())
    if (c.nom == nom) return &c;
  return nullptr;
}

std::string texte_commande_inconnue(std::string_view nom) { return "Commande inconnue : " + std::string(nom); }

std::string texte_argument_invalide(std::string_view commande, std::string_view cle, std::string_view raison) {
  return "Commande « " + std::string(commande) + " » : argument « " + std::string(cle) + " » invalide (" +
         std::string(raison) + ")";
}

std::string texte_pas_disponible(std::string_view commande) {
  return "Commande « " + std::string(commande) + " » pas encore disponible";
}

std::optional<std::string> objet_manquant(std::string_view commande, EtatApplication& etat, unsigned besoins) {
  const char* objet = nullptr;
  if ((besoins & A) && etat.application == nullptr) objet = "Application";
  else if ((besoins & O) && !etat.obs) objet = "ObsClient";
  else if ((besoins & S) && !etat.serveur.load()) objet = "ServeurDiffusion";
  else if ((besoins & C) && !etat.chat) objet = "ChatManager";
  if (objet == nullptr) return std::nullopt;
  return "Commande « " + std::string(commande) + " » : objet partagé " + objet + " non enregistré";
}

namespace {

std::string texte_exception(std::string_view commande, const char* quoi) {
  return "Erreur interne de la commande « " + std::string(commande) + " » : " + quoi;
}

asio::awaitable<void> executer(EtatApplication& etat, const Commande& c, Appel appel) {
  Resultat r;
  try {
    r = co_await c.tache(etat, appel.args, NumeroArrivee{appel.numero});
  } catch (const std::exception& e) {
    spdlog::error("[App] Commande {} : exception {}", c.nom, e.what());
    r = erreur(texte_exception(c.nom, e.what()));
  } catch (...) {
    r = erreur(texte_exception(c.nom, "exception inconnue"));
  }
  appel.repondre(std::move(r));
}

}  // namespace

bool dispatcher(EtatApplication& etat, Appel appel) {
  const Commande* c = trouver(appel.nom);
  if (c == nullptr) return false;

  if (c->lieu == Lieu::boucle) {
    Resultat r;
    try {
      r = c->boucle(etat, appel.args);
    } catch (const std::exception& e) {
      r = erreur(texte_exception(c->nom, e.what()));
    }
    appel.repondre(std::move(r));
    return true;
  }

  if (appel.numero == 0) appel.numero = serveur::numero_arrivee();
  execution::lancer(executer(etat, *c, std::move(appel)));
  return true;
}

}  // namespace kivo::commandes
