// The program runner's hooks that the script language calls: the cost hook
// and the assert message. (The runner itself is built on these.)
#include <cstring>

#include "console/mem.h"
#include "console/run.h"
#include "lang/hooks.h"
#include "lang/lua.h"

void spend_cpu(int32_t units) {
  if (units < 0) return;
  // Twice the units, at least 2; held below the int32 limit.
  const int32_t cycles = units < 1 ? 2 : units > 0x3FFFFFFF ? 0x7FFFFFFE : units * 2;
  pstate.cycles_since_flip += cycles;
  lua_add_cpu_cycles(cycles);
}

void kirna_assert_message(const char *text) {
  std::memset(pstate.assert_message, 0, sizeof pstate.assert_message);
  if (text) std::strncpy(pstate.assert_message, text, 254);
}

// Empty until the performance monitor is built.
void record_resource_data() {}
