#pragma once
// The sources of a scene and small pictures of sources.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::sources {

namespace asio = boost::asio;

asio::awaitable<Resultat> obs_lister_sources_scene(obs::ObsClient& obs, std::string nom_scene);
// OBS's PNG picture of the source at 320 x 180, as OBS returns it (a data URL).
asio::awaitable<Resultat> obs_capturer_source(obs::ObsClient& obs, std::string nom_source);

}  // namespace kivo::features::sources
