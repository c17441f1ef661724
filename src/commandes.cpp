/*
 * Turns a named call from the page into one run of a typed handler and one reply. A static table
 * maps each name to a row, dispatcher finds the row, and executer_commande reads its flags to
 * choose a path: straight on the calling thread, an immediate probe, a private context drained on
 * the spot, or a coroutine on the shared runtime. On those paths a std::exception from the handler
 * becomes a refusal text, and the reply goes out through the Appel that brought the arguments.
 * Tasks keep references to the services and to their row, so both must outlive every task still
 * running. An arrival number is fixed before a task is queued, which lets handlers restore the
 * order of the calls.
 */
#include "commandes.h"

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "features/app/app.h"
#include "features/auto_config/auto_config.h"
#include "features/camera/camera.h"
#include "features/chat/chat.h"
#include "features/ecran_attente/audio_ecran_attente.h"
#include "features/lancement_apps/lancement_apps.h"
#include "features/diffusion/diffusion.h"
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
#include "features/reseau_social/amis.h"
#include "features/reseau_social/compte.h"
#include "features/reseau_social/demandes.h"
#include "features/reseau_social/profil.h"
#include "features/reseau_social/salons.h"
#include "features/sources/sources.h"
#include "features/streaming/streaming.h"
#include "features/raccourcis_clavier/raccourcis.h"
#include "features/input_viewer/capture_input.h"
#include "features/speedrun/speedrun.h"
#include "features/twitch/chaine.h"
#include "features/twitch/coffre_twitch.h"
#include "features/twitch/communaute.h"
#include "features/twitch/oauth.h"
#include "features/twitch/scopes.h"
#include "features/twitch/utilisateurs.h"
#include "features/utilitaires/utilitaires.h"
#include "serveur/canal.h"

