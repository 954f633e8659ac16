// Key configuration and the controls page. The key-configuration screen asks
// for the 13 keyboard bindings of pstate.button_keys one after the other
// (player 1's left, right, up, down, O, X, then player 2's, then pause); the
// configuration written at the player's end keeps them. The controls page of
// the pause menu shows the controller picture with the current keys and
// lights each button while it is held.
//
// Main thread only.
#include "shell/keyconfig.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/app.h"
#include "console/button.h"
#include "console/gfx.h"
#include "console/mem.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/pod.h"
#include "engine/sdl2.h"
#include "engine/text.h"

// Starts at 13, the finished state, so a keyconfig_close that comes before any
// shell_keyconfig_init does not copy the still zeroed backup over the player's bindings.
int32_t keyconfig_key_index = 13;

namespace {

constexpr int BINDINGS = 13;
constexpr int KEY_BACKSPACE = 42, KEY_DELETE = 76;
constexpr int GFX_POINTER = 89, GFX_DONE = 168, GFX_ASKING = 169, GFX_PAUSE_KEY = 175;
constexpr int GFX_CONTROLS = 246, GFX_BUTTON_UP = 247, GFX_BUTTON_DOWN = 248;

int32_t ready = 0;  // 1 once every key has been released since the last capture
// Copied whole in both directions, so pstate.button_keys must span at least 16 values; the three
// past the 13 bindings are only carried along.
int32_t backup[16];

// Row labels, 11 characters each; glyphs 142 and 151 are the O and X symbols.
const char *const button_name[BINDINGS] = {
    "p1 left    ",   "p1 right   ",   "p1 up      ", "p1 down    ", "p1 \x8e      ",
    "p1 \x97      ", "p2 left    ",   "p2 right   ", "p2 up      ", "p2 down    ",
    "p2 \x8e      ", "p2 \x97      ", "pause      ",
};
// Shown for a binding of 0, which stands for the built-in key.
const char *const default_key_name[BINDINGS] = {
    "left", "right", "up", "down", "z / c / n", "x / v / m", "s", "f", "e", "d", "tab", "q", "p / enter",
};

const cbitmap *system_sprite(int item) {
  return static_cast<const cbitmap *>(cpod_get_item(pstate.system_gfx, item, CPOD_BITMAP));
}

void draw_sprite_at(cbitmap *b, const cbitmap *s, int32_t x, int32_t y) {
  if (s && s->bpp == b->bpp) brel_draw_sprite(s, b, 0, 0, x, y, s->width, s->height);
}

void text(cbitmap *b, const char *t, int32_t x, int32_t y, int32_t colour) {
  brel_draw_text_ex(b, t, pstate.system_font, x, y, BREL_TEXT_COLOUR, uint32_t(colour));
}

// The key's name in lower case.
void key_name(int32_t scancode, char *out, size_t size) {
  // Bindings read from config.txt can be any 32-bit number, hence the clamp before the lookup.
  std::snprintf(out, size, "%s", brel_get_key_name(std::clamp(scancode, 0, 255)));
  for (char *p = out; *p; p++)
    if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
}

// The controls page shows a remapped key by its name when it is one
// character, else as glyph 16.
char key_mark(int32_t scancode) {
  if (!scancode) return ' ';
  char name[64];
  key_name(scancode, name, sizeof name);
  // Exactly one character passes: an empty name and a longer one such as "left" both give the
  // glyph.
  return name[0] && !name[1] ? name[0] : char(16);
}

}  // namespace

void shell_keyconfig_init() {
  keyconfig_key_index = 0;
  // A key still held from opening the screen must be let go before it can count as a binding.
  ready = 0;
  std::memcpy(backup, pstate.button_keys, sizeof backup);
}

void keyconfig_update() {
  // Capture alternates between two states. This step only notes that nothing is held; the next
  // step at the earliest takes a key.
  if (!ready) {
    ready = 1;
    for (int sc = 0; sc < BREL_KEYS; sc++)
      if (brel_get_key_state(sc)) ready = 0;
    // Once all are bound, ready stays 0 and the capture loop below is not reached again.
    if (keyconfig_key_index >= BINDINGS) ready = 0;
    return;
  }
  // The scan goes on after a capture, so keys held together fill successive bindings: with index 4
  // and scancodes 4 and 7 down, binding 4 gets 4 and binding 5 gets 7. The index test stops a
  // chord from writing past binding 12.
  for (int sc = 0; sc < BREL_KEYS && keyconfig_key_index < BINDINGS; sc++) {
    if (!brel_get_key_state(sc)) continue;
    pstate.button_keys[keyconfig_key_index++] = sc == KEY_BACKSPACE || sc == KEY_DELETE ? 0 : sc;
    // Without this, a key held over several steps would fill the next bindings too.
    ready = 0;
    // The keys typed meanwhile are nobody's.
    if (keyconfig_key_index == BINDINGS)
      while (brel_keypressed()) brel_readkey();
  }
}

void keyconfig_keypress(int32_t key) {
  // This is the typed character code 27, whereas the capture loop works on scancodes.
  if (key == 27 && keyconfig_key_index < BINDINGS) {
    std::memcpy(pstate.button_keys, backup, sizeof backup);
    pstate.special_mode = SPECIAL_NONE;
  } else if (keyconfig_key_index >= BINDINGS) {
    pstate.special_mode = SPECIAL_NONE;
    pstate.draw_state.cursor_y = 120;
  }
}

void keyconfig_close() {
  if (keyconfig_key_index < BINDINGS) std::memcpy(pstate.button_keys, backup, sizeof backup);
}

