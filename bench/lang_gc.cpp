// The collector: a full collection of a live heap of about 2 MiB (tables,
// strings and closures reachable from the globals), best and mean of 20.
#include <chrono>
#include <cstdio>

#include "lang/lauxlib.h"
#include "lang/lualib.h"

int main() {
  lua_set_cpu_cycles_slice_max(0x7FFFFFFF);  // no budget for building the heap
  lua_State *L = luaL_newstate();
  const char *build =
      "live = {}\n"
      "for i = 1, 4800 do\n"
      "  live[i] = {i, 'item' .. i, {x = i, y = -i}, function() return i end}\n"
      "end\n";
  if (luaL_loadstring(L, build) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    fprintf(stderr, "bench_lang_gc: %s\n", lua_tostring(L, -1));
    return 1;
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
  int kb = lua_gc(L, LUA_GCCOUNT, 0);
  double best = 1e9, sum = 0;
  const int N = 20;
  for (int i = 0; i < N; i++) {
    auto t0 = std::chrono::steady_clock::now();
    lua_gc(L, LUA_GCCOLLECT, 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < best) best = ms;
    sum += ms;
  }
  printf("full collection of a %d KiB live heap: best %.2f ms, mean %.2f ms (target under 5 ms)\n", kb, best,
         sum / N);
  lua_close(L);
  return 0;
}
