#pragma once
// A small model of what OBS holds (scenes, inputs, scene items, the canvas)
// behind the fake server's request handler, answering as obs-websocket 5
// does: unique names shared by scenes and inputs, refusals with OBS's codes,
// items numbered per scene and stacked from index 0 at the bottom. Tests
// override single requests to get odd replies.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "faux/faux_obs.h"

namespace kivo::faux {

class ModeleObs {
 public:
  struct Item {
    std::int64_t id = 0;
    std::string source;
    bool actif = true;
    json transformation = json::object();
  };
  struct Scene {
    std::string nom;
    std::vector<Item> items;  // bottom first
    std::int64_t prochain_id = 1;
  };
  struct Entree {
    std::string kind;
    json reglages = json::object();
    double volume = 1.0;
  };

  ModeleObs();

  // Installs the model as `serveur`'s request handler.
  void brancher(ServeurObsFaux& serveur);
  ReponseObsFaux repondre(const std::string& type, const json& donnees);

  // Set-up and inspection (under the model's lock).
  void canvas(std::uint32_t l, std::uint32_t h);
  void kinds(std::vector<std::string> k);
  void ajouter_scene(const std::string& nom);
  void ajouter_entree(const std::string& scene, const std::string& nom, const std::string& kind,
                      json reglages = json::object());
  // Answers `type` with `f`'s reply when it gives one, else as OBS would.
  void surcharger(const std::string& type, std::function<std::optional<ReponseObsFaux>(const json&)> f);

  std::vector<std::string> noms_scenes() const;  // top first, as OBS shows them
  std::optional<Entree> entree(const std::string& nom) const;
  std::vector<Item> items(const std::string& scene) const;    // bottom first
  std::vector<std::string> types_requetes() const;            // every request handled, in order
  std::vector<json> requetes(const std::string& type) const;  // the requestData of each such request

 private:
  ReponseObsFaux traiter(const std::string& type, const json& d);
  Scene* scene(const json& d);

  mutable std::mutex m_;
  std::uint32_t largeur_ = 1920, hauteur_ = 1080;
  std::vector<std::string> kinds_;
  std::vector<Scene> scenes_;  // top first
  std::string programme_;
  std::map<std::string, Entree> entrees_;
  std::vector<std::string> ordre_entrees_;
  std::map<std::string, std::function<std::optional<ReponseObsFaux>(const json&)>> surcharges_;
  std::vector<std::pair<std::string, json>> journal_;
};

}  // namespace kivo::faux
