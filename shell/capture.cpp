// Screenshots and cart labels, and the names of capture files. A capture goes
// to the desktop or to the cart's output folder, named after the embedded
// cart's title and numbered (base_0.png, base_1.png, ..), or by the name a
// cart set with extcmd("set_filename") (replaced at every capture).
//
// Main thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/app.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/video.h"
#include "shell/start.h"
#include "storage/cart.h"

namespace {

constexpr int32_t MAX_SCREENSHOT_SCALE = 32;
// Numbered names stop here: a folder this full takes no more captures.
constexpr int32_t MAX_CAPTURE_NUMBER = 100000;

std::string folder_path(const std::string &name, int32_t to_output_folder) {
  char out[BREL_PATH_MAX];
  if (to_output_folder) return prefix_with_file_output_path(name.c_str(), out);
  // The desktop may not exist yet on a fresh system.
  char folder[BREL_PATH_MAX];
  brel_prefix_with_desktop_path("", folder);
  if (folder[0] && !brel_directory_exists(folder)) brel_mkdir(folder);
  brel_prefix_with_desktop_path(name.c_str(), out);
  // A path cut short would name another file.
  return std::strlen(out) + 1 < size_t(BREL_PATH_MAX) ? out : "";
}

}  // namespace

std::string get_output_file_name_base() {
  std::string base = get_embedded_cart_title();
  for (char &c : base) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '-' || c == '_';
    if (!keep) c = ' ';
  }
  return base.empty() ? "kirna" : base.substr(0, 64);
}

std::string capture_path(const char *extension, int32_t to_output_folder) {
  if (pstate.capture_name[0])
    return folder_path(std::string(pstate.capture_name) + extension, to_output_folder);
  const std::string base = get_output_file_name_base();
  for (int32_t n = 0; n < MAX_CAPTURE_NUMBER; n++) {
    const std::string path = folder_path(base + "_" + std::to_string(n) + extension, to_output_folder);
    if (path.empty()) return path;
    if (!brel_file_exists(path.c_str())) return path;
  }
  return "";
}

cbitmap *scaled_rgba(const cbitmap *src, int32_t s) {
  if (!src || src->bpp != 8 || s < 1) return nullptr;
  cbitmap *out = brel_create_bitmap(src->width * s, src->height * s, 32);
  if (!out) return nullptr;
  for (int32_t y = 0; y < out->height; y++) {
    const uint8_t *from = src->rows[y / s];
    uint32_t *to = reinterpret_cast<uint32_t *>(out->rows[y]);
    for (int32_t x = 0; x < out->width; x++) {
      const uint8_t *rgb = brel_palette ? brel_palette->rgb + 3 * from[x / s] : nullptr;
      // Opaque 0xAARRGGBB: the console's black is a colour, not a hole.
      to[x] = rgb ? 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2] : 0xFF000000u;
    }
  }
  return out;
}

int32_t shell_save_png_screenshot(cbitmap *bitmap, int32_t scale, int32_t to_output_folder) {
  if (!bitmap || bitmap->bpp != 8) return 1;
  const int32_t s = scale >= 1 ? std::min(scale, MAX_SCREENSHOT_SCALE)
                               : std::clamp(app.screenshot_scale, 1, MAX_SCREENSHOT_SCALE);
  const std::string path = capture_path(".png", to_output_folder);
  if (path.empty()) return 1;
  cbitmap *picture = scaled_rgba(bitmap, s);
  if (!picture) return 1;
  brel_debugf("saving screenshot to: %s\n", path.c_str());
  const int written = brel_save_png(path.c_str(), picture);
  brel_destroy_bitmap(picture);
  // A capture name replaces its file: only a write that went through counts.
  return written == 0 && brel_file_exists(path.c_str()) ? 0 : 1;
}

int32_t shell_set_cart_label(cbitmap *screen) {
  kirna_cart *cart = pitem[0];
  if (!cart || !screen || screen->bpp != 8) return 0;
  cbitmap *label = brel_create_bitmap(128, 128, 8);
  if (!label) return 0;
  brel_blit(screen, label, 0, 0, 0, 0, 128, 128);
  brel_destroy_bitmap(cart->label);
  cart->label = label;
  return 0;
}

// The shell keeps no activity log.
void log_activity() {}
void flush_activity_log_buffer() {}
