// The video layer: the front end (back page, window pseudo-bitmap, palette,
// window size and mode, frame-rate measurement) and its SDL2 platform half
// (window, renderer and streaming texture, integer-scaled presentation).
//
// No window is made in headless or framebuffer mode. Main thread only.
#pragma once

#include <cstdint>

#include "engine/config.h"

struct cbitmap;
struct cpalette;
struct SDL_Window;
struct SDL_RendererInfo;

// ---- Front end --------------------------------------------------------------

extern int brel_video_inited;  // 1 between video start-up and video exit
extern int brel_screen_mode;   // 0 windowed, 1 fullscreen (initially 1)
// The page presented after every drawn pass; made by brel_set_screen.
extern cbitmap *brel_back_page;
// The window pseudo-bitmap: the window's size, the page's depth, a clip
// rectangle over the whole window, and no pixels. Copying onto it presents.
extern cbitmap *brel_screen;
extern cbitmap brel_screen_actual;
// Current palette (8-bit pages are shown through it) and an all-black one.
extern cpalette *brel_palette;
extern cpalette *brel_black_palette;
extern int32_t desktop_w, desktop_h;  // 0 until the platform reports them

// brel_set_screen flags.
constexpr int BREL_SCREEN_CONFIGURED = 0x100;  // windowed when the configuration says so
constexpr int BREL_SCREEN_WINDOWED = 4;
constexpr int BREL_SCREEN_FULLSCREEN = 8;  // wins over BREL_SCREEN_WINDOWED

int brel_video_init();
int brel_video_exit();
// Makes the back page (width x height x depth; 0 x 0 takes the desktop size)
// and, unless headless or in framebuffer mode, the window. Returns 0, or the
// platform's non-zero result.
int brel_set_screen(int32_t width, int32_t height, int32_t depth, int flags);
// The window size brel_set_screen uses from now on, in place of the page size.
void brel_set_window_size(int32_t w, int32_t h);
void brel_toggle_fullscreen();
int brel_get_windowed();
void brel_set_windowed(int flag);
// Copies the palette; takes effect at the next presentation.
void brel_set_palette(const cpalette *pal);
// Presents the back page in the window (waits for the vertical sync when the
// renderer does). Never called in headless mode.
void brel_blit_back_page();
void brel_flip_screen();
int32_t brel_get_desktop_width();
int32_t brel_get_desktop_height();
// The desktop size when fullscreen, else the size of brel_screen.
int32_t brel_get_window_width();
int32_t brel_get_window_height();

// Frame-rate measurement: the main loop stamps the start of every pass and the
// end of every drawn pass. brel_get_fps is the rate implied by the last drawn
// pass alone (1..1000), 60 before the first.
void brel_register_frame_start_for_fps();
void brel_register_frame_end_for_fps();
int brel_get_fps();
// The rate implied by one drawn pass of d milliseconds: 1000 / d within 1..1000.
int32_t brel_fps_for_frame_ms(int32_t d);

// ---- Platform ---------------------------------------------------------------

extern SDL_Window *sdl_window;          // the application window, or NULL
extern SDL_Window *sdl_window_display;  // the second-display window, or NULL

// Fills desktop_w, desktop_h from display 0.
int brel_video_init_plat();
int brel_video_exit_plat();
// (Re)creates window, renderer and textures for a page of page_w x page_h.
// A window that cannot be created is a fatal error; a renderer that cannot be
// created switches the run to presentation through the window surface.
int brel_set_screen_plat(int32_t window_w, int32_t window_h, int32_t page_w, int32_t page_h, int32_t depth,
                         int flags);
// The same without a renderer (presentation through the window surface).
int brel_set_screen_software(int32_t window_w, int32_t window_h, int32_t depth, int flags);
// Presents a whole page (8 or 32 bits); any non-zero offset draws nothing.
int brel_blit_to_video_plat(const cbitmap *page, cbitmap *screen, int32_t sx, int32_t sy, int32_t dx,
                            int32_t dy);
