// The script API registry: the two registration sets and the console
// commands gate.
#include "console/api.h"

#include <cstring>

#include "console/include.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/token.h"
#include "lang/hooks.h"
#include "lang/lualib.h"

// Columns: global name, ordinary handler, fast handler, the language's own
// function, entered in the tokenizer's API-name list. A row without a handler
// registers nothing (its name still enters the tokenizer list).
const api_function_entry api_functions[KIRNA_API_FUNCTIONS] = {
    {"deli", nullptr, nullptr, true, true},
    {"add", nullptr, nullptr, true, true},
    {"del", nullptr, nullptr, true, true},
    {"count", nullptr, nullptr, true, true},
    {"flip", kn_flip, nullptr, false, true},
    {"__flip", kn_flip, nullptr, false, false},
    {"__superyield", kn_superyield, nullptr, false, false},
    {"reset", kn_reset, nullptr, false, true},
    {"camera", kn_camera, nullptr, false, true},
    {"clip", kn_clip, nullptr, false, true},
    {"cls", kn_cls, nullptr, false, true},
    {"folder", kn_folder, nullptr, false, false},
    {"ls", kn_ls, nullptr, false, true},
    {"dir", kn_ls, nullptr, false, false},
    {"cd", kn_cd, nullptr, false, false},
    {"mkdir", kn_mkdir, nullptr, false, false},
    {"backup", kn_backup, nullptr, false, false},
    {"install_demos", kn_install_demos, nullptr, false, false},
    {"install_games", kn_install_games, nullptr, false, false},
    {"keyconfig", kn_keyconfig, nullptr, false, false},
    {"vistra", kn_vistra, nullptr, false, false},
    {"pset", nullptr, knf_pset, false, true},
    {"pget", nullptr, knf_pget, false, true},
    {"color", kn_color, nullptr, false, true},
    {"print", kn_print, nullptr, false, true},
    {"printh", kn_printh, nullptr, false, true},
    {"tostr", kn_tostr, nullptr, false, true},
    {"__tostr", kn_tostr, nullptr, false, false},
    {"__print", kn_print, nullptr, false, false},
    {"__printh", kn_printh, nullptr, false, false},
    {"cursor", kn_cursor, nullptr, false, true},
    {"tonum", kn_tonum, nullptr, false, true},
    {"spr", kn_spr, nullptr, false, true},
    {"sspr", kn_sspr, nullptr, false, true},
    {"rect", nullptr, knf_rect, false, true},
    {"rectfill", nullptr, knf_rectfill, false, true},
    {"circ", kn_circ, nullptr, false, true},
    {"circfill", kn_circfill, nullptr, false, true},
    {"oval", kn_oval, nullptr, false, true},
    {"ovalfill", kn_ovalfill, nullptr, false, true},
    {"line", kn_line, nullptr, false, true},
    {"tline", kn_tline, nullptr, false, true},
    {"pal", kn_pal, nullptr, false, true},
    {"palt", kn_palt, nullptr, false, true},
    {"fillp", kn_fillp, nullptr, false, true},
    {"mapdraw", kn_map, nullptr, false, true},
    {"map", kn_map, nullptr, false, true},
    {"mget", kn_mget, nullptr, false, true},
    {"mset", kn_mset, nullptr, false, true},
    {"fget", kn_fget, nullptr, false, true},
    {"fset", kn_fset, nullptr, false, true},
    {"sget", kn_sget, nullptr, false, true},
    {"sset", kn_sset, nullptr, false, true},
    {"music", kn_music, nullptr, false, true},
    {"sfx", kn_sfx, nullptr, false, true},
    {"serial", kn_serial, nullptr, false, true},
    {"memcpy", kn_memcpy, nullptr, false, true},
    {"memset", kn_memset, nullptr, false, true},
    {"reload", kn_reload, nullptr, false, true},
    {"cstore", kn_cstore, nullptr, false, true},
    {"rnd", kn_rnd, nullptr, false, true},
    {"srand", nullptr, knf_srand, false, true},
    {"ceil", nullptr, knf_ceil, false, true},
    {"sgn", nullptr, knf_sgn, false, true},
    {"abs", nullptr, knf_abs, false, true},
    {"mid", nullptr, knf_mid, false, true},
    {"cos", nullptr, knf_cos, false, true},
    {"sin", nullptr, knf_sin, false, true},
    {"sqrt", nullptr, knf_sqrt, false, true},
    {"atan2", nullptr, knf_atan2, false, true},
    {"bnot", nullptr, knf_bnot, false, true},
    {"flr", nullptr, knf_flr, false, true},
    {"band", nullptr, knf_band, false, true},
    {"bor", nullptr, knf_bor, false, true},
    {"bxor", nullptr, knf_bxor, false, true},
    {"shl", nullptr, knf_shl, false, true},
    {"shr", nullptr, knf_shr, false, true},
    {"lshr", nullptr, knf_lshr, false, true},
    {"rotl", nullptr, knf_rotl, false, true},
    {"rotr", nullptr, knf_rotr, false, true},
    {"min", nullptr, knf_min, false, true},
    {"max", nullptr, knf_max, false, true},
    {"peek", kn_peek, nullptr, false, true},
    {"peek2", kn_peek2, nullptr, false, true},
    {"peek4", kn_peek4, nullptr, false, true},
    {"poke", nullptr, knf_poke, false, true},
    {"poke2", nullptr, knf_poke2, false, true},
    {"poke4", nullptr, knf_poke4, false, true},
    {"__load", kn_load, nullptr, false, false},
    {"load", kn_load, nullptr, false, true},
    {"save", kn_save, nullptr, false, false},
    {"run", kn_run, nullptr, false, true},
    {"stop", kn_stop, nullptr, false, true},
    {"reboot", kn_reboot, nullptr, false, false},
    {"shutdown", kn_shutdown, nullptr, false, false},
    {"exit", kn_shutdown, nullptr, false, false},
    {"info", kn_info, nullptr, false, false},
    {"export", kn_export, nullptr, false, false},
    {"import", kn_import, nullptr, false, false},
    {"help", kn_help, nullptr, false, false},
    {"time", kn_time, nullptr, false, true},
    {"t", kn_time, nullptr, false, false},
    {"login", kn_login, nullptr, false, true},
    {"logout", kn_logout, nullptr, false, true},
    {"bbsreq", kn_bbsreq, nullptr, false, true},
    {"scoresub", kn_scoresub, nullptr, false, true},
    {"extcmd", kn_extcmd, nullptr, false, true},
    {"__extcmd", kn_extcmd, nullptr, false, false},
    {"radio", kn_radio, nullptr, false, false},
    {"set_draw_slice", kn_set_draw_slice, nullptr, false, true},
    {"btn", kn_btn, nullptr, false, true},
    {"btnp", kn_btnp, nullptr, false, true},
    {"_menuitem", kn_menuitem, nullptr, false, false},
    {"cartdata", kn_cartdata, nullptr, false, true},
    {"dget", kn_dget, nullptr, false, true},
    {"dset", kn_dset, nullptr, false, true},
    {"stat", kn_stat, nullptr, false, true},
    {"sub", kn_sub, nullptr, false, true},
    {"chr", kn_chr, nullptr, false, true},
    {"ord", kn_ord, nullptr, false, true},
    {"split", kn_split, nullptr, false, true},
    {"__pairs__", nullptr, nullptr, true, false},
    {"__ipairs__", nullptr, nullptr, true, false},
    {"type", kn_type, nullptr, false, true},
    {"next", nullptr, nullptr, true, true},
    {"setmetatable", nullptr, nullptr, true, true},
    {"getmetatable", nullptr, nullptr, true, true},
    {"rawequal", nullptr, nullptr, true, true},
    {"rawlen", nullptr, nullptr, true, true},
    {"rawget", nullptr, nullptr, true, true},
    {"rawset", nullptr, nullptr, true, true},
    {"assert", nullptr, nullptr, true, true},
    {"cocreate", nullptr, nullptr, true, true},
    {"coresume", nullptr, nullptr, true, true},
    {"yield", luaB_yield, nullptr, false, true},
    {"costatus", nullptr, nullptr, true, true},
    {"unpack", nullptr, nullptr, true, true},
    {"pack", nullptr, nullptr, true, true},
    {"select", nullptr, nullptr, true, true},
    {"__trace", nullptr, nullptr, true, false},
    {"trace", nullptr, nullptr, true, false},
    {"holdframe", kn_holdframe, nullptr, false, false},
    {"_startframe", kn_holdframe, nullptr, false, false},
    {"_get_menu_item_selected", kn_get_menu_item_selected, nullptr, false, false},
    {"_update_buttons", kn_update_buttons, nullptr, false, false},
    {"_update_framerate", kn_update_framerate, nullptr, false, false},
    {"_set_mainloop_exists", kn_set_mainloop_exists, nullptr, false, false},
    {"_set_fps", kn_set_fps, nullptr, false, false},
    {"_mark_cpu", kn_mark_cpu, nullptr, false, false},
    {"_map_display", kn__map_display, nullptr, false, false},
    {"__refund_cpu__", lua_cpu_refund, nullptr, false, false},
};

