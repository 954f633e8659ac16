// Making the window: the front end's screen set-up (page size, window size,
// windowed or fullscreen) and the platform's window and renderer creation.
#include <SDL.h>

#include <cstring>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/sdl2.h"
#include "engine/sdl2_video.h"
#include "engine/video.h"

namespace {

// Turns a requested page size, depth and mode into a back page and, when a window layer is in use,
// an SDL window. brel_set_screen settles the sizes and brel_screen_mode first, since the platform
// code reads the mode for the window's flags and placement. brel_set_screen_plat then makes a
// window with a renderer and textures, or hands over to brel_set_screen_software. Mode changes
// rebuild the window from cconfig.window_size and keep the back page. The second display's window
// is handled separately at the end.
bool has_window_layer() { return !cconfig.headless && !cconfig.framebuffer; }

uint32_t window_flags() {
  if (brel_screen_mode == 0)
    return SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | (cconfig.frameless ? SDL_WINDOW_BORDERLESS : 0);
  // Method 2 asks SDL for real fullscreen, which may change the display's mode. Except for method
  // 0 on Linux, other values use a window at desktop resolution.
  if (cconfig.fullscreen_method == 2) return SDL_WINDOW_FULLSCREEN;
#if defined(__linux__)
  if (cconfig.fullscreen_method == 0)
    return SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_INPUT_GRABBED;
#endif
  return SDL_WINDOW_FULLSCREEN_DESKTOP;
}

// Position and size of a new window (both window creators).
void place_window(int32_t *x, int32_t *y, int32_t *w, int32_t *h) {
  *x = cconfig.window_position.x == -1 ? static_cast<int32_t>(SDL_WINDOWPOS_UNDEFINED)
                                       : cconfig.window_position.x;
  *y = cconfig.window_position.y == -1 ? static_cast<int32_t>(SDL_WINDOWPOS_UNDEFINED)
                                       : cconfig.window_position.y;
  // Fullscreen ignores the configured position and starts at the origin, to which the offset of a
  // chosen display is added below.
  if (brel_screen_mode == 1) *x = *y = 0;
  int display = cconfig.display;
  // A display number outside the list, such as -1, leaves the position without an offset.
  if (display >= 0 && display < SDL_GetNumVideoDisplays()) {
    if (brel_screen_mode == 0) {
      // SDL_WINDOWPOS_UNDEFINED is a marker, not a coordinate, so adding the display's offset to
      // it would be meaningless; 0 puts the window at the display's corner.
      if (*x == static_cast<int32_t>(SDL_WINDOWPOS_UNDEFINED)) *x = 0;
      if (*y == static_cast<int32_t>(SDL_WINDOWPOS_UNDEFINED)) *y = 0;
    }
    SDL_Rect bounds{};
    SDL_GetDisplayBounds(display, &bounds);
    *x += bounds.x;
    *y += bounds.y;
    brel_debugf("adding display boundary offset: %d %d (%d %d)\n", bounds.x, bounds.y, bounds.w, bounds.h);
    if (brel_screen_mode == 1) {
      SDL_DisplayMode mode;
      if (SDL_GetCurrentDisplayMode(display, &mode) == 0) {
        // Stored globally, so the size below and later requests for a 0 x 0 page follow the chosen
        // display.
        desktop_w = mode.w;
        desktop_h = mode.h;
      }
      brel_debugf("fullscreen; updated desktop of display %d to %d %d\n", display, desktop_w, desktop_h);
    }
  }
  // The caller's size is overridden in fullscreen; in windowed mode w and h are left as passed in.
  if (brel_screen_mode == 1) {
    brel_debugf("setting fullscreen window size to %d %d\n", desktop_w, desktop_h);
    *w = desktop_w;
    *h = desktop_h;
  }
}

}  // namespace

