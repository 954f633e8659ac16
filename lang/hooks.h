// The calls the script language makes up into the console machine, and the
// line globals it shares with the runner. The language never names a console
// function: it calls through the record lua_console, which the console fills
// in when it sets up a script state. Nothing else of the console is visible
// to the language.
#pragma once
#include <cstddef>
#include <cstdint>

// Every member is a function, never null. The defaults stand for a machine
// with no console: peeks read 0, charges go to the slice's cycle counter,
// every line is in tab 0, assert messages are dropped. Main thread only; the
// peek members are on the interpreter's hot path.
struct lua_console_hooks {
  // Charges max(units, 1) * 2 virtual cycles to the running slice; a negative
  // count charges nothing. Used by kn_fpow, kn_fsqrt, kirna_srand and the
  // cart table functions.
  void (*spend_cpu)(int32_t units);
  // The memory reads behind the prefix operators "@", "%" and "$": the
  // address is a script number (its integer part, wrapped to 16 bits); the
  // result is a script number. They read memory when they run.
  int32_t (*peek_1)(int32_t address);
  int32_t (*peek_2)(int32_t address);
  int32_t (*peek_4)(int32_t address);
  // Maps a line of the whole compiled program (from 1) to the line within
  // its code tab (0 beyond the last tab); stores the tab number (0..15) when
  // `tab` is not null.
  int (*find_tab_line)(int line, int *tab);
  // Keeps the message of a failing assert (null: no message) for the
  // runner's error report.
  void (*assert_message)(const char *text);
};
extern lua_console_hooks lua_console;

// Line globals, defined by the language and read by the runner:
// the line on which the statement being compiled begins (-1 at start), and
// the line of the last runtime error raised in a script function (0 at start).
extern int32_t kirna_last_line_number;
extern int32_t kirna_runtime_line;

// The size on the 32-bit layout (luaM_layout) of the block the language is
// asking its allocator for: set just before each call for a new block or a
// resize. An allocator that reads it sets it back to 0, meaning no size
// given, so that a caller outside the language has its blocks taken at
// their own size.
extern size_t kirna_layout_size;
