// Running a program of the bare script language the way the kirna-lang tool
// and the language tests do: compiled under a chunk name, with the
// language's cart functions, printh, yield, pcall and error, and carts'
// coresume as a resume wrapper; run as a thread in slices of a cycle budget.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lang/lua.h"

struct LangRun {
  // Settings.
  // Cycles per slice; 0: unlimited. The slice counter is 32 bits wide, so an
  // unlimited run, or a slice above 2^30 cycles, goes in slices of 2^30.
  long slice = 0;
  long max_slices = 0;  // the run stops after this many slices (status LUA_YIELD); 0: no limit
  // The collector: running as usual, stopped during slices and given one
  // step of about 100 KiB of work between them (as a console runner
  // would), or stopped throughout.
  enum Collector { kRunning, kBetweenSlices, kOff } collector = kRunning;
  bool count_instructions = false;  // count the program's instruction fetches into `instructions`
  bool record_slices = false;       // keep what each slice spent in `slice_cycles`
  FILE *out = nullptr;              // printh writes here; null: into `output`
  lua_Alloc alloc = nullptr;        // null: the runner's own (small blocks reused)
  void *alloc_ud = nullptr;
  // Results.
  std::string output;
  // LUA_OK, LUA_ERRSYNTAX (compile), the runtime error's status, or LUA_YIELD
  // when the run was stopped by max_slices.
  int status = LUA_OK;
  std::string error;      // the error message
  std::string traceback;  // __trace of the failed thread
  long slices = 0;
  int64_t cycles = 0;
  std::vector<int32_t> slice_cycles;
  int64_t instructions = 0;
};

// Returns run->status.
int kirna_lang_run(const char *chunkname, const std::string &text, LangRun *run);