int brel_set_screen(int32_t width, int32_t height, int32_t depth, int flags) {
  brel_debugf("brel_set_screen %d %d %d %x\n", width, height, depth, flags);
  if (width == 0 || height == 0) {
    width = desktop_w;
    height = desktop_h;
    brel_debugf("retrieving desktop resolution: %d %d\n", width, height);
  }
  brel_size window;
  if (brel_state.window_size_set) {
    // One side under 32 replaces both, and the result is written back: 20 x 400 becomes 640 x 540.
    if (cconfig.window_size.w < 32 || cconfig.window_size.h < 32) cconfig.window_size = {640, 540};
    window = cconfig.window_size;
    brel_debugf(" window size: %d %d\n", window.w, window.h);
  } else {
    window = {width, height};
    // Recorded because remake_window takes its size from the configuration.
    cconfig.window_size = window;
  }
  // With this flag the other two are ignored, and a configuration that is not windowed leaves the
  // current mode as it was.
  if (flags & BREL_SCREEN_CONFIGURED) {
    if (cconfig.windowed) brel_screen_mode = 0;
  } else {
    if (flags & BREL_SCREEN_WINDOWED) brel_screen_mode = 0;
    // Tested last so that fullscreen wins when both flags are given.
    if (flags & BREL_SCREEN_FULLSCREEN) brel_screen_mode = 1;
  }
  // A side can still be 0 here when the desktop size is unknown, as in a headless run; page and
  // window then both become 384 x 216.
  if (!brel_state.window_size_set && (width == 0 || height == 0)) {
    width = 384;
    height = 216;
    window = {width, height};
    cconfig.window_size = window;
  }
  // A page that already matches in size and depth is kept, with its pixels and its address;
  // otherwise pointers to the old page become stale.
  if (!brel_back_page || brel_back_page->width != width || brel_back_page->height != height ||
      brel_back_page->bpp != depth) {
    brel_destroy_bitmap(brel_back_page);
    brel_back_page = brel_create_bitmap(width, height, depth);
  }
  if (has_window_layer()) {
    int r = brel_set_screen_plat(window.w, window.h, width, height, depth, flags);
    // Returning here leaves brel_screen_actual describing the previous window.
    if (r != 0) return r;
  }
  // These are the window's sizes, not the page's; brel_blit_back_page passes them on as the size
  // of its copy.
  brel_screen_actual.width = window.w;
  brel_screen_actual.height = window.h;
  brel_screen_actual.bpp = depth;
  brel_screen_actual.clip_x0 = 0;
  brel_screen_actual.clip_x1 = window.w;
  brel_screen_actual.clip_y0 = 0;
  brel_screen_actual.clip_y1 = window.h;
  brel_debugf(" desktop size: %d %d\n", desktop_w, desktop_h);
  brel_debug("ok\n");
  return 0;
}

void brel_set_window_size(int32_t w, int32_t h) {
  // Only stored here; an open window keeps its size until the next brel_set_screen or mode change.
  cconfig.window_size = {w, h};
  brel_state.window_size_set = 1;
}

namespace {
void remake_window() {
  int32_t page_w = brel_back_page ? brel_back_page->width : 0;
  int32_t page_h = brel_back_page ? brel_back_page->height : 0;
  brel_set_screen_plat(cconfig.window_size.w, cconfig.window_size.h, page_w, page_h, brel_screen->bpp, 0);
}
}  // namespace

void brel_toggle_fullscreen() {
  if (!has_window_layer()) return;
  brel_screen_mode = brel_screen_mode == 0 ? 1 : 0;
  remake_window();
}

void brel_set_windowed(int flag) {
  if (!has_window_layer()) return;
  brel_screen_mode = flag ? 0 : 1;
  remake_window();
}

// ---- Platform ---------------------------------------------------------------------

