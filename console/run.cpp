// The program runner: script states, program start and compile, slices
// under the CPU budget, the memory limit, stops, the adaptive frame rate and
// the performance monitor's samples.
#include "console/run.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "console/api.h"
#include "console/button.h"
#include "console/cdata.h"
#include "console/gfx.h"
#include "console/gpio.h"
#include "console/include.h"
#include "console/mem.h"
#include "console/pre.h"
#include "console/print.h"
#include "console/save.h"
#include "console/serial.h"
#include "console/shell_hooks.h"
#include "console/token.h"
#include "console/working.h"
#include "engine/brel.h"
#include "engine/check.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/ctext.h"
#include "engine/folders.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/maths.h"
#include "engine/mem.h"
#include "engine/sdl2.h"
#include "engine/str.h"
#include "engine/text.h"
#include "engine/video.h"
#include "lang/hooks.h"
#include "lang/lauxlib.h"
#include "lang/lfixed.h"
#include "lang/lgc.h"
#include "lang/lua.h"
#include "sound/audio.h"
#include "storage/cart.h"
#include "storage/disk.h"

lua_State *L0_cart = nullptr;
lua_State *L0_command = nullptr;
lua_State *L0 = nullptr;

resource_sample resource_ring[KIRNA_RESOURCE_SAMPLES];
int32_t resource_ring_index = 0;

namespace {

// The ranges that the machine record's fields keep (console/mem.h,
// console/run.h); checked around every slice in builds with checks.
[[maybe_unused]] bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }
void check_machine_record() {
  [[maybe_unused]] const machine_record &m = pstate;
  [[maybe_unused]] const draw_state &d = m.draw_state;
  brel_assert(in(m.machine_state, MACHINE_STOPPED, MACHINE_SPLASH_WAIT));
  brel_assert(in(m.current_code_tab, 0, KIRNA_CODE_TABS - 1));
  brel_assert(in(m.run_result, RUN_NONE, RUN_HOST_ALLOC_ERROR));
  brel_assert(in(m.suspend_reason, SUSPEND_NONE, SUSPEND_BY_SHELL));
  brel_assert(in(m.mainloop_exists, MAINLOOP_NONE, MAINLOOP_EPILOGUE));
  brel_assert(in(m.fps_penalty, 0, 5));
  brel_assert(in(m.listing_state, LISTING_IDLE, LISTING_FILES));
  brel_assert(in(m.special_mode, SPECIAL_NONE, SPECIAL_CART_BROWSER));
  brel_assert(in(m.paused_menu_state, MENU_CLOSED, MENU_PAGE_OPTIONS));
  brel_assert(in(m.download_state, DOWNLOAD_CHECKING, DOWNLOAD_FAILED));
  brel_assert(in(m.error_text_length, 0, int32_t(sizeof m.error_text) - 1));
  brel_assert(m.error_text[m.error_text_length] == 0);
  brel_assert(in(m.typed_key_count, 0, int32_t(sizeof m.typed_key_queue)));
  brel_assert(m.lua_memory >= 0);
  brel_assert(in(d.camera_x, INT16_MIN, INT16_MAX) && in(d.camera_y, INT16_MIN, INT16_MAX));
  brel_assert(in(d.line_end_x, INT16_MIN, INT16_MAX) && in(d.line_end_y, INT16_MIN, INT16_MAX));
  brel_assert(in(d.write_mask, 0, 15) && in(d.read_mask, 0, 15));
  brel_assert(in(d.fill_pattern, 0, 0xFFFFFF));
  brel_assert(in(resource_ring_index, 0, KIRNA_RESOURCE_SAMPLES - 1));
  brel_assert(in(run_chain_items(), 0, KIRNA_RUN_CHAIN_MAX - 1));
}

// The compiled text is assembled here (it holds the terminating zero too).
char lua_code_buffer[KIRNA_CODE_BUFFER];

// Console words that a command line may type without parentheses: "load x"
// becomes load("x"), "ls" becomes ls().
constexpr const char *short_command[] = {
    "help",      "run",    "cls",    "folder", "reboot",        "shutdown",      "ls",     "dir",
    "mkdir",     "cd",     "load",   "save",   "install_demos", "install_games", "info",   "export",
    "keyconfig", "vistra", "import", "login",  "logout",        "upload",        "backup", "reset",
};

// Carts that need the small compatibility line " nd=0 " before their code.
constexpr const char *patched_cart_ids[2] = {"kirna_nd_patch_a", "kirna_nd_patch_b"};

char lid_buffer[1024];

int32_t last_strike_frame = -1;
int32_t cam_x0 = 0, cam_y0 = 0;

