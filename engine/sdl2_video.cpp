// Presentation: a page goes through the palette into 32-bit pixels and is
// drawn scaled into the destination rectangle of the window, through the
// renderer's streaming texture in step with the display's vertical sync, or
// under the software path straight into the window surface. Also the rules
// that place the page in the window. The window itself is made in window.cpp.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/sdl2_video.h"
#include "engine/text.h"
#include "engine/video.h"

static_assert(sizeof(struct brel_rect) == sizeof(SDL_Rect), "a destination rectangle has SDL's layout");

SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
int32_t sdl_texture_w = 0, sdl_texture_h = 0;
SDL_Texture *fps_texture = nullptr;
cbitmap *fps_bmp = nullptr;

namespace {

cbitmap *bmp32 = nullptr;            // 8-bit pages converted for presentation
uint32_t emucol[256];                // brel_palette as opaque 0xAARRGGBB, rebuilt every present
cbitmap *window_icon_bmp = nullptr;  // not owned
char global_str[64];
int scale_quality_set = -1;  // set_scale_quality's last hint: 0 nearest, 1 linear, -1 none yet

// The software path: the page as the window surface last showed it, with
// the surface and placement it was drawn into. A presentation into the same
// surface at the same place rewrites only what differs from it; window
// events and a new window make the next presentation whole.
struct surface_picture {
  const SDL_Surface *surface;
  const void *pixels;
  int32_t w, h, pitch;
  struct brel_rect rect;
};
cbitmap *shown32 = nullptr;
surface_picture shown_on{};
bool shown_valid = false;

// The renderer path: the 8-bit page and colours the streaming texture holds.
// An unchanged page into the same texture is not sent again (a texture keeps
// its pixels until it is updated).
std::vector<uint8_t> texture_page;
uint32_t texture_colours[256];
bool texture_valid = false;

// The page as 32-bit pixels: 32-bit pages as they are, 8-bit ones through the
// palette into the cached bmp32. NULL when the cache cannot be made.
const cbitmap *page_as_32(const cbitmap *page) {
  if (page->bpp == 32) return page;
  if (page->bpp != 8) return nullptr;
  if (!bmp32 || bmp32->width != page->width || bmp32->height != page->height) {
    brel_destroy_bitmap(bmp32);
    bmp32 = brel_create_bitmap(page->width, page->height, 32);
    if (!bmp32) return nullptr;
  }
  calculate_emucol(emucol, 1);
  int32_t n = page->width * page->height;
  const uint8_t *src = page->pixels;
  uint32_t *dst = reinterpret_cast<uint32_t *>(bmp32->pixels);
  for (int32_t i = 0; i < n; i++) dst[i] = emucol[src[i]];
  return bmp32;
}

// Brings the streaming texture up to date with the page. An 8-bit page goes
// through the palette straight into the locked texture, and only when its
// pixels or colours differ from what the texture holds.
void update_texture(const cbitmap *page) {
  if (page->bpp == 8) {
    calculate_emucol(emucol, 1);
    const size_t n = size_t(page->width) * size_t(page->height);
    if (texture_valid && texture_page.size() == n && !std::memcmp(texture_colours, emucol, sizeof emucol) &&
        !std::memcmp(texture_page.data(), page->pixels, n))
      return;
    void *pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(sdl_texture, nullptr, &pixels, &pitch) == 0) {
      for (int32_t y = 0; y < page->height; y++) {
        const uint8_t *src = page->rows[y];
        uint32_t *dst = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(pixels) + int64_t{y} * pitch);
        for (int32_t x = 0; x < page->width; x++) dst[x] = emucol[src[x]];
      }
      SDL_UnlockTexture(sdl_texture);
      texture_page.assign(page->pixels, page->pixels + n);
      std::memcpy(texture_colours, emucol, sizeof emucol);
      texture_valid = true;
      return;
    }
  }
  texture_valid = false;
  const cbitmap *page32 = page_as_32(page);
  if (page32) SDL_UpdateTexture(sdl_texture, nullptr, page32->pixels, page32->width * 4);
}

