// The mouse in page pixels: SDL's pointer mapped back through the
// presentation's destination rectangle, keyboard substitutes for buttons,
// the locked pointer, and the software cursor picture.
#include <SDL.h>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/video.h"

int32_t virtual_mx = 0, virtual_my = 0;
cbitmap *brel_mouse_bmp = nullptr;
cbitmap *brel_current_mouse_bmp = nullptr;
int32_t brel_mouse_focus_x = 16, brel_mouse_focus_y = 16;

namespace {

int mouse_visible = 1;

// brel_set_mouse: the window position reported while the real pointer keeps
// the x or the y it had when the position was set.
struct {
  bool active;
  int32_t x, y;            // reported window position
  int32_t real_x, real_y;  // the real pointer at the time of the call
} fixed_mouse = {};

constexpr uint32_t WHITE = 0xFFFFFFFF, GREY = 0xFFA0A0A0, CLEAR = 0;

// The crosshair, drawn in order onto a transparent 33 x 33 picture: thick
// white arms with a grey core, a thin white cross in a transparent square, and
// a transparent 5 x 5 hole at the hot spot.
constexpr struct {
  int x1, y1, x2, y2;
  uint32_t col;
} crosshair[] = {
    {15, 8, 17, 24, WHITE},  {8, 15, 24, 17, WHITE},  {16, 9, 16, 23, GREY},   {9, 16, 23, 16, GREY},
    {11, 11, 21, 21, CLEAR}, {16, 11, 16, 21, WHITE}, {11, 16, 21, 16, WHITE}, {14, 14, 18, 18, CLEAR},
};

}  // namespace

void brel_map_mouse(int32_t mx, int32_t my, struct brel_rect rect, int32_t page_w, int32_t page_h, int32_t *x,
                    int32_t *y) {
  if (rect.w >= 1 && rect.h >= 1) {
    *x = static_cast<int32_t>(static_cast<int64_t>(page_w) * (mx - rect.x) / rect.w);
    *y = static_cast<int32_t>(static_cast<int64_t>(page_h) * (my - rect.y) / rect.h);
  } else {
    *x = mx;
    *y = my;
  }
}

void brel_get_mouse(int32_t *x, int32_t *y, int32_t *buttons) {
  if (!brel_back_page || !sdl_window) {
    // Without a back page every output reads 0; without a window the
    // pointer has no position to map.
    if (!brel_back_page) {
      if (x) *x = 0;
      if (y) *y = 0;
      if (buttons) *buttons = 0;
    }
    return;
  }
  int mx = 0, my = 0;
  uint32_t sdl_buttons = SDL_GetMouseState(&mx, &my);
  if (brel_state.mouse_lock) {
    mx = virtual_mx;
    my = virtual_my;
  }
  bool fixed = false;
  if (fixed_mouse.active) {
    if (mx != fixed_mouse.real_x && my != fixed_mouse.real_y) {
      fixed_mouse.active = false;
    } else {
      mx = fixed_mouse.x;
      my = fixed_mouse.y;
      fixed = true;
    }
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window, &w, &h);
  if (w == 0 || h == 0) return;

  int32_t mask = 0;
  if (sdl_buttons & SDL_BUTTON_LMASK) {
    mask |= cconfig.rmb_key && brel_get_key_state(cconfig.rmb_key) ? 2 : 1;
  }
  if (sdl_buttons & SDL_BUTTON_MMASK) mask |= 4;
  if (sdl_buttons & SDL_BUTTON_RMASK) mask |= 2;
  if (brel_state.mouse_button_keys.left && brel_get_key_state(brel_state.mouse_button_keys.left)) mask |= 1;
  if (brel_state.mouse_button_keys.right && brel_get_key_state(brel_state.mouse_button_keys.right)) mask |= 2;

  int32_t px = mx, py = my;
  if (!fixed) {
    struct brel_rect rect;
    get_dest_rect(&rect);
    brel_map_mouse(mx, my, rect, brel_back_page->width, brel_back_page->height, &px, &py);
  }
  if (x) *x = px;
  if (y) *y = py;
  if (buttons) *buttons = mask;
}

void brel_get_mouse_deltas(int32_t *dx, int32_t *dy) {
  int32_t x = 0, y = 0;
  if (brel_back_page) brel_get_mouse(&x, &y, nullptr);
  if (dx) *dx = x - brel_last_mouse_x;
  if (dy) *dy = y - brel_last_mouse_y;
}

void brel_set_mouse(int32_t x, int32_t y) {
  int mx = 0, my = 0;
  SDL_GetMouseState(&mx, &my);
  fixed_mouse = {true, x, y, mx, my};
}

void brel_lock_mouse_cursor(int flag) {
  if (!flag) {
    if (brel_state.mouse_lock && sdl_window) SDL_WarpMouseInWindow(sdl_window, virtual_mx, virtual_my);
    brel_state.mouse_lock = 0;
    return;
  }
  if (!brel_state.mouse_lock) {
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    virtual_mx = mx;
    virtual_my = my;
    int w = 0, h = 0;
    if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
    if (w > 1 && h > 1) SDL_WarpMouseInWindow(sdl_window, w >> 1, h >> 1);
  }
  brel_state.mouse_lock = flag;
}

// ---- Cursor picture -------------------------------------------------------------

int brel_mouse_init() {
  brel_create_mouse_bmp();
  brel_current_mouse_bmp = brel_mouse_bmp;
  brel_mouse_focus_x = brel_mouse_focus_y = 16;
  return 0;
}

void brel_create_mouse_bmp() {
  if (!brel_screen) return;
  if (brel_current_mouse_bmp == brel_mouse_bmp) brel_current_mouse_bmp = nullptr;
  brel_destroy_bitmap(brel_mouse_bmp);
  brel_mouse_bmp = brel_create_bitmap(33, 33, 32);
  if (!brel_mouse_bmp) return;
  for (const auto &r : crosshair) brel_rectfill(brel_mouse_bmp, r.x1, r.y1, r.x2, r.y2, r.col);
}

void brel_set_mouse_bmp(cbitmap *bmp) { brel_current_mouse_bmp = bmp; }

void brel_set_mouse_focus(int32_t x, int32_t y) {
  brel_mouse_focus_x = x;
  brel_mouse_focus_y = y;
}

void brel_show_mouse() { mouse_visible = 1; }
void brel_hide_mouse() { mouse_visible = 0; }

void brel_draw_mouse_cursor(cbitmap *dst) {
  if (!mouse_visible || !brel_current_mouse_bmp || !dst) return;
  int32_t x = 0, y = 0;
  brel_get_mouse(&x, &y, nullptr);
  cbitmap *pic = brel_current_mouse_bmp;
  brel_draw_sprite(pic, dst, 0, 0, x - brel_mouse_focus_x, y - brel_mouse_focus_y, pic->width, pic->height);
}