// A zero-filled block of the engine allocator, freed at scope end.
struct work_block {
  char *p;
  explicit work_block(uint32_t n) : p(static_cast<char *>(brel_calloc(n))) {}
  ~work_block() { brel_free(p); }
  work_block(const work_block &) = delete;
  work_block &operator=(const work_block &) = delete;
};

// Appends text to the code buffer; false when it does not fit.
struct code_writer {
  size_t length = 0;
  bool append(const char *text, size_t n) {
    if (n > sizeof lua_code_buffer - 1 - length) return false;
    std::memcpy(lua_code_buffer + length, text, n);
    length += n;
    lua_code_buffer[length] = 0;
    return true;
  }
  bool append(const char *text) { return append(text, std::strlen(text)); }
  void clear() {
    length = 0;
    lua_code_buffer[0] = 0;
  }
};

void print_formatted(const char *format, int32_t a, int32_t b, int32_t colour) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b);
  kirna_print_col(line, colour);
}

// The length merge_code_from_tabs gives the working cart's code, uncut.
int32_t merged_code_length() {
  const int tabs = count_visible_tabs();
  int64_t length = 0;
  for (int i = 0; i < KIRNA_CODE_TABS; i++) {
    const ctext *tab = pstate.code_tab[i];
    if (tab && tab->text) length += int64_t(std::strlen(tab->text));
    if (i < tabs - 1) length += int64_t(std::strlen(KIRNA_TAB_SEPARATOR));
  }
  return int32_t(std::min<int64_t>(length, INT32_MAX));
}

int32_t heap_total() { return pstate.lua_memory + pstate.code_overhead; }

int32_t frame_budget() { return pstate.target_fps > 0 ? KIRNA_FRAME_CYCLES / pstate.target_fps : 279620; }

// Continues the stopped cart for "resume" and "." (one frame).
void resume_cart(int32_t step_mode) {
  if (!L0_cart || pstate.cart_resumable != 1) {
    kirna_print_col("nothing to resume", 6);
    return;
  }
  L0 = L0_cart;
  brel_state.audio_paused = 0;
  pstate.running_is_cart = 1;
  pstate.machine_state = MACHINE_RUNNING;
  pstate.run_result = RUN_RUNNING;
  block_buttons();
  pstate.frame_step_mode = step_mode;
  if (step_mode) pstate.fps = pstate.target_fps;
}

// The console shorthands: "w" alone becomes w(), "w rest" becomes w("rest").
// Returns true when the text was one (the buffer then holds the call).
bool rewrite_short_command(const char *text, code_writer *out) {
  bool rewritten = false;
  const size_t n = std::strlen(text);
  for (const char *w : short_command) {
    const size_t wn = std::strlen(w);
    if (std::strcmp(text, w) == 0) {
      out->clear();
      out->append(program_prelude);
      out->append(" ");
      out->append(w);
      out->append("()");
      rewritten = true;
    } else if (n >= wn + 2 && std::strncmp(text, w, wn) == 0 && text[wn] == ' ' && text[wn + 1] != '"') {
      out->clear();
      out->append(program_prelude);
      out->append(" ");
      out->append(w);
      out->append("(\"");
      const bool fits = out->append(text + wn + 1);
      out->append("\")");
      if (!fits) out->clear();  // a command line longer than the buffer compiles as nothing
      rewritten = true;
    }
  }
  return rewritten;
}

}  // namespace

// ---- Script threads -------------------------------------------------------

void reset_lua_machine() {
  if (L0_cart) lua_close(L0_cart);
  L0_cart = L0 = lua_newstate(kirna_lua_alloc, nullptr);
  L0_command = nullptr;
  if (!L0_cart) return;
  // The command thread stays on the main thread's stack: that reference keeps it alive.
  L0_command = lua_newthread(L0_cart);
  add_c_functions(L0_cart);
  lua_gc(L0_cart, LUA_GCSETPAUSE, 100);
  lua_gc(L0_cart, LUA_GCSETSTEPMUL, 200);
}

lua_State *get_current_L0() { return L0; }

void set_lua_thread(int32_t which) { L0 = which ? L0_command : L0_cart; }

void reset_runtime_state() {
  reset_registers_for_program();
  update_gfx_clipping();
  pstate.draw_state.fill_pattern = 0;
  gpio_open();
  pstate.frame_ticks = 0;
  pstate.section_count = 0;
  pstate.assert_message[0] = 0;
  pstate.typed_key_count = 0;
  pstate.fps_penalty = 0;
  pstate.last_fps_drop_time = 0;
  pstate.mainloop_exists = MAINLOOP_NONE;
  pstate.gc_strikes = 0;
  pstate.capture_name[0] = 0;
  last_strike_frame = -1;
  serial_init_runtime();
  if (pstate.special_mode == SPECIAL_NONE) {
    pstate.download_state = DOWNLOAD_IDLE;
    pstate.download_result = 0;
  }
  reset_serial_file_buffers();
  destroy_print_buffer();
  reset_print_context();
}

