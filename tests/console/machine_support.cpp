/*
 * Gives the console's tests a machine they can rebuild, and doubles that take the place of the
 * shell's and storage's hooks. The doubles are put in during static initialisation and write what
 * they are called with to the global lists below. A fresh_machine tears down what the last one
 * left, empties those lists and builds the global pstate again, so a test creates one before it
 * touches pstate or reads a list. A scratch_folder separately points the output and home paths at
 * its own folder and empties them at scope end.
 */
#include "tests/console/machine_support.h"

#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/api.h"
#include "console/app.h"
#include "console/gfx.h"
#include "console/print.h"
#include "console/run.h"
#include "console/save.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "storage/hooks.h"

std::vector<std::string> printed_lines;
std::vector<int32_t> printed_colours;
std::vector<std::string> config_commands;
int extpal_glitches = 0;
int editor_state_resets = 0;
std::vector<std::string> status_messages;
std::string output_folder;
std::vector<std::string> shell_calls;
int32_t capture_result = 0;
std::vector<int32_t> console_scrolls;
int32_t paused_menu_entries = 4;

namespace {

void print_col(const char *text, int32_t colour) {
  printed_lines.emplace_back(text);
  printed_colours.push_back(colour);
}
int32_t show(const char *text, int32_t ms) {
  status_messages.push_back(std::string(text) + " @" + std::to_string(ms));
  return 0;
}
void called(const std::string &what) { shell_calls.push_back(what); }

}  // namespace

// The lambdas capture nothing, so what a double records or returns goes through the globals above
// or through pstate.
void install_test_hooks() {
  storage_hooks.print_col = print_col;
  storage_hooks.show_message = show;
  storage_hooks.cart_destroyed = forget_destroyed_cart;
  // The audio side is handed addresses inside the global pstate. They stay valid for each later
  // machine because pstate is zeroed in place and never moves.
  brel_set_audio_registers(pstate.audio_fx, &pstate.music_channel_mask);

  kirna_shell_hooks &h = shell_hooks;
  h.init_editor_state = [] {
    editor_state_resets++;
    pstate.current_code_tab = 0;
  };
  h.clear_sheet_backup_flag = [] {};
  h.reset_vistra_animation = [] {};
  h.run_config = [](const char *argument) { config_commands.emplace_back(argument); };
  h.activate_extpal_glitch = [] { extpal_glitches++; };
  h.set_cart_label = [](cbitmap *) {
    called("set_cart_label");
    return 0;
  };
  h.save_png_screenshot = [](cbitmap *, int32_t scale, int32_t to_output, capture_budget *) {
    called("save_png_screenshot(" + std::to_string(scale) + "," + std::to_string(to_output) + ")");
    return capture_result;
  };
  h.reset_video = [] { called("reset_video"); };
  h.save_gif = [](int32_t scale, int32_t to_output, capture_budget *) {
    called("save_gif(" + std::to_string(scale) + "," + std::to_string(to_output) + ")");
    return capture_result;
  };
  h.get_current_gif_len = [] { return 8; };
  h.close_paused_menu = [] { called("close_paused_menu"); };
  h.keyconfig_init = [] { called("keyconfig_init"); };
  h.kirna_list_files = [] { called("kirna_list_files(" + std::string(app.ls_filter) + ")"); };
  h.install_demo_carts = [] { called("install_demo_carts"); };
  h.install_preloaded_bbs_carts = [] { called("install_preloaded_bbs_carts"); };
  h.prefix_with_file_output_path = [](const char *name, char *out) {
    // The caller's buffer must have room for 1024 bytes; a longer path is cut off there. No
    // separator is added, so output_folder has to end in "/".
    std::snprintf(out, 1024, "%s%s", output_folder.c_str(), name);
    return out;
  };
  h.cursor_cr = [] {
    console_scrolls.push_back(0);
    pstate.draw_state.cursor_y += pstate.draw_state.line_height;
  };
  h.scroll_immediate_mode_screen = [](int32_t n) {
    console_scrolls.push_back(n);
    // Scrolling by n rows moves the text up, so the cursor goes up with it: at y 120, a scroll of
    // 6 leaves it at 114.
    pstate.draw_state.cursor_y -= n;
  };
  h.kirna_shows_tv_frame = [] { return 0; };
  h.update_paused_menu = [] {};
  h.build_paused_menu = [] { return paused_menu_entries; };
  h.kirna_frame_step_mode = [] { return pstate.frame_step_mode; };
  h.kirna_rec_frames = [] { return 0; };
  h.blit_kirna_back_page_to_kirna_screen = [](int32_t) {};
  h.record_video_frame = [](cbitmap *) {};
}

// Every test of this program sees the doubles, with or without a fresh machine.
static const bool test_hooks_installed = (install_test_hooks(), true);

// Destroys what a machine built here holds and zeroes the record.
static void tear_down_machine() {
  // The carts and pages go first, because the memset at the end wipes the pointers to them.
  brel_destroy_kirna_cart(pstate.ram_cart);
  for (cbitmap *&page : pstate.display_page) brel_destroy_bitmap(page);
  for (kirna_cart *&cart : pitem) {
    brel_destroy_kirna_cart(cart);
    // pitem lies outside pstate, so the memset does not clear it; a pointer left here would be
    // destroyed again by the next tear-down.
    cart = nullptr;
  }
  destroy_print_buffer();
  std::memset(&pstate, 0, sizeof pstate);
}

fresh_machine::fresh_machine() {
  // A machine built again in the same scope replaces the earlier one.
  tear_down_machine();
  printed_lines.clear();
  printed_colours.clear();
  config_commands.clear();
  extpal_glitches = 0;
  editor_state_resets = 0;
  paused_menu_entries = 4;
  console_scrolls.clear();
  status_messages.clear();
  shell_calls.clear();
  capture_result = 0;
  reset_printh_limits();
  reset_capture_limits();
  reset_backup_count();
  reset_cstore_touched_files();
  reset_run_chain();
  pstate.ram_cart = brel_create_kirna_cart();
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  reset_registers_for_program();
}

fresh_machine::~fresh_machine() { tear_down_machine(); }

// Rows are stored one after another, so (5, 1) in a bitmap 128 wide is index 133. Coordinates are
// not checked against the bitmap's size.
uint8_t &pixel(cbitmap *bmp, int x, int y) { return bmp->pixels[y * bmp->width + x]; }

scratch_folder::scratch_folder() {
  output_folder = path + "/";
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s/", path.c_str());
}

scratch_folder::~scratch_folder() {
  output_folder.clear();
  cconfig.home[0] = 0;
}

std::string scratch_folder::read(const std::string &name) const {
  std::ifstream f(path + "/" + name, std::ios::binary);
  if (!f) return "(missing)";
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void scratch_folder::write(const std::string &name, const std::string &text) const {
  // The stream is a temporary that closes at the end of the statement, so the text can be read
  // back on return. An existing file is replaced.
  std::ofstream(path + "/" + name, std::ios::binary) << text;
}

bool scratch_folder::exists(const std::string &name) const {
  return std::filesystem::exists(path + "/" + name);
}
