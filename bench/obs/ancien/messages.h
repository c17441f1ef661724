#pragma once
// Frozen copy, for bench_obs_requetes only: the OBS client and the JSON reader
// it used, as they stood on main at a3b5d05 (when the request path's targets
// were set), renamed into kivo::ancien. Never linked into the product.
// obs-websocket 5 message records: the envelope of every text frame, the
// request, reply, Hello and event payloads, the replies of single requests and
// the result records the OBS commands hand to the front end.
//
// Reading is strict: a record is read from a JSON object only, keys are matched
// exactly, a key given twice anywhere in a frame is refused, and a value of the
// wrong kind is an error that names the key. Keys a record does not declare are
// ignored, so newer OBS versions that add keys are accepted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"

namespace kivo::ancien::obs {

// Operation codes used by the client.
namespace op {
inline constexpr std::uint8_t hello = 0;
inline constexpr std::uint8_t identify = 1;
inline constexpr std::uint8_t identified = 2;
inline constexpr std::uint8_t event = 5;
inline constexpr std::uint8_t request = 6;
inline constexpr std::uint8_t request_response = 7;
}  // namespace op

// --- Envelope -----------------------------------------------------------------

struct ReponseObs {
  std::uint8_t op = 0;
  json d;
};

// Reads one text frame: one JSON object, blanks allowed around it, nothing else.
Ou<ReponseObs> lire_trame(std::string_view texte);

// A quick look at a frame, without building it: the `requestId` of its `d`
// when it has one written as a plain string (no escapes). Used to route a
// reply to its waiter, which then reads the frame fully, in its own thread.
// None for anything else (events, odd frames): those are read in full.
std::optional<std::string_view> identifiant_reponse(std::string_view texte);

// The frame of a request (op 6). `donnees` null: no `requestData` key.
std::string ecrire_requete(std::string_view type, std::string_view id, const json& donnees);

// --- Requests and replies -------------------------------------------------------

struct StatutRequete {
  bool result = false;
  std::uint32_t code = 0;
  std::optional<std::string> comment;
};

struct DonneesReponseRequete {
  std::string requestType;
  std::string requestId;
  StatutRequete requestStatus;
  json responseData;  // null when OBS sent none
};
Ou<DonneesReponseRequete> lire_reponse_requete(const json& d);

// --- Handshake ------------------------------------------------------------------

struct Authentification {
  std::string challenge;
  std::string salt;
};
struct DonneesAuthentification {
  std::optional<Authentification> authentication;
};
Ou<DonneesAuthentification> lire_hello(const json& d);

// --- Events ---------------------------------------------------------------------

struct DonneesEvenement {
  std::string eventType;
  json eventData;
};
Ou<DonneesEvenement> lire_evenement(const json& d);

struct EvenementSceneChange {
  std::string sceneName;
};
Ou<EvenementSceneChange> lire_scene_change(const json& data);

struct EvenementStreamState {
  bool outputActive = false;
  std::string outputState;
  std::uint64_t outputBytes = 0;
  std::uint64_t outputDuration = 0;
};
Ou<EvenementStreamState> lire_stream_state(const json& data);

struct EvenementRecordState {
  bool outputActive = false;
  std::string outputState;
  std::string outputPath;  // OBS sends null until the recording has stopped: read as ""
  std::uint64_t outputBytes = 0;
  std::uint64_t outputDuration = 0;
};
Ou<EvenementRecordState> lire_record_state(const json& data);

// --- Replies of single requests (their responseData) ------------------------------

struct SceneItem {
  std::string sceneName;
  std::uint32_t sceneIndex = 0;
};
struct ReponseScenes {
  std::string currentProgramSceneName;
  std::vector<SceneItem> scenes;
};
Ou<ReponseScenes> lire_reponse_scenes(const json& r);

struct ReponseProfileList {
  std::vector<std::string> profiles;
  std::optional<std::string> currentProfileName;
};
Ou<ReponseProfileList> lire_reponse_profils(const json& r);

struct SourceScene {
  std::string sourceName;
  // The item's kind: OBS gives an input's kind under `inputKind` and null for
  // nested scenes and groups, which are then named "scene" or "groupe".
  std::string sourceKind;
  std::int64_t sceneItemId = 0;
  std::uint32_t sceneItemIndex = 0;
};
struct ReponseSceneItems {
  std::vector<SourceScene> sceneItems;
};
Ou<ReponseSceneItems> lire_reponse_scene_items(const json& r);

struct ReponseScreenshot {
  std::string imageData;
};
Ou<ReponseScreenshot> lire_reponse_screenshot(const json& r);

struct ReponseStreamStatus {
  bool outputActive = false;
  std::uint64_t outputBytes = 0;
  std::uint64_t outputDuration = 0;
  float outputCongestion = 0;
  bool outputReconnecting = false;
};
Ou<ReponseStreamStatus> lire_reponse_stream_status(const json& r);

struct ReponseStats {
  double cpuUsage = 0;
  double activeFps = 0;
  double averageFrameRenderTime = 0;
  std::uint64_t renderSkippedFrames = 0;
  std::uint64_t renderTotalFrames = 0;
  std::uint64_t outputSkippedFrames = 0;
  std::uint64_t outputTotalFrames = 0;
};
Ou<ReponseStats> lire_reponse_stats(const json& r);

struct ReponseRecordStatus {
  bool outputActive = false;
  std::uint64_t outputBytes = 0;
  std::uint64_t outputDuration = 0;
  bool outputPaused = false;
};
Ou<ReponseRecordStatus> lire_reponse_record_status(const json& r);

struct ReponseStreamServiceSettings {
  std::optional<std::string> streamServiceType;
  json streamServiceSettings;
};
Ou<ReponseStreamServiceSettings> lire_reponse_stream_service(const json& r);

struct ReponseRecordDirectory {
  std::optional<std::string> recordDirectory;
};
Ou<ReponseRecordDirectory> lire_reponse_record_directory(const json& r);

struct ReponseProfileParameter {
  std::optional<std::string> parameterValue;
};
Ou<ReponseProfileParameter> lire_reponse_profile_parameter(const json& r);

// --- Results handed to the front end ----------------------------------------------

struct ListeScenes {
  std::vector<std::string> scenes;
  std::optional<std::string> sceneActive;
};
json vers_json(const ListeScenes& l);

struct ListeProfils {
  std::vector<std::string> profils;
  std::optional<std::string> profilActif;
};
json vers_json(const ListeProfils& l);

struct ConfigStream {
  std::string typeService;
  json parametres;
};
json vers_json(const ConfigStream& c);

struct StatutStream {
  bool actif = false;
  std::uint64_t octets = 0;
  std::uint64_t duree = 0;
  float congestion = 0;
  bool reconnect = false;
};
json vers_json(const StatutStream& s);

struct StatutRecord {
  bool actif = false;
  std::uint64_t octets = 0;
  std::uint64_t duree = 0;
  bool pause = false;
};
json vers_json(const StatutRecord& s);

struct StatsObs {
  double cpu = 0;
  double fps = 0;
  double tempsRendu = 0;
  std::uint64_t framesRenduSautees = 0;
  std::uint64_t framesRenduTotal = 0;
  std::uint64_t framesSortieSautees = 0;
  std::uint64_t framesSortieTotal = 0;
  bool streamActif = false;
  std::uint64_t streamOctets = 0;
  std::uint64_t streamDuree = 0;
  float streamCongestion = 0;
  bool streamReconnect = false;
};
json vers_json(const StatsObs& s);

struct SourceApercu {
  std::string nom;
  std::string typeSource;
  std::uint32_t index = 0;
};
json vers_json(const SourceApercu& s);

// A 32-bit float as the JSON number of its shortest exact decimal form (0.1f
// gives 0.1, not 0.100000001...); null when it is not finite.
json flottant32(float f);
// A double; null when it is not finite.
json flottant64(double f);

}  // namespace kivo::ancien::obs
