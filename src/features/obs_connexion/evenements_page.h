#pragma once
// What the OBS client hears, turned into the pages' events: the connection's
// state as "obs:connexion", and OBS's scene, profile, stream and recording
// events as "obs:scene-change", "obs:profil-change", "obs:scenes-modifiees",
// "obs:stream-change" and "obs:record-change". Emitted on the connection's
// thread, in OBS's order.
#include <memory>

#include "coquille/application.h"
#include "obs/client.h"

namespace kivo::features::obs_connexion {

// The relay lasts as long as the returned handle. `app` must outlive it.
std::shared_ptr<void> relier(obs::ObsClient& client, coquille::Application& app);

}  // namespace kivo::features::obs_connexion