// ---- Cart identity ----------------------------------------------------------

const char *get_lid_from_filename(const char *name) {
  lid_buffer[0] = 0;
  if (!name) return lid_buffer;
  const char *kn = brel_strcasestr(name, ".kn");
  if (!kn || kn == name) return lid_buffer;
  const char *start = kn;
  while (start > name) {
    const char c = start[-1];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')) break;
    start--;
  }
  const size_t n = std::min(size_t(kn - start), sizeof lid_buffer - 1);
  std::memcpy(lid_buffer, start, n);
  lid_buffer[n] = 0;
  return lid_buffer;
}

int32_t is_bbs_cart_file(const char *path) {
  return brel_chosen_folder_holds(BREL_LIBRARY_FOLDER, path) ? 1 : 0;
}

int32_t is_sandboxed_cart_file(const char *name) {
  (void)name;
  return 1;
}

// ---- Starting programs -------------------------------------------------------

void run_cart() {
  kirna_cart *cart = pitem[0];
  // The merged code is held to the cart's code buffer; a longer merge would
  // be cut, so it is refused here as the limit says, before anything changes.
  const int32_t merged = merged_code_length();
  if (merged > KIRNA_CHAR_LIMIT) {
    kirna_print_col("program exceeds char limit", 6);
    print_formatted("%d / %d chars", merged, KIRNA_CHAR_LIMIT, 6);
    pstate.run_result = RUN_REFUSED;
    return;
  }
  merge_code_from_tabs();
  std::memcpy(pstate.run_param, pstate.next_run_param, sizeof pstate.run_param);
  pstate.run_param[sizeof pstate.run_param - 1] = 0;
  pstate.running_cart_id[0] = 0;
  pstate.next_run_param[0] = 0;
  pstate.running_filename[0] = 0;

  char name[KIRNA_PATH];
  std::memcpy(name, pstate.cart_filename, sizeof name);
  name[sizeof name - 1] = 0;
  pstate.suspend_reason = SUSPEND_NONE;
  // A cart of the console's own folder is known by its name there, one of
  // the library's by its id.
  std::string in_root;
  if (brel_chosen_folder_holds(BREL_ROOT_FOLDER, name, &in_root)) {
    // Cut, the name would be another cart's.
    if (in_root.size() < sizeof pstate.running_filename)
      std::memcpy(pstate.running_filename, in_root.c_str(), in_root.size() + 1);
  } else if (brel_chosen_folder_holds(BREL_LIBRARY_FOLDER, name)) {
    std::snprintf(pstate.running_cart_id, sizeof pstate.running_cart_id, "%s", get_lid_from_filename(name));
    pstate.extpal_glitch_end = 0;
  } else {
    std::snprintf(pstate.running_filename, sizeof pstate.running_filename, "%s", name);
  }
  brel_debugf("run_cart current_filename: %s running_filename: %s running_cart_lid: %s\n",
              pstate.cart_filename, pstate.running_filename, pstate.running_cart_id);
  pstate.other_cart_file[0] = 0;
  // The running cart is known by the hash of its file's content; its
  // sandbox patch bears the same name whatever the patch changed since.
  std::memcpy(pstate.running_cart_hash, pstate.loaded_cart_hash, sizeof pstate.running_cart_hash);

  reset_lua_machine();
  kirna_reload(&pstate, pstate.ram_cart, 0, 0, 0x4300);
  pstate.cdata_id[0] = 0;
  for (int i = 0; i < KIRNA_MENU_ITEMS; i++) {
    pstate.menu_item[i][0] = 0;
    pstate.menu_item_selected[i] = 0;
  }
  kirna_srand(uint32_t(std::time(nullptr)) + uint32_t(brel_get_time()));

  run_program(cart && cart->code ? cart->code : "", 0);

  brel_stop_all_sounds();
  cmusic_stop(nullptr, 0);
  for (int32_t &fx : pstate.audio_fx) brel_store_audio_register(&fx, 0);
  pstate.fps = pstate.target_fps = 30;
  block_buttons();
  if (cart) hash_cart(cart, pstate.cart_hash);
  pstate.reload_indicator = 0;
  pstate.frame_step_mode = 0;
  pstate.cart_resumable = 1;
  set_draw_display(0);
}

