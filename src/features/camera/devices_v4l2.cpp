/*
 * Queries all video nodes in parallel and keeps those that report video capture before a deadline.
 * SondeSysteme finds and opens the real nodes, while lister_devices knows just the probe interface
 * and gathers the answers in a block shared with its threads. The result follows the order given
 * by noeuds, not the order in which answers arrive.
 */
#include "features/camera/devices_v4l2.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kivo::features::camera {

namespace {

class SondeSysteme final : public SondeV4l2 {
 public:
  explicit SondeSysteme(std::filesystem::path d) : dossier_(std::move(d)) {}
  std::vector<std::string> noeuds() const override {
    std::vector<std::string> r;
    std::error_code ec;
    // With the error code overload, a folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& e : std::filesystem::directory_iterator(dossier_, ec)) {
      auto n = e.path().filename().string();
      // The size test is needed because all_of is true on an empty range: without it a plain
      // "video" would pass. "video12" is kept, "video-cam" is not.
      if (n.starts_with("video") && n.size() > 5 && std::all_of(n.begin() + 5, n.end(), ::isdigit))
        r.push_back(e.path().string());
    }
    // video2 before video10
    std::sort(r.begin(), r.end(),
              [](const auto& a, const auto& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    return r;
  }
  std::optional<InfoNoeud> interroger(const std::string& chemin) const override {
    int fd = ::open(chemin.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_capability cap{};
    int r = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    ::close(fd);
    if (r < 0) return std::nullopt;
    // A node's own caps are in device_caps when the driver fills it; capabilities covers the whole device.
    std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    InfoNoeud i;
    // card is a fixed-size array; strnlen stops at its end even if the driver left no terminator.
    i.nom = std::string(reinterpret_cast<const char*>(cap.card),
                        strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    i.capture_video = (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
    return i;
  }

 private:
  std::filesystem::path dossier_;
};

}  // namespace

std::shared_ptr<SondeV4l2> sonde_systeme(std::filesystem::path dossier) {
  return std::make_shared<SondeSysteme>(std::move(dossier));
}

std::vector<DeviceCamera> lister_devices(std::shared_ptr<const SondeV4l2> sonde, std::chrono::milliseconds delai) {
  struct Partage {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::optional<InfoNoeud>> reponses;
  };
  // Shared ownership lets a thread that answers after the deadline still write to live memory once
  // this function has returned.
  auto p = std::make_shared<Partage>();
  const auto limite = std::chrono::steady_clock::now() + delai;
  auto chemins = sonde->noeuds();
  for (const auto& c : chemins)
    // Detached: a node stuck in its driver keeps only its own thread.
    std::thread([p, sonde, c] {
      // Asked before the lock is taken, so a blocked node cannot hold up the other threads or the
      // reader.
      auto i = sonde->interroger(c);
      std::lock_guard l(p->m);
      p->reponses[c] = std::move(i);
      p->cv.notify_all();
    }).detach();
  std::map<std::string, std::optional<InfoNoeud>> reponses;
  {
    std::unique_lock l(p->m);
    // Returns at once when there are no nodes, since 0 == 0.
    p->cv.wait_until(l, limite, [&] { return p->reponses.size() == chemins.size(); });
    // Copied under the lock because late threads may still be adding to the shared map.
    reponses = p->reponses;
  }
  std::vector<std::pair<std::string, std::string>> trouves;  // path, name
  std::map<std::string, int> par_nom;
  for (const auto& c : chemins) {
    auto it = reponses.find(c);
    if (it == reponses.end() || !it->second || !it->second->capture_video) continue;
    trouves.emplace_back(c, it->second->nom);
    ++par_nom[it->second->nom];
  }
  std::vector<DeviceCamera> r;
  // Names must all be counted before labels are built. Two nodes named "Cam" become "Cam
  // (/dev/video0)" and "Cam (/dev/video2)"; a single one stays "Cam".
  for (auto& [chemin, nom] : trouves) r.push_back({par_nom[nom] > 1 ? nom + " (" + chemin + ")" : nom, chemin});
  return r;
}

}  // namespace kivo::features::camera
