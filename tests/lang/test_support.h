// Test doubles for the console hooks (installed in lua_console at program
// start) and test allocators for script states.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "lang/hooks.h"
#include "lang/lua.h"

// Test memory read by the peek hooks (64 KiB, addresses wrap).
extern uint8_t test_memory[0x10000];
// Units charged through spend_cpu since the last reset (as given, not doubled).
extern int32_t test_spent_units;
// find_tab_line double: each tab holds `test_tab_lines` lines.
extern int test_tab_lines;
// What the last assert message hook received; "(null)" for a null text.
extern std::string test_assert_message;
// The language's own console hooks, as they were before the test doubles
// above replaced them at program start.
extern const lua_console_hooks default_console_hooks;

// An allocator that counts live blocks, checks that every resize and free
// names the size the block was given, and refuses once `budget` new blocks
// have been handed out (budget < 0: never). With `refuse_once` >= 0 it
// refuses only the request of that number (new blocks and resizes counted
// together in `requests`), once, which makes the language run an emergency
// collection there.
struct CountingAlloc {
  std::map<void *, size_t> live;
  long budget = -1;
  long refuse_once = -1;
  long requests = 0;
  long allocations = 0;
  bool size_mismatch = false;
  size_t bytes = 0;
};
void *counting_alloc(void *ud, void *ptr, size_t osize, size_t nsize);

// A state over a fresh counting allocator, closed at scope end.
struct TestState {
  CountingAlloc alloc;
  lua_State *L;
  TestState();
  ~TestState();
};
