// The camera list from V4L2 nodes, through a fake backend (no /dev/video* here).
#include "features/camera/devices_v4l2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace kivo::features::camera {
namespace {

using namespace std::chrono_literals;

// The fake probe answers from a map and can delay a node's answer, which lets the first test put
// metadata, unopenable and hanging nodes through lister_devices. The second test runs the system
// probe on a temporary folder of plain files instead.
class SondeFausse final : public SondeV4l2 {
 public:
  struct Noeud {
    std::optional<InfoNoeud> info;
    std::chrono::milliseconds attente{0};
  };
  std::map<std::string, Noeud> noeuds_;
  std::vector<std::string> noeuds() const override {
    std::vector<std::string> r;
    for (const auto& [c, n] : noeuds_) r.push_back(c);
    return r;
  }
  std::optional<InfoNoeud> interroger(const std::string& c) const override {
    const auto& n = noeuds_.at(c);
    // This sleep can outlast the listing that started it, so the probe is shared and not owned by
    // the test alone.
    std::this_thread::sleep_for(n.attente);
    return n.info;
  }
};

TEST(DevicesV4l2, CapturesSeulesNomsDistinctsEtNoeudBloque) {
  auto s = std::make_shared<SondeFausse>();
  s->noeuds_["/dev/video0"] = {InfoNoeud{"HD Webcam", true}};
  s->noeuds_["/dev/video1"] = {InfoNoeud{"HD Webcam", false}};  // its metadata node
  s->noeuds_["/dev/video2"] = {InfoNoeud{"USB Cam", true}};
  s->noeuds_["/dev/video3"] = {InfoNoeud{"USB Cam", true}};
  s->noeuds_["/dev/video4"] = {std::nullopt};                        // cannot be opened
  s->noeuds_["/dev/video5"] = {InfoNoeud{"Bloquée", true}, 5000ms};  // a driver that hangs
  auto debut = std::chrono::steady_clock::now();
  auto l = lister_devices(s, 300ms);
  // The hanging node sleeps 5 s against a 300 ms limit; finishing under 2 s shows it was given up,
  // with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
  ASSERT_EQ(l.size(), 3u);
  // The label stays bare because the node sharing this name is no capture device; only names
  // repeated among the listed cameras get their path added.
  EXPECT_EQ(l[0].label, "HD Webcam");
  EXPECT_EQ(l[0].value, "/dev/video0");
  EXPECT_EQ(l[1].label, "USB Cam (/dev/video2)");
  EXPECT_EQ(l[2].label, "USB Cam (/dev/video3)");
  EXPECT_EQ(l[2].value, "/dev/video3");
}

TEST(DevicesV4l2, SondeSystemeSurUnDossierSansCamera) {
  auto dossier = std::filesystem::temp_directory_path() / "kivo-v4l2-test";
  std::filesystem::create_directories(dossier);
  std::ofstream(dossier / "video0") << "pas un périphérique";
  std::ofstream(dossier / "videoX") << "";
  auto s = sonde_systeme(dossier);
  // A node name needs a number after "video", so videoX is passed over.
  EXPECT_EQ(s->noeuds(), std::vector<std::string>{(dossier / "video0").string()});
  EXPECT_TRUE(lister_devices(s, 500ms).empty()) << "a plain file answers no VIDIOC_QUERYCAP";
  std::filesystem::remove_all(dossier);
}

}  // namespace
}  // namespace kivo::features::camera
