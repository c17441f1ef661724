#pragma once
// The cameras of the machine, as OBS's V4L2 input names them: /dev/video*
// nodes that capture video. Each node is asked on a thread of its own so
// that a driver that never answers cannot hold the list past its delay.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commun/resultat.h"

namespace kivo::features::camera {

struct InfoNoeud {
  std::string nom;  // the driver's card name (VIDIOC_QUERYCAP)
  bool capture_video = false;
};

// Where the nodes come from; tests give their own.
class SondeV4l2 {
 public:
  virtual ~SondeV4l2() = default;
  virtual std::vector<std::string> noeuds() const = 0;  // device paths
  // May block; none when the node cannot be asked.
  virtual std::optional<InfoNoeud> interroger(const std::string& chemin) const = 0;
};

// /dev/video* through VIDIOC_QUERYCAP.
std::shared_ptr<SondeV4l2> sonde_systeme(std::filesystem::path dossier = "/dev");

struct DeviceCamera {
  std::string label;  // card name, plus the path when two nodes share one
  std::string value;  // what OBS's device_id takes: the node's path
};

// Blocks at most about `delai`: call it off the runtime's workers.
std::vector<DeviceCamera> lister_devices(std::shared_ptr<const SondeV4l2> sonde, std::chrono::milliseconds delai);

}  // namespace kivo::features::camera
