// The application the engine runs. The engine calls up into it only through
// these fixed names (from engine/brel.cpp alone) and the two configuration
// hooks. Exactly one application defines them: the player's shell, or a test.
// Programs without an application (tools, tests of the lower layers) link
// without these as long as they call neither the lifecycle (brel_main,
// brel_init, brel_exit, brel_restart) nor the platform's start-up and fatal
// exit (engine/sdl2.cpp), which reach it.
#pragma once

#include "engine/config.h"

// Once, before the first pass: sets the title and the configuration hooks,
// then calls brel_init before any other engine service.
int brel_main_init(int argc, char **argv);
// Every pass, after events, the gui, the pointer and the music fades. May call
// brel_skip_frame and set brel_quit.
int brel_main_update();
// Every pass that was not skipped: composes the back page.
int brel_main_draw();
// From brel_exit, after the music stop and before "config.txt" is written.
int brel_main_exit();

// Install the application's reader (called for every "config.txt" line that
// matches no engine key) and writer (called with the open "config.txt").
void brel_set_load_config_func(brel_load_config_func_t func);
void brel_set_save_config_func(brel_save_config_func_t func);