void present_renderer(const cbitmap *page) {
  if (!sdl_renderer) return;
  if (!sdl_texture || page->width != sdl_texture_w || page->height != sdl_texture_h) {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    page->width, page->height);
    sdl_texture_w = page->width;
    sdl_texture_h = page->height;
    texture_valid = false;
  }
  if (sdl_texture) update_texture(page);
  SDL_RenderClear(sdl_renderer);
  struct brel_rect rect;
  get_dest_rect(&rect);
  if (sdl_texture && rect.w >= 1 && rect.h >= 1) {
    SDL_RenderCopy(sdl_renderer, sdl_texture, nullptr, reinterpret_cast<SDL_Rect *>(&rect));
    if (rect.w >= FPS_W && rect.h >= FPS_H && cconfig.show_fps && fps_bmp && fps_texture) {
      std::snprintf(global_str, sizeof global_str, "%03d fps", brel_get_fps());
      brel_rectfill(fps_bmp, 0, 0, FPS_W - 1, FPS_H - 1, 0);
      brel_draw_text(fps_bmp, global_str, brel_font2, 1, 1);
      SDL_UpdateTexture(fps_texture, nullptr, fps_bmp->pixels, FPS_W * 4);
      SDL_Rect corner{0, 0, FPS_W, FPS_H};
      SDL_RenderCopy(sdl_renderer, fps_texture, nullptr, &corner);
    }
  }
  SDL_RenderPresent(sdl_renderer);
}

bool same_picture_place(const surface_picture &a, const surface_picture &b) {
  return a.surface == b.surface && a.pixels == b.pixels && a.w == b.w && a.h == b.h && a.pitch == b.pitch &&
         a.rect.x == b.rect.x && a.rect.y == b.rect.y && a.rect.w == b.rect.w && a.rect.h == b.rect.h;
}

// Keeps the page just drawn as the one the surface shows.
void remember_shown(const cbitmap *page32) {
  if (page32 == bmp32) {
    std::swap(bmp32, shown32);
    return;
  }
  if (!shown32 || shown32->width != page32->width || shown32->height != page32->height) {
    brel_destroy_bitmap(shown32);
    shown32 = brel_create_bitmap(page32->width, page32->height, 32);
    if (!shown32) return;
  }
  std::memcpy(shown32->pixels, page32->pixels, size_t(page32->width) * size_t(page32->height) * 4);
}

int present_software(const cbitmap *page) {
  if (cconfig.show_fps) {
    // The overlay goes onto the converted page itself.
    std::snprintf(global_str, sizeof global_str, "%03d", brel_get_fps());
    brel_draw_text_phat(const_cast<cbitmap *>(page), global_str, brel_font1, 1, 1, 0, 0, 0x00FFFFFF);
  }
  if (!sdl_window) return 0;
  SDL_Surface *surface = SDL_GetWindowSurface(sdl_window);
  if (!surface) return 0;
  SDL_LockSurface(surface);
  struct brel_rect changed = {0, 0, surface->w, surface->h};
  bool drawn = false;
  if (surface->pixels && surface->format->BytesPerPixel == 4) {
    surface_picture now{surface, surface->pixels, surface->w, surface->h, surface->pitch, {0, 0, 0, 0}};
    get_dest_rect(&now.rect);
    const bool holds = shown_valid && shown32 && shown32->width == page->width &&
                       shown32->height == page->height && same_picture_place(now, shown_on);
    const uint32_t *pixels = reinterpret_cast<const uint32_t *>(page->pixels);
    if (holds) {
      changed = brel_scale_changes_to_surface(
          pixels, reinterpret_cast<const uint32_t *>(shown32->pixels), page->width, page->height,
          static_cast<uint8_t *>(surface->pixels), surface->pitch, surface->w, surface->h, now.rect);
    } else {
      brel_scale_to_surface(pixels, page->width, page->height, static_cast<uint8_t *>(surface->pixels),
                            surface->pitch, surface->w, surface->h, now.rect);
    }
    remember_shown(page);
    shown_on = now;
    drawn = shown32 != nullptr;
  }
  SDL_UnlockSurface(surface);
  if (changed.w < 1 || changed.h < 1) return 0;
  // Until the window has taken the picture, the surface is not known to show it.
  shown_valid = false;
  const int result =
      changed.w == surface->w && changed.h == surface->h
          ? SDL_UpdateWindowSurface(sdl_window)
          : SDL_UpdateWindowSurfaceRects(sdl_window, reinterpret_cast<SDL_Rect *>(&changed), 1);
  shown_valid = drawn && result == 0;
  return result;
}

}  // namespace

