// The boot: the booting state with its short animation (noise, the logo, the
// version line, the notice, the command-line cart's status lines), then the
// head cart (item 3 of data.pod) is installed, every embedded cart is
// mounted on the virtual disk under its own name, and the run is asked for.
//
// The animation follows the boot step counter, which the per-frame update
// advances once per console step; step n of the table is counter + 4.
#include "shell/boot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/maths.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "engine/str.h"
#include "engine/text.h"
#include "lang/lfixed.h"
#include "shell/console.h"
#include "shell/dbmp.h"
#include "shell/screen.h"
#include "shell/vistra_screen.h"
#include "sound/audio.h"
#include "storage/cart.h"
#include "storage/disk.h"

namespace {

constexpr int32_t SIZE = 128;
constexpr int GFX_LOGO = 2;
constexpr int POD_HEAD_CART = 3;
constexpr const char *NOTICE = "(c) the kirna makers";

cbitmap *target() { return pstate.draw_target; }

void put(int32_t x, int32_t y, uint32_t colour) {
  if (cbitmap *t = target()) brel_putpixel(t, x, y, colour);
}

int32_t get(int32_t x, int32_t y) { return target() ? brel_getpixel(target(), x, y) : 0; }

void clear_target() {
  if (target()) brel_clear_bitmap(target());
}

void blit_logo() {
  const cbitmap *logo = static_cast<cbitmap *>(cpod_get_item(pstate.system_gfx, GFX_LOGO, CPOD_BITMAP));
  if (logo && target() && logo->bpp == 8) brel_blit(logo, target(), 0, 0, 1, 1, logo->width, logo->height);
}

// Noise patterns of the first half second.
void draw_noise(int32_t step) {
  switch (step) {
    case 1:
      for (int32_t y = 0; y < SIZE; y++)
        for (int32_t x = 2; x < SIZE; x += 8) put(x, y, uint32_t(y >> 5) + brel_random(4));
      break;
    case 4:
      for (int32_t y = 0; y < SIZE; y += 2)
        for (int32_t x = 0; x < SIZE; x += 4) put(x, y, uint32_t(((x + y) >> 3) & 7) + 6);
      break;
    case 7:
      for (int32_t y = 0; y < SIZE; y += 3)
        for (int32_t x = 2; x < SIZE; x += 4) put(x, y, brel_random(4) + 10);
      break;
    case 9:
      for (int32_t y = 0; y < SIZE; y++)
        for (int32_t x = 1; x < SIZE - 1; x += 2) put(x, y, uint32_t(get(x + 1, y)));
      break;
    case 12:
      for (int32_t y = 1; y < SIZE; y++)
        if (y % 4) brel_hline(target(), 0, SIZE - 1, y, 0);
      break;
    default: break;
  }
}

// The command-line cart: relative names start in the current folder; a cart
// inside the root folder makes its folder the console's current one.
void load_start_cart() {
  const char *name = app.start_cart;
  char path[BREL_PATH_MAX], resolved[BREL_PATH_MAX];
  const bool absolute = name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
  if (absolute) std::snprintf(path, sizeof path, "%s", name);
  else brel_prefix_with_current_path(name, path);
  brel_resolve_filename(path, resolved);
  brel_debugf("loading %s\n", resolved);
  std::string in_root;
  if (brel_chosen_folder_holds(BREL_ROOT_FOLDER, resolved, &in_root)) {
    char folder[BREL_PATH_MAX];
    brel_split_filename(in_root.c_str(), folder, nullptr, nullptr);
    std::snprintf(pstate.current_dir, sizeof pstate.current_dir, "%s", folder);
    brel_debugf("set current path: %s\n", pstate.current_dir);
  }
  working_cart_refusal refusal;
  if (load_working_cart(resolved, &refusal) == 0) {
    app.start_cart_loaded = 1;
  } else {
    kirna_print(("could not load " + brel_shown(app.start_cart)).c_str());
    // The screen has room for the line alone; standard error says why.
    if (!refusal.why.empty())
      std::fprintf(stderr, "%s: %s\n", brel_shown(refused_cart_shown(app.start_cart, refusal.file)).c_str(),
                   brel_shown(refusal.why).c_str());
    app.run = 0;
  }
}

void boot_messages() {
  kirna_print(NOTICE);
  kirna_print("");
#if defined(__linux__)
  if (get_boot_fps() < 28) {
    pstate.draw_state.pen_colour = 6;
    kirna_print_col("warning: running below 30fps", 14);
    kirna_print("");
  }
#endif
  pstate.draw_state.pen_colour = 6;
  kirna_print("booting cartridge..");
  if (app.start_cart[0]) {
    load_start_cart();
  } else {
    if (app.run == 1) kirna_print("no boot cartridge specified");
    app.run = 0;
  }
  char carts[BREL_PATH_MAX];
  brel_prefix_with_appdata_path("carts/", carts);
  brel_mkdir(carts);
  if (!brel_directory_exists(carts)) {
    kirna_print_col("** warning: no permanent storage", 8);
    kirna_print("");
  }
  if (app.kiosk) {
    kirna_print("booting vistra..");
  } else if (app.start_cart_loaded) {
    if (app.run) {
      kirna_print("booting cartridge..");
    } else {
      char line[BREL_PATH_MAX + 16];
      std::snprintf(line, sizeof line, "loading %s", app.start_cart);
      kirna_print(line);
    }
    kirna_print("");
  }
}

// A cart from an embedded-cart item: its bytes are a cart image (a shorter
// item counts as padded with zero bytes, extra bytes are ignored). NULL when
// the image's code block is corrupt.
kirna_cart *read_embedded_cart(cbuffer *item) {
  std::vector<uint8_t> image(CART_IMAGE_SIZE, 0);
  item->position = 0;
  if (item->data && item->length > 0)
    std::memcpy(image.data(), item->data, size_t(std::min(item->length, CART_IMAGE_SIZE)));
  kirna_cart *cart = brel_create_kirna_cart();
  if (!cart) return nullptr;
  if (load_kirna_cart_32k(cart, image.data()) != 0) {
    brel_destroy_kirna_cart(cart);
    return nullptr;
  }
  cart->version = 35;
  return cart;
}

cbuffer *embedded_item(int32_t index) {
  return static_cast<cbuffer *>(cpod_get_item(pstate.data_pod, index, CPOD_FILE));
}

}  // namespace

