#include "features/recording/recording.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "obs/client.h"
#include "obs/sorties.h"

namespace kivo::features::recording {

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
        if (obs::statut_ou_defaut(obs::lire_reponse_record_status, s).outputActive) return std::nullopt;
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
        if (!obs::statut_ou_defaut(obs::lire_reponse_record_status, s).outputActive) return std::nullopt;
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
        auto r = obs::statut_ou_defaut(obs::lire_reponse_record_status, s);
        if (r.outputActive && r.outputPaused) return std::nullopt;
        if (!r.outputActive) return "Pas de pause : aucun enregistrement n'est en cours.";
        return "La pause n'a pas pris effet : la sortie d'enregistrement d'OBS ne permet pas la pause (encodeur "
               "partagé avec le stream ?).";
      },
      std::chrono::milliseconds(3000),
  };
  co_return co_await obs::piloter_sortie(obs, c);
}

namespace {

// The recording clock (outputDuration, ms of encoded video), none when OBS
// does not answer or nothing records.
asio::awaitable<std::optional<std::uint64_t>> horloge_record(obs::ObsClient& obs) {
  auto s = co_await obs::demander(obs, std::string("GetRecordStatus"), obs::lire_reponse_record_status);
  if (!s || !s->outputActive) co_return std::nullopt;
  co_return s->outputDuration;
}

// Reads the clock every ObsClient::reglages().releve_sortie until `fini`
// holds for the value read (its previous one given too), at most `delai`.
// The last value read, whether `fini` held.
template <class F>
asio::awaitable<std::pair<std::optional<std::uint64_t>, bool>> suivre_horloge(
    obs::ObsClient& obs, std::optional<std::uint64_t> avant, std::chrono::milliseconds delai, F fini) {
  asio::steady_timer minuterie(co_await asio::this_coro::executor);
  const auto limite = std::chrono::steady_clock::now() + delai;
  while (std::chrono::steady_clock::now() < limite) {
    minuterie.expires_after(obs.reglages().releve_sortie);
    co_await minuterie.async_wait(asio::as_tuple(asio::use_awaitable));
    auto lu = co_await horloge_record(obs);
    if (!lu) co_return std::pair{lu, false};
    if (fini(avant, *lu)) co_return std::pair{lu, true};
    avant = lu;
  }
  co_return std::pair{avant, false};
}

asio::awaitable<Resultat> reprendre(obs::ObsClient& obs) {
  static const obs::ControleSortie c{
      "ResumeRecord",
      "l'enregistrement",
      "RecordStateChanged",
      {"OBS_WEBSOCKET_OUTPUT_RESUMED"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPED"},
      "L'enregistrement s'est arrêté au lieu de reprendre.",
      "GetRecordStatus",
      [](const json& s) -> std::optional<std::string> {
        auto r = obs::statut_ou_defaut(obs::lire_reponse_record_status, s);
        if (r.outputActive && !r.outputPaused) return std::nullopt;
        if (!r.outputActive) return "Pas de reprise : aucun enregistrement n'est en cours.";
        return "L'enregistrement n'a pas repris : OBS le signale toujours en pause.";
      },
      std::chrono::milliseconds(3000),
  };
  co_return co_await obs::piloter_sortie(obs, c);
}

}  // namespace

// OBS 29 lifts a pause only on the one video frame it computes when asked to
// resume. Asked while its encoder still works through the frames from before
// the pause (a resume right after the pause, on a loaded machine), that frame
// can be skipped: the encoder then drops every frame that follows, and the
// recording never resumes nor stops (its StopRecord waits for a frame past
// its time). So the resume waits until the clock stands still (the pause
// taken, the encoder idle), then counts only once the clock runs again.
asio::awaitable<Resultat> obs_reprendre_record(obs::ObsClient& obs) {
  auto statut = co_await obs::demander(obs, std::string("GetRecordStatus"), obs::lire_reponse_record_status);
  // OBS not answering: one wait for its reply is enough before saying so.
  if (!statut) co_return erreur(statut.error());
  // Nothing records, or no pause to wait for: the resume's own verdict at once.
  if (!statut->outputActive || !statut->outputPaused) co_return co_await reprendre(obs);
  // A pause takes effect within a few frames: past that, resume anyway.
  const auto attente_pause = std::min(obs.reglages().delai_confirmation, std::chrono::milliseconds(3000));
  auto [pause, immobile] = co_await suivre_horloge(obs, statut->outputDuration, attente_pause,
                                                   [](auto avant, std::uint64_t lu) { return avant && *avant == lu; });
  if (!immobile && pause) spdlog::warn("[OBS] ResumeRecord : l'horloge de l'enregistrement avance encore en pause");
  auto r = co_await reprendre(obs);
  if (!r || !pause) co_return r;
  auto [apres, repris] = co_await suivre_horloge(obs, pause, obs.reglages().delai_confirmation,
                                                 [p = *pause](auto, std::uint64_t lu) { return lu > p; });
  if (repris) co_return r;
  // Stopped meanwhile: the stop's own event tells the page.
  if (!apres) co_return r;
  spdlog::error("[OBS] ResumeRecord : l'horloge de l'enregistrement reste à {} ms après la reprise", *apres);
  co_return erreur(
      "L'enregistrement n'a pas repris : OBS n'encode plus aucune image depuis la reprise (défaut d'OBS 29 sur une "
      "machine chargée) ; il ne s'arrêtera plus, redémarrez OBS pour le terminer.");
}

asio::awaitable<Resultat> obs_statut_record(obs::ObsClient& obs) {
  auto s = co_await obs::demander(obs, std::string("GetRecordStatus"), obs::lire_reponse_record_status);
  if (!s) co_return erreur(s.error());
  co_return obs::vers_json(obs::StatutRecord{s->outputActive, s->outputBytes, s->outputDuration, s->outputPaused});
}

asio::awaitable<Resultat> obs_lire_dossier_record(obs::ObsClient& obs) {
  auto s = co_await obs::demander(obs, std::string("GetRecordDirectory"), obs::lire_reponse_record_directory);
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
  auto s = co_await obs::demander(obs, std::string("GetProfileParameter"), std::move(donnees), obs::lire_reponse_profile_parameter);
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