// ---- Placement rules ----------------------------------------------------------

struct brel_rect brel_dest_rect_for(int32_t window_w, int32_t window_h, int32_t page_w, int32_t page_h,
                                    int pixel_perfect, int keep_aspect, struct brel_rect draw_rect) {
  if (draw_rect.w >= 1 && draw_rect.h >= 1) return draw_rect;
  if (window_w < 1 || window_h < 1 || page_w < 1 || page_h < 1) return {0, 0, 0, 0};
  if (pixel_perfect) {
    int32_t n = 1;
    if (page_w <= window_w && page_h <= window_h) {
      n = window_w / page_w;
      if (window_h / page_h < n) n = window_h / page_h;
    }
    return {(window_w - n * page_w) / 2, (window_h - n * page_h) / 2, n * page_w, n * page_h};
  }
  if (!keep_aspect) return {0, 0, window_w, window_h};
  float pw = static_cast<float>(page_w), ph = static_cast<float>(page_h);
  float ww = static_cast<float>(window_w), wh = static_cast<float>(window_h);
  if (pw / ph <= ww / wh) {
    int32_t w = static_cast<int32_t>(pw * wh / ph);
    return {(window_w - w) / 2, 0, w, window_h};
  }
  int32_t h = static_cast<int32_t>(ph * ww / pw);
  return {0, (window_h - h) / 2, window_w, h};
}

int brel_pixel_perfect_for(int32_t window_w, int32_t window_h, int32_t page_w, int32_t page_h, int windowed,
                           int setting) {
  if (setting >= 0) return setting;
  if (page_w > 719) return 0;
  if (window_w < 1 || window_h < 1 || page_w == 0 || page_h == 0) return 0;
  if (windowed && page_w <= window_w && page_h <= window_h) return 1;
  // The limiting side, compared in 24.8 fixed point.
  if ((window_w << 8) / window_h < (page_w << 8) / page_h)
    return window_w * 9 / 10 <= (window_w / page_w) * page_w;
  return window_h * 9 / 10 <= (window_h / page_h) * page_h;
}

namespace {

// Where the scalers draw: rect clamped to the surface. Empty (w or h below 1)
// when nothing of the page lands on it.
struct brel_rect scaled_area(int32_t page_w, int32_t page_h, int32_t surface_w, int32_t surface_h,
                             struct brel_rect rect) {
  int32_t x0 = SDL_clamp(rect.x, 0, surface_w - 1), y0 = SDL_clamp(rect.y, 0, surface_h - 1);
  int32_t w = SDL_min(rect.w, surface_w - x0), h = SDL_min(rect.h, surface_h - y0);
  if (w < 1 || h < 1 || page_w < 1 || page_h < 1) return {0, 0, 0, 0};
  return {x0, y0, w, h};
}

// The page row that destination row j of an area h rows high shows.
int32_t source_row(int32_t page_h, int32_t j, int32_t h) {
  return static_cast<int32_t>(static_cast<int64_t>(page_h) * j / h);
}

// 16.16 step through a page row per destination column: destination column
// i shows page column (i * step) >> 16.
uint32_t column_step(int32_t page_w, int32_t w) { return (static_cast<uint32_t>(page_w) << 16) / w; }

}  // namespace