void run_program(const char *text, int32_t is_command) {
  if (!text) text = "";
  pstate.program_has_draw = 0;
  clear_error_text();

  if (!std::strcmp(text, "resume") || !std::strcmp(text, "resume()") || !std::strcmp(text, "r")) {
    resume_cart(0);
    return;
  }
  if (!std::strcmp(text, ".") || (!text[0] && pstate.frame_step_mode == 1)) {
    resume_cart(1);
    return;
  }

  pstate.frame_step_mode = 0;
  if (!L0_cart) reset_lua_machine();
  if (!L0_cart) {
    kirna_print_col("out of memory", 6);
    pstate.run_result = RUN_REFUSED;
    return;
  }
  if (!L0) L0 = L0_cart;
  add_c_functions_system(L0);
  // After a console command (or before the first program) the limits on
  // what one program may log, capture and back up start afresh.
  if (!pstate.running_is_cart) {
    reset_printh_limits();
    reset_capture_limits();
    reset_backup_count();
    reset_cstore_touched_files();
  }
  lua_set_cpu_refund_allowed(std::strstr(text, "__refund_cpu__") ? 0 : 1);
  pstate.program_has_draw = std::strstr(text, " _draw") ? 1 : 0;
  pstate.cycles_since_flip = 0;
  lua_reset_cpu_cycles();
  lua_set_cpu_cycles_slice_max(279620);

  work_block flat(FLATTEN_BUFFER_SIZE);
  if (!flat.p) {
    kirna_print_col("out of memory", 6);
    pstate.run_result = RUN_REFUSED;
    return;
  }
  if (kirna_flatten_includes(text, flat.p)) {
    pstate.run_result = RUN_REFUSED;
    return;
  }

  lua_State *thread;
  int32_t overhead = 0;
  if (is_command) {
    thread = L0_command;
  } else {
    const int32_t length = int32_t(std::strlen(flat.p));
    if (length > KIRNA_CHAR_LIMIT) {
      kirna_print_col("program exceeds char limit", 6);
      print_formatted("%d / %d chars", length, KIRNA_CHAR_LIMIT, 6);
      pstate.run_result = RUN_REFUSED;
      return;
    }
    const int32_t tokens = count_tokens(flat.p);
    if (tokens > KIRNA_TOKEN_LIMIT) {
      kirna_print_col("program too large", 6);
      print_formatted("%d / %d tokens", tokens, KIRNA_TOKEN_LIMIT, 6);
      pstate.run_result = RUN_REFUSED;
      return;
    }
    thread = L0_cart;
    overhead = tokens * KIRNA_TOKEN_OVERHEAD;
  }
  if (!thread) {
    kirna_print_col("out of memory", 6);
    pstate.run_result = RUN_REFUSED;
    return;
  }
  L0 = thread;
  lua_reset_call_state_kirna(L0);
  // Drop what earlier programs left on the stack; the main thread keeps its
  // first slot, the command thread that it keeps alive.
  lua_settop(L0, L0 == L0_cart ? std::min(lua_gettop(L0), 1) : 0);

  code_writer code;
  std::memset(lua_code_buffer, 0, sizeof lua_code_buffer);
  code.append(program_prelude);
  code.append(program_glyph_line);
  if (!pstate.global_api) code.append(program_local_api_line);
  code.append(";\n");
  for (const char *id : patched_cart_ids)
    if (!std::strcmp(pstate.running_cart_id, id)) code.append(" nd=0 ");
  {
    work_block pre(FLATTEN_BUFFER_SIZE);
    const int result = pre.p ? kirna_preprocess(flat.p, pre.p, FLATTEN_BUFFER_SIZE) : 2;
    if (result != 0 || !code.append(pre.p)) {
      kirna_print_col(result == 2 ? "out of memory" : "program too large", 6);
      pstate.run_result = RUN_REFUSED;
      return;
    }
  }

  rewrite_short_command(text, &code);
  if (!std::strcmp(text, "s")) {
    code.clear();
    code.append("vistra()");
  }
  if (!std::strncmp(text, "config", 6) && uint8_t(text[6]) < 33) {
    run_config(text[6] ? text + 7 : text + 6);
    code.clear();
  }
  if (!code.append(is_command ? command_epilogue : mainloop_epilogue)) {
    kirna_print_col("program too large", 6);
    pstate.run_result = RUN_REFUSED;
    return;
  }

  // The line of the last runtime error belongs to the program that raised
  // it: a new program's report never names an earlier program's line.
  kirna_runtime_line = 0;
  pstate.compiling = 1;
  // Always text: the compiled program begins with the prelude, and a
  // precompiled chunk is never taken from a cart.
  const int status =
      luaL_loadbufferx(L0, lua_code_buffer, std::strlen(lua_code_buffer), lua_code_buffer, "t");
  pstate.compiling = 0;
  pstate.code_overhead = overhead;
  if (status == LUA_OK) {
    block_buttons();
    pstate.buttons_read = 0;
    if (pstate.pending_command == COMMAND_RUN) reset_runtime_state();
    pstate.running_is_cart = is_command ? 0 : 1;
    pstate.machine_state = MACHINE_RUNNING;
    pstate.run_result = RUN_RUNNING;
  } else {
    pstate.draw_state.pen_colour = 6;
    report_syntax_error(text, is_command);
    lua_settop(L0, -2);
    pstate.suspend_reason = SUSPEND_BY_RUNNER;
    pstate.run_result = RUN_SYNTAX_ERROR;
  }
}

