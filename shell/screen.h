// Screen composition: once per drawn pass the current display page becomes
// the presentation bitmap `kirna_screen` and is laid on the engine's back
// page with the stopped bar, the loading indicators, the status bar, the
// palette glitch, the TV frame and the further displays.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;

// Composes and presents the screen: the application's draw function, which
// main puts into the engine's application record (engine/app.h).
int brel_main_draw();

// Draws counted by brel_main_draw since start-up, and the time of the sixth
// (the first five include the window's start).
struct draw_counter {
  int32_t draws;
  int32_t stamp;
};
extern draw_counter boot_draws;
// Transforms a 128 x 128 8-bit bitmap in place by a screen mode (bit 6
// ignored): 1 and 3 stretch the left half, 2 and 3 the top half, 5 and 7
// mirror the left half, 6 and 7 the top half; 129 flips horizontally, 130
// vertically, 131 and 134 turn it by 180 degrees, 133 clockwise and 135
// counter-clockwise by 90. Other modes leave it.
void apply_draw_mode(cbitmap *bitmap, int32_t mode);
// The extended-palette glitch over the top-left 128 x 128 of the bitmap:
// even rows shifted or scrambled by a pattern that changes every 4 s.
void draw_extpal_glitch(cbitmap *bitmap);
// Frames the console picture (the page's top-left 128 x 128) in the framed
// screen: centred, with side bars in glow colours taken from its edges.
void draw_tv_frame(cbitmap *page);
// Destroys the work bitmaps of the framed screen and the further displays
// (made again at their next use).
void free_screen_work();

// ---- The shell's side of the hooks ----------------------------------------------
// What each does is said at its hook (console/shell_hooks.h).

void shell_activate_extpal_glitch();
int32_t shell_shows_tv_frame();
void shell_blit_back_page(int32_t display);
