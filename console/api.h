// The script API: the console's globals that a cart program calls, their
// registration on a script state, the argument and result conventions that
// every handler shares, and the gate that keeps console commands away from a
// running cart.
//
// Two calling conventions. An ordinary handler (lua_CFunction, named kn_ and
// the global's primary name) reads its arguments from its own stack frame and
// pushes its results. A fast handler (lua_FastCFunction, knf_ and the name)
// runs without a call frame: its `nargs` arguments lie just below the stack
// top and it returns exactly one raw number (0 when it has nothing to say).
//
// Arguments: a number argument is its raw 16.16 value (a numeric string
// converts, anything else and a missing argument give 0); a whole-number
// argument is that value shifted right by 16 (floor). Handlers charge their
// own CPU costs through spend_cpu.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lang/lua.h"
#include "sound/audio.h"

// One global of a registration set.
struct api_function_entry {
  const char *name;
  lua_CFunction handler;   // ordinary convention; null while the handler is not built
  lua_FastCFunction fast;  // fast convention (registered with LUA_FASTCFUNCTION_MARK)
  bool language;           // the script language's own function of this name
  bool token_name;         // entered in the tokenizer's API-name list
};

constexpr int KIRNA_API_FUNCTIONS = 151;
constexpr int KIRNA_API_SYSTEM_FUNCTIONS = 30;
// The globals of every new script state and the system globals installed
// again before every program start, in registration order.
extern const api_function_entry api_functions[KIRNA_API_FUNCTIONS];
extern const api_function_entry api_system_functions[KIRNA_API_SYSTEM_FUNCTIONS];

// Makes this machine the language's console (peeks, cycle charges, tab
// lines and assert messages: lua_console), empties the tokenizer's API-name
// list, then sets every global of the main set on L and enters the names
// marked for the tokenizer.
void add_c_functions(lua_State *L);
// Sets the system globals on L (all ordinary), so that they are whole again
// whatever the previous program or the prelude did to them.
void add_c_functions_system(lua_State *L);
// 1 while console commands (cd, mkdir, folder, backup, install_demos,
// install_games, keyconfig, vistra, info, help, shutdown/exit, reboot) must
// do nothing: the running program is the cart and the player is not in exec
// mode.
int console_commands_refused();

// ---- Argument and result conventions ----------------------------------------

// Ordinary handlers: argument i (1-based).
inline int32_t arg_raw(lua_State *L, int i) { return lua_tonumberx(L, i, nullptr); }
inline int32_t arg_int(lua_State *L, int i) { return arg_raw(L, i) >> 16; }
// Pushes the whole number n (as n << 16, wrapping).
inline void push_int(lua_State *L, int32_t n) { lua_pushnumber(L, int32_t(uint32_t(n) << 16)); }

// Fast handlers: argument i (1-based); 0 beyond nargs.
inline int32_t fast_raw(lua_State *L, int i) {
  return i <= lua_nargs(L) ? lua_tonumber_from_tvalue(lua_fastarg(L, i - 1)) : 0;
}
inline int32_t fast_int(lua_State *L, int i) { return fast_raw(L, i) >> 16; }
inline int32_t fast_int_result(int32_t n) { return int32_t(uint32_t(n) << 16); }

// ---- Drawing handlers (console/api_draw.cpp) ----------------------------------

int kn_cls(lua_State *L);
int kn_camera(lua_State *L);
int kn_clip(lua_State *L);
int kn_pal(lua_State *L);
int kn_palt(lua_State *L);
int kn_fillp(lua_State *L);
int kn_color(lua_State *L);
int kn_cursor(lua_State *L);
int32_t knf_pset(lua_State *L);
int32_t knf_pget(lua_State *L);
int kn_line(lua_State *L);
int32_t knf_rect(lua_State *L);
int32_t knf_rectfill(lua_State *L);
int kn_circ(lua_State *L);
int kn_circfill(lua_State *L);
int kn_oval(lua_State *L);
int kn_ovalfill(lua_State *L);
int kn_spr(lua_State *L);
int kn_sspr(lua_State *L);
int kn_sget(lua_State *L);
int kn_sset(lua_State *L);
int kn_fget(lua_State *L);
int kn_fset(lua_State *L);
int kn_map(lua_State *L);
int kn_mget(lua_State *L);
int kn_mset(lua_State *L);
int kn_tline(lua_State *L);
int kn_print(lua_State *L);
int kn_flip(lua_State *L);
int kn_holdframe(lua_State *L);
int kn__map_display(lua_State *L);
int kn_reset(lua_State *L);

