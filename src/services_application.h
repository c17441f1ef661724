#pragma once
// THE list of the long-lived services, one entry per feature that owns one.
#include <vector>

#include "commun/cycle_services.h"

namespace kivo::app {

std::vector<Service> services_application();

}  // namespace kivo::app
