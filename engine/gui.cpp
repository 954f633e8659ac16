// The gui dispatcher (no elements yet).
#include "engine/gui.h"

int brel_gui_init() { return 0; }
int brel_gui_exit() { return 0; }
int brel_process_gui() { return 0; }
