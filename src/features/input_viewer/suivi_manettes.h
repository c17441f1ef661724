#pragma once
// One cycle of the gamepad reader: log connections and first inputs, report
// the connected pad with the lowest id, and send its state only when it
// changed since it was last sent (an unplugged or vanished pad gives the
// empty state once).
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "features/input_viewer/event_manette.h"
#include "features/input_viewer/source_manettes.h"

namespace kivo::features::input_viewer {

class SuiviManettes {
 public:
  using Emettre = std::function<void(const EventManette&)>;
  explicit SuiviManettes(Emettre emettre, std::string source_mappage = {});

  void cycle(const std::vector<EvenementSource>& evenements, const std::vector<ManetteVue>& connectees);

 private:
  Emettre emettre_;
  std::string source_mappage_;
  std::set<std::uint32_t> premiers_events_;
  std::map<std::uint32_t, EventManette> derniers_etats_;
};

}  // namespace kivo::features::input_viewer