// The colour argument at position idx resolved into a colour byte (low
// nibble primary, high nibble secondary), setting the pen colour and, in
// colour fill-pattern mode, an inline fill pattern. Without the argument the
// pen colour is used.
int32_t getp_col(lua_State *L, int idx);
// The same for fast handlers: a present argument that is not a number is
// colour 0 and leaves the pen alone.
int32_t getp_col_fast(lua_State *L, int idx);
// The pixels of the w x h rectangle at (x, y) inside the draw target's clip
// rectangle (a negative size counts as positive).
int32_t count_pixels(int32_t x, int32_t y, int32_t w, int32_t h);
// Destroys the scratch bitmaps that spr and sspr keep between calls (made
// again at their next use).
void free_draw_scratch();

// ---- Memory, cart-data and arithmetic handlers (console/api_mem.cpp) -------------

int kn_peek(lua_State *L);
int kn_peek2(lua_State *L);
int kn_peek4(lua_State *L);
int32_t knf_poke(lua_State *L);
int32_t knf_poke2(lua_State *L);
int32_t knf_poke4(lua_State *L);
int kn_memcpy(lua_State *L);
int kn_memset(lua_State *L);
int kn_reload(lua_State *L);
int kn_cstore(lua_State *L);
int kn_cartdata(lua_State *L);
int kn_dget(lua_State *L);
int kn_dset(lua_State *L);
int kn_serial(lua_State *L);
int kn_rnd(lua_State *L);
int32_t knf_srand(lua_State *L);
int32_t knf_flr(lua_State *L);
int32_t knf_ceil(lua_State *L);
int32_t knf_abs(lua_State *L);
int32_t knf_sgn(lua_State *L);
int32_t knf_min(lua_State *L);
int32_t knf_max(lua_State *L);
int32_t knf_mid(lua_State *L);
int32_t knf_sin(lua_State *L);
int32_t knf_cos(lua_State *L);
int32_t knf_atan2(lua_State *L);
int32_t knf_sqrt(lua_State *L);
int32_t knf_bnot(lua_State *L);
int32_t knf_band(lua_State *L);
int32_t knf_bor(lua_State *L);
int32_t knf_bxor(lua_State *L);
int32_t knf_shl(lua_State *L);
int32_t knf_shr(lua_State *L);
int32_t knf_lshr(lua_State *L);
int32_t knf_rotl(lua_State *L);
int32_t knf_rotr(lua_State *L);

// ---- Script errors --------------------------------------------------------------

// Raises text as a script error in the thread L (does not return), except
// while the reset glitch runs, when it returns 0 and the handler goes on.
int kirna_runtime_error(lua_State *L, const char *text);

// ---- String and value handlers (console/api_str.cpp) -----------------------------
// Strings are byte strings of the console character set; nothing here
// converts to or from UTF-8.

int kn_tostr(lua_State *L);
int kn_tonum(lua_State *L);
int kn_chr(lua_State *L);
int kn_ord(lua_State *L);
int kn_sub(lua_State *L);
int kn_split(lua_State *L);
int kn_type(lua_State *L);

