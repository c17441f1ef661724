#pragma once
// The process's spine: start-up, the setup hook, the exit hook.

namespace kivo::app {

// Starts the dashboard and runs the main loop until exit; returns the exit status.
int lancer(int argc, char** argv);

}  // namespace kivo::app