int brel_set_screen_plat(int32_t window_w, int32_t window_h, int32_t page_w, int32_t page_h, int32_t depth,
                         int flags) {
  brel_system_active = 1;
#if defined(__linux__)
  // Windowed mode and fullscreen toggling exist only under X11; elsewhere the
  // first window stays.
  const char *driver = SDL_GetCurrentVideoDriver();
  // SDL returns a null driver name when video is not initialised, and that counts as not X11. With
  // a window already open the call succeeds without remaking anything.
  if (!driver || std::strcmp(driver, "x11") != 0) {
    brel_screen_mode = 1;
    if (sdl_window) return 0;
  }
#endif
  if (cconfig.software_blit) return brel_set_screen_software(window_w, window_h, depth, flags);

  int32_t x, y, w = window_w, h = window_h;
  place_window(&x, &y, &w, &h);
  destroy_window();
  const char *title = brel_state.window_title ? brel_state.window_title : "";
  sdl_window = SDL_CreateWindow(title, x, y, w, h, window_flags());
  if (!sdl_window) brel_fatal_error("Unable to create window");
  sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!sdl_renderer) {
    brel_debug(" could not create sdl_renderer! dropping down to software_blit\n");
    // Remembered in the configuration, so later calls take the software path at the start. That
    // path calls destroy_window before making its own window.
    cconfig.software_blit = 1;
    return brel_set_screen_software(window_w, window_h, depth, flags);
  }
  int32_t back_w = brel_back_page ? brel_back_page->width : 0;
  // SDL fixes a texture's filter when the texture is created, so the quality is chosen before
  // sdl_texture is made below.
  if (brel_get_pixel_perfect() == 1) {
    brel_debugf("  setting filter to nearest (screen_mode %d  back page width: %d)\n", brel_screen_mode,
                back_w);
    set_scale_quality(true);
  } else {
    brel_debugf("  setting filter to linear (screen_mode %d  back page width: %d)\n", brel_screen_mode,
                back_w);
    set_scale_quality(false);
  }
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  SDL_RenderPresent(sdl_renderer);
  // This function runs again on every mode change, so the earlier bitmap is released before a new
  // one is made.
  brel_destroy_bitmap(fps_bmp);
  fps_bmp = nullptr;
  sdl_texture =
      SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, page_w, page_h);
  sdl_texture_w = page_w;
  sdl_texture_h = page_h;
  fps_texture =
      SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, FPS_W, FPS_H);
  fps_bmp = brel_create_bitmap(FPS_W, FPS_H, 32);
  // The window is new, so the icon has to be applied again.
  apply_window_icon();
  SDLTest_PrintRenderer(nullptr);
  return 0;
}

int brel_set_screen_software(int32_t window_w, int32_t window_h, int32_t depth, int flags) {
  // A size set by the caller replaces the arguments. It is checked again because remake_window
  // passes on the configured size without the check in brel_set_screen; the 640 x 480 fallback
  // applies to this call only.
  if (brel_state.window_size_set) {
    window_w = cconfig.window_size.w;
    window_h = cconfig.window_size.h;
    if (window_w < 32 || window_h < 32) {
      window_w = 640;
      window_h = 480;
    }
    brel_debugf(" brel_set_screen_software() window size: %d %d\n", window_w, window_h);
  } else {
    cconfig.window_size = {window_w, window_h};
  }
  int32_t x, y, w = window_w, h = window_h;
  place_window(&x, &y, &w, &h);
  destroy_window();
  // The window surface as the system gives it: SDL would otherwise put it on
  // a texture of its own renderer, which on a machine without a graphics
  // driver (software OpenGL) costs more than the whole presentation.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const char *title = brel_state.window_title ? brel_state.window_title : "";
  sdl_window = SDL_CreateWindow(title, x, y, w, h, window_flags());
  apply_window_icon();
  SDLTest_PrintRenderer(nullptr);
  return 0;
}

// ---- Second display ---------------------------------------------------------------

SDL_Window *sdl_window_display = nullptr;

int brel_open_display(int display, int32_t w, int32_t h) {
  if (!SDL_WasInit(SDL_INIT_VIDEO) || display < 0 || display >= SDL_GetNumVideoDisplays()) return -1;
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
  // One side of 0 or less takes both from the display, so 800 x 0 opens at the full bounds.
  if (w <= 0 || h <= 0) {
    w = bounds.w;
    h = bounds.h;
  }
  brel_debugf("brel_open_display: %d %d (%d %d)\n", w, h, bounds.x, bounds.y);
  // Reached only after the display has been checked, so a bad display number leaves the earlier
  // window open.
  if (sdl_window_display) SDL_DestroyWindow(sdl_window_display);
  const uint32_t flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE;
  sdl_window_display = SDL_CreateWindow("", bounds.x, bounds.y, w, h, flags | SDL_WINDOW_OPENGL);
  // A second try without OpenGL, for drivers that cannot make such a window.
  if (!sdl_window_display) sdl_window_display = SDL_CreateWindow("", bounds.x, bounds.y, w, h, flags);
  return sdl_window_display ? 0 : -1;
}
