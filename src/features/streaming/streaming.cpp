/*
 * Drives OBS's stream output and reads its state, health figures and service settings. Starting
 * and stopping hand a fixed description of the command, its events and a final status check to
 * obs::piloter_sortie. The readers send a request, decode the reply with a typed reader and
 * rebuild it as JSON, stopping at the first error. Nothing is stored here between calls except the
 * two constant descriptions.
 */
#include "features/streaming/streaming.h"

#include <spdlog/spdlog.h>

#include "obs/client.h"
#include "obs/sorties.h"

namespace kivo::features::streaming {

namespace {

// Drops the reader's error text: the two status checks below only need to know whether a status
// could be read.
std::optional<obs::ReponseStreamStatus> statut(const json& s) {
  auto r = obs::lire_reponse_stream_status(s);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

asio::awaitable<Resultat> obs_start_stream(obs::ObsClient& obs) {
  // Static, so it is built once, on the first call, and stays valid while the coroutine is
  // suspended. All calls share it, so it must hold nothing that belongs to one call.
  static const obs::ControleSortie c{
      "StartStream",
      "le stream",
      "StreamStateChanged",
      {"OBS_WEBSOCKET_OUTPUT_STARTED"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPED"},
      "Le stream n'a pas démarré : OBS a arrêté la sortie aussitôt (serveur injoignable ou clé de stream refusée ?). "
      "Vérifiez le serveur et la clé dans les paramètres de diffusion.",
      "GetStreamStatus",
      [](const json& s) -> std::optional<std::string> {
        // nullopt means that the status agrees with the command; a text is the failure to report.
        // An unreadable status is judged by the default value of outputActive.
        if (statut(s).value_or(obs::ReponseStreamStatus{}).outputActive) return std::nullopt;
        return "Le stream n'a pas démarré : OBS n'a pas confirmé la connexion au serveur de diffusion.";
      },
  };
  co_return co_await obs::piloter_sortie(obs, c);
}

asio::awaitable<Resultat> obs_stop_stream(obs::ObsClient& obs) {
  static const obs::ControleSortie c{
      "StopStream",
      "le stream",
      "StreamStateChanged",
      {"OBS_WEBSOCKET_OUTPUT_STOPPED"},
      {},
      "",
      "GetStreamStatus",
      [](const json& s) -> std::optional<std::string> {
        // The reverse of the check for starting: here an output that is still active is the
        // failure.
        if (!statut(s).value_or(obs::ReponseStreamStatus{}).outputActive) return std::nullopt;
        return "Le stream ne s'est pas arrêté : OBS le signale toujours actif.";
      },
  };
  co_return co_await obs::piloter_sortie(obs, c);
}

asio::awaitable<Resultat> obs_statut_stream(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetStreamStatus"));
  if (!r) co_return erreur(r.error());
  auto s = obs::lire_reponse("GetStreamStatus", *r, obs::lire_reponse_stream_status);
  if (!s) co_return erreur(s.error());
  co_return obs::vers_json(
      obs::StatutStream{s->outputActive, s->outputBytes, s->outputDuration, s->outputCongestion, s->outputReconnecting});
}

// Merges two replies into one record. The requests run one after the other, so the figures come
// from slightly different moments, and if either fails the caller gets an error, not a half-filled
// record.
asio::awaitable<Resultat> obs_stats_stream(obs::ObsClient& obs) {
  auto r1 = co_await obs.envoyer_requete(std::string("GetStats"));
  if (!r1) co_return erreur(r1.error());
  auto stats = obs::lire_reponse("GetStats", *r1, obs::lire_reponse_stats);
  if (!stats) co_return erreur(stats.error());
  auto r2 = co_await obs.envoyer_requete(std::string("GetStreamStatus"));
  if (!r2) co_return erreur(r2.error());
  auto s = obs::lire_reponse("GetStreamStatus", *r2, obs::lire_reponse_stream_status);
  if (!s) co_return erreur(s.error());
  obs::StatsObs o;
  o.cpu = stats->cpuUsage;
  o.fps = stats->activeFps;
  o.tempsRendu = stats->averageFrameRenderTime;
  o.framesRenduSautees = stats->renderSkippedFrames;
  o.framesRenduTotal = stats->renderTotalFrames;
  o.framesSortieSautees = stats->outputSkippedFrames;
  o.framesSortieTotal = stats->outputTotalFrames;
  o.streamActif = s->outputActive;
  o.streamOctets = s->outputBytes;
  o.streamDuree = s->outputDuration;
  o.streamCongestion = s->outputCongestion;
  o.streamReconnect = s->outputReconnecting;
  co_return obs::vers_json(o);
}

asio::awaitable<Resultat> obs_lire_config_stream(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetStreamServiceSettings"));
  if (!r) co_return erreur(r.error());
  auto s = obs::lire_reponse("GetStreamServiceSettings", *r, obs::lire_reponse_stream_service);
  if (!s) co_return erreur(s.error());
  // A reply without a service type gives an empty string, so the caller still receives the
  // settings.
  co_return obs::vers_json(
      obs::ConfigStream{s->streamServiceType.value_or(std::string{}), std::move(s->streamServiceSettings)});
}

asio::awaitable<Resultat> obs_ecrire_config_stream(obs::ObsClient& obs, std::string type_service, json parametres) {
  // Must stay before the next line, which moves type_service away. The parameters can hold the
  // stream key, so only the service type is logged.
  spdlog::info("[OBS] SetStreamServiceSettings demandé (service='{}', parametres=[REDACTÉ])", type_service);
  json donnees = {{"streamServiceType", std::move(type_service)}, {"streamServiceSettings", std::move(parametres)}};
  auto r = co_await obs.envoyer_requete(std::string("SetStreamServiceSettings"), std::move(donnees));
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}

}  // namespace kivo::features::streaming
