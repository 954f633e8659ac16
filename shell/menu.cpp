// The pause menu: its item table, built per page (main, options), opened by
// player 0's pause button while the cart runs, driven by player 0's buttons
// at 30 steps a second, and drawn over the frozen picture. A chosen cart
// item goes back to the cart as a selection code that its flip() reads. The
// key-configuration and controls pages are drawn by shell/keyconfig.cpp.
//
// Main thread only.
#include "shell/menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/app.h"
#include "console/button.h"
#include "console/gfx.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/pod.h"
#include "engine/text.h"
#include "engine/video.h"
#include "shell/boot.h"
#include "shell/keyconfig.h"
#include "shell/vistra.h"
#include "shell/vistra_bbs.h"

paused_menu_entry paused_menu_item[KIRNA_PAUSED_MENU_ITEMS];
int32_t paused_menu_items = 0;

namespace {

constexpr int KEY_ESCAPE = 41;
constexpr int GFX_LOADING = 212, GFX_HEART = 188, GFX_POINTER = 245;
constexpr int BUTTON_LEFT = 0, BUTTON_RIGHT = 1, BUTTON_O = 4, BUTTON_X = 5, BUTTON_PAUSE = 6;
constexpr int32_t VOLUME_STEP = 32;

// Steps the pause key or button has been held, and when the hold began.
int32_t emergency_steps = 0, emergency_start = 0;

const cbitmap *system_sprite(int item) {
  return static_cast<const cbitmap *>(cpod_get_item(pstate.system_gfx, item, CPOD_BITMAP));
}

void draw_sprite_at(cbitmap *b, int item, int32_t x, int32_t y) {
  if (const cbitmap *s = system_sprite(item); s && s->bpp == b->bpp)
    brel_draw_sprite(s, b, 0, 0, x, y, s->width, s->height);
}

// The heart of the favourite entry: the sprite itself for a favourite cart,
// else only its edge (its pixels next to a transparent one or the sprite's
// border) in colour 13.
void draw_heart(cbitmap *b, int32_t x, int32_t y, bool favourite) {
  const cbitmap *s = system_sprite(GFX_HEART);
  if (!s || s->bpp != b->bpp) return;
  if (favourite) {
    brel_draw_sprite(s, b, 0, 0, x, y, s->width, s->height);
    return;
  }
  auto opaque = [s](int32_t sx, int32_t sy) {
    return sx >= 0 && sy >= 0 && sx < s->width && sy < s->height && s->rows[sy][sx] != 0;
  };
  for (int32_t sy = 0; sy < s->height; sy++)
    for (int32_t sx = 0; sx < s->width; sx++)
      if (opaque(sx, sy) &&
          !(opaque(sx - 1, sy) && opaque(sx + 1, sy) && opaque(sx, sy - 1) && opaque(sx, sy + 1)))
        brel_putpixel(b, x + sx, y + sy, 13);
}

// Clears player 0's held state of the buttons and keeps them blocked until
// they are seen released.
void take_buttons(std::initializer_list<int> buttons) {
  button_state &bs = pstate.button_state;
  for (int b : buttons) {
    bs.button_held[0][b] = 0;
    bs.blocked[0][b] = 1;
  }
}

bool sound_on() { return cconfig.sound_volume != 0; }

// "volume: " and eight cells: filled (glyph 16, or 18 while the sound is
// off) up to the last volume, '-' beyond.
void volume_bar_text(char *out) {
  std::strcpy(out, "volume: ");
  for (int k = 1; k <= 8; k++)
    out[7 + k] = app.last_volume >= VOLUME_STEP * k ? (sound_on() ? char(16) : char(18)) : '-';
  out[16] = 0;
}

void toggle_sound() {
  if (sound_on()) cconfig.sound_volume = 0;
  else cconfig.sound_volume = app.last_volume ? app.last_volume : 256;
}

void open_page(int32_t page) {
  set_paused_menu_state(page);
  build_paused_menu();
  pstate.paused_menu_selected = 0;
}

// Geometry of the main and options pages.
struct menu_box {
  int32_t half, d;
};
menu_box box_of_menu() {
  const int32_t h = (paused_menu_items + 1) * 8;
  const bool offer = paused_menu_items > 0 && paused_menu_item[0].action == MENU_UPDATE_CART;
  return {h / 2, offer ? 22 : 0};
}
int32_t entry_y(const menu_box &box, int32_t i) { return 70 - box.half + box.d + 8 * i; }

// What choosing the selected entry does (with O, X or pause).
void choose_entry() {
  const int32_t selected = pstate.paused_menu_selected;
  if (selected < 0 || selected >= paused_menu_items) return;
  const int32_t action = paused_menu_item[selected].action;
  if (action >= MENU_CART_ITEM + 1 && action <= MENU_CART_ITEM + 5) {
    pstate.menu_item_selected[action - MENU_CART_ITEM] = 'p';
    pstate.menu_item_fired = 1;
    set_paused_menu_state(MENU_CLOSED);
    return;
  }
  switch (action) {
    case MENU_CONTINUE: set_paused_menu_state(MENU_CLOSED); break;
    case MENU_RESET:
      set_paused_menu_state(MENU_CLOSED);
      pstate.reset_glitch_frames = 1;
      break;
    case MENU_FAVOURITE:
      vistra_toggle_favourite_ingame(pstate.running_cart_id, pstate.running_filename);
      break;
    case MENU_BREADCRUMB: follow_current_breadcrumb(); break;
    case MENU_QUIT: brel_quit = 1; break;
    case MENU_OPTIONS: open_page(MENU_PAGE_OPTIONS); break;
    case MENU_SOUND:
      toggle_sound();
      build_paused_menu();
      break;
    case MENU_FULLSCREEN:
      brel_toggle_fullscreen();
      build_paused_menu();
      break;
    case MENU_BACK: open_page(MENU_PAGE_MAIN); break;
    case MENU_CONTROLS: set_paused_menu_state(MENU_PAGE_CONTROLS); break;
    case MENU_UPDATE_CART:
      set_paused_menu_state(MENU_CLOSED);
      vistra_update_cartridge_to_newer_version();
      break;
    default: break;  // the volume bar does nothing here
  }
}

}  // namespace

