// Stand-ins for the console hooks, for programs that run the bare language
// (the kirna-lang tool and the language benchmarks): memory reads see a
// zero-filled 64 KiB, cycle charges go to the budget counter, every line is in
// tab 0.
#include "lang/hooks.h"
#include "lang/lua.h"

static uint8_t memory[0x10000];

void spend_cpu(int32_t units) {
  if (units >= 0) lua_add_cpu_cycles(2 * (units < 1 ? 1 : units));
}
int32_t kirna_peek_1(int32_t a) { return (int32_t)memory[(a >> 16) & 0xFFFF] << 16; }
int32_t kirna_peek_2(int32_t a) { return kirna_peek_1(a); }
int32_t kirna_peek_4(int32_t a) { return kirna_peek_1(a); }
int find_tab_line(int line, int* tab) {
  if (tab) *tab = 0;
  return line;
}
void kirna_assert_message(const char*) {}
