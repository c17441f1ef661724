#pragma once
// OBS camera inputs standing for the dashboard's camera widgets: each is an
// input "KIVO-Camera-<widget id>" of OBS's V4L2 kind in the program scene,
// at the bottom of its stack, stretched over the widget's hole scaled to
// OBS's canvas. The process keeps no state: the dashboard decides when.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "commun/resultat.h"
#include "obs/client.h"

namespace kivo::features::camera {

namespace asio = boost::asio;

inline constexpr const char* PREFIXE_CAMERA = "KIVO-Camera-";
// OBS's camera input on Linux, and its device key.
inline constexpr const char* KIND_CAMERA = "v4l2_input";
inline constexpr const char* CLE_DEVICE = "device_id";

// The settings of a new camera input: the device, 1280 x 720 at 30 frames a
// second in the V4L2 input's own encoding (width << 16 | height, and the
// frame interval 1/30 as 1 << 16 | 30).
json reglages_camera(const std::string& device_id);

asio::awaitable<Resultat> creer_source_camera_obs(obs::ObsClient& obs, std::string nom_source, std::string device_id,
                                                  double x, double y, double largeur, double hauteur);
asio::awaitable<Resultat> mettre_a_jour_source_camera_obs(obs::ObsClient& obs, std::string nom_source, double x,
                                                          double y, double largeur, double hauteur);
asio::awaitable<Resultat> lister_sources_camera_obs(obs::ObsClient& obs);
asio::awaitable<Resultat> nettoyer_sources_camera_orphelines(obs::ObsClient& obs, std::vector<std::string> ids);
asio::awaitable<Resultat> changer_device_camera_obs(obs::ObsClient& obs, std::string nom_source, std::string device_id);
asio::awaitable<Resultat> supprimer_source_camera_obs(obs::ObsClient& obs, std::string nom_source);
asio::awaitable<Resultat> lister_devices_camera_obs();

}  // namespace kivo::features::camera