void set_paused_menu_state(int32_t state) {
  if (state == MENU_CLOSED && pstate.paused_menu_state != MENU_CLOSED) pstate.typed_key_count = 0;
  pstate.paused_menu_state = state;
}

paused_menu_entry *add_paused_menu_item(const char *name, int32_t action) {
  if (paused_menu_items >= KIRNA_PAUSED_MENU_ITEMS) return nullptr;
  paused_menu_entry &e = paused_menu_item[paused_menu_items++];
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.name, name, strnlen(name, sizeof e.name - 1));
  e.action = action;
  return &e;
}

int32_t shell_build_paused_menu() {
  std::memset(paused_menu_item, 0, sizeof paused_menu_item);
  paused_menu_items = 0;
  const int32_t page = pstate.paused_menu_state;
  if (page == MENU_CLOSED || page == MENU_PAGE_MAIN) {
    add_paused_menu_item("continue", MENU_CONTINUE);
    for (int i = 1; i <= 5; i++)
      if (pstate.menu_item[i][0]) add_paused_menu_item(pstate.menu_item[i], MENU_CART_ITEM + i);
    add_paused_menu_item("options", MENU_OPTIONS);
    add_paused_menu_item("reset cart", MENU_RESET);
    if (const char *label = get_run_chain_label()) add_paused_menu_item(label, MENU_BREADCRUMB);
    add_paused_menu_item("quit", MENU_QUIT);
    if (app.run) add_paused_menu_item("shutdown", MENU_QUIT);
  } else if (page == MENU_PAGE_OPTIONS) {
    add_paused_menu_item(sound_on() ? "sound:on" : "sound:off", MENU_SOUND);
    char bar[17];
    volume_bar_text(bar);
    add_paused_menu_item(bar, MENU_VOLUME);
    add_paused_menu_item(brel_get_windowed() ? "fullscreen:off" : "fullscreen:on", MENU_FULLSCREEN);
    add_paused_menu_item("controls", MENU_CONTROLS);
    add_paused_menu_item("back", MENU_BACK);
  }
  return paused_menu_items;
}

void shell_close_paused_menu() { set_paused_menu_state(MENU_CLOSED); }

void shell_update_paused_menu() {
  if (app.cart_update_available) {
    app.cart_update_available = 0;
    set_paused_menu_state(MENU_PAGE_MAIN);
    std::memset(paused_menu_item, 0, sizeof paused_menu_item);
    paused_menu_items = 0;
    add_paused_menu_item("update cart", MENU_UPDATE_CART);
    add_paused_menu_item("skip", MENU_CONTINUE);
    pstate.paused_menu_selected = 0;
    block_brelkey[KEY_ESCAPE] = 1;
    block_buttons();
  }
  if (pstate.button_state.button_held[0][BUTTON_PAUSE] && pstate.running_is_cart &&
      pstate.paused_menu_state == MENU_CLOSED) {
    if (kirna_peek(&pstate, pstate.ram_cart, 0x5F30) == 1) {
      // The cart asked for this press: it is swallowed.
      kirna_poke(&pstate, pstate.ram_cart, 0x5F30, 0);
    } else {
      open_page(MENU_PAGE_MAIN);
    }
    block_brelkey[KEY_ESCAPE] = 1;
    block_buttons();
  }
}

