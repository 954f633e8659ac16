// Compiling snippets in tests.
#pragma once
#include <string>
#include <vector>

#include "lang/lobject.h"
#include "lang/lstate.h"

// Compiles `src` with chunk name "=t"; returns the main prototype (anchored
// on the stack) or null with the message in *error.
Proto *compile(lua_State *L, const std::string &src, std::string *error);
// The listing of a prototype and its nested functions; `full` adds their
// constants, locals and upvalues.
std::string listing(const Proto *p, bool full = false);
// A prototype's code as the compiler wrote it (before the machine's
// rewriting into its execution form).
std::vector<Instruction> source_code(const Proto *p);
// Opcodes of a prototype's code, in order.
std::vector<int> opcodes(const Proto *p);