// ---- Slices ----------------------------------------------------------------

void run_slice() {
  const int32_t fps = pstate.fps > 0 ? pstate.fps : 30;
  lua_set_cpu_cycles_slice_max(KIRNA_FRAME_CYCLES / fps);
  lua_cpu_prepare_for_slice();
  pstate.menu_item_fired = 0;
  check_machine_record();
  if (continue_print_text()) return;
  for (int i = 0; i < KIRNA_SECTIONS_PER_SLICE; i++) {
    pstate.section_requested = 0;
    pstate.section_count++;
    run_slice_section();
    if (!pstate.section_requested) break;
  }
  check_machine_record();
}

void run_slice_section() {
  if (!L0) return;
  lua_gc(L0, LUA_GCRESTART, 0);
  if (lua_gc(L0, LUA_GCISRUNNING, 0)) {
    timer_start();
    if (pstate.gc_strikes > KIRNA_GC_STRIKES) lua_gc(L0, LUA_GCCOLLECT, 0);
    else lua_gc(L0, LUA_GCSTEP, 200);
    timer_end();
  }

  if (heap_total() > KIRNA_MEMORY_SOFT_LIMIT && lua_gc(L0, LUA_GCISRUNNING, 0)) {
    // At most one strike per frame: strikes count frames spent over the limit.
    if (pstate.frame_ticks != last_strike_frame) {
      last_strike_frame = pstate.frame_ticks;
      pstate.gc_strikes++;
    }
    const int32_t before = heap_total();
    timer_start();
    lua_gc(L0, LUA_GCCOLLECT, 0);
    timer_end();
    if (heap_total() > KIRNA_MEMORY_SOFT_LIMIT) {
      if (lua_gc(L0, LUA_GCISRUNNING, 0)) luaC_fullgc(L0, 1);
      else brel_debug("gc not running; could not perform emergency collection\n");
      brel_debugf("gc hard collect: %d -> %d (overhead:%d)\n", before, heap_total(), pstate.code_overhead);
    }
    if (heap_total() > KIRNA_MEMORY_SOFT_LIMIT) {
      // The program is lost with its state: a fresh state has nothing to resume.
      reset_lua_machine();
      suspend_program();
      pstate.cart_resumable = 0;
      kirna_print_col("out of memory", 6);
      pstate.run_result = RUN_OUT_OF_MEMORY;
      return;
    }
  }

  // No collection while the program runs: only between sections.
  lua_gc(L0, LUA_GCSTOP, 0);
  if (pstate.machine_state != MACHINE_RUNNING || pstate.current_view != VIEW_CONSOLE) return;

  lua_cpu_prepare_for_resume();
  const int r = lua_resume(L0, nullptr, 0);
  if (r == LUA_OK) {
    suspend_program();
    if (L0 == L0_cart) pstate.cart_resumable = 0;
    pstate.run_result = RUN_ENDED;
  } else if (r != LUA_YIELD) {
    if (pstate.reset_glitch_frames < 1) {
      pstate.run_result = pstate.host_alloc_failed ? RUN_HOST_ALLOC_ERROR : RUN_RUNTIME_ERROR;
      suspend_program();
      report_runtime_error();
    }
  }
  if (pstate.cart_data_dirty && brel_get_time() - pstate.last_cart_data_save > 1000) {
    save_cdata();
    pstate.last_cart_data_save = brel_get_time();
  }
}