void process_paused_keypresses() {
  // A direction that closes the menu on a cart item leaves O, X or pause
  // pressed in the same step to choose that item after it: the cart gets 'p'.
  const bool was_open = pstate.paused_menu_state != MENU_CLOSED;
  const bool up = button_pressed(2, 0), down = button_pressed(3, 0);
  if (paused_menu_items > 0 && (up || down)) {
    int32_t s = pstate.paused_menu_selected + (down ? 1 : 0) - (up ? 1 : 0);
    s %= paused_menu_items;
    pstate.paused_menu_selected = s < 0 ? s + paused_menu_items : s;
  }
  const int32_t selected = pstate.paused_menu_selected;
  const int32_t action =
      selected >= 0 && selected < paused_menu_items ? paused_menu_item[selected].action : MENU_CONTINUE;
  const bool left = button_pressed(BUTTON_LEFT, 0), right = button_pressed(BUTTON_RIGHT, 0);
  if ((left || right) && action > MENU_CART_ITEM && action <= MENU_CART_ITEM + 5) {
    pstate.menu_item_selected[action - MENU_CART_ITEM] = uint8_t((left ? 1 : 0) | (right ? 2 : 0));
    pstate.menu_item_fired = 1;
    set_paused_menu_state(MENU_CLOSED);
    take_buttons({BUTTON_LEFT, BUTTON_RIGHT});
  } else if ((left || right) && action == MENU_VOLUME) {
    int32_t volume = app.last_volume;
    if (left) volume -= VOLUME_STEP;
    if (right) volume += VOLUME_STEP;
    app.last_volume = cconfig.sound_volume = std::clamp(volume, 8, 256);
    take_buttons({BUTTON_LEFT, BUTTON_RIGHT});
    build_paused_menu();
  }
  if (was_open &&
      (button_pressed(BUTTON_O, 0) || button_pressed(BUTTON_X, 0) || button_pressed(BUTTON_PAUSE, 0))) {
    take_buttons({BUTTON_O, BUTTON_X, BUTTON_PAUSE});
    choose_entry();
  }
  // The press that closed the menu does not reach the cart.
  if (pstate.paused_menu_state == MENU_CLOSED && !brel_state.paused) block_buttons();
}

void draw_paused_menu(cbitmap *b) {
  if (!b || b->bpp != 8) return;
  if (pstate.paused_menu_state == MENU_PAGE_KEYCONFIG) {
    keyconfig_draw(b);
    return;
  }
  if (pstate.paused_menu_state == MENU_PAGE_CONTROLS) {
    draw_paused_controls_menu(b);
    return;
  }
  const menu_box box = box_of_menu();
  const int32_t half = box.half, d = box.d;
  draw_tinted_rect_adaptive(b, 23, 63 - half + d, 104, half + 64 + d, 1);
  brel_rect(b, 24, 64 - half + d, 103, half + 63 + d, 7);
  if (paused_menu_items > 0 && paused_menu_item[0].action == MENU_UPDATE_CART) {
    draw_tinted_rect_adaptive(b, 10, 25, 118, 55, 1);
    brel_rect(b, 11, 26, 117, 54, 7);
    brel_draw_text_ex(b, "a new version of this", pstate.system_font, 22, 34, BREL_TEXT_COLOUR, 7);
    brel_draw_text_ex(b, "cartridge is available", pstate.system_font, 20, 42, BREL_TEXT_COLOUR, 7);
    // Two loading-indicator frames swing left and right under the text.
    const int32_t swing = (app.indicator_ticks / 4) % 8;
    const int32_t offset = swing < 4 ? swing : 8 - swing;
    draw_sprite_at(b, GFX_LOADING + (app.indicator_ticks / 2) % 3, 44 + offset, 47);
    draw_sprite_at(b, GFX_LOADING + (app.indicator_ticks / 2 + 1) % 3, 72 - offset, 47);
  }
  for (int32_t i = 0; i < paused_menu_items; i++) {
    const int32_t y = entry_y(box, i);
    const bool selected = i == pstate.paused_menu_selected;
    brel_draw_text_ex(b, paused_menu_item[i].name, pstate.system_font, selected ? 35 : 34, y,
                      BREL_TEXT_COLOUR, 7);
    if (selected) draw_sprite_at(b, GFX_POINTER, 25, y - 1);
    if (paused_menu_item[i].action == MENU_FAVOURITE)
      draw_heart(b, 74, y - 1, is_favourite(pstate.running_cart_id, pstate.running_filename));
  }
}

void update_emergency_paused_menu() {
  if (!player_key(BUTTON_PAUSE, 0) && player_button(BUTTON_PAUSE, 0) <= 128) {
    emergency_steps = 0;
    return;
  }
  const int32_t now = kirna_clock();
  if (emergency_steps++ == 0) emergency_start = now;
  if (emergency_steps <= 5 || now - emergency_start <= 500) return;
  // A hold opens the menu once; holding on opens it again only after as long.
  emergency_steps = 0;
  if (pstate.paused_menu_state == MENU_CLOSED) open_page(MENU_PAGE_MAIN);
  block_brelkey[KEY_ESCAPE] = 1;
}
