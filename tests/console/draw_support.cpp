/*
 * Gives the drawing tests the console's font and palette, and turns bitmaps into text, hashes or
 * PNG files that can be compared. Font and palette come from pods nested in data.pod; each is
 * loaded on first use and kept for the whole process. The picture writer and the comparer go
 * through the same palette, at twice the size and in blue, green, red order, so a file written by
 * one can serve as the reference for the other. Without the palette the writer makes no file and
 * the comparer reports a difference.
 */
#include "tests/console/draw_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "console/gfx.h"
#include "console/mem.h"
#include "console/print.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/pod.h"

namespace {

const std::string kDataPod = std::string(KIRNA_BINARY_DIR) + "/data.pod";

// The pod nested in file item `index` of data.pod; null when missing.
cpod *nested_pod(int index) {
  cpod *outer = brel_load_pod(kDataPod.c_str());
  if (!outer) return nullptr;
  cpod *inner = nullptr;
  if (cbuffer *f = static_cast<cbuffer *>(cpod_get_item(outer, index, CPOD_FILE))) {
    brel_fseek(f, 0, SEEK_SET);
    // f belongs to outer, so the inner pod is read before outer is destroyed.
    inner = brel_load_pod_file(nullptr, f);
  }
  brel_destroy_pod(outer);
  return inner;
}

}  // namespace

bool use_console_font() {
  // Static, so the load is tried once and a failure is remembered. The pod is never destroyed
  // here, because pstate.system_font keeps pointing at it.
  static cpod *font = nested_pod(2);
  if (!font) return false;
  pstate.system_font = font;
  init_bitwise_font();
  return true;
}

const uint8_t *data_palette() {
  static uint8_t rgb[768];
  static bool loaded = [] {
    cpod *gfx = nested_pod(1);
    const cpalette *pal = gfx ? static_cast<const cpalette *>(cpod_get_item(gfx, 1, CPOD_PALETTE)) : nullptr;
    // Copied out, since pal lives in the pod that is destroyed next.
    if (pal) std::memcpy(rgb, pal->rgb, sizeof rgb);
    brel_destroy_pod(gfx);
    return pal != nullptr;
  }();
  return loaded ? rgb : nullptr;
}

std::string bitmap_hash(const cbitmap *bmp) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < bmp->height; y++)
    for (int x = 0; x < bmp->width; x++) {
      h ^= bmp->rows[y][x];
      h *= 1099511628211ull;
    }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Rows are read without clipping, so the rectangle must lie inside the bitmap. Values from 16 up
// print as '+'.
std::string picture(const cbitmap *bmp, int x0, int y0, int w, int h) {
  std::string s;
  for (int y = y0; y < y0 + h; y++) {
    if (y > y0) s += '/';
    for (int x = x0; x < x0 + w; x++) {
      const int v = bmp->rows[y][x];
      s += v == 0 ? '.' : v < 16 ? "0123456789abcdef"[v] : '+';
    }
  }
  return s;
}

std::string write_golden_png(const std::string &name, const cbitmap *bmp) {
  const std::string dir = std::string(KIRNA_BINARY_DIR) + "/tests/console/golden";
  // The result is ignored, as the folder may already exist; its parent must.
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name + ".png";
  const uint8_t *rgb = data_palette();
  if (!rgb) return path;
  cbitmap *out = brel_create_bitmap(bmp->width * 2, bmp->height * 2, 32);
  for (int y = 0; y < out->height; y++)
    for (int x = 0; x < out->width; x++) {
      const uint8_t *c = rgb + 3 * bmp->rows[y / 2][x / 2];
      uint8_t *p = out->rows[y] + 4 * x;
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = 0xFF;
    }
  brel_save_png(path.c_str(), out);
  brel_destroy_bitmap(out);
  return path;
}

std::string compare_golden_png(const std::string &name, const cbitmap *bmp) {
  const std::string path = std::string(KIRNA_SOURCE_DIR) + "/tests/console/golden/" + name + ".png";
  const uint8_t *rgb = data_palette();
  if (!rgb) return "no data palette";
  cbitmap *kept = brel_load_png(path.c_str());
  if (!kept) return "cannot read " + path;
  std::string diff;
  // A wrong size fills diff, which keeps the loops below from starting and reading past the kept
  // picture.
  if (kept->width != bmp->width * 2 || kept->height != bmp->height * 2) diff = path + ": wrong size";
  for (int y = 0; y < bmp->height && diff.empty(); y++)
    for (int x = 0; x < bmp->width && diff.empty(); x++) {
      const uint8_t *c = rgb + 3 * bmp->rows[y][x];
      // Two kept pixels of 4 bytes for each source pixel: only the top-left one of each 2 x 2
      // block is compared, without its alpha.
      const uint8_t *p = kept->rows[2 * y] + 8 * x;  // blue, green, red, alpha
      if (p[0] != c[2] || p[1] != c[1] || p[2] != c[0]) {
        char text[160];
        std::snprintf(text, sizeof text, "pixel %d,%d is colour %d, the kept picture shows #%02x%02x%02x", x,
                      y, bmp->rows[y][x], p[2], p[1], p[0]);
        diff = text;
      }
    }
  brel_destroy_bitmap(kept);
  return diff;
}
