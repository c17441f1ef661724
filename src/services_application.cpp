#include "services_application.h"

#include "features/chat/chat.h"
#include "features/diffusion/diffusion.h"
#include "features/input_viewer/capture_input.h"
#include "features/obs_connexion/obs_connexion.h"
#include "features/raccourcis_clavier/raccourcis.h"

namespace kivo::app {

// Started in this order unless a service names others it needs first
// (`apres`); stopped in the reverse order: the input readers, then OBS, the
// chat, and the broadcast server last.
std::vector<Service> services_application() {
  return {
      features::diffusion::service(),
      features::chat::service(),
      features::obs_connexion::service(),
      features::input_viewer::service(),
      raccourcis_clavier::service(),
  };
}

}  // namespace kivo::app
