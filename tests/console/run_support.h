// A console machine that runs programs through the runner: a working cart
// with sixteen code tabs, frames that run slices and carry out the stop
// command, and test doubles for the script functions of modules that are
// not part of the runner (print, printh, tostr, stat, flip, stop, load...).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "console/run.h"
#include "tests/console/machine_support.h"

struct lua_State;

struct runner_machine : fresh_machine {
  runner_machine();
  ~runner_machine();

  // Tab texts of the working cart (the rest empty).
  void set_tabs(const std::vector<std::string> &tabs);
  // run_cart on the given tabs, then the doubles.
  void start_cart(const std::vector<std::string> &tabs);
  // run_program on a command line, then the doubles.
  void command(const std::string &line);
  // The doubles on the current state (after every compile: the prelude
  // removes some system names, and add_c_functions_system does not bring
  // back the ones that are not built).
  void install_doubles();

  // One frame step: run_slice, then a pending stop as the shell carries it out.
  void frame();
  // Frames while the machine runs, at most max_frames; returns the frames run.
  int run(int max_frames = 100000);

  // What print and printh wrote, one entry per call.
  std::vector<std::string> output;
  // Frames ended by flip.
  int flips = 0;
  // Arguments of the load, ls and vistra doubles.
  std::vector<std::string> calls;
  // Result of stat(107) (the last load's result).
  int load_result = 1;
  // Called with the machine's state by the flip double after its work.
  std::function<void()> on_flip;
  // Globals whose doubles are not installed: the console's own handlers stay.
  std::set<std::string> keep_real;
};

// The console lines printed since the machine was made, joined with "\n",
// each prefixed with its colour: "14:runtime error line 2 tab 0".
std::string console_text();
