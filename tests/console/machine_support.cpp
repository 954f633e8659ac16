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

fresh_machine::fresh_machine() {
  std::memset(&pstate, 0, sizeof pstate);
  printed_lines.clear();
  extpal_glitches = 0;
  pstate.ram_cart = brel_create_kirna_cart();
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  reset_registers_for_program();
}

fresh_machine::~fresh_machine() {
  brel_destroy_kirna_cart(pstate.ram_cart);
  for (cbitmap *&page : pstate.display_page) brel_destroy_bitmap(page);
  for (kirna_cart *&cart : pitem) {
    brel_destroy_kirna_cart(cart);
    cart = nullptr;
  }
  std::memset(&pstate, 0, sizeof pstate);
}

uint8_t &pixel(cbitmap *bmp, int x, int y) { return bmp->pixels[y * bmp->width + x]; }
