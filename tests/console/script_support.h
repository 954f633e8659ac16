// A script state with the console's globals, for running cart code in the
// console's tests: the program runs as a thread with an unlimited budget
// until it ends, fails or yields (flip ends a slice).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "lang/lua.h"

struct cart_script {
  lua_State *L;
  lua_State *thread = nullptr;
  std::string error;  // message of the last failed run

  cart_script();
  ~cart_script();
  // Compiles and starts src; LUA_OK, LUA_YIELD, or an error status.
  int run(const std::string &src);
  // Continues after a yield.
  int resume();
  // A global as a raw number (0 when not a number) or as a truth value.
  int32_t number(const char *name);
  bool truth(const char *name);
  std::string text(const char *name);
  // The values of the expression list, each shown by type and joined with
  // ", ": strings quoted, numbers as text, tables as {...} of their sequence,
  // nil, true, false; "error: message" when it fails.
  std::string results(const std::string &expressions);
  // CPU units charged by src (two cycles a unit); fails the test when src
  // does not run to its end.
  int32_t units(const std::string &src);
};

// A table of expression lists and the results they must give.
struct results_case {
  const char *call;
  const char *expected;
};
void expect_results(cart_script &c, std::initializer_list<results_case> cases);
