// Loading a cart of each format: a text cart, a ROM image and plain ".lua"
// source, each holding a typical 20 KB program (the text cart and the ROM also
// a full sprite sheet, map, flags, sfx and music), read from disk; then the
// same through the any-format reader, installation as the working cart, and
// writing the text cart and the ROM.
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
#include "engine/gfx.h"
#include "storage/cart.h"
#include "storage/disk.h"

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

  kirna_cart *cart = typical_cart();
  if (brel_save_kirna_cart(cart, kn.c_str()) || save_kirna_cart_rom(cart, rom.c_str())) return 1;
  FILE *f = std::fopen(lua.c_str(), "wb");
  std::fwrite(cart->code, 1, std::strlen(cart->code), f);
  std::fclose(f);

  const int runs = 30;
  std::printf("cart loading, best of %d runs (20 KB program; full data in the text cart and the ROM)\n",
              runs);
  report("text cart (.kn) read", runs, [&] { brel_destroy_kirna_cart(brel_load_kirna_cart(kn.c_str())); });
  report("ROM (.rom) read", runs, [&] { brel_destroy_kirna_cart(load_kirna_cart_rom(rom.c_str())); });
  report("plain source (.lua) read", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_lua(lua.c_str())); });
  report("text cart, any-format reader", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_any_format(kn.c_str())); });
  report("ROM, any-format reader", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_any_format(rom.c_str())); });
  report(".lua, any-format reader", runs,
         [&] { brel_destroy_kirna_cart(load_kirna_cart_any_format(lua.c_str())); });
  report("text cart read and installed", runs, [&] { load_working_cart(kn.c_str()); });
  report("cart hash", runs, [&] {
    char hash[KIRNA_HASH];
    hash_cart(cart, hash);
  });
  report("text cart written", runs, [&] { brel_save_kirna_cart(cart, kn.c_str()); });
  report("ROM written (compressing the code)", runs, [&] { save_kirna_cart_rom(cart, rom.c_str()); });

  brel_destroy_kirna_cart(cart);
  brel_destroy_kirna_cart(pitem[0]);
  pitem[0] = nullptr;
  std::string cmd = "rm -rf '" + dir + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