// All ordinary, none entered in the tokenizer's list.
const api_function_entry api_system_functions[KIRNA_API_SYSTEM_FUNCTIONS] = {
    {"__refund_cpu__", lua_cpu_refund, nullptr, false, false},
    {"__pairs__", nullptr, nullptr, true, false},
    {"__ipairs__", nullptr, nullptr, true, false},
    {"__stop", kn_stop, nullptr, false, false},
    {"__print", kn_print, nullptr, false, false},
    {"__printh", kn_printh, nullptr, false, false},
    {"__tostr", kn_tostr, nullptr, false, false},
    {"__load", kn_load, nullptr, false, false},
    {"__extcmd", kn_extcmd, nullptr, false, false},
    {"__tostring__", nullptr, nullptr, true, false},
    {"tostring", nullptr, nullptr, true, false},
    {"__type", nullptr, nullptr, true, false},
    {"__select", nullptr, nullptr, true, false},
    {"__coresume", nullptr, nullptr, true, false},
    {"__yielded_to_escape_slice", kn__yielded_to_escape_slice, nullptr, false, false},
    {"cd", kn_cd, nullptr, false, false},
    {"mkdir", kn_mkdir, nullptr, false, false},
    {"run", kn_run, nullptr, false, false},
    {"ls", kn_ls, nullptr, false, false},
    {"login", kn_login, nullptr, false, false},
    {"load", kn_load, nullptr, false, false},
    {"save", kn_save, nullptr, false, false},
    {"help", kn_help, nullptr, false, false},
    {"reboot", kn_reboot, nullptr, false, false},
    {"reset", kn_reset, nullptr, false, false},
    {"shutdown", kn_shutdown, nullptr, false, false},
    {"exit", kn_shutdown, nullptr, false, false},
    {"info", kn_info, nullptr, false, false},
    {"export", kn_export, nullptr, false, false},
    {"import", kn_import, nullptr, false, false},
};