void brel_scale_to_surface(const uint32_t *page, int32_t page_w, int32_t page_h, uint8_t *pixels,
                           int32_t pitch, int32_t surface_w, int32_t surface_h, struct brel_rect rect) {
  if (surface_w < 1 || surface_h < 1) return;
  const struct brel_rect area = scaled_area(page_w, page_h, surface_w, surface_h, rect);
  const int32_t x0 = area.x, y0 = area.y, w = area.w, h = area.h;
  if (w < 1) {
    for (int32_t j = 0; j < surface_h; j++) std::memset(pixels + j * pitch, 0, surface_w * 4);
    return;
  }
  // Black around the picture; the picture's rows are written whole below.
  for (int32_t j = 0; j < surface_h; j++) {
    uint8_t *row = pixels + j * pitch;
    if (j < y0 || j >= y0 + h) {
      std::memset(row, 0, surface_w * 4);
    } else {
      std::memset(row, 0, x0 * 4);
      std::memset(row + (x0 + w) * 4, 0, (surface_w - x0 - w) * 4);
    }
  }
  const uint32_t step = column_step(page_w, w);
  int32_t last_src_row = -1;
  const uint8_t *last_row = nullptr;
  for (int32_t j = 0; j < h; j++) {
    int32_t sy = source_row(page_h, j, h);
    uint8_t *row = pixels + (y0 + j) * pitch + x0 * 4;
    if (sy == last_src_row) {
      std::memcpy(row, last_row, w * 4);  // the same source row as the row above
      continue;
    }
    const uint32_t *src = page + sy * page_w;
    uint32_t *dst = reinterpret_cast<uint32_t *>(row);
    uint32_t at = 0;
    for (int32_t i = 0; i < w; i++, at += step) dst[i] = src[at >> 16];
    last_src_row = sy;
    last_row = row;
  }
}

struct brel_rect brel_scale_changes_to_surface(const uint32_t *page, const uint32_t *shown, int32_t page_w,
                                               int32_t page_h, uint8_t *pixels, int32_t pitch,
                                               int32_t surface_w, int32_t surface_h, struct brel_rect rect) {
  if (surface_w < 1 || surface_h < 1) return {0, 0, 0, 0};
  const struct brel_rect area = scaled_area(page_w, page_h, surface_w, surface_h, rect);
  const int32_t x0 = area.x, y0 = area.y, w = area.w, h = area.h;
  if (w < 1) return {0, 0, 0, 0};  // all black, as it already was
  const uint32_t step = column_step(page_w, w);
  // The union of the spans written, in area coordinates.
  int32_t left = w, right = 0, top = h, bottom = 0;
  int32_t last_src_row = -1;
  int32_t span_a = 0, span_b = 0;  // columns [a, b) of the group's first row were written; a == b: none
  const uint8_t *last_row = nullptr;
  for (int32_t j = 0; j < h; j++) {
    const int32_t sy = source_row(page_h, j, h);
    uint8_t *row = pixels + (y0 + j) * pitch + x0 * 4;
    if (sy != last_src_row) {
      last_src_row = sy;
      last_row = row;
      const uint32_t *src = page + int64_t{sy} * page_w, *old = shown + int64_t{sy} * page_w;
      int32_t c0 = 0, c1 = page_w - 1;
      while (c0 < page_w && src[c0] == old[c0]) c0++;
      if (c0 == page_w) {
        span_a = span_b = 0;
        continue;
      }
      while (src[c1] == old[c1]) c1--;
      // Destination columns i showing page columns c0..c1: c0 <= (i * step) >> 16 <= c1.
      if (step == 0) {
        span_a = 0;
        span_b = w;
      } else {
        span_a = static_cast<int32_t>(SDL_min((int64_t{c0} * 65536 + step - 1) / step, int64_t{w}));
        span_b = static_cast<int32_t>(SDL_min((int64_t{c1 + 1} * 65536 + step - 1) / step, int64_t{w}));
      }
      uint32_t *dst = reinterpret_cast<uint32_t *>(row);
      uint32_t at = static_cast<uint32_t>(span_a) * step;
      for (int32_t i = span_a; i < span_b; i++, at += step) dst[i] = src[at >> 16];
    } else if (span_a < span_b) {
      std::memcpy(row + span_a * 4, last_row + span_a * 4, size_t(span_b - span_a) * 4);
    }
    if (span_a < span_b) {
      left = SDL_min(left, span_a);
      right = SDL_max(right, span_b);
      top = SDL_min(top, j);
      bottom = j + 1;
    }
  }
  if (left >= right) return {0, 0, 0, 0};
  return {x0 + left, y0 + top, right - left, bottom - top};
}

