#pragma once
// The music reaches the stream through one OBS audio input, "KIVO Musique",
// in the program's scene. OBS knows whether it exists; we keep nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::lecteur_musique {

namespace asio = boost::asio;

inline constexpr std::string_view SCENE_PROGRAMME = "Velqorama";
inline constexpr std::string_view NOM_SOURCE_MUSIQUE = "KIVO Musique";

asio::awaitable<Resultat> lecteur_musique_configurer_audio(obs::ObsClient& obs, double volume,
                                                           std::optional<std::string> source_id);
asio::awaitable<Resultat> lecteur_musique_lister_sources_audio(obs::ObsClient& obs);
asio::awaitable<Resultat> lecteur_musique_restaurer_audio(obs::ObsClient& obs);

// The audio capture kinds we can use, best first: the capture of one
// application's sound before that of a whole output.
const std::vector<std::string_view>& genres_audio_acceptes();
// The first accepted kind that OBS offers (GetInputKindList's inputKinds).
std::optional<std::string> choisir_genre(const json& genres_offerts);
// Kinds that capture everything an output plays, not one application.
bool capture_de_sortie_entiere(std::string_view genre);
// The name of OBS's desktop-audio input (GetSpecialInputs), if it has one.
std::optional<std::string> audio_du_bureau(const json& entrees_speciales);
// The settings a new input of that kind gets.
json reglages_pour(std::string_view genre);

}  // namespace kivo::features::lecteur_musique