namespace {

// The language's function registered under `name` (kirna_cart_functions).
lua_CFunction language_function(const char *name) {
  // A linear, case-sensitive search that ends at the row with a null name; if a name occurred
  // twice, the first row would win.
  for (const luaL_Reg *r = kirna_cart_functions; r->name; r++)
    if (!std::strcmp(r->name, name)) return r->func;
  // Null is not reported as an error: register_entry then skips the row, so a misspelt name in a
  // table shows up only as a global that was not set.
  return nullptr;
}

// Installs one row. The fast handler wins over the language flag, and the flag wins over the
// ordinary handler: pset takes the first way, add the second and spr the third. yield also takes
// the third, because its row names luaB_yield directly and leaves the flag off. The stack ends as
// high as it began, which lets the callers reserve room once for a whole table.
void register_entry(lua_State *L, const api_function_entry &e) {
  if (e.fast) {
    // The cast only makes the pointer fit the parameter; the mark, passed where the number of
    // upvalues normally goes, tells the interpreter which convention applies. Without it the raw
    // result would be read as a count of results: flr(1.5) gives the raw number 65536.
    lua_pushcclosure(L, reinterpret_cast<lua_CFunction>(e.fast), LUA_FASTCFUNCTION_MARK);
  } else {
    lua_CFunction f = e.language ? language_function(e.name) : e.handler;
    // Leaves before anything is pushed, so a global of this name keeps the value it had; it is not
    // set to nil.
    if (!f) return;
    lua_pushcclosure(L, f, 0);
  }
  // Pops the function again, which keeps the stack level from one row to the next.
  lua_setglobal(L, e.name);
}

}  // namespace