// Whether the page is shown at an integer scale with nearest filtering.
int brel_get_pixel_perfect_plat();
void brel_flip_screen_plat();
// A 32-bit bitmap (the caller keeps it alive); applied to the window at once
// and to every window made later.
void brel_set_window_icon(cbitmap *bitmap);
// Retitles the window when one exists.
void update_sdl_window_title(const char *text);
int brel_num_video_displays();
// With two displays or more: the ext_display setting when above 0, else the
// last display whose mode list holds w x h, preferring one whose lower-case
// name contains `name`; -1 when none.
int brel_choose_display(const char *name, int32_t w, int32_t h);
// The same rule over given displays: their count, names (null: none) and
// whether a display has a mode of w x h.
int brel_choose_display_among(int displays, const char *name, int32_t w, int32_t h, int ext_display,
                              const char *(*display_name)(int display),
                              bool (*has_mode)(int display, int32_t w, int32_t h));
// Opens a second window, borderless and resizable (OpenGL when the driver
// has it), over the display's bounds, w x h in size (0 takes the bounds'
// size), replacing an earlier one; the player draws nothing into it. 0, or
// -1 when the display does not exist or no window can be made.
int brel_open_display(int display, int32_t w, int32_t h);
// The palette lookup of presentation: entry i = opaque brel_palette entry i,
// every channel divided by divisor.
void calculate_emucol(uint32_t table[256], int divisor);
// Converts a w x h rectangle at (sx, sy) of an 8-bit bitmap into a caller's
// 32-bit buffer of the given pitch (bytes) through the palette. A rectangle
// outside the bitmap converts nothing.
void blit_from_8_to_32(const cbitmap *src, int32_t sx, int32_t sy, int32_t w, int32_t h, uint8_t *dst,
                       int32_t pitch);
// Where the back page goes in the current window; also sets the filter hint.
void get_dest_rect(struct brel_rect *rect);

// The rules behind get_dest_rect and brel_get_pixel_perfect_plat, for given
// sizes. A draw rectangle with both sides >= 1 wins. Pixel-perfect: the
// largest whole scale that fits (1 when the page is larger), centred.
// Otherwise the page is fitted keeping its aspect ratio (keep_aspect) or
// stretched over the window.
struct brel_rect brel_dest_rect_for(int32_t window_w, int32_t window_h, int32_t page_w, int32_t page_h,
                                    int pixel_perfect, int keep_aspect, struct brel_rect draw_rect);
// setting: the pixel_perfect configuration (-1 automatic). Automatic: never
// for pages 720 or more wide; in a window that holds the page, yes; else
// whether a whole scale fills at least 90% of the limiting side.
int brel_pixel_perfect_for(int32_t window_w, int32_t window_h, int32_t page_w, int32_t page_h, int windowed,
                           int setting);
// The software path's scaler: clears the surface (w x h, pitch in bytes) to
// black and draws the page (32-bit pixels, page_w x page_h, tightly packed)
// into rect clamped to the surface, nearest neighbour (a clamped rectangle
// squeezes the whole page rather than cropping it).
void brel_scale_to_surface(const uint32_t *page, int32_t page_w, int32_t page_h, uint8_t *pixels,
                           int32_t pitch, int32_t surface_w, int32_t surface_h, struct brel_rect rect);
// The same for a surface that already shows `shown` (a page of the same size)
// drawn by these scalers into the same rect: rewrites only the pixels showing
// page pixels that differ, leaving the surface as brel_scale_to_surface would
// make it. Returns the rectangle of the surface written (w = h = 0: none).
struct brel_rect brel_scale_changes_to_surface(const uint32_t *page, const uint32_t *shown, int32_t page_w,
                                               int32_t page_h, uint8_t *pixels, int32_t pitch,
                                               int32_t surface_w, int32_t surface_h, struct brel_rect rect);
// The window may no longer show the last presented picture (a window event,
// a lost renderer): the next presentation sends the whole picture.
void brel_invalidate_presentation();

// ---- Diagnostics in the log -------------------------------------------------

// Describes a renderer (info NULL: the current one) directly in "log.txt".
void SDLTest_PrintRenderer(const SDL_RendererInfo *info);
// Video drivers, render drivers, displays and their modes.
void log_system_info();
// Name of an SDL pixel format as the log shows it.
const char *brel_pixel_format_name(uint32_t format, char buffer[16]);
