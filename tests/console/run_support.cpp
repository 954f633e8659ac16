#include "tests/console/run_support.h"

#include <cstring>

#include "console/run.h"
#include "engine/ctext.h"
#include "lang/lauxlib.h"
#include "lang/lua.h"
#include "storage/cart.h"

namespace {

runner_machine *machine = nullptr;

// luaL_tolstring pushes the text, so it is copied with its length, zero bytes included, before the
// pop releases it.
std::string text_of(lua_State *L, int i) {
  size_t n = 0;
  const char *s = luaL_tolstring(L, i, &n);
  std::string out(s, n);
  lua_pop(L, 1);
  return out;
}

// print and printh: the text of the first argument, "(none)" without one.
int double_print(lua_State *L) {
  machine->output.push_back(lua_gettop(L) ? text_of(L, 1) : "(none)");
  return 0;
}

// An absent argument and nil look the same here; a table gives "[table]".
int double_tostr(lua_State *L) {
  switch (lua_type(L, 1)) {
    case LUA_TNONE:
    case LUA_TNIL: lua_pushstring(L, "[nil]"); break;
    case LUA_TNUMBER:
    case LUA_TSTRING:
    case LUA_TBOOLEAN: lua_pushstring(L, text_of(L, 1).c_str()); break;
    default: lua_pushfstring(L, "[%s]", luaL_typename(L, 1)); break;
  }
  return 1;
}

// Id 7 reads the current rate, so a script sees a change made between frames.
int double_stat(lua_State *L) {
  switch (lua_tointeger(L, 1)) {
    case 7: lua_pushinteger(L, pstate.fps); break;
    case 11: lua_pushinteger(L, 1); break;
    case 107: lua_pushinteger(L, machine->load_result); break;
    default: lua_pushinteger(L, 0); break;
  }
  return 1;
}

// The frame end: samples, budget reset, a stop in frame-step mode, and the
// forced yield that ends the slice.
int double_flip(lua_State *) {
  machine->flips++;
  record_resource_data();
  lua_reset_cpu_cycles();
  pstate.cycles_since_flip = 0;
  // Each flip then ends in a suspension by frame(), which is how a step runs a single frame.
  if (pstate.frame_step_mode) pstate.pending_command = COMMAND_STOP;
  if (machine->on_flip) machine->on_flip();
  lua_cpu_superyield();
  return 0;
}

int double_stop(lua_State *L) {
  if (lua_gettop(L)) machine->output.push_back(text_of(L, 1));
  pstate.pending_command = COMMAND_STOP;
  lua_cpu_superyield();
  return 0;
}

int double_nothing(lua_State *) { return 0; }

// A missing or non-numeric argument converts to 0 and so also gives true.
int double_map_display(lua_State *L) {
  lua_pushboolean(L, lua_tointeger(L, 1) == 0);
  return 1;
}

// The name comes from upvalue 1 and arguments are joined unquoted: __load with "cart two" records
// "__load(cart two)".
int double_record_call(lua_State *L) {
  std::string call = lua_tostring(L, lua_upvalueindex(1));
  call += "(";
  for (int i = 1; i <= lua_gettop(L); i++) call += (i > 1 ? "," : "") + text_of(L, i);
  machine->calls.push_back(call + ")");
  return 0;
}

// Names in keep_real are skipped, so a test must fill that set before it compiles.
void set_global(lua_State *L, const char *name, lua_CFunction f) {
  if (machine->keep_real.count(name)) return;
  lua_pushcfunction(L, f);
  lua_setglobal(L, name);
}

void set_recorder(lua_State *L, const char *name) {
  if (machine->keep_real.count(name)) return;
  lua_pushstring(L, name);
  lua_pushcclosure(L, double_record_call, 1);
  lua_setglobal(L, name);
}

}  // namespace

runner_machine::runner_machine() {
  machine = this;
  pitem[0] = brel_create_kirna_cart();
  for (ctext *&tab : pstate.code_tab) tab = brel_create_ctext(nullptr, 0x10000);
  pstate.fps = pstate.target_fps = 30;
  pstate.host_framerate_control = 1;
  lua_reset_cpu_cycles();
}

runner_machine::~runner_machine() {
  if (L0_cart) lua_close(L0_cart);
  L0_cart = L0_command = L0 = nullptr;
  for (ctext *&tab : pstate.code_tab) {
    brel_destroy_ctext(tab);
    tab = nullptr;
  }
  machine = nullptr;
  // The next test's scripts start with a whole budget and no pending yield.
  lua_reset_cpu_cycles();
  lua_cpu_prepare_for_resume();
}

void runner_machine::set_tabs(const std::vector<std::string> &tabs) {
  for (int i = 0; i < KIRNA_CODE_TABS; i++) {
    ctext *tab = pstate.code_tab[i];
    const std::string text = i < int(tabs.size()) ? tabs[i] : "";
    // The copy stops at a zero byte and is cut at the tab's capacity.
    std::snprintf(tab->text, size_t(tab->capacity) + 1, "%s", text.c_str());
  }
}

void runner_machine::start_cart(const std::vector<std::string> &tabs) {
  set_tabs(tabs);
  run_cart();
  install_doubles();
}

void runner_machine::command(const std::string &line) {
  run_program(line.c_str(), 1);
  install_doubles();
}

void runner_machine::install_doubles() {
  lua_State *L = L0_cart;
  if (!L) return;
  set_global(L, "__print", double_print);
  set_global(L, "__printh", double_print);
  set_global(L, "__tostr", double_tostr);
  set_global(L, "__stop", double_stop);
  set_global(L, "stat", double_stat);
  set_global(L, "__flip", double_flip);
  set_global(L, "_startframe", double_nothing);
  set_global(L, "_map_display", double_map_display);
  set_recorder(L, "__load");
  set_recorder(L, "ls");
  set_recorder(L, "vistra");
  set_recorder(L, "mid");
}

void runner_machine::frame() {
  run_slice();
  // The command is cleared first, or the next frame after a resume would stop again.
  if (pstate.pending_command == COMMAND_STOP) {
    pstate.pending_command = COMMAND_NONE;
    suspend_program();
    pstate.run_result = RUN_STOPPED;
  }
}

// A result equal to max_frames can mean that the program is still running.
int runner_machine::run(int max_frames) {
  int frames = 0;
  while (pstate.machine_state == MACHINE_RUNNING && frames < max_frames) {
    frame();
    frames++;
  }
  return frames;
}

// Colours and lines are matched by index; nothing printed gives an empty string.
std::string console_text() {
  std::string out;
  for (size_t i = 0; i < printed_lines.size(); i++) {
    if (i) out += "\n";
    out += std::to_string(printed_colours[i]) + ":" + printed_lines[i];
  }
  return out;
}
