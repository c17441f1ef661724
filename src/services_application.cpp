#include "services_application.h"

#include "features/diffusion/diffusion.h"
#include "features/input_viewer/capture_input.h"
#include "features/obs_connexion/obs_connexion.h"
#include "features/raccourcis_clavier/raccourcis.h"

namespace kivo::app {

// Started in this order unless a service names others it needs first
// (`apres`); stopped in the reverse order. Exit stops OBS first, then the
// chat, then the broadcast server last: the chat's entry goes between the
// two below.
std::vector<Service> services_application() {
  return {
      features::diffusion::service(),
      features::obs_connexion::service(),
      features::input_viewer::service(),
      raccourcis_clavier::service(),
  };
}

}  // namespace kivo::app
