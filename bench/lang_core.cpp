// Language core figures: integer-key table gets and sets, and mixed
// fixed-point operations through the arithmetic dispatch.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lang/lobject.h"
#include "lang/lstate.h"
#include "lang/ltable.h"

// Times the table functions and luaO_arith by calling them directly from C++, with no script or
// interpreter loop in between. One table serves both halves of the table test, first with positive
// keys and then with negative ones. The values read back are summed and the arithmetic results
// chained, and both totals are printed, so the measured work has a visible result.
static void *plain_alloc(void *, void *ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  return realloc(ptr, nsize);
}

static double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main() {
  lua_State *L = lua_newstate(plain_alloc, nullptr);
  Table *t = luaH_new(L);
  // The table goes on the Lua stack so that the collector can reach it and does not free it while
  // the sets allocate memory.
  sethvalue(L, L->top, t);
  L->top++;

  // 10^6 sets then 10^6 gets over keys 1..1000 (array part) and 10^6 of
  // each over negative keys (hash part).
  const int N = 1000000;
  auto t0 = std::chrono::steady_clock::now();
  TValue v;
  for (int i = 0; i < N; i++) {
    setnvalue(&v, i);
    // The first 1,000 sets insert the keys and the rest overwrite them. At the end key 1 holds
    // 999000 and key 1000 holds 999999.
    luaH_setint(L, t, 1 + i % 1000, &v);
  }
  double set_array = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  // Needs 64 bits: each of the two get loops adds 999,499,500,000.
  int64_t sum = 0;
  for (int i = 0; i < N; i++) sum += nvalue(luaH_getint(t, 1 + i % 1000));
  double get_array = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < N; i++) {
    setnvalue(&v, i);
    luaH_setint(L, t, -(1 + i % 1000), &v);
  }
  double set_hash = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < N; i++) sum += nvalue(luaH_getint(t, -(1 + i % 1000)));
  double get_hash = seconds_since(t0);

  // 10^7 mixed operations: add, sub, mul, div, mod, and, shl, idiv, unm, xor.
  const int M = 10000000;
  static const int ops[] = {0, 1, 2, 3, 4, 6, 9, 15, 19, 8};
  t0 = std::chrono::steady_clock::now();
  lua_Number acc = 0x18000;
  for (int i = 0; i < M; i++) {
    // Runs from 0x10000 to 0x40C000 and is never zero, so the division and modulo steps have a
    // nonzero divisor.
    lua_Number b = (lua_Number)((i & 0xFF) << 14) + 0x10000;
    acc = luaO_arith(ops[i % 10], acc, b);
    // Mixes in the loop index so that acc keeps changing; each operation takes the previous result
    // as its input.
    acc ^= i;
  }
  double mixed = seconds_since(t0);

  printf("table sets, array part: %.2f ns each (10^6)\n", set_array * 1e9 / N);
  printf("table gets, array part: %.2f ns each (10^6)\n", get_array * 1e9 / N);
  printf("table sets, hash part:  %.2f ns each (10^6)\n", set_hash * 1e9 / N);
  printf("table gets, hash part:  %.2f ns each (10^6)\n", get_hash * 1e9 / N);
  printf("mixed fixed-point ops:  %.2f ns each, %.1f ms for 10^7\n", mixed * 1e9 / M, mixed * 1e3);
  printf("(checksums %lld %d)\n", (long long)sum, acc);
  lua_close(L);
  return 0;
}
