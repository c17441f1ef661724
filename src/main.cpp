/*
 * Passes the arguments to kivo::app::lancer and returns its result.
 */
#include "app.h"

int main(int argc, char** argv) { return kivo::app::lancer(argc, argv); }
