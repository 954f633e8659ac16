// The virtual CPU budget's global words and the calls that drive them, the
// line globals, and the defaults of the console hooks. One set per process,
// shared by every state; main thread only.
#include "lang/lcpu.h"

#include "lang/hooks.h"
#include "lang/lua.h"

int32_t cpu_cycles_slice = 0;
int32_t cpu_cycles_frame = 0;
int32_t cpu_cycles_slice_max = 0x22222;
int32_t cpu_superyield = 0;
int32_t cpu_budget_limit = 0x22222;
bool cpu_refund_allowed = true;
static int32_t cpu_superyielded_coresume = 0;
static bool counting_fetches = false;
static int64_t fetches = 0;

int32_t kirna_last_line_number = -1;
int32_t kirna_runtime_line = 0;

// The slice and frame counters stop at the int32 limits: the host may charge
// more than a frame's worth in one call (a long print), and a counter that
// wrapped would read as budget left. A full slice counter ends the slice at
// the next fetch, before any instruction adds to it.
static int32_t add_cycles(int32_t a, int64_t b) {
  const int64_t sum = a + b;
  return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

static void default_spend_cpu(int32_t units) {
  if (units >= 0) lua_add_cpu_cycles(2 * (units < 1 ? 1 : units));
}
static int32_t default_peek(int32_t) { return 0; }
static int default_find_tab_line(int line, int *tab) {
  if (tab) *tab = 0;
  return line;
}
static void default_assert_message(const char *) {}

lua_console_hooks lua_console = {default_spend_cpu, default_peek,          default_peek,
                                 default_peek,      default_find_tab_line, default_assert_message};

static void update_limit() {
  int64_t limit = (int64_t)cpu_cycles_slice_max - cpu_superyield;
  if (counting_fetches) limit = INT32_MIN;
  cpu_budget_limit = limit < INT32_MIN ? INT32_MIN : (int32_t)limit;
}

bool kirna_budget_check(int32_t s) {
  if (counting_fetches) fetches++;
  return kirna_budget_fires(s);
}

void lua_cpu_count_fetches(int on) {
  counting_fetches = on != 0;
  fetches = 0;
  update_limit();
}

int64_t lua_cpu_fetches() { return fetches; }

void lua_cpu_prepare_for_resume() {
  cpu_superyield = 0;
  update_limit();
}

void lua_cpu_prepare_for_slice() {
  cpu_cycles_frame = add_cycles(cpu_cycles_frame, cpu_cycles_slice);
  cpu_cycles_slice = 0;
}

int lua_get_cpu_superyielded_coresume() { return cpu_superyielded_coresume; }
void lua_set_cpu_superyielded_coresume(int v) { cpu_superyielded_coresume = v; }
int lua_get_cpu_cycles() { return add_cycles(cpu_cycles_frame, cpu_cycles_slice); }
void lua_add_cpu_cycles(int n) { cpu_cycles_slice = add_cycles(cpu_cycles_slice, n); }

int lua_cpu_refund(lua_State *L) {
  kirna_cpu_refund(lua_tointeger(L, 1));
  return 0;
}
void lua_set_cpu_refund_allowed(int on) { cpu_refund_allowed = on != 0; }
int lua_get_cpu_refund_allowed() { return cpu_refund_allowed ? 1 : 0; }

void lua_set_cpu_cycles_slice_max(int n) {
  cpu_cycles_slice_max = n;
  update_limit();
}

void lua_reset_cpu_cycles() {
  cpu_cycles_frame = 0;
  cpu_cycles_slice = 0;
}

void lua_cpu_superyield() {
  cpu_superyield = 0x40000000;
  cpu_superyielded_coresume = 1;
  update_limit();
}

int distance(int a, int b) { return b - a; }
