// The application the engine runs. The engine calls up into it only through
// the record brel_app (from engine/loop.cpp alone) and the two configuration
// hooks. The program's main fills the record with the application's four
// functions before it calls brel_main.
#pragma once

#include "engine/config.h"

// Every member is a function, never null. The defaults make an application
// that only starts the engine: init calls brel_init, update sets brel_quit
// (so brel_main ends after its first pass), draw and exit do nothing.
struct brel_app_hooks {
  // Once, before the first pass: sets the title and the configuration hooks,
  // then calls brel_init before any other engine service.
  int (*init)(int argc, char **argv);
  // Every pass, after events, the gui, the pointer and the music fades. May
  // call brel_skip_frame and set brel_quit.
  int (*update)();
  // Every pass that was not skipped: composes the back page.
  int (*draw)();
  // From brel_exit, after the music stop and before "config.txt" is written.
  int (*exit)();
};
extern brel_app_hooks brel_app;

// Install the application's reader (called for every "config.txt" line that
// matches no engine key) and writer (called with the open "config.txt").
void brel_set_load_config_func(brel_load_config_func_t func);
void brel_set_save_config_func(brel_save_config_func_t func);
// Install the application's exit status, taken after brel_exit when a quit
// through the window (the system's quit event, which SIGINT and SIGTERM
// bring, Alt+F4, Ctrl+Q, a hang-up) ends the process. brel_exit_status
// gives it, or 0 when none is installed.
void brel_set_exit_status_func(int (*func)());
int brel_exit_status();
