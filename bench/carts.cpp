// Loading a cart of each format: a text cart, a ROM image, a PNG cart and
// plain ".lua" source, each holding a typical 20 KB program (the text cart,
// the ROM and the PNG cart also a full sprite sheet, map, flags, sfx and
// music; the PNG cart a label), read from disk; then the same through the
// any-format reader, installation as the working cart, and writing the text
// cart, the ROM and the PNG cart (drawn over the cartridge picture, with the
// font and palette of data.pod beside the build).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench/text.h"
#include "console/mem.h"
#include "console/working.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/pod.h"
#include "engine/video.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/hooks.h"

namespace {

double best_ms(int runs, const std::function<void()> &f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

kirna_cart *typical_cart() {
  kirna_cart *cart = brel_create_kirna_cart();
  std::string code = bench_text::typical_program(20000);
  std::memcpy(cart->code, code.c_str(), code.size() + 1);
  bench_text::rng r(3);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) cart->gfx_bitmap->rows[y][x] = uint8_t(r.below(16));
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 128; x++) cart->map->rows[y][x] = uint8_t(r.below(256));
  for (int &f : cart->sprite_flags) f = r.below(256);
  for (kirna_sfx &s : cart->sfx) {
    s.speed = 1 + r.below(32);
    for (sfx_note &n : s.notes) n = {r.below(64), r.below(8), r.below(8), r.below(8), 0};
  }
  for (kirna_pattern &p : cart->pattern)
    for (int32_t &c : p.channel) c = r.below(64);
  return cart;
}

// The pod nested in file item index of data.pod beside the build.
cpod *data_pod_item(int index) {
  cpod *outer = brel_load_pod(KIRNA_BINARY_DIR "/data.pod");
  if (!outer) return nullptr;
  cpod *inner = nullptr;
  if (cbuffer *f = static_cast<cbuffer *>(cpod_get_item(outer, index, CPOD_FILE))) {
    brel_fseek(f, 0, SEEK_SET);
    inner = brel_load_pod_file(nullptr, f);
  }
  brel_destroy_pod(outer);
  return inner;
}

cpod *system_gfx = nullptr, *system_font = nullptr;

void report(const char *what, int runs, const std::function<void()> &f) {
  std::printf("  %-40s %8.3f ms\n", what, best_ms(runs, f));
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/kirna_bench_carts_XXXXXX";
  const char *made = mkdtemp(dir_template);
  if (!made) return 1;
  const std::string dir = std::string(made) + "/";
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", dir.c_str());
  const std::string kn = dir + "typical.kn", rom = dir + "typical.rom", lua = dir + "typical.lua";

  const std::string png = dir + "typical.kn.png";

  // The cartridge picture, font and palette the player draws PNG carts with.
  system_gfx = data_pod_item(1);
  system_font = data_pod_item(2);
  brel_palette = brel_create_palette();
  if (const cpalette *palette = static_cast<cpalette *>(cpod_get_item(system_gfx, 1, CPOD_PALETTE)))
    *brel_palette = *palette;
  storage_hooks.png_cart_template = [] {
    return static_cast<const cbitmap *>(cpod_get_item(system_gfx, 145, CPOD_BITMAP));
  };
  storage_hooks.png_cart_font = [] { return static_cast<const cpod *>(system_font); };
  if (!system_gfx || !system_font) std::printf("(no data.pod beside the build: plain PNG pictures)\n");

  kirna_cart *cart = typical_cart();
  cart->label = brel_create_bitmap(128, 128, 8);
  bench_text::rng r(5);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) cart->label->rows[y][x] = uint8_t((x / 4 + y / 8 + r.below(2)) % 16);
  if (brel_save_kirna_cart(cart, kn.c_str()) || save_kirna_cart_rom(cart, rom.c_str()) ||
      save_kirna_cart_png(cart, png.c_str()))
    return 1;
  FILE *f = std::fopen(lua.c_str(), "wb");
  std::fwrite(cart->code, 1, std::strlen(cart->code), f);
  std::fclose(f);

  const int runs = 30;
  std::printf(
      "cart loading, best of %d runs (20 KB program; full data in the text cart, the ROM and the PNG)\n",
      runs);
  report("text cart (.kn) read", runs, [&] { brel_destroy_kirna_cart(brel_load_kirna_cart(kn.c_str())); });
  report("ROM (.rom) read", runs, [&] { brel_destroy_kirna_cart(load_kirna_cart_rom(rom.c_str())); });
  report("PNG cart (.kn.png) read, label included", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_png(png.c_str())); });
  report("plain source (.lua) read", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_lua(lua.c_str())); });
  report("text cart, any-format reader", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_any_format(kn.c_str())); });
  report("ROM, any-format reader", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_any_format(rom.c_str())); });
  report("PNG cart, any-format reader", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_any_format(png.c_str())); });
  report(".lua, any-format reader", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_any_format(lua.c_str())); });
  report("text cart read and installed", runs, [&] { load_working_cart(kn.c_str()); });
  report("cart hash", runs, [&] {
    char hash[KIRNA_HASH];
    hash_cart(cart, hash);
  });
  report("text cart written", runs, [&] { brel_save_kirna_cart(cart, kn.c_str()); });
  report("ROM written (compressing the code)", runs, [&] { save_kirna_cart_rom(cart, rom.c_str()); });
  report("PNG cart written (compressing, drawing, encoding)", runs,
         [&] { save_kirna_cart_png(cart, png.c_str()); });

  brel_destroy_kirna_cart(cart);
  brel_destroy_kirna_cart(pitem[0]);
  pitem[0] = nullptr;
  reset_storage_hooks();
  brel_destroy_pod(system_gfx);
  brel_destroy_pod(system_font);
  brel_destroy_palette(brel_palette);
  brel_palette = nullptr;
  std::string cmd = "rm -rf '" + dir + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