char bios_program[KIRNA_BIOS_PROGRAM];

namespace {

int32_t bios_position;  // next byte of bios_program
int32_t bios_wait;      // steps still to wait

}  // namespace

void boot_init() {
  pstate.boot_step = -15;
  bios_position = 0;
  bios_wait = 0;
  pstate.machine_state = MACHINE_BOOTING;
  reset_lua_machine();
  reset_runtime_state();
  kirna_print("");
  pstate.draw_state.pen_colour = 7;
  if (pstate.draw_target) brel_clear_bitmap(pstate.draw_target);
  if (pstate.kirna_screen) brel_clear_bitmap(pstate.kirna_screen);
  // An X in sprite 0 of the working cart.
  if (pitem[0] && pitem[0]->gfx_bitmap) {
    brel_line(pitem[0]->gfx_bitmap, 2, 2, 5, 5, 7);
    brel_line(pitem[0]->gfx_bitmap, 5, 2, 2, 5, 7);
  }
  kirna_srand(uint32_t(std::time(nullptr)) + uint32_t(brel_get_time()));
  brel_stop_all_sounds();
  cmusic_stop(nullptr, 0);
  kirna_editor.sheet_backed_up = 0;
  pstate.extpal_glitch_end = 0;
  brel_state.audio_paused = 0;
  commands = 0;
  command_history_pos = 0;
  while (brel_keypressed()) brel_readkey();
}