void keyconfig_draw(cbitmap *b) {
  if (!b || b->bpp != 8) return;
  brel_rectfill(b, 0, 0, 127, 127, 1);
  brel_rectfill(b, 4, 41, 123, 124, 6);
  brel_rectfill(b, 0, 0, 127, 6, 7);
  text(b, "player key config", 6, 1, 12);
  const int32_t k = keyconfig_key_index;
  // Both players share the six asking pictures: k = 1 and k = 7 both give 170. Pause must be
  // tested before the remainder, as 12 % 6 would pick the picture for left.
  const int picture = k >= BINDINGS ? GFX_DONE : k == 12 ? GFX_PAUSE_KEY : GFX_ASKING + k % 6;
  draw_sprite_at(b, system_sprite(picture), 6, 8);
  if (k < BINDINGS) {
    text(b, "press key for:", 60, 12, 6);
    text(b, button_name[k], 60, 19, 7);
    text(b, "del for default", 60, 26, 13);
    text(b, "esc to cancel", 60, 33, 13);
  } else {
    text(b, "saved config.", 60, 12, 11);
    text(b, "press escape", 60, 22, 12);
    text(b, "to continue", 60, 29, 12);
  }
  for (int i = 0; i < BINDINGS; i++) {
    const int32_t y = 44 + 6 * i;
    char name[64], row[96];
    if (pstate.button_keys[i]) key_name(pstate.button_keys[i], name, sizeof name);
    else std::snprintf(name, sizeof name, "%s", default_key_name[i]);
    std::snprintf(row, sizeof row, "%s : %s", button_name[i], name);
    // When k is 13 no row matches, so the finished list has no highlight.
    if (i == k) {
      brel_rectfill(b, 7, y - 1, 120, y + 5, 14);
      text(b, row, 10, y, 1);
    } else {
      text(b, row, 10, y, 5);
    }
  }
}

// Needs line in 0..3 and room for 8 bytes in out, as every result is 7 characters and a NUL.
void controls_line(int line, char *out) {
  static const char *const defaults[4] = {"cursors", "z x/c v", "s f e d", "tab q w"};
  const int32_t *keys = pstate.button_keys;
  const int first = line == 0 ? 0 : line == 1 ? 4 : line == 2 ? 6 : 10;
  const int count = line == 0 || line == 2 ? 4 : 2;
  bool remapped = false;
  for (int i = 0; i < count; i++) remapped |= keys[first + i] != 0;
  // The arrows bound by hand are still the arrows.
  if (line == 0 && keys[0] == 80 && keys[1] == 79 && keys[2] == 82 && keys[3] == 81) remapped = false;
  if (!remapped) {
    std::strcpy(out, defaults[line]);
    return;
  }
  std::strcpy(out, "       ");
  // Marks go to the even columns, leaving blanks between them. Once one key of the line is
  // remapped, those still at 0 show as blanks, not as their built-in keys.
  for (int i = 0; i < count; i++) out[2 * i] = key_mark(keys[first + i]);
}

void draw_paused_controls_menu(cbitmap *b) {
  if (!b || b->bpp != 8) return;
  int32_t mx = 0, my = 0;
  brel_get_mouse(&mx, &my, nullptr);
  const cbitmap *picture = system_sprite(GFX_CONTROLS);
  // The fallback size keeps the layout when the picture is missing: 96 by 88 puts the border at
  // 16..111 by 20..107, with the tint one pixel wider on each side.
  const int32_t w = picture ? picture->width : 96, h = picture ? picture->height : 88;
  const int32_t hw = w / 2, hh = h / 2;
  draw_tinted_rect_adaptive(b, 63 - hw, 63 - hh, hw + 64, hh + 64, 1);
  brel_rect(b, 64 - hw, 64 - hh, hw + 63, hh + 63, 7);
  draw_sprite_at(b, picture, 64 - hw, 64 - hh);

  static const int32_t line_y[4] = {34, 44, 61, 72};
  for (int line = 0; line < 4; line++) {
    char t[16];
    controls_line(line, t);
    // Moves left 2 pixels per character, so a 7-character line starts at 76.
    text(b, t, 90 - 2 * int32_t(std::strlen(t)), line_y[line], 13);
  }

  static const int32_t button_x[6] = {82, 90, 98, 106, 82, 90};
  for (int player = 0; player < 2; player++)
    for (int button = 0; button < 6; button++) {
      const int32_t x = button_x[button] - hw;
      // Directions sit in the upper row, O and X 11 pixels below, and the second player's set 27
      // pixels further down.
      const int32_t y = (button < 4 ? 78 : 89) + 27 * player - hh;
      const bool pressed = player_key(button, player) || player_button(button, player) > 128;
      draw_sprite_at(b, system_sprite(pressed ? GFX_BUTTON_DOWN : GFX_BUTTON_UP), x, y);
      // Adding 31 turns each letter into its button glyph: 'o' is 111 and gives 142, 'x' is 120
      // and gives 151, the same symbols as in button_name.
      const char glyph[2] = {char("lrudoxp"[button] + 31), 0};
      text(b, glyph, x, pressed ? y + 1 : y, 7);
    }

  char joysticks[40];
  std::snprintf(joysticks, sizeof joysticks, "%d joysticks detected", brel_count_joysticks());
  text(b, joysticks, 69 - hw, 144 - hh, 13);
  // Drawn last so that the pointer, centred on the mouse position, lies over everything else.
  if (const cbitmap *pointer = system_sprite(GFX_POINTER))
    draw_sprite_at(b, pointer, mx - pointer->width / 2, my - pointer->height / 2);
}