// ---- Platform --------------------------------------------------------------------

int brel_video_init_plat() {
  desktop_w = desktop_h = 0;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    desktop_w = mode.w;
    desktop_h = mode.h;
  }
  return 0;
}

int brel_video_exit_plat() {
  destroy_window();
  if (sdl_window_display) SDL_DestroyWindow(sdl_window_display);
  sdl_window_display = nullptr;
  brel_destroy_bitmap(fps_bmp);
  brel_destroy_bitmap(bmp32);
  brel_destroy_bitmap(shown32);
  fps_bmp = bmp32 = shown32 = nullptr;
  std::vector<uint8_t>().swap(texture_page);
  return 0;
}

void get_dest_rect(struct brel_rect *rect) {
  *rect = {0, 0, 0, 0};
  const struct brel_rect &fixed = cconfig.draw_rect;
  if (fixed.w >= 1 && fixed.h >= 1) {
    *rect = fixed;
    return;
  }
  int w = 0, h = 0;
  if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
  if (w < 1 || h < 1 || !brel_back_page) return;
  int pixel_perfect = brel_get_pixel_perfect();
  set_scale_quality(pixel_perfect == 1);
  *rect = brel_dest_rect_for(w, h, brel_back_page->width, brel_back_page->height, pixel_perfect,
                             cconfig.keep_aspect, fixed);
}

int brel_get_pixel_perfect_plat() {
  if (!brel_back_page) return 0;
  if (cconfig.pixel_perfect >= 0) return cconfig.pixel_perfect;
  int w = 0, h = 0;
  if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
  return brel_pixel_perfect_for(w, h, brel_back_page->width, brel_back_page->height, brel_screen_mode == 0,
                                -1);
}

int brel_blit_to_video_plat(const cbitmap *page, cbitmap *screen, int32_t sx, int32_t sy, int32_t dx,
                            int32_t dy) {
  if (sx || sy || dx || dy || !page || !sdl_window) return 0;
  if (!cconfig.software_blit) {
    if (page->bpp == 8 || page->bpp == 32) present_renderer(page);
    return 0;
  }
  const cbitmap *page32 = page_as_32(page);
  if (!page32) return 0;
  return present_software(page32);
}

void brel_flip_screen_plat() {}

void brel_set_window_icon(cbitmap *bitmap) {
  if (!bitmap || bitmap->bpp != 32) return;
  window_icon_bmp = bitmap;
  apply_window_icon();
}

