// Engine pictures: the sprite copy, the stretch, the 8-to-32-bit blit and text.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/gfx.h"
#include "engine/text.h"
#include "engine/video.h"

namespace {

// Keeps the compiler from dropping the work.
void keep(void *p) { asm volatile("" : : "g"(p) : "memory"); }

// Mean time of one call, unlike a best-of-runs figure, so a stall during the timed loop raises it.
// The untimed warm-up makes a tenth as many calls plus one: 2001 for n = 20000, and still one when
// n is below 10.
template <typename F>
double us_per_call(long n, F call) {
  for (long i = 0; i < n / 10 + 1; i++) call();  // warm caches
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) call();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / n;
}

// A time equal to the target still counts as ok. SLOW is only printed: the exit status stays 0.
void report(const char *what, double us, double target_us) {
  std::printf("%-44s %10.2f us   target %8.0f us   %s\n", what, us, target_us,
              us <= target_us ? "ok" : "SLOW");
}

}  // namespace

int main() {
  // Both start-ups come before any bitmap or font is used, and the end of main undoes them in
  // reverse order, after the bitmaps are destroyed.
  brel_video_init();
  brel_text_init();
  cbitmap *sprite = brel_create_bitmap(128, 128, 8);
  cbitmap *page = brel_create_bitmap(128, 128, 8);
  cbitmap *big8 = brel_create_bitmap(384, 384, 8);
  cbitmap *big32 = brel_create_bitmap(384, 384, 32);
  // A sprite sheet with about a third of its pixels transparent.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      sprite->rows[y][x] = static_cast<uint8_t>((x * 7 + y * 13) % 3 ? (x ^ y) & 15 : 0);
  // The stretches below draw over this pattern, so the later blit to 32 bits reads the stretched
  // sprite.
  for (int y = 0; y < 384; y++)
    for (int x = 0; x < 384; x++) big8->rows[y][x] = static_cast<uint8_t>((x + y) & 15);
  std::string text;
  // 1000 printable glyphs in 20 lines of 50.
  for (int i = 0; i < 1000; i++) {
    // Codes run from 33 to 122, '!' to 'z', so there are no spaces or control characters among the
    // glyphs.
    text += static_cast<char>(33 + i % 90);
    // The break follows glyphs 49, 99 and so on up to 999, so the text also ends with a newline
    // and holds 1020 characters.
    if (i % 50 == 49) text += '\n';
  }

  std::printf("engine pictures, 8-bit unless said otherwise\n");
  report("128x128 transparent sprite copy",
         us_per_call(20000,
                     [&] {
                       brel_draw_sprite(sprite, page, 0, 0, 0, 0, 128, 128);
                       keep(page->pixels);
                     }),
         20);
  // Each sprite pixel grows to a 3x3 block, giving 147,456 target pixels against 16,384 in the
  // sprite copy.
  report("128x128 to 384x384 stretch",
         us_per_call(5000,
                     [&] {
                       brel_stretch_blit(sprite, big8, 0, 0, 384, 384, 0);
                       keep(big8->pixels);
                     }),
         500);
  report("128x128 to 384x384 transparent stretch",
         us_per_call(5000,
                     [&] {
                       brel_stretch_blit(sprite, big8, 0, 0, 384, 384, 1);
                       keep(big8->pixels);
                     }),
         500);
  report("384x384 blit from 8 to 32 bits",
         us_per_call(3000,
                     [&] {
                       brel_blit(big8, big32, 0, 0, 0, 0, 384, 384);
                       keep(big32->pixels);
                     }),
         1000);
  report("1000 glyphs of text (brel_font1, copies)",
         us_per_call(3000,
                     [&] {
                       brel_draw_text(big8, text.c_str(), brel_font1, 0, 0);
                       keep(big8->pixels);
                     }),
         1000);
  // Text, font, target and position match the measurement above, so the two rows differ only by
  // the drawing mode.
  report("1000 glyphs of text (brel_font1, stencils)",
         us_per_call(3000,
                     [&] {
                       brel_draw_text_ex(big8, text.c_str(), brel_font1, 0, 0, BREL_TEXT_COLOUR, 7);
                       keep(big8->pixels);
                     }),
         1000);

  brel_destroy_bitmap(sprite);
  brel_destroy_bitmap(page);
  brel_destroy_bitmap(big8);
  brel_destroy_bitmap(big32);
  brel_text_exit();
  brel_video_exit();
  return 0;
}
