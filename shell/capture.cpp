// Screenshots and cart labels, and the names of capture files. A capture goes
// to the desktop or to the cart's output folder, named after the embedded
// cart's title and numbered (base_0.png, base_1.png, ..), or by the name a
// cart set with extcmd("set_filename"). A capture never replaces a file the
// player did not write: a set name replaces only the file this run wrote
// under it, and otherwise takes the next free numbered name (name_0.png,
// name_1.png, ..).
//
// Main thread only.
#include "shell/capture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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

// The files this run wrote as captures, each as it was when written; only
// these may be replaced. A file the user has since replaced or changed no
// longer matches and is left alone.
struct written_file {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
};
std::map<std::string, written_file> written_captures;

bool same_file(const written_file &a, const struct stat &st) {
  return a.device == st.st_dev && a.inode == st.st_ino && a.size == st.st_size &&
         a.modified.tv_sec == st.st_mtim.tv_sec && a.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// A capture may go to path: nothing is there (or the folder cannot be
// looked into, and the write fails by itself), or what is there is a
// capture this run wrote.
bool capture_may_write(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  const auto found = written_captures.find(path);
  return found != written_captures.end() && S_ISREG(st.st_mode) && same_file(found->second, st);
}

}  // namespace

void capture_written(const std::string &path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  written_captures[path] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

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
  if (pstate.capture_name[0]) {
    const std::string name = pstate.capture_name;
    const std::string path = folder_path(name + extension, to_output_folder);
    if (path.empty() || capture_may_write(path)) return path;
    for (int32_t n = 0; n < MAX_CAPTURE_NUMBER; n++) {
      const std::string numbered = folder_path(name + "_" + std::to_string(n) + extension, to_output_folder);
      if (numbered.empty() || capture_may_write(numbered)) return numbered;
    }
    return "";
  }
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
  // Only a write that went through counts.
  if (written != 0 || !brel_file_exists(path.c_str())) return 1;
  capture_written(path);
  return 0;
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
