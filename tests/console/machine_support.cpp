#include "tests/console/machine_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/gfx.h"
#include "console/shell_hooks.h"
#include "engine/gfx.h"

std::vector<std::string> printed_lines;
int extpal_glitches = 0;

void kirna_print(const char *text) { printed_lines.emplace_back(text); }
void kirna_print_2(const char *format, int32_t a, int32_t b) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b);
  printed_lines.emplace_back(line);
}
void activate_extpal_glitch() { extpal_glitches++; }

std::vector<int32_t> console_scrolls;
void cursor_cr() {
  console_scrolls.push_back(0);
  pstate.draw_state.cursor_y += pstate.draw_state.line_height;
}
void scroll_immediate_mode_screen(int32_t n) {
  console_scrolls.push_back(n);
  pstate.draw_state.cursor_y -= n;
}
int32_t kirna_shows_tv_frame() { return 0; }
void update_paused_menu() {}
int32_t kirna_frame_step_mode() { return 0; }
int32_t kirna_rec_frames() { return 0; }
void blit_kirna_back_page_to_kirna_screen(int32_t) {}
void record_video_frame(cbitmap *) {}

// Destroys what a machine built here holds and zeroes the record.
static void tear_down_machine() {
  brel_destroy_kirna_cart(pstate.ram_cart);
  for (cbitmap *&page : pstate.display_page) brel_destroy_bitmap(page);
  for (kirna_cart *&cart : pitem) {
    brel_destroy_kirna_cart(cart);
    cart = nullptr;
  }
  destroy_print_buffer();
  std::memset(&pstate, 0, sizeof pstate);
}

fresh_machine::fresh_machine() {
  // A machine built again in the same scope replaces the earlier one.
  tear_down_machine();
  printed_lines.clear();
  extpal_glitches = 0;
  console_scrolls.clear();
  pstate.ram_cart = brel_create_kirna_cart();
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  reset_registers_for_program();
}

fresh_machine::~fresh_machine() { tear_down_machine(); }

uint8_t &pixel(cbitmap *bmp, int x, int y) { return bmp->pixels[y * bmp->width + x]; }
