// The console's memory map: whole-screen copies and fills through the bulk
// operations, and single bytes through kirna_poke / kirna_peek by region.
#include <chrono>
#include <cstdio>

#include "console/mem.h"
#include "engine/gfx.h"
#include "storage/cart.h"

namespace {

// Keeps the compiler from dropping a result.
void keep(int32_t v) { asm volatile("" : : "g"(v) : "memory"); }

// Returns the mean time of one call in nanoseconds, loop overhead included. The callable receives
// the loop index, which lets it vary the address or value from call to call.
template <typename F>
double ns_per_call(long n, F call) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) call(i);
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / n;
}

kirna_cart *cart() { return pstate.ram_cart; }

}  // namespace

int main() {
  pstate.ram_cart = brel_create_kirna_cart();
  // The pages must exist before draw_target is pointed at the first of them.
  for (cbitmap *&page : pstate.display_page) page = brel_create_bitmap(128, 128, 8);
  pstate.draw_target = pstate.display_page[0];
  reset_registers_for_program();
  // Fills memory with varied bytes but leaves out 0x5F00 to 0x5FFF, so the register values just
  // set by reset_registers_for_program are not overwritten.
  for (int a = 0; a < 0x10000; a++)
    if (a < 0x5F00 || a >= 0x6000) kirna_poke(&pstate, cart(), a, a * 7);

  const long copies = 20000;
  std::printf("bulk operations on the 0x2000 screen bytes, %ld calls each\n", copies);
  std::printf("%-36s %10s\n", "operation", "us/call");
  const struct {
    const char *name;
    int32_t dest, src;
  } copy_cases[] = {
      {"memcpy upper ram -> screen", 0x6000, 0x8000},
      {"memcpy screen -> upper ram", 0x8000, 0x6000},
      {"memcpy sprite sheet -> screen", 0x6000, 0x0000},
      {"memcpy screen -> screen (overlap)", 0x6040, 0x6000},
  };
  for (auto c : copy_cases) {
    // The overlapping copy starts 0x40 bytes into the screen, so it is shortened by as much:
    // 0x6040 + 0x1FC0 ends exactly at 0x8000 and does not run into upper RAM. Its source and
    // destination share all but 0x40 bytes.
    const int32_t len = c.dest == 0x6040 ? 0x2000 - 0x40 : 0x2000;
    double ns = ns_per_call(copies, [&](long) { kirna_memcpy(&pstate, cart(), c.dest, c.src, len); });
    std::printf("%-36s %10.2f\n", c.name, ns / 1000);
  }
  double fill =
      ns_per_call(copies, [](long i) { kirna_memset(&pstate, cart(), 0x6000, int32_t(i), 0x2000); });
  std::printf("%-36s %10.2f\n", "memset screen", fill / 1000);
  std::printf("target: memcpy of the screen under 20 us\n\n");

  const long bytes = 20000000;
  std::printf("single bytes, %ld calls per region\n", bytes);
  std::printf("%-36s %10s %10s\n", "region", "poke ns", "peek ns");
  const struct {
    const char *name;
    int32_t base, size;
  } regions[] = {
      {"sprite sheet 0x0000", 0x0000, 0x1000},  {"map 0x2000", 0x2000, 0x1000},
      {"sound effects 0x3200", 0x3200, 0x1100}, {"general ram 0x4300", 0x4300, 0x1B00},
      {"registers 0x5F40", 0x5F40, 0x0C},       {"screen 0x6000", 0x6000, 0x2000},
      {"upper ram 0x8000", 0x8000, 0x8000},
  };
  for (auto r : regions) {
    // The remainder keeps each address inside its region, however many calls are made. For the
    // registers, r.size is 12, so the pokes cycle through 0x5F40 to 0x5F4B and start again.
    double poke = ns_per_call(
        bytes, [&](long i) { kirna_poke(&pstate, cart(), r.base + int32_t(i % r.size), int32_t(i)); });
    // Reads back the region that the poke loop has just written. keep makes each result count as
    // used, so the compiler cannot discard the peek.
    double peek =
        ns_per_call(bytes, [&](long i) { keep(kirna_peek(&pstate, cart(), r.base + int32_t(i % r.size))); });
    std::printf("%-36s %10.2f %10.2f\n", r.name, poke, peek);
  }
  return 0;
}
