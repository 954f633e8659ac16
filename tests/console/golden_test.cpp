// Golden pictures: a table of shape, sprite and text scenes drawn into the
// screen, each checked by the hash of its 128x128 index buffer and, pixel by
// pixel, against its picture kept in tests/console/golden/ so that a person
// can look at what a hash stands for. Every run also writes the scenes as
// drawn into build/.../tests/console/golden/: after a deliberate change,
// copy those over the kept ones and update the hashes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/gfx.h"
#include "console/map.h"
#include "console/print.h"
#include "engine/gfx.h"
#include "tests/console/draw_support.h"
#include "tests/console/machine_support.h"

namespace {

cbitmap *screen() { return pstate.draw_target; }
draw_state &ds() { return pstate.draw_state; }

void print_at(const std::string &text, int x, int y, int colour) {
  ds().cursor_x = ds().print_home_x = x;
  ds().cursor_y = y;
  kirna_print_text(screen(), text.data(), int32_t(text.size()), 0, colour);
}

// A sprite sheet with something to tell flips and steps apart: sprite n has
// a border of colour n % 15 + 1, a diagonal and a corner mark.
void paint_sheet() {
  cbitmap *sheet = pstate.ram_cart->gfx_bitmap;
  for (int n = 0; n < 256; n++) {
    const int x = (n % 16) * 8, y = (n / 16) * 8, c = n % 15 + 1;
    brel_rect(sheet, x, y, x + 7, y + 7, uint32_t(c));
    for (int i = 1; i < 7; i++) brel_putpixel(sheet, x + i, y + i, uint32_t(16 - c));
    brel_rectfill(sheet, x + 1, y + 1, x + 2, y + 2, 7);
  }
}

struct scene {
  const char *name;
  std::function<void()> draw;
  const char *hash;
};

void ovals() {
  int x = 1;
  for (int w = 0; w < 14; w++) {
    draw_oval(screen(), x, 1, x + w, 1 + w, 7 + w % 8);
    draw_filloval(screen(), x, 20, x + w, 20 + w, 8 + w % 8);
    draw_oval(screen(), x, 40, x + w, 40 + w / 2, 12);
    draw_filloval(screen(), x, 52, x + w / 2, 52 + w, 11);
    x += w + 3;
    if (x > 110) break;
  }
  draw_oval(screen(), 4, 70, 60, 124, 9);
  draw_filloval(screen(), 66, 70, 123, 100, 10);
  draw_oval(screen(), 66, 104, 123, 125, 14);
  draw_oval(screen(), -40, 66, 200, 300, 6);  // an arc of a huge oval
}

void lines() {
  for (int a = 0; a < 128; a += 9) {
    draw_line(screen(), 64, 64, a, 0, 7 + a % 9);
    draw_line(screen(), 64, 64, 127, a, 8);
    draw_line(screen(), 64, 64, 127 - a, 127, 12);
    draw_line(screen(), 64, 64, -300, a * 5 - 256, 11);
  }
  ds().clip_rect[0] = 10, ds().clip_rect[1] = 90, ds().clip_rect[2] = 50, ds().clip_rect[3] = 120;
  update_gfx_clipping();
  for (int k = 0; k < 12; k++) draw_line(screen(), -20 + 7 * k, 80, 60 - 3 * k, 130, 14);
}

void patterns() {
  const int32_t fills[] = {0x5A5A, 0x8421, 0xF0F0, 0x0FF0, 0x15A5A, 0xA5A5, 0x1CC33, 0xFFFF};
  for (int k = 0; k < 8; k++) {
    ds().fill_pattern = fills[k];
    draw_rectfill(screen(), 2 + (k % 4) * 31, 2 + (k / 4) * 31, 30 + (k % 4) * 31, 30 + (k / 4) * 31,
                  (k + 1) * 16 + k + 8);
  }
  ds().fill_pattern = 0x5A5A;
  draw_filloval(screen(), 4, 66, 60, 122, 0x82);
  ds().fill_pattern = 0x1F00F;
  draw_filloval(screen(), 66, 66, 122, 122, 0x09);
  ds().fill_pattern = 0;
  ds().write_mask = 3;
  draw_rectfill(screen(), 80, 80, 110, 110, 0x0F);
}

void sprites() {
  paint_sheet();
  cbitmap *sheet = pstate.ram_cart->gfx_bitmap;
  cbitmap *scratch = brel_create_bitmap(16, 16, 8);
  for (int k = 0; k < 4; k++) {
    brel_rectfill(scratch, 0, 0, 15, 15, 16);
    kirna_blit(sheet, scratch, 8 * k, 0, 0, 0, 16, 16, k & 1, k >> 1, ds().draw_pal);
    kirna_draw_sprite(scratch, screen(), 0, 0, 4 + 20 * k, 4, 16, 16);
    kirna_stretch_blit(scratch, screen(), 4 + 30 * k, 30, 8 + 6 * k, 24 - 4 * k);
  }
  ds().draw_pal[7] = 0x10;
  for (int k = 0; k < 16; k++) {
    brel_rectfill(scratch, 0, 0, 15, 15, 16);
    kirna_blit(sheet, scratch, (k % 16) * 8, (k / 4) * 8, 0, 0, 8, 8, 0, 0, ds().draw_pal);
    kirna_draw_sprite(scratch, screen(), 0, 0, (k % 8) * 10 + 2, 60 + (k / 8) * 10, 8, 8);
  }
  ds().fill_pattern = 0x25A5A;
  kirna_draw_sprite_pal(sheet, screen(), 16, 16, 84, 60, 16, 16, ds().draw_pal);
  ds().fill_pattern = 0;
  brel_destroy_bitmap(scratch);
  for (int x = 0; x < 16; x++) map_putpixel(x, 0, x * 3 + 1);
  pstate.ram[0x5F38] = 4;
  for (int k = 0; k < 24; k++)
    draw_tline(screen(), (2 + k) << 16, 84 << 16, (40 + 2 * k) << 16, 124 << 16, 0, 0, 0x1800, 0x400 * k, 0);
  draw_tline(screen(), 70 << 16, 126 << 16, 126 << 16, 90 << 16, 0, 0, 0x2000, 0, 0);
}

void text() {
  std::string all;
  for (int c = 16; c < 128; c++) all += char(c);
  ds().cursor_x = ds().cursor_y = 0;
  kirna_print_text(screen(), all.data(), int32_t(all.size()), PRINT_WRAP, 7);
  std::string wide;
  for (int c = 128; c < 256; c++) wide += char(c);
  ds().cursor_x = 0;
  kirna_print_text(screen(), wide.data(), int32_t(wide.size()), PRINT_WRAP, 12);
  // clang-format off
  print_at("\x02" "1solid \x0c" "9pen\x06i inverse", 2, 96, 10);
  print_at("\x06w" "wide\x06-w \x06t" "tall \x06p" "big", 2, 104, 14);
  print_at("acc\x0b" "8'ent \x06:1c3e7f7f3e1c0800", 2, 118, 11);
  // clang-format on
}

TEST(Golden, Scenes) {
  const scene scenes[] = {
      {"ovals", ovals, "f37303f63fa17163"},       {"lines", lines, "d139a98e2e8a7b6f"},
      {"patterns", patterns, "73d7f863d222ea8d"}, {"sprites", sprites, "ea32ba1485fac779"},
      {"text", text, "037a63ef3392e5d5"},
  };
  ASSERT_NE(data_palette(), nullptr);
  for (const scene &s : scenes) {
    fresh_machine m;
    ASSERT_TRUE(use_console_font());
    pstate.ram[0x5F36] = 4;  // prints keep their line
    s.draw();
    const std::string png = write_golden_png(s.name, screen());
    EXPECT_EQ(bitmap_hash(screen()), s.hash) << s.name << ": see " << png;
    EXPECT_EQ(compare_golden_png(s.name, screen()), "") << s.name << ": see " << png;
  }
}

}  // namespace