// Each entry pushes a function and its name, then stores them. L may be a
// thread that died by an error, whose frame holds only the error value, so
// the room is asked for first.
void add_c_functions(lua_State *L) {
  // Filled by position, so the order of the six functions must follow the fields of lua_console.
  // The assignment is not tied to L and comes before the stack check, so the hooks are in place
  // even when the globals cannot be set.
  lua_console = {spend_cpu, kirna_peek_1, kirna_peek_2, kirna_peek_4, find_tab_line, kirna_assert_message};
  // Two slots serve the whole table, since each row gives its slots back. If they are refused, the
  // function returns without a sign to the caller, and both the tokenizer's list and the globals
  // stay as they were.
  if (!lua_checkstack(L, 2)) return;
  // Must precede the loop: the loop adds names one by one, and a call for a second script state
  // would otherwise add them on top of the first state's names.
  init_api_function_names();
  for (const api_function_entry &e : api_functions) {
    register_entry(L, e);
    // Depends on the row's flag alone, not on whether a function was registered. Aliases are
    // therefore listed or left out one by one: flip and __flip share a handler, but only flip is
    // entered.
    if (e.token_name) add_api_function_name(e.name);
  }
}

// Overwrites just the names in the system table. If a program has replaced both load and spr, load
// is restored here while spr stays replaced, because it belongs to the main table alone. The hooks
// and the tokenizer's list are not touched either.
void add_c_functions_system(lua_State *L) {
  if (!lua_checkstack(L, 2)) return;
  for (const api_function_entry &e : api_system_functions) register_entry(L, e);
}

// The commands are registered for carts as well, so registration alone does not hold them back and
// a handler has to ask at the time of the call. The answer follows the current state: a running
// cart gives 1, the same cart in exec mode gives 0, and any other program gives 0 in either mode.
int console_commands_refused() { return pstate.running_is_cart && !pstate.exec_mode; }

// A handler must be ready for both outcomes. Normally nothing after the call runs, so whatever it
// holds has to be released before; during the glitch it gets 0 back and must carry on with valid
// values. Returning that 0 from an ordinary handler means that it has no results.
int kirna_runtime_error(lua_State *L, const char *text) {
  // Tested first, so that during the glitch neither the recorded line nor the stack changes.
  if (pstate.reset_glitch_frames > 0) return 0;
  // The report names the line of the program that made the call: the
  // nearest script function on the stack whose line lies in the program
  // (lines 1 and 2 are the prelude, whose wrappers call many handlers).
  // Without one the line is 0 and the report has no header, never the line
  // of an earlier, unrelated error.
  kirna_runtime_line = 0;
  lua_Debug ar;
  // Level 0 is the function now running. For an ordinary handler that is the handler itself; a
  // fast handler has no frame, so level 0 is already its caller. lua_getstack returns 0 past the
  // outermost level, which ends the loop with the line still 0.
  for (int level = 0; lua_getstack(L, level, &ar); level++) {
    if (!lua_getinfo(L, "l", &ar) || ar.currentline <= 2) continue;
    // Stored as the interpreter counts it, with the two prelude lines included.
    kirna_runtime_line = ar.currentline;
    break;
  }
  // Lua makes its own copy of the text, so the caller's buffer may be reused or go away once the
  // error is raised.
  lua_pushstring(L, text);
  // Raises the value on top of the stack and does not come back; the return only satisfies the
  // signature. Unlike luaL_error, this adds no position to the message, so the line reaches the
  // report only through kirna_runtime_line, which therefore has to be set before this point.
  return lua_error(L);
}
