// A brel_malloc/brel_free pair against the system's malloc/free pair.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/mem.h"

namespace {

// Keeps the compiler from dropping the allocation.
void keep(void *p) { asm volatile("" : : "g"(p) : "memory"); }

// Times the whole loop and divides by n, so the loop and any call that is not inlined count
// towards the figure. Taking the callable's own type, not a std::function, lets the compiler
// inline it. n must be above zero, because it is the divisor.
template <typename F>
double ns_per_pair(long n, F pair) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) pair();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / n;
}

}  // namespace

int main() {
  const long n = 5000000;
  const uint32_t sizes[] = {8, 32, 128, 512, 4096};
  std::printf("allocation pair (allocate then free at once), %ld pairs per size\n", n);
  std::printf("%8s %10s %10s %10s %10s %10s\n", "bytes", "brel ns", "malloc ns", "calloc ns", "vs malloc",
              "vs calloc");
  for (uint32_t size : sizes) {
    double brel = ns_per_pair(n, [size] {
      void *p = brel_malloc(size);
      keep(p);
      brel_free(p);
    });
    double sys = ns_per_pair(n, [size] {
      void *p = std::malloc(size);
      keep(p);
      std::free(p);
    });
    // calloc is the closer match for brel_malloc, since both hand back zeroed memory, while malloc
    // skips that work.
    double zeroed = ns_per_pair(n, [size] {
      void *p = std::calloc(1, size);
      keep(p);
      std::free(p);
    });
    // Ratios above 1 mean the brel pair is slower: 30 ns against 15 ns prints 2.00x.
    std::printf("%8u %10.2f %10.2f %10.2f %9.2fx %9.2fx\n", size, brel, sys, zeroed, brel / sys,
                brel / zeroed);
  }
  std::printf("target: at most 2x the system's malloc/free (brel_malloc also zeroes, brel_free poisons)\n");
  return 0;
}
