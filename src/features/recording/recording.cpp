#include "features/recording/recording.h"

#include <spdlog/spdlog.h>

#include "obs/client.h"
#include "obs/sorties.h"

namespace kivo::features::recording {

namespace {

std::optional<obs::ReponseRecordStatus> statut(const json& s) {
  auto r = obs::lire_reponse_record_status(s);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

asio::awaitable<Resultat> obs_start_record(obs::ObsClient& obs) {
  static const obs::ControleSortie c{
      "StartRecord",
      "l'enregistrement",
      "RecordStateChanged",
      {"OBS_WEBSOCKET_OUTPUT_STARTED"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPED"},
      "L'enregistrement n'a pas démarré : OBS a arrêté la sortie aussitôt (dossier d'enregistrement ou encodeur ?).",
      "GetRecordStatus",
      [](const json& s) -> std::optional<std::string> {
        if (statut(s).value_or(obs::ReponseRecordStatus{}).outputActive) return std::nullopt;
        return "L'enregistrement n'a pas démarré : OBS ne l'a pas lancé (vérifiez le dossier d'enregistrement dans "
               "OBS).";
      },
  };
  co_return co_await obs::piloter_sortie(obs, c);
}

asio::awaitable<Resultat> obs_stop_record(obs::ObsClient& obs) {
  static const obs::ControleSortie c{
      "StopRecord",
      "l'enregistrement",
      "RecordStateChanged",
      {"OBS_WEBSOCKET_OUTPUT_STOPPED"},
      {},
      "",
      "GetRecordStatus",
      [](const json& s) -> std::optional<std::string> {
        if (!statut(s).value_or(obs::ReponseRecordStatus{}).outputActive) return std::nullopt;
        return "L'enregistrement ne s'est pas arrêté : OBS le signale toujours actif.";
      },
  };
  co_return co_await obs::piloter_sortie(obs, c);
}

// OBS 29 answers PauseRecord and ResumeRecord with success even when nothing
// records, or when the output cannot pause: the state decides.
asio::awaitable<Resultat> obs_pause_record(obs::ObsClient& obs) {
  static const obs::ControleSortie c{
      "PauseRecord",
      "l'enregistrement",
      "RecordStateChanged",
      {"OBS_WEBSOCKET_OUTPUT_PAUSED"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPED"},
      "L'enregistrement s'est arrêté au lieu de se mettre en pause.",
      "GetRecordStatus",
      [](const json& s) -> std::optional<std::string> {
        auto r = statut(s).value_or(obs::ReponseRecordStatus{});
        if (r.outputActive && r.outputPaused) return std::nullopt;
        if (!r.outputActive) return "Pas de pause : aucun enregistrement n'est en cours.";
        return "La pause n'a pas pris effet : la sortie d'enregistrement d'OBS ne permet pas la pause (encodeur "
               "partagé avec le stream ?).";
      },
      std::chrono::milliseconds(3000),
  };
  co_return co_await obs::piloter_sortie(obs, c);
}

asio::awaitable<Resultat> obs_reprendre_record(obs::ObsClient& obs) {
  static const obs::ControleSortie c{
      "ResumeRecord",
      "l'enregistrement",
      "RecordStateChanged",
      {"OBS_WEBSOCKET_OUTPUT_RESUMED"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPED"},
      "L'enregistrement s'est arrêté au lieu de reprendre.",
      "GetRecordStatus",
      [](const json& s) -> std::optional<std::string> {
        auto r = statut(s).value_or(obs::ReponseRecordStatus{});
        if (r.outputActive && !r.outputPaused) return std::nullopt;
        if (!r.outputActive) return "Pas de reprise : aucun enregistrement n'est en cours.";
        return "L'enregistrement n'a pas repris : OBS le signale toujours en pause.";
      },
      std::chrono::milliseconds(3000),
  };
  co_return co_await obs::piloter_sortie(obs, c);
}

asio::awaitable<Resultat> obs_statut_record(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetRecordStatus"));
  if (!r) co_return erreur(r.error());
  auto s = obs::lire_reponse("GetRecordStatus", *r, obs::lire_reponse_record_status);
  if (!s) co_return erreur(s.error());
  co_return obs::vers_json(obs::StatutRecord{s->outputActive, s->outputBytes, s->outputDuration, s->outputPaused});
}

asio::awaitable<Resultat> obs_lire_dossier_record(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetRecordDirectory"));
  if (!r) co_return erreur(r.error());
  auto s = obs::lire_reponse("GetRecordDirectory", *r, obs::lire_reponse_record_directory);
  if (!s) co_return erreur(s.error());
  co_return s->recordDirectory.value_or(std::string{});
}

namespace {

// OBS < 30 keeps the folder in the profile: SimpleOutput/FilePath in simple
// output mode, AdvOut/RecFilePath (FFFilePath for its custom FFmpeg output)
// in advanced mode.
asio::awaitable<Resultat> dossier_dans_le_profil(obs::ObsClient& obs, const std::string& dossier) {
  auto ecrire = [&](const char* categorie, const char* nom) {
    return obs.envoyer_requete(
        std::string("SetProfileParameter"),
        json{{"parameterCategory", categorie}, {"parameterName", nom}, {"parameterValue", dossier}});
  };
  json demande = {{"parameterCategory", "Output"}, {"parameterName", "Mode"}};
  auto mode = co_await obs.envoyer_requete(std::string("GetProfileParameter"), std::move(demande));
  if (!mode) co_return erreur(mode.error());
  auto valeur = obs::lire_reponse("GetProfileParameter", *mode, obs::lire_reponse_profile_parameter);
  if (!valeur) co_return erreur(valeur.error());
  if (valeur->parameterValue.value_or("Simple") == "Advanced") {
    auto r = co_await ecrire("AdvOut", "RecFilePath");
    if (!r) co_return erreur(r.error());
    r = co_await ecrire("AdvOut", "FFFilePath");
    if (!r) co_return erreur(r.error());
  } else {
    auto r = co_await ecrire("SimpleOutput", "FilePath");
    if (!r) co_return erreur(r.error());
  }
  spdlog::info("[OBS] SetRecordDirectory absent de cette version d'OBS : dossier écrit dans le profil actif");
  co_return nullptr;
}

}  // namespace

asio::awaitable<Resultat> obs_definir_dossier_record(obs::ObsClient& obs, std::string dossier) {
  json donnees = {{"recordDirectory", dossier}};
  auto r = co_await obs.envoyer_requete(std::string("SetRecordDirectory"), std::move(donnees));
  if (r) co_return nullptr;
  if (r.error().code == obs::code::requete_inconnue) co_return co_await dossier_dans_le_profil(obs, dossier);
  co_return erreur(std::move(r.error()));
}

asio::awaitable<Resultat> obs_lire_parametre_profil(obs::ObsClient& obs, std::string categorie, std::string nom) {
  json donnees = {{"parameterCategory", std::move(categorie)}, {"parameterName", std::move(nom)}};
  auto r = co_await obs.envoyer_requete(std::string("GetProfileParameter"), std::move(donnees));
  if (!r) co_return erreur(r.error());
  auto s = obs::lire_reponse("GetProfileParameter", *r, obs::lire_reponse_profile_parameter);
  if (!s) co_return erreur(s.error());
  co_return s->parameterValue.value_or(std::string{});
}

asio::awaitable<Resultat> obs_ecrire_parametre_profil(obs::ObsClient& obs, std::string categorie, std::string nom,
                                                      std::string valeur) {
  json donnees = {
      {"parameterCategory", std::move(categorie)}, {"parameterName", std::move(nom)}, {"parameterValue", std::move(valeur)}};
  auto r = co_await obs.envoyer_requete(std::string("SetProfileParameter"), std::move(donnees));
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}

}  // namespace kivo::features::recording
