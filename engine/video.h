// The video front end: window size and mode, the back page, the window
// pseudo-bitmap, the current palette, presentation of the back page, and the
// frames-per-second measurement. The window itself (renderer, streaming
// texture, integer scale) is not built yet: the engine opens no window, and
// presenting shows nothing.
#pragma once

#include <cstdint>

#include "engine/gfx.h"

extern int brel_video_inited;  // 1 between video start-up and video exit
extern int brel_screen_mode;   // 0 windowed, 1 fullscreen (initially 1)

// The page the application composes every drawn frame, or NULL.
extern cbitmap *brel_back_page;
// The window pseudo-bitmap: points at brel_screen_actual, whose width and
// height are the window size, bpp the page depth and clip rectangle the whole
// window. It has no pixels and no row table; copies onto it present.
extern cbitmap *brel_screen;
extern cbitmap brel_screen_actual;
// The current palette (every presentation turns 8-bit pages into colours
// through it) and an all-black one; both live from video start-up to exit.
extern cpalette *brel_palette;
extern cpalette *brel_black_palette;

// Creates the palettes (brel_palette a grey ramp, entry i = (i, i, i)); later
// calls return 0 at once.
int brel_video_init();
// Destroys the back page and the palettes.
int brel_video_exit();
// Presents the back page in the window (waits for the vertical sync when the
// renderer does). Never called in headless mode.
void brel_blit_back_page();
// 1 when the window is in windowed mode.
int brel_get_windowed();
// Retitles the window when one exists.
void update_sdl_window_title(const char *text);

// The platform half of presentation: shows a whole page (any non-zero offset
// draws nothing). Does nothing until the window layer exists.
int brel_blit_to_video_plat(const cbitmap *page, cbitmap *screen, int32_t sx, int32_t sy, int32_t dx, int32_t dy);
// The platform's answer whether the page is shown pixel-perfect.
int brel_get_pixel_perfect_plat();

// Frame-rate measurement: the main loop stamps the start of every pass and the
// end of every drawn pass. brel_get_fps is the rate implied by the last drawn
// pass alone (1..1000), 60 before the first.
void brel_register_frame_start_for_fps();
void brel_register_frame_end_for_fps();
int brel_get_fps();
