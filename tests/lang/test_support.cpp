/*
 * Gives language tests a fake console and an accounting allocator. A static initialiser puts the
 * doubles into lua_console, so peeks read test_memory and charges land in test_spent_units. Those
 * globals persist between tests, while each TestState owns its allocation records.
 */
#include "tests/lang/test_support.h"

#include <cstdlib>

#include "lang/hooks.h"

uint8_t test_memory[0x10000];
int32_t test_spent_units = 0;
int test_tab_lines = 1000;
std::string test_assert_message;
// Must stay above `installed`: initialisers in one file run top to bottom, so this copy precedes
// the overwrite.
const lua_console_hooks default_console_hooks = lua_console;

namespace {

void test_spend_cpu(int32_t units) {
  if (units < 0) return;
  test_spent_units += units;
  // Zero units still cost 2 cycles, though test_spent_units gains 0; 5 units cost 10.
  lua_add_cpu_cycles(2 * (units < 1 ? 1 : units));
}

// The address is the whole part of a 16.16 number, so -1 becomes 0xFFFF.
uint32_t addr(int32_t a) { return (uint32_t)(a >> 16) & 0xFFFF; }

int32_t test_peek_1(int32_t a) { return (int32_t)test_memory[addr(a)] << 16; }

int32_t test_peek_2(int32_t a) {
  uint32_t k = addr(a);
  int16_t v = (int16_t)(test_memory[k] | (test_memory[(k + 1) & 0xFFFF] << 8));
  return (int32_t)((uint32_t)(int32_t)v << 16);
}

int32_t test_peek_4(int32_t a) {
  uint32_t k = addr(a), v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | test_memory[(k + i) & 0xFFFF];
  return (int32_t)v;
}

int test_find_tab_line(int line, int *tab) {
  int t = (line - 1) / test_tab_lines;
  if (t > 15) {
    if (tab) *tab = 0;
    return 0;
  }
  if (tab) *tab = t;
  return (line - 1) % test_tab_lines + 1;
}

void test_assert(const char *text) { test_assert_message = text ? text : "(null)"; }

// The doubles are the language's console in every language test.
[[maybe_unused]] const bool installed =
    (lua_console = {test_spend_cpu, test_peek_1, test_peek_2, test_peek_4, test_find_tab_line, test_assert},
     true);

}  // namespace

void *counting_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  CountingAlloc *a = static_cast<CountingAlloc *>(ud);
  if (ptr != nullptr) {
    auto it = a->live.find(ptr);
    if (it == a->live.end() || it->second != osize) a->size_mismatch = true;
  }
  if (nsize == 0) {
    if (ptr) {
      a->bytes -= osize;
      a->live.erase(ptr);
      free(ptr);
    }
    return nullptr;
  }
  // Frees have already returned and use up no number; clearing refuse_once lets a retry through.
  if (a->requests++ == a->refuse_once) {
    a->refuse_once = -1;
    return nullptr;
  }
  if (ptr == nullptr) {
    if (a->budget >= 0 && a->allocations >= a->budget) return nullptr;
    a->allocations++;
  }
  void *p = realloc(ptr, nsize);
  if (p == nullptr) return nullptr;
  // Done only after realloc succeeds, since a failed resize leaves the old block live at its old
  // size.
  if (ptr) {
    a->bytes -= osize;
    a->live.erase(ptr);
  }
  a->live[p] = nsize;
  a->bytes += nsize;
  return p;
}

// The CPU budget's words are the process's, not a state's: each test's state
// starts from the budget a fresh process has, whatever the test before left.
TestState::TestState() {
  lua_set_cpu_cycles_slice_max(0x22222);
  lua_reset_cpu_cycles();
  lua_set_cpu_refund_allowed(1);
  lua_set_cpu_superyielded_coresume(0);
  lua_cpu_count_fetches(0);
  L = lua_newstate(counting_alloc, &alloc);
}
TestState::~TestState() {
  // The body runs before alloc is destroyed, which closing needs to free its blocks.
  if (L) lua_close(L);
}