namespace kivo::commandes {

// The whole interface between the pages and the process, grouped by subsystem.
// Rows made with a_venir belong to features that have not landed yet: they
// decode their arguments exactly as the real command will.
const std::vector<Commande>& table() {
  // Built once, on the first call, and the language makes that initialisation safe when several
  // threads arrive together. The keys after a name are matched by position to the handler's
  // parameters that follow its services and optional NumeroArrivee: in obs_connecter, "url" feeds
  // the first JSON argument and "motDePasse" the second. A wrong number of keys fails to compile,
  // but two swapped keys of the same type compile and silently exchange their values. Names and
  // keys are kept as views or plain pointers, so they must be string literals or live as long.
  static const std::vector<Commande> commandes = {

      // 1. Coquille et cycle de vie
      tache<&features::fenetre_diffusion::ouvrir_fenetre_diffusion>("ouvrir_fenetre_diffusion"),
      tache<&features::fenetre_diffusion::fermer_fenetre_diffusion>("fermer_fenetre_diffusion"),
      tache<&features::fenetre_diffusion::fenetre_diffusion_ouverte>("fenetre_diffusion_ouverte"),
      tache<&features::app::diffusion_rafraichir>("diffusion_rafraichir"),
      tache<&features::app::app_quitter>("app_quitter"),
      tache<&features::app::app_redemarrer>("app_redemarrer"),
      tache<&features::app::reinitialiser_toutes_donnees>("reinitialiser_toutes_donnees"),
      tache<&features::utilitaires::ouvrir_url>("ouvrir_url", "url"),

      // 2. OBS
      tache<&features::obs_config::obs_lire_config_websocket>("obs_lire_config_websocket"),
      tache<&features::obs_connexion::obs_connecter>("obs_connecter", "url", "motDePasse"),
      tache<&features::obs_connexion::obs_deconnecter>("obs_deconnecter"),
      tache<&features::obs_connexion::obs_lister_scenes>("obs_lister_scenes"),
      tache<&features::obs_connexion::obs_changer_scene>("obs_changer_scene", "nomScene"),
      tache<&features::sources::obs_lister_sources_scene>("obs_lister_sources_scene", "nomScene"),
      tache<&features::sources::obs_capturer_source>("obs_capturer_source", "nomSource"),
      tache<&features::streaming::obs_start_stream>("obs_start_stream"),
      tache<&features::streaming::obs_stop_stream>("obs_stop_stream"),
      tache<&features::streaming::obs_statut_stream>("obs_statut_stream"),
      tache<&features::streaming::obs_stats_stream>("obs_stats_stream"),
      tache<&features::streaming::obs_lire_config_stream>("obs_lire_config_stream"),
      tache<&features::streaming::obs_ecrire_config_stream>("obs_ecrire_config_stream", "typeService", "parametres"),
      tache<&features::recording::obs_start_record>("obs_start_record"),
      tache<&features::recording::obs_stop_record>("obs_stop_record"),
      tache<&features::recording::obs_pause_record>("obs_pause_record"),
      tache<&features::recording::obs_reprendre_record>("obs_reprendre_record"),
      tache<&features::recording::obs_statut_record>("obs_statut_record"),
      tache<&features::recording::obs_lire_dossier_record>("obs_lire_dossier_record"),
      tache<&features::recording::obs_definir_dossier_record>("obs_definir_dossier_record", "dossier"),
      tache<&features::recording::obs_lire_parametre_profil>("obs_lire_parametre_profil", "categorie", "nom"),
      tache<&features::recording::obs_ecrire_parametre_profil>("obs_ecrire_parametre_profil", "categorie", "nom", "valeur"),
      tache<&features::profils::obs_lister_profils>("obs_lister_profils"),
      tache<&features::profils::obs_changer_profil>("obs_changer_profil", "nomProfil"),
      tache<&features::profils::obs_creer_profil>("obs_creer_profil", "nomProfil"),
      tache<&features::profils::obs_supprimer_profil>("obs_supprimer_profil", "nomProfil"),

      // 4. Serveur de diffusion et diagnostics
      instantanee<&features::diffusion::url_diffusion>("url_diffusion"),
      instantanee<&features::diffusion::port_diffusion>("port_diffusion"),
      instantanee<&features::diffusion::url_medias>("url_medias"),
      tache<&features::diffusion::pousser_snapshot_diffusion>("pousser_snapshot_diffusion", "snapshot"),
      tache<&features::diffusion::pousser_animation_brask>("pousser_animation_brask", "animation"),
      tache<&features::diffusion::pousser_chat_diffusion>("pousser_chat_diffusion", "chat"),
      tache<&features::diffusion::pousser_input_viewer_diffusion>("pousser_input_viewer_diffusion", "etat"),
      tache<&features::diffusion::pousser_overlays_diffusion>("pousser_overlays_diffusion", "overlays"),
      instantanee<&features::diagnostic::diagnostic_port_serveur>("diagnostic_port_serveur"),
      instantanee<&features::diagnostic::diagnostic_url_diffusion>("diagnostic_url_diffusion"),
      tache<&features::diagnostic::diagnostic_netstat_port>("diagnostic_netstat_port", "port"),
      instantanee<&features::diagnostic::diagnostic_infos_systeme>("diagnostic_infos_systeme"),
      tache<&features::diagnostic::diagnostic_kind_source>("diagnostic_kind_source", "nomSource"),
      tache<&features::diagnostic::diagnostic_test_http>("diagnostic_test_http", "url"),
      tache<&features::diagnostic::diagnostic_test_http_body>("diagnostic_test_http_body", "url"),

      // 5. Automatisation des scènes OBS
      tache<&features::auto_config::obs_auto_configurer>("obs_auto_configurer"),
      tache<&features::lancement_apps::lister_applications_windows>("lister_applications_windows"),
      tache<&features::lancement_apps::lancer_application>("lancer_application", "cheminOuExe"),
      tache<&features::lancement_apps::creer_capture_pour_widget>("creer_capture_pour_widget", "nomSource", "typeCapture", "x", "y", "largeur", "hauteur"),
      tache<&features::lancement_apps::mettre_a_jour_capture_widget>("mettre_a_jour_capture_widget", "nomSource", "x", "y", "largeur", "hauteur"),
      tache<&features::lancement_apps::supprimer_capture_widget>("supprimer_capture_widget", "nomSource"),
      tache<&features::camera::creer_source_camera_obs>("creer_source_camera_obs", "nomSource", "deviceId", "x", "y", "largeur", "hauteur"),
      tache<&features::camera::mettre_a_jour_source_camera_obs>("mettre_a_jour_source_camera_obs", "nomSource", "x", "y", "largeur", "hauteur"),
      tache<&features::camera::supprimer_source_camera_obs>("supprimer_source_camera_obs", "nomSource"),
      tache<&features::camera::lister_devices_camera_obs>("lister_devices_camera_obs"),
      tache<&features::camera::changer_device_camera_obs>("changer_device_camera_obs", "nomSource", "deviceId"),
      tache<&features::camera::lister_sources_camera_obs>("lister_sources_camera_obs"),
      tache<&features::camera::nettoyer_sources_camera_orphelines>("nettoyer_sources_camera_orphelines", "widgetIdsValides"),
      tache<&features::ecran_attente::lister_sources_audio>("lister_sources_audio"),
      tache<&features::ecran_attente::configurer_audio_ecran_attente>("configurer_audio_ecran_attente", "volume", "sourceId"),
      tache<&features::ecran_attente::restaurer_audio_ecran_attente>("restaurer_audio_ecran_attente"),

      // 6. Compte et API Twitch
      tache<&features::twitch::twitch_obtenir_cle_coffre>("twitch_obtenir_cle_coffre"),
      tache<&features::twitch::twitch_reinitialiser_stronghold>("twitch_reinitialiser_stronghold"),
      tache<&features::twitch::twitch_demarrer_device_flow>("twitch_demarrer_device_flow"),
      tache<&features::twitch::twitch_poller_token>("twitch_poller_token", "deviceCode"),
      tache<&features::twitch::twitch_refresh_token>("twitch_refresh_token", "refreshToken"),
      tache<&features::twitch::twitch_valider_token>("twitch_valider_token", "accessToken"),
      tache<&features::twitch::twitch_revoquer_token>("twitch_revoquer_token", "accessToken"),
      tache<&features::twitch::twitch_scopes_manquants>("twitch_scopes_manquants", "scopesToken"),
      tache<&features::twitch::twitch_get_channel_info>("twitch_get_channel_info", "accessToken", "broadcasterId"),
      tache<&features::twitch::twitch_modify_channel_info>("twitch_modify_channel_info", "accessToken", "broadcasterId", "titre", "gameId", "langue", "tags"),
      tache<&features::twitch::twitch_search_categories>("twitch_search_categories", "accessToken", "query"),
      tache<&features::twitch::twitch_get_stream_info>("twitch_get_stream_info", "accessToken", "broadcasterId"),
      tache_ou_pret<&features::twitch::twitch_get_followers, &features::twitch::twitch_followers_prets>("twitch_get_followers", "accessToken", "broadcasterId", "first", "after"),
      tache<&features::twitch::twitch_get_moderateurs>("twitch_get_moderateurs", "accessToken", "broadcasterId"),
      tache<&features::twitch::twitch_get_vips>("twitch_get_vips", "accessToken", "broadcasterId"),
      tache<&features::twitch::twitch_get_bannis>("twitch_get_bannis", "accessToken", "broadcasterId"),
      tache<&features::twitch::twitch_ajouter_moderateur>("twitch_ajouter_moderateur", "accessToken", "broadcasterId", "userId"),
      tache<&features::twitch::twitch_retirer_moderateur>("twitch_retirer_moderateur", "accessToken", "broadcasterId", "userId"),
      tache<&features::twitch::twitch_ajouter_vip>("twitch_ajouter_vip", "accessToken", "broadcasterId", "userId"),
      tache<&features::twitch::twitch_retirer_vip>("twitch_retirer_vip", "accessToken", "broadcasterId", "userId"),
      tache<&features::twitch::twitch_bannir_utilisateur>("twitch_bannir_utilisateur", "accessToken", "broadcasterId", "moderatorId", "userId", "reason", "duration"),
      tache<&features::twitch::twitch_debannir_utilisateur>("twitch_debannir_utilisateur", "accessToken", "broadcasterId", "moderatorId", "userId"),
      tache<&features::twitch::twitch_get_avatars>("twitch_get_avatars", "accessToken", "userIds"),
      tache_ou_pret<&features::twitch::twitch_get_subscriptions, &features::twitch::twitch_subscriptions_pretes>("twitch_get_subscriptions", "accessToken", "broadcasterId", "first", "after"),
      tache<&features::twitch::twitch_get_bits_leaderboard>("twitch_get_bits_leaderboard", "accessToken", "period", "count", "after"),
      tache<&features::twitch::twitch_get_clips>("twitch_get_clips", "accessToken", "broadcasterId", "first"),
      tache<&features::twitch::twitch_get_user_info>("twitch_get_user_info", "accessToken", "login"),

      // 7. Chat Twitch
      tache<&features::chat::chat_connecter>("chat_connecter", "plateforme"),
      tache<&features::chat::chat_deconnecter>("chat_deconnecter", "plateforme"),
      tache<&features::chat::chat_est_connecte>("chat_est_connecte", "plateforme"),
      tache<&features::chat::chat_envoyer_message>("chat_envoyer_message", "message", "plateforme"),

      // 8. Médias et musique
      tache<&features::medias::importer_media>("importer_media", "cheminSource"),
      tache<&features::medias::rechercher_images_openverse>("rechercher_images_openverse", "requete", "page"),
      tache<&features::medias::telecharger_image_openverse>("telecharger_image_openverse", "url", "nomFichier"),
      tache<&features::medias::proxy_thumbnail_openverse>("proxy_thumbnail_openverse", "url"),
      tache<&features::lecteur_musique::lecteur_musique_importer>("lecteur_musique_importer", "cheminSource"),
      tache<&features::lecteur_musique::lecteur_musique_telecharger_youtube>("lecteur_musique_telecharger_youtube", "requete"),
      tache<&features::lecteur_musique::lecteur_musique_lister_sources_audio>("lecteur_musique_lister_sources_audio"),
      tache<&features::lecteur_musique::lecteur_musique_configurer_audio>("lecteur_musique_configurer_audio", "volume", "sourceId"),
      tache<&features::lecteur_musique::lecteur_musique_restaurer_audio>("lecteur_musique_restaurer_audio"),

      // 9. Manette et raccourcis (boucle principale)
      boucle<&features::input_viewer::input_viewer_demarrer>("input_viewer_demarrer"),
      boucle<&features::input_viewer::input_viewer_arreter>("input_viewer_arreter"),
      boucle<&raccourcis_clavier::raccourcis_definir>("raccourcis_definir", "raccourcis"),
      boucle<&raccourcis_clavier::raccourcis_demarrer>("raccourcis_demarrer"),
      boucle<&raccourcis_clavier::raccourcis_arreter>("raccourcis_arreter"),
      boucle<&features::speedrun::speedrun_charger_asl>("speedrun_charger_asl", "path"),
      boucle<&features::speedrun::speedrun_demarrer>("speedrun_demarrer", "totalSplits", "start", "split", "reset"),
      boucle<&features::speedrun::speedrun_arreter>("speedrun_arreter"),
      boucle<&features::speedrun::speedrun_maj_settings>("speedrun_maj_settings", "start", "split", "reset"),
      boucle<&features::speedrun::speedrun_est_actif>("speedrun_est_actif"),

      // 10. Service communautaire
      tache<&features::reseau_social::kivo_inscrire>("kivo_inscrire", "apiBase", "username", "password"),
      tache<&features::reseau_social::kivo_connecter>("kivo_connecter", "apiBase", "username", "password"),
      tache<&features::reseau_social::kivo_deconnecter>("kivo_deconnecter", "apiBase", "token"),
      tache<&features::reseau_social::kivo_verifier_token>("kivo_verifier_token", "apiBase", "token"),
      tache<&features::reseau_social::kivo_profil>("kivo_profil", "apiBase", "token", "userId"),
      tache<&features::reseau_social::kivo_maj_profil>("kivo_maj_profil", "apiBase", "token", "bio", "couleurAccent", "visible"),
      tache<&features::reseau_social::kivo_upload_avatar>("kivo_upload_avatar", "apiBase", "token", "base64Data"),
      tache<&features::reseau_social::kivo_rechercher>("kivo_rechercher", "apiBase", "token", "q"),
      tache<&features::reseau_social::kivo_lister_amis>("kivo_lister_amis", "apiBase", "token"),
      tache<&features::reseau_social::kivo_supprimer_ami>("kivo_supprimer_ami", "apiBase", "token", "friendshipId"),
      tache<&features::reseau_social::kivo_lister_demandes>("kivo_lister_demandes", "apiBase", "token"),
      tache<&features::reseau_social::kivo_envoyer_demande>("kivo_envoyer_demande", "apiBase", "token", "toUserId"),
      tache<&features::reseau_social::kivo_accepter_demande>("kivo_accepter_demande", "apiBase", "token", "requestId"),
      tache<&features::reseau_social::kivo_refuser_demande>("kivo_refuser_demande", "apiBase", "token", "requestId"),
      tache<&features::reseau_social::kivo_annuler_demande>("kivo_annuler_demande", "apiBase", "token", "requestId"),
      tache<&features::reseau_social::kivo_lister_en_ligne>("kivo_lister_en_ligne", "apiBase", "token"),
      tache<&features::reseau_social::kivo_presence>("kivo_presence", "apiBase", "token", "connectionType"),
      tache<&features::reseau_social::kivo_creer_salon>("kivo_creer_salon", "apiBase", "token", "peerId", "offer"),
      tache<&features::reseau_social::kivo_salons_en_attente>("kivo_salons_en_attente", "apiBase", "token"),
      tache<&features::reseau_social::kivo_rejoindre_salon>("kivo_rejoindre_salon", "apiBase", "token", "salonId", "answer"),
      tache<&features::reseau_social::kivo_fermer_salon>("kivo_fermer_salon", "apiBase", "token", "salonId"),
      tache<&features::reseau_social::kivo_envoyer_ice>("kivo_envoyer_ice", "apiBase", "token", "salonId", "candidate"),
      tache<&features::reseau_social::kivo_recuperer_ice>("kivo_recuperer_ice", "apiBase", "token", "salonId"),
  };
  // Handing out a reference to the static vector, not a copy, is what lets trouver return pointers
  // into it and lets running tasks keep a reference to their row. The vector is const, so no later
  // insertion can move the rows.
  return commandes;
}

// The result points into the static table: the caller does not own it, and it stays valid while
// tasks run.
const Commande* trouver(std::string_view nom) {
  // The scan is linear and compares whole names, case included, so "OBS_connecter" would not find
  // "obs_connecter". If two rows had the same name, the earlier one would win and the later one
  // could not be reached. The loop variable has to be a reference: with a copy, the returned
  // address would dangle.
  for (const auto& c : table())
    if (c.nom == nom) return &c;
  // dispatcher turns this null into false, which is how an unknown name differs from a known
  // command that fails.
  return nullptr;
}

// detail::decoder calls this for the first argument it cannot read and then stops, so a call with
// two bad arguments reports only the one whose key comes first in the row.
std::string texte_argument_invalide(std::string_view commande, std::string_view cle, std::string_view raison) {
  // The views are turned into std::string explicitly because a string and a string_view cannot be
  // joined with + here. With command "ouvrir_url", key "url" and reason "vide", the text reads:
  // Commande « ouvrir_url » : argument « url » invalide (vide).
  return "Commande « " + std::string(commande) + " » : argument « " + std::string(cle) + " » invalide (" +
         std::string(raison) + ")";
}

// Used by the a_venir rows once their arguments have decoded, so a malformed call gets the
// argument refusal and not this one.
std::string texte_pas_disponible(std::string_view commande) {
  return "Commande « " + std::string(commande) + " » pas encore disponible";
}

// The service named is the NOM_SERVICE of the first missing one in the handler's parameter order.
// As decoding comes first, this text also tells that the arguments were readable.
std::string texte_service_manquant(std::string_view commande, std::string_view service) {
  return "Commande « " + std::string(commande) + " » : objet partagé " + std::string(service) + " non enregistré";
}

namespace {

// Copies quoi into the result, so the text outlives the exception that owned the pointer. quoi
// must not be null, since it is appended as a C string.
std::string texte_exception(std::string_view commande, const char* quoi) {
  return "Erreur interne de la commande « " + std::string(commande) + " » : " + quoi;
}

// The call is taken by value so that its arguments live in this coroutine's frame: the row's task
// receives them by reference and may still read them after a suspension. services and c are only
// references. The row's task is itself a lambda coroutine that reaches its captured name and keys
// through the std::function inside c, so a caller passing its own row must keep it alive until the
// task has ended, not just until this function returns.
asio::awaitable<void> executer(Services& services, const Commande& c, Appel appel) {
  // Declared outside the try so that success and both failures lead to the single reply at the
  // end.
  Resultat r;
  try {
    // The handler's body makes progress only when awaited, and whatever it throws, even after
    // resuming from a suspension, comes out of this co_await. The await must therefore stay inside
    // the try.
    r = co_await c.tache(services, appel.args, NumeroArrivee{appel.numero});
  } catch (const std::exception& e) {
    spdlog::error("[App] Commande {} : exception {}", c.nom, e.what());
    // what() is copied into the refusal while the exception still exists; the reply is sent after
    // it is gone.
    r = erreur(texte_exception(c.nom, e.what()));
  } catch (...) {
    // A thrown object that does not derive from std::exception has no what() to quote, so a fixed
    // text takes its place and the page still gets an answer.
    r = erreur(texte_exception(c.nom, "exception inconnue"));
  }
  // Kept out of the try: if the reply itself threw, catching it above would lead to a second reply
  // for the same call.
  appel.repondre(std::move(r));
}

// An instant task runs on a context of its own, drained here. If it is not
// done once nothing is ready to run (its body suspended), that context is
// handed to a runtime worker, which runs it to the end. A context left empty
// is kept for the thread's next instant call (making one per call cost more
// than the call itself).
void executer_sur_place(Services& services, const Commande& c, Appel appel) {
  // One slot per thread, so it needs no lock. It is null on the thread's first call and while a
  // call is using the context.
  thread_local std::shared_ptr<asio::io_context> libre;
  // Moving out of the slot leaves it null. If the command, while running, leads to another instant
  // call on this same thread, that inner call finds no free context and makes its own rather than
  // draining the one in use. The 1 tells Asio to expect a single thread running the context at a
  // time, which also holds after the hand-over below.
  auto contexte = libre ? std::move(libre) : std::make_shared<asio::io_context>(1);
  // A context that ran out of work stays stopped, and poll on a stopped context returns without
  // running anything. Without this, the second instant call on a thread would never start; on a
  // fresh context it changes nothing.
  contexte->restart();
  // This only queues the coroutine, as no thread is running the context yet. Its completion can be
  // ignored because executer delivers the result through the call itself.
  asio::co_spawn(*contexte, executer(services, c, std::move(appel)), asio::detached);
  // Runs what is ready and returns without waiting, so the dispatching thread is not held up by a
  // timer or a socket.
  contexte->poll();
  // Asio stops a context when no work is left, and a spawned coroutine counts as work until it
  // ends. Stopped therefore means that the command finished and its reply was made; a body waiting
  // on a timer, for example, leaves the context not stopped.
  if (contexte->stopped()) {
    // Only a drained context goes back in the slot; one with a suspended coroutine would mix that
    // command's remaining steps into the next call.
    libre = std::move(contexte);
    return;
  }
  spdlog::warn("[App] Commande {} : suspendue alors qu'elle est marquée instantanée, terminée sur le runtime", c.nom);
  // The lambda's copy of the pointer keeps the context alive once this function returns; otherwise
  // the context would be destroyed together with the suspended coroutine, and the call would lose
  // its answer. No restart is needed, as the context was not stopped. run then holds its worker
  // until the command ends, and this context does not return to the slot.
  execution::vers_runtime([contexte] { contexte->run(); });
}

}  // namespace

bool dispatcher(Services& services, Appel appel) {
  // The lookup reads the name before the call is moved away. The row found lies in the table, not
  // in the call, so the move does not affect it.
  const Commande* c = trouver(appel.nom);
  // Returns without using the call's reply, so the caller's rejection is the only answer given.
  if (c == nullptr) return false;
  executer_commande(services, *c, std::move(appel));
  return true;
}

// The order of the tests matters. Main-loop rows leave first, since they have no task to run. The
// immediate probe comes next because it may spare the call both a number and a task. What remains
// is a task, run here when marked instant and on the runtime otherwise.
void executer_commande(Services& services, const Commande& c, Appel appel) {
  // lieu tells which of the two functions is set: a row made by boucle leaves tache empty, and
  // calling an empty std::function throws. Nothing here switches threads, so these commands run on
  // the main loop only because the caller dispatches from it.
  if (c.lieu == Lieu::boucle) {
    Resultat r;
    try {
      // Runs to its end before the next line, so passing the arguments by reference is enough. A
      // slow handler here blocks the calling thread for as long as it takes.
      r = c.boucle(services, appel.args);
    } catch (const std::exception& e) {
      r = erreur(texte_exception(c.nom, e.what()));
    }
    appel.repondre(std::move(r));
    return;
  }

  // Set only on rows made by tache_ou_pret; an empty std::function tests false.
  if (c.immediat) {
    // Stays empty when the probe has no answer, when its arguments or services cannot be obtained,
    // and when it throws. All three cases fall through to the full task.
    std::optional<Resultat> pret;
    try {
      // The arguments are only lent, as const, so the call is still whole for the task if the
      // probe gives nothing.
      pret = c.immediat(services, appel.args);
    } catch (const std::exception& e) {
      // A failing probe is not reported to the page: the task tries again from the start, and its
      // own result or refusal becomes the answer.
      spdlog::warn("[App] Commande {} : réponse immédiate impossible ({}), envoyée au runtime", c.nom, e.what());
    }
    // Tests whether there is an answer, not whether it is a success: a ready refusal also ends the
    // call here, and the task does not run.
    if (pret) return appel.repondre(std::move(*pret));
  }
  // Zero means not numbered yet; a call that already carries a number keeps it. The number has to
  // be taken here, on the dispatching thread, and not inside the task: if two pushes are numbered
  // 7 then 8, the second may start first on another worker, yet it still carries 8 and its handler
  // can tell that 7 is older.
  if (appel.numero == 0) appel.numero = serveur::numero_arrivee();
  // Placed after the numbering so that an instant handler that takes NumeroArrivee gets a real one
  // too.
  if (c.instantanee) return executer_sur_place(services, c, std::move(appel));
  // Returns once the task is handed over, usually before the reply exists. The call moves into the
  // coroutine, while the services and the row are merely referred to from then on.
  execution::lancer(executer(services, c, std::move(appel)));
}


}  // namespace kivo::commandes