// A copy of text with a backslash before every double quote, in a static
// buffer that the next call overwrites. A text too long for the buffer
// (ESCAPE_STRING_SIZE bytes with the terminator) is cut, never between a
// backslash and its quote.
constexpr size_t ESCAPE_STRING_SIZE = 0x20002;
const char *escape_string(const char *text);
// Writes the value at index of L as constructor text into out, which ends
// before out_end, and returns the position of the terminating zero (out is
// always terminated when out < out_end; text that does not fit is cut). A
// string in double quotes through escape_string (cut at a zero byte); nil,
// true, false; a number as its text without a trailing ".0"; a table, while
// depth < max_depth, as "{" entries joined by "," "}": the values of the
// consecutive keys 1, 2, ... alone, string keys as key=value, other keys as
// [key]=value, keys and values written at depth + 1. Any other value, and a
// table at the depth limit, is written as nil.
char *stringify_object(lua_State *L, int index, char *out, char *out_end, int depth, int max_depth);

// ---- Program control handlers (console/api_prog.cpp) ------------------------------

int kn_printh(lua_State *L);
int kn_load(lua_State *L);
int kn_run(lua_State *L);
int kn_stop(lua_State *L);
int kn_extcmd(lua_State *L);
int kn_save(lua_State *L);
int kn_info(lua_State *L);
int kn_help(lua_State *L);
int kn_cd(lua_State *L);
int kn_ls(lua_State *L);
int kn_mkdir(lua_State *L);
int kn_folder(lua_State *L);
int kn_backup(lua_State *L);
int kn_install_demos(lua_State *L);
int kn_install_games(lua_State *L);
int kn_keyconfig(lua_State *L);
int kn_vistra(lua_State *L);
int kn_shutdown(lua_State *L);
int kn_reboot(lua_State *L);
int kn_login(lua_State *L);
int kn_logout(lua_State *L);
int kn_radio(lua_State *L);
int kn_scoresub(lua_State *L);
int kn_bbsreq(lua_State *L);
int kn_export(lua_State *L);
int kn_import(lua_State *L);
int kn_set_draw_slice(lua_State *L);

// The last text printh sent to "@clip", in UTF-8 (an engine allocation, or
// null); stat(4) reads it. Replaced, the old block freed, by each such call.
extern char *clip_text;
// Forgets the log files and the byte count that bound what one program may
// write through printh; the runner calls it when a program starts after a
// console command (or first).
void reset_printh_limits();
// Forgets the capture files and bytes that bound what one program may write
// through extcmd("screen") and extcmd("video") (console/shell_hooks.h); the
// runner calls it with reset_printh_limits, and each call begins a new
// program run.
void reset_capture_limits();
// The program run that captures now belong to, a new number at each
// reset_capture_limits: a capture replaces only a file captured in the same
// run (shell/capture.h).
uint64_t capture_run();
// The base name of capture files made of a title: its first max bytes,
// every character but letters, digits, blank, '-' and '_' made a blank (so
// no folder and no extension). The cut keeps a numbered capture's file name
// within what a file system takes. Empty only for an empty title.
std::string plain_capture_name(const std::string &text, size_t max);
// The path of the printh log file `name` into out (max bytes, at most 1023):
// names of a-z, 0-9, space, '.', '/' and '_' only, without ".." and not
// absolute; ".knl" is appended unless the extension is one of the log kinds.
// Under the desktop folder, or the cart's output folder. 0 ok, 1 refused;
// 2 when that folder (or the application data it is in) is not taken, out
// then holding the file's name alone.
int get_knl_log_file_name(const char *name, char *out, int32_t max, int32_t desktop);

// ---- Sound, input and system queries (console/api_input.cpp) ------------------

int kn_sfx(lua_State *L);
int kn_music(lua_State *L);
int kn_btn(lua_State *L);
int kn_btnp(lua_State *L);
int kn_stat(lua_State *L);
int kn_time(lua_State *L);  // time() and t()

// The mixer states that stat(46..56) read: channels 0-3, then the whole
// mixer, as heard at the last refresh. The shell refreshes them once per
// running or paused frame step, so a frame's queries agree with each other
// and with what is being heard rather than what was last mixed.
constexpr int KIRNA_AUDIO_MOMENTS = 5;
extern kirna_mixer_state audio_moment_cache[KIRNA_AUDIO_MOMENTS];
void refresh_audio_moment_cache();
