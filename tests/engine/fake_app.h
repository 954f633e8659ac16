// A recording application for the engine's lifecycle tests: it is the
// engine's application (brel_app) from program start.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/app.h"
#include "tests/temp_folder.h"  // the engine tests' temporary folders and files

struct fake_app {
  std::vector<std::string> calls;  // "init", "update", "draw", "exit" in order
  int quit_after = 1;              // brel_quit is set by this update (counted from 1)
  std::function<void(int update)> on_update;
  std::function<void()> on_draw;
  std::function<void()> on_exit;
  int updates = 0;
};

extern fake_app fake;
// The engine's own application record, as it was before the recorder
// replaced it at program start.
extern const brel_app_hooks engine_default_app;

// Fresh recorder, engine flags as at program start.
void fake_reset();
// brel_main over "kirna" followed by args; returns its result.
int run_main(const std::vector<std::string> &args);
std::string read_file(const std::string &path);
