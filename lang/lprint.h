// Listings of compiled functions in the layout of the reference compiler's
// "-l" output: one line per instruction with its line number, opcode name,
// operands and a comment naming constants, upvalues and jump targets.
#pragma once
#include <cstdio>

#include "lang/lobject.h"

// Prints f and, after it, every nested function. `full` adds each
// function's constants, local variables and upvalues ("-l -l").
void luaP_listing(FILE *out, const Proto *f, bool full = false);