void suspend_program() {
  if (pstate.reset_glitch_frames > 0) return;
  draw_state &ds = pstate.draw_state;
  const bool cart = pstate.running_is_cart == 1;
  if (cart) {
    L0_cart = L0;
    brel_state.audio_paused = 1;
    save_cdata();
    // Groups of the register page that the cart did not ask to keep
    // (its bits in the persist byte 0x5F2E) go back to their defaults.
    auto keep = [](int bit) { return (kirna_peek(&pstate, pstate.ram_cart, 0x5F2E) >> bit) & 1; };
    if (!keep(0))
      for (int i = 0; i < 16; i++) ds.screen_pal[i] = i;
    if (!keep(1)) kirna_poke(&pstate, pstate.ram_cart, 0x5F5F, 0);
    if (!keep(2))
      for (int32_t &fx : pstate.audio_fx) brel_store_audio_register(&fx, 0);
    if (!keep(3)) {
      ds.plane_mask_byte = 0xFF;
      ds.write_mask = ds.read_mask = 15;
    }
    if (!keep(4)) {
      for (int a = 0x5F58; a <= 0x5F5B; a++) kirna_poke(&pstate, pstate.ram_cart, a, 0);
      reload_font();
    }
    if (!keep(5)) ds.fill_pattern = 0;
    if (!keep(6)) ds.pen_colour = 6;
    if (!keep(7)) {
      kirna_poke(&pstate, pstate.ram_cart, 0x5F54, 0x00);
      kirna_poke(&pstate, pstate.ram_cart, 0x5F55, 0x60);
    }
    reset_vistra_animation();
    if (pstate.suspend_reason == SUSPEND_NONE) pstate.suspend_reason = SUSPEND_BY_RUNNER;
  }
  cam_x0 = ds.camera_x;
  cam_y0 = ds.camera_y;
  ds.clip_rect[0] = ds.clip_rect[1] = 0;
  ds.clip_rect[2] = ds.clip_rect[3] = 128;
  pstate.machine_state = MACHINE_STOPPED;
  pstate.hold_frame = 0;
  ds.camera_x = ds.camera_y = 0;
  update_gfx_clipping();
  set_draw_display(0);
  ds.cursor_x = 0;
  ds.print_home_x = 0;
  ds.cursor_y = std::clamp(ds.cursor_y, 0, 122);
  if (cart)
    while (brel_keypressed()) brel_readkey();
  if (pstate.exec_mode) brel_quit = 1;
  pstate.download_state = DOWNLOAD_IDLE;
  if (pstate.draw_target) brel_reset_clip(pstate.draw_target);
}

void continue_program() {
  draw_state &ds = pstate.draw_state;
  ds.camera_x = cam_x0;
  ds.camera_y = cam_y0;
  for (int i = 0; i < 4; i++) ds.clip_rect[i] = pstate.ram[0x5F20 + i];
  update_gfx_clipping();
  pstate.machine_state = MACHINE_RUNNING;
  set_draw_display(pstate.current_display);
}

// ---- CPU budget ---------------------------------------------------------------

namespace {
// The count of a frame's system cycles stops at the int32 limit: one long
// print can charge thousands of frames' worth before the frame ends.
void add_system_cycles(int32_t cycles) {
  pstate.cycles_since_flip =
      int32_t(std::min<int64_t>(int64_t(pstate.cycles_since_flip) + cycles, INT32_MAX));
}
}  // namespace

void spend_cpu(int32_t units) {
  if (units < 0) return;
  // Twice the units, at least 2; held below the int32 limit.
  const int32_t cycles = units < 1 ? 2 : units > 0x3FFFFFFF ? 0x7FFFFFFE : units * 2;
  add_system_cycles(cycles);
  lua_add_cpu_cycles(cycles);
}

void spend_cpu_8MHz(int32_t units) {
  if (units < 0) return;
  const int32_t cycles = std::max(units, 1);
  add_system_cycles(cycles);
  lua_add_cpu_cycles(cycles);
}

int32_t get_cpu_cycles_since_flip(int32_t which) {
  return which == 0 ? lua_get_cpu_cycles() : pstate.cycles_since_flip;
}

void kirna_register_cycles_spent_in_skipped_frames(int32_t cycles) {
  if (cycles < 0) return;
  const int64_t total = int64_t(pstate.skipped_frame_cycles) + cycles;
  pstate.skipped_frame_cycles = int32_t(std::clamp<int64_t>(total, 0, 0x8840000));
}

void kirna_assert_message(const char *text) {
  std::memset(pstate.assert_message, 0, sizeof pstate.assert_message);
  if (text) std::strncpy(pstate.assert_message, text, 254);
}

void timer_start() { brel_timer_start(); }
int32_t timer_end() { return brel_timer_end(); }

// ---- Adaptive frame rate ---------------------------------------------------------

