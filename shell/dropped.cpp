// Files dropped on the window: a dropped cart is kept for load("@dropped"); a running
// cart reads any other file (at most 256 KiB) and a PNG picture named
// ".png" (at most 128 x 128, in screen colours) through its serial channels. The sprite
// sheet is backed up before a picture is taken.
#include "shell/dropped.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/gfx.h"
#include "console/mem.h"
#include "console/serial.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/brel.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "engine/str.h"
#include "engine/video.h"
#include "shell/undo.h"
#include "storage/cart.h"
#include "storage/disk.h"

namespace {

constexpr int32_t DROPPED_FILE_MAX = 262144;
constexpr int32_t DROPPED_PICTURE_MAX = 128;
constexpr int32_t MESSAGE_MS = 2000;
constexpr int GFX_PALETTE = 1;

// The file whole when it holds at most DROPPED_FILE_MAX bytes, else null and
// *too_large set; the size is read before any byte is.
cbuffer *read_small_file(const char *path, bool *too_large) {
  *too_large = false;
  FILE *f = brel_open_regular_file(path);
  if (!f) return nullptr;
  cbuffer *buffer = nullptr;
  // The size as the file system gives it, whole: a long ftell fails past
  // 2 GiB where it is 32 bits wide, which would say nothing of the size.
  struct stat st {};
  const int64_t size = fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : -1;
  if (size > DROPPED_FILE_MAX) {
    *too_large = true;
  } else if (size >= 0 && (buffer = brel_create_buffer(int32_t(size)))) {
    buffer->length = int32_t(std::fread(buffer->data, 1, size_t(size), f));
    if (buffer->length != size) {
      brel_destroy_buffer(buffer);
      buffer = nullptr;
    }
  }
  std::fclose(f);
  return buffer;
}

// The picture's size from its PNG header; false when the file has none.
bool png_size(const char *path, uint32_t *width, uint32_t *height) {
  uint8_t head[24];
  FILE *f = brel_open_regular_file(path);
  if (!f) return false;
  const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  if (!read || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
    return false;
  auto be32 = [](const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3]; };
  *width = be32(head + 16);
  *height = be32(head + 20);
  return true;
}

// The colours a picture is matched against: the window's palette, else the
// system graphics' own.
const uint8_t *screen_palette() {
  if (brel_palette) return brel_palette->rgb;
  const cpalette *own = static_cast<cpalette *>(cpod_get_item(pstate.system_gfx, GFX_PALETTE, CPOD_PALETTE));
  static const cpalette black = {};
  return own ? own->rgb : black.rgb;
}

void take_picture(const char *path) {
  uint32_t width = 0, height = 0;
  if (!png_size(path, &width, &height)) return;
  // Larger pictures are refused from their header, before anything is decoded.
  cbitmap *picture =
      width <= DROPPED_PICTURE_MAX && height <= DROPPED_PICTURE_MAX ? brel_load_png(path) : nullptr;
  if (!picture && width <= DROPPED_PICTURE_MAX && height <= DROPPED_PICTURE_MAX) return;
  backup_gfx();
  if (!picture) {
    show_message("image is too large (128 max)", MESSAGE_MS);
    return;
  }
  cbitmap *colours = brel_create_bitmap(picture->width, picture->height, 8);
  if (colours) {
    kirna_convert_bitmap_to_screen_pal(picture, colours, screen_palette());
    serial_set_dropped_image_file(colours);
  }
  brel_destroy_bitmap(colours);
  brel_destroy_bitmap(picture);
}

}  // namespace

void handle_dropped_file() {
  if (!brel_state.dropped_file[0]) return;
  char path[sizeof brel_state.dropped_file];
  std::memcpy(path, brel_state.dropped_file, sizeof path);
  brel_state.dropped_file[0] = 0;

  // A cart is kept for load("@dropped"); the running program goes on.
  if (kirna_cart *cart = load_kirna_cart_any_format(path)) {
    keep_dropped_cart(cart);
    return;
  }
  if (pstate.machine_state == MACHINE_STOPPED && !pstate.running_is_cart) {
    kirna_print("could not load cartridge");
    return;
  }
  // Only a regular file is read: a FIFO would hold the player until
  // something writes into it, and a device may never end.
  if (brel_is_special_file(path)) return;
  if (brel_strcasestr(path, "knm.png")) {
    show_message("knm.png not supported", MESSAGE_MS);
    return;
  }
  // Only ".png" in lower case names a picture (where "knm.png" is read in
  // any case): any other file, "DATA.PNG" included, goes to the cart whole.
  if (!std::strstr(path, ".png")) {
    bool too_large = false;
    cbuffer *file = read_small_file(path, &too_large);
    if (too_large) show_message("file is too large (256k max)", MESSAGE_MS);
    if (file) serial_set_dropped_file(file);
    brel_destroy_buffer(file);
    return;
  }
  take_picture(path);
}

void handle_dropped_file_html() {}
