#pragma once
// The waiting screen's sound in OBS: an output-capture input playing in the
// program scene at a chosen volume while the scene's desktop-audio items are
// switched off, and those items switched back on. Every decision comes from
// OBS's replies at the time of the call.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::ecran_attente {

namespace asio = boost::asio;

// OBS's desktop-audio capture on Linux (PulseAudio, also under PipeWire).
inline constexpr const char* KIND_SORTIE_AUDIO = "pulse_output_capture";
inline constexpr const char* SOURCE_AUDIO = "KIVO Audio Écran d'attente";

asio::awaitable<Resultat> configurer_audio_ecran_attente(obs::ObsClient& obs, double volume,
                                                         std::optional<std::string> source_id);
asio::awaitable<Resultat> restaurer_audio_ecran_attente(obs::ObsClient& obs);
asio::awaitable<Resultat> lister_sources_audio(obs::ObsClient& obs);

// An output capture whose name holds "desktop" or "bureau" in any case.
bool est_audio_bureau(const std::string& kind, const std::string& nom);

}  // namespace kivo::features::ecran_attente
