// The engine's four application functions for programs that link the engine
// without the shell (the pod builder, benchmarks, the data tests): none runs
// the main loop, so each does nothing.
#include "engine/app.h"

int brel_main_init(int, char **) { return 0; }
int brel_main_update() { return 0; }
int brel_main_draw() { return 0; }
int brel_main_exit() { return 0; }