void update_frame_rate() {
  resource_sample &slot = resource_ring[resource_ring_index];
  std::memmove(pstate.fps_history, pstate.fps_history + 1, sizeof pstate.fps_history - sizeof(int32_t));
  pstate.fps_history[29] = brel_get_fps();
  int32_t sum = 0, readings = 0;
  for (int32_t f : pstate.fps_history) {
    sum += f;
    if (f) readings++;
  }
  int32_t average = sum / std::max(readings, 1);

  const int32_t *marks = pstate.cpu_marks;
  int32_t load = 0x100000;
  if (marks[2] > marks[0]) {
    const int64_t fresh = (int64_t(marks[2] - marks[0]) << 16) / frame_budget();
    pstate.cpu_load[0] = pstate.cpu_load[1];
    pstate.cpu_load[1] = int32_t(fresh);
    load = pstate.cpu_load[0] ? std::max(pstate.cpu_load[0], pstate.cpu_load[1]) : pstate.cpu_load[1];
  }
  if (marks[5] < marks[3]) return;

  int32_t frame_time = 0;
  if (pstate.host_framerate_control) {
    frame_time = (marks[5] - marks[3]) + std::max(pstate.draw_time, 0) + pstate.fps_penalty +
                 (brel_is_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms);
  } else {
    average = 10000;
  }

  if (pstate.frame_overrun && pstate.fps == pstate.target_fps) {
    pstate.fps /= 2;
    slot.reason = 9;
    pstate.frame_overrun = 0;
    return;
  }
  pstate.frame_overrun = 0;

  if (pstate.fps == 60 && average <= 59 && pstate.target_fps == 60) {
    pstate.fps = 30;
    slot.reason = 8;
    const int32_t now = brel_get_time();
    if (brel_is_app_active() && now - pstate.last_fps_drop_time < 2000) {
      slot.reason = 10;
      int32_t penalty = std::min(pstate.fps_penalty + 1, 5);
      if (penalty > 3) penalty = 5;
      pstate.fps_penalty = penalty;
    }
    pstate.last_fps_drop_time = now;
    return;
  }
  if (pstate.fps >= pstate.target_fps) return;
  if (average >= pstate.target_fps && (pstate.target_fps == 30 || frame_time <= 16)) {
    if (load < 0xFC00) {
      pstate.fps = pstate.target_fps;
      slot.reason = 11;
    }
    return;
  }
  if (load < 0xF800) slot.reason = 2;
}

// ---- Performance monitor samples -------------------------------------------------

int32_t cycles_2_frame_capacity(int32_t cycles) { return int32_t((int64_t(cycles) << 16) / frame_budget()); }

void record_resource_data() {
  resource_sample &s = resource_ring[resource_ring_index];
  s.memory = std::clamp(heap_total(), 0, 0x200000) * 64;
  s.cpu = cycles_2_frame_capacity(lua_get_cpu_cycles());
  s.system = cycles_2_frame_capacity(pstate.cycles_since_flip);
  s.colour = pstate.fps < pstate.target_fps ? 14 : 6;
  if (pstate.frame_overrun) s.colour = 7;
  // skipped is the shell's count of this slot's passes: it stays as counted.
  s.accumulator = pstate.frame_accumulator;
  s.engine_fps = brel_get_fps();
  resource_ring_index = (resource_ring_index + 1) % KIRNA_RESOURCE_SAMPLES;
  resource_ring[resource_ring_index] = resource_sample{};
}

// ---- The runner's script functions ---------------------------------------------------

int kn_superyield(lua_State *) {
  lua_cpu_superyield();
  return 0;
}

int kn__yielded_to_escape_slice(lua_State *L) {
  const int n = lua_gettop(L);
  if (n == 1 && lua_type(L, 1) == LUA_TNUMBER) {
    lua_set_cpu_superyielded_coresume(lua_tonumber(L, 1) / 65536);
    return 0;
  }
  // With a coroutine: whether that coroutine is stopped by a superyield
  // (and will go on when resumed) rather than by its own yield.
  if (n >= 1 && lua_type(L, 1) == LUA_TTHREAD) {
    lua_pushboolean(L, lua_is_superyielded(lua_tothread(L, 1)));
    return 1;
  }
  lua_pushboolean(L, lua_get_cpu_superyielded_coresume());
  return 1;
}

int kn_update_framerate(lua_State *) {
  update_frame_rate();
  return 0;
}

// The hook is a global the cart can call too: a rate below 1 would give the
// program no further frame step (and the pause menu no button), so it leaves
// the rate as it was.
int kn_set_fps(lua_State *L) {
  const lua_Integer n = lua_tointeger(L, 1);
  if (n >= 1) pstate.fps = pstate.target_fps = int32_t(n);
  return 0;
}

// The hook is a global the cart can call too: a number that names no main
// loop stores none.
int kn_set_mainloop_exists(lua_State *L) {
  const lua_Integer n = lua_tointeger(L, 1);
  pstate.mainloop_exists = n == MAINLOOP_CART || n == MAINLOOP_EPILOGUE ? int32_t(n) : MAINLOOP_NONE;
  return 0;
}

int kn_mark_cpu(lua_State *L) {
  const int32_t k = std::clamp<int32_t>(int16_t(lua_tointeger(L, 1)), 0, 2);
  pstate.cpu_marks[k] = get_cpu_cycles_since_flip(0);
  pstate.cpu_marks[3 + k] = brel_get_time();
  return 0;
}

int kn_update_buttons(lua_State *L) {
  pstate.frame_ticks += lua_tointeger(L, 1);
  update_buttons();
  return 0;
}

