#pragma once
// The single-instance rule: the newest copy of the dashboard wins.
#include <vector>

#include <sys/types.h>

namespace kivo::instance_unique {

// Stops (SIGKILL) every other running process of this very executable, never
// this process and never an unrelated one; returns the pids it signalled.
// Nothing waits for them to disappear.
std::vector<pid_t> arreter_anciennes_instances();

}  // namespace kivo::instance_unique