int32_t boot_read_hex(int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

void update_bios_program() {
  if (bios_wait > 0) {
    bios_wait--;
    return;
  }
  draw_state &ds = pstate.draw_state;
  // The byte after a command; the terminator is never stepped over.
  auto argument = [] {
    const uint8_t c = uint8_t(bios_program[bios_position]);
    if (c) bios_position++;
    return boot_read_hex(c);
  };
  while (bios_position < KIRNA_BIOS_PROGRAM && bios_program[bios_position]) {
    const uint8_t c = uint8_t(bios_program[bios_position++]);
    if (c == '\n') {
      ds.cursor_x = 0;
      ds.cursor_y += 6;
    } else if (c == 0x43) {
      ds.pen_colour = argument();
    } else if (c == 0x44) {
      bios_wait = argument();
      if (bios_wait > 0) return;
    } else {
      const char glyph[2] = {char(c), 0};
      if (target())
        brel_draw_text_ex(target(), glyph, pstate.system_font, ds.cursor_x, ds.cursor_y, BREL_TEXT_COLOUR,
                          uint32_t(ds.pen_colour));
      ds.cursor_x += c >= 128 ? 8 : 4;
    }
  }
  // The text has played: the boot ends in the console.
  if (pstate.machine_state != MACHINE_BOOTING) return;
  pstate.machine_state = MACHINE_STOPPED;
  if (pstate.current_dir[0]) {
    char line[BREL_PATH_MAX + 16];
    std::snprintf(line, sizeof line, "directory: /%s", pstate.current_dir);
    kirna_print_col(line, 12);
  }
}

void move_boot() {
  const int32_t step = pstate.boot_step + 4;
  draw_noise(step);
  switch (step) {
    case 15: clear_target(); break;
    case 30:
      clear_target();
      if (pstate.boot_cart) brel_play_sfx(&pstate.boot_cart->sfx[0], pstate.boot_cart);
      kirna_print("");
      kirna_print("");
      blit_logo();
      pstate.draw_state.pen_colour = 6;
      break;
    case 35: {
      char version[64];
      std::snprintf(version, sizeof version, "kirna %s", KIRNA_VERSION_TEXT);
      kirna_print(version);
      blit_logo();
      break;
    }
    case 40: boot_messages(); break;
    case 60:
      if (app.start_cart_loaded && !app.run) pstate.machine_state = MACHINE_STOPPED;
      break;
    case 70:
      if (app.kiosk) {
        pstate.machine_state = MACHINE_STOPPED;
        pstate.draw_state.pen_colour = 6;
        vistra_enter();
        pstate.special_mode = SPECIAL_CART_BROWSER;
      }
      break;
    case 80:
      // A cart asked for with "run" is the one that runs; the embedded
      // carts are still there for it to load.
      if (app.start_cart_loaded && app.run) {
        clear_embedded_carts();
        mount_embedded_carts();
        pstate.machine_state = MACHINE_STOPPED;
        pstate.pending_command = COMMAND_RUN;
      } else {
        boot_embedded_cart();
      }
      break;
    default: break;
  }
}

void boot_embedded_cart() {
  clear_embedded_carts();
  cbuffer *head = embedded_item(POD_HEAD_CART);
  if (!head) {
    kirna_print("head cart not found\n");
    return;
  }
  kirna_cart *cart = read_embedded_cart(head);
  if (!cart) {
    // A damaged head cart is reported like a missing one: nothing can run.
    kirna_print("head cart not found\n");
    return;
  }
  prepare_loaded_cart(cart, head->name);
  mount_embedded_carts();
  pstate.machine_state = MACHINE_STOPPED;
  pstate.pending_command = COMMAND_RUN;
}

void mount_embedded_carts() {
  const int32_t items = pstate.data_pod ? pstate.data_pod->items : 0;
  for (int32_t i = POD_HEAD_CART; i < items; i++) {
    cbuffer *item = embedded_item(i);
    if (!item) continue;
    if (kirna_cart *embedded = read_embedded_cart(item)) {
      mount_embedded_cart(embedded, item->name);
      brel_destroy_kirna_cart(embedded);
    }
  }
}

int32_t get_boot_fps() { return boot_fps_for(boot_draws, kirna_clock()); }

int32_t boot_fps_for(const draw_counter &counter, int32_t now) {
  if (counter.draws < 6) return 0;
  const int32_t interval = (now - counter.stamp) / (counter.draws - 5);
  // Faster than one draw a millisecond: fast enough.
  if (interval <= 0) return 1000;
  return 1000 / interval;
}

int32_t load_splash_bmp() { return 0; }

void move_splash() {
  if (brel_get_any_key_down()) {
    boot_init();
    return;
  }
  for (int b = 0; b < 7; b++)
    if (pstate.button_state.button_held[0][b]) {
      boot_init();
      return;
    }
}