int kn_menuitem(lua_State *L) {
  const int32_t i = int16_t(lua_tointeger(L, 1));
  if (i < 1 || i > 5) return 0;
  char *label = pstate.menu_item[i];
  const char *text =
      lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr;
  std::memset(label, 0, sizeof pstate.menu_item[i]);
  if (text) std::strncpy(label, text, 16);
  return 0;
}

int kn_get_menu_item_selected(lua_State *L) {
  const int32_t i = lua_tointeger(L, 1);
  if (i < 1 || i > 5 || !pstate.menu_item_selected[i]) return 0;
  lua_pushinteger(L, pstate.menu_item_selected[i]);
  pstate.menu_item_selected[i] = 0;
  return 1;
}

// ---- Performance monitor drawing ---------------------------------------------------

void draw_resource_data(cbitmap *bitmap) {
  if (!bitmap || pstate.machine_state != MACHINE_RUNNING || pstate.running_is_cart != 1) return;
  draw_tinted_rect_adaptive(bitmap, 60, 4, 123, 26, 0);
  brel_set_clip(bitmap, 60, 4, 124, 27);
  for (int k = 0; k < KIRNA_RESOURCE_SAMPLES; k++) {
    const resource_sample &s = resource_ring[(resource_ring_index + k) % KIRNA_RESOURCE_SAMPLES];
    const int x = 60 + k;
    if (k >= 1) brel_putpixel(bitmap, x, s.accumulator / 32768 + 2, s.accumulator > 0x1FFFF ? 8 : 2);
    brel_putpixel(bitmap, x, 19 - s.skipped, 2);
    brel_putpixel(bitmap, x, 19 - std::clamp(s.cpu, 0, 0x17FFF) / 6144, s.colour ? uint32_t(s.colour) : 1u);
  }
  const resource_sample &newest =
      resource_ring[(resource_ring_index + KIRNA_RESOURCE_SAMPLES - 1) % KIRNA_RESOURCE_SAMPLES];
  char text[64];
  if (brel_get_key_state(225)) {
    std::snprintf(text, sizeof text, "%d/%d %3.1f fps", pstate.fps, pstate.target_fps,
                  double(newest.engine_fps));
  } else {
    int64_t sum = 0;
    for (const resource_sample &s : resource_ring) sum += s.cpu;
    std::snprintf(text, sizeof text, "%d/%d %1.2f %1.2f", pstate.fps, pstate.target_fps, newest.cpu / 65536.0,
                  double(sum) / KIRNA_RESOURCE_SAMPLES / 65536.0);
  }
  brel_draw_text_ex(bitmap, text, pstate.system_font, 63, 20, BREL_TEXT_COLOUR,
                    pstate.fps < pstate.target_fps ? 8 : 13);
  brel_reset_clip(bitmap);
  brel_rect(bitmap, 59, 3, 124, 27, 0);
}

void draw_cpu_spinner(cbitmap *bitmap) {
  const int32_t t0 = brel_get_time();
  if (!bitmap || !pstate.program_has_draw || pstate.frame_ticks <= 239) return;
  if ((int64_t(lua_get_cpu_cycles()) << 16) / frame_budget() < 0x780000) return;
  if (pstate.machine_state != MACHINE_RUNNING || pstate.running_is_cart != 1) return;
  // Three columns of lights flickering on two counters each: the counters
  // grow by a step per row, and a light shows when a bit of the counter's
  // remainder is set.
  const uint32_t t = uint32_t(t0 / 120);
  struct column {
    int32_t x0;
    uint32_t a, a_step, b, b_step;  // wrapping counters
  } columns[3] = {
      {3, 41205u * t + 103u, 82u * t, 16u * t + 103u, 8u * t},
      {5, 43215u * t + 103u, 86u * t, 24u * t + 103u, 12u * t},
      {7, 45225u * t + 103u, 90u * t, 32u * t + 103u, 16u * t},
  };
  for (int y = 3; y <= 7; y += 2) {
    for (column &c : columns) {
      const int32_t a = int32_t(c.a) % 4701;
      if (((a - a / 97) >> 2) & 1) {
        brel_rectfill(bitmap, c.x0, y, c.x0 + 2, y + 2, 0);
        brel_putpixel(bitmap, c.x0 + 1, y + 1, 12 + 2 * brel_random(2));
      }
      const int32_t b = int32_t(c.b) % 4701;
      if (((b % 101) >> 3) & 1) {
        brel_rectfill(bitmap, c.x0, y, c.x0 + 2, y + 2, 0);
        brel_putpixel(bitmap, c.x0 + 1, y + 1, 7);
      }
      c.a += c.a_step;
      c.b += c.b_step;
    }
  }
}