void apply_window_icon() {
  if (!window_icon_bmp || window_icon_bmp->bpp != 32 || !sdl_window) return;
  cbitmap *b = window_icon_bmp;
  SDL_Surface *surface = SDL_CreateRGBSurfaceFrom(b->pixels, b->width, b->height, 32, b->width * 4,
                                                  0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
  if (!surface) return;
  SDL_SetWindowIcon(sdl_window, surface);
  SDL_FreeSurface(surface);
}

void set_scale_quality(bool nearest) {
  // Set once for each change: the hint is read only when a texture is made,
  // and setting it costs an environment look-up and SDL's hint lock, while
  // the placement that asks for it runs several times a pass. Every new
  // window sets it again (destroy_window forgets it).
  const int quality = nearest ? 0 : 1;
  if (quality == scale_quality_set) return;
  SDL_SetHint("SDL_RENDER_SCALE_QUALITY", nearest ? "nearest" : "linear");
  scale_quality_set = quality;
}

void brel_invalidate_presentation() {
  shown_valid = false;
  texture_valid = false;
}

void destroy_window() {
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  if (sdl_window) SDL_DestroyWindow(sdl_window);
  sdl_renderer = nullptr;
  sdl_window = nullptr;
  // The renderer took its textures with it.
  sdl_texture = fps_texture = nullptr;
  sdl_texture_w = sdl_texture_h = 0;
  brel_invalidate_presentation();
  scale_quality_set = -1;
}

void update_sdl_window_title(const char *text) {
  if (sdl_window) SDL_SetWindowTitle(sdl_window, text ? text : "");
}

int brel_num_video_displays() { return SDL_GetNumVideoDisplays(); }

int brel_choose_display_among(int displays, const char *name, int32_t w, int32_t h, int ext_display,
                              const char *(*display_name)(int display),
                              bool (*has_mode)(int display, int32_t w, int32_t h)) {
  if (displays < 2) return -1;
  if (ext_display > 0) return ext_display;
  for (int pass = 0; pass < 2; pass++) {
    for (int d = displays - 1; d >= 0; d--) {
      if (pass == 0) {
        const char *given = display_name(d);
        if (!name || !given) continue;
        char lower[256];
        std::snprintf(lower, sizeof lower, "%s", given);
        for (char *c = lower; *c; c++)
          if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        if (!std::strstr(lower, name)) continue;
      }
      if (has_mode(d, w, h)) return d;
    }
  }
  return -1;
}

int brel_choose_display(const char *name, int32_t w, int32_t h) {
  return brel_choose_display_among(
      SDL_GetNumVideoDisplays(), name, w, h, cconfig.ext_display, [](int d) { return SDL_GetDisplayName(d); },
      [](int d, int32_t mode_w, int32_t mode_h) {
        const int modes = SDL_GetNumDisplayModes(d);
        for (int m = 0; m < modes; m++) {
          SDL_DisplayMode mode;
          if (SDL_GetDisplayMode(d, m, &mode) == 0 && mode.w == mode_w && mode.h == mode_h) return true;
        }
        return false;
      });
}

void calculate_emucol(uint32_t table[256], int divisor) {
  if (divisor < 1) divisor = 1;
  const uint8_t *rgb = brel_palette ? brel_palette->rgb : nullptr;
  if (rgb && divisor == 1) {  // every present: no divisions
    for (int i = 0; i < 256; i++)
      table[i] = 0xFF000000u | uint32_t{rgb[i * 3]} << 16 | uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
    return;
  }
  for (int i = 0; i < 256; i++) {
    uint32_t r = rgb ? rgb[i * 3] / divisor : 0, g = rgb ? rgb[i * 3 + 1] / divisor : 0;
    uint32_t b = rgb ? rgb[i * 3 + 2] / divisor : 0;
    table[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

void blit_from_8_to_32(const cbitmap *src, int32_t sx, int32_t sy, int32_t w, int32_t h, uint8_t *dst,
                       int32_t pitch) {
  if (!src || !src->pixels || src->bpp != 8 || !dst) return;
  if (sx < 0 || sy < 0 || w < 1 || h < 1 || sx + w > src->width || sy + h > src->height) return;
  uint32_t table[256];
  calculate_emucol(table, 1);
  for (int32_t j = 0; j < h; j++) {
    const uint8_t *from = src->pixels + (sy + j) * src->width + sx;
    uint32_t *to = reinterpret_cast<uint32_t *>(dst + j * pitch);
    for (int32_t i = 0; i < w; i++) to[i] = table[from[i]];
  }
}
