// kirna-lang: the bare script language from the command line.
//   kirna-lang [--slice N] [--count] FILE
//       compiles FILE and runs it as a thread in slices of N cycles
//       (unlimited by default), with the language's cart functions, printh
//       (one value and a newline to standard output), yield, and, for tests,
//       pcall and error. The coresume of carts is a resume wrapper that
//       resumes a coroutine again while it is stopped by a superyield, as
//       the console's prelude does. --count prints the number of slices and
//       of cycles to standard error at the end.
//   kirna-lang --list FILE
//       compiles FILE and prints the listing of its functions.
// Exit status: 0 when the program ends, 1 on a compile or runtime error, 2
// on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/lauxlib.h"
#include "lang/lfunc.h"
#include "lang/lobject.h"
#include "lang/lprint.h"
#include "lang/lstate.h"
#include "lang/lualib.h"

static void* plain_alloc(void*, void* ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  return realloc(ptr, nsize);
}

static int usage() {
  fprintf(stderr, "usage: kirna-lang [--slice N] [--count] FILE\n       kirna-lang --list FILE\n");
  return 2;
}

static int printh(lua_State* L) {
  size_t len;
  const char* s = luaL_tolstring(L, 1, &len);
  fwrite(s, 1, len, stdout);
  fputc('\n', stdout);
  return 0;
}

static int is_superyielded(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  lua_pushboolean(L, co != nullptr && lua_is_superyielded(co));
  return 1;
}

// The resume wrapper that carts see as coresume: a superyield inside the
// coroutine suspends it and then its resumer; in the next slice the wrapper
// resumes it where it stopped. Whether a coroutine stopped by a superyield is
// asked of that coroutine, so an ordinary yield's values are never lost to a
// superyield elsewhere.
static const char prelude[] =
    "local resume, superyielded = __coresume, __cosuperyielded\n"
    "__cosuperyielded = nil\n"
    "coresume = function(co, ...)\n"
    "  local ok, v = resume(co, ...)\n"
    "  while superyielded(co) do ok, v = resume(co, ...) end\n"
    "  return ok, v\n"
    "end\n";

static void register_library(lua_State* L) {
  for (const luaL_Reg* r = kirna_cart_functions; r->name != nullptr; r++) lua_register(L, r->name, r->func);
  lua_register(L, "pairs", luaB_pairs);
  lua_register(L, "ipairs", luaB_ipairs);
  lua_register(L, "yield", luaB_yield);
  lua_register(L, "printh", printh);
  lua_register(L, "pcall", luaB_pcall);
  lua_register(L, "error", luaB_error);
  lua_register(L, "__cosuperyielded", is_superyielded);
}

static bool read_file(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

int main(int argc, char** argv) {
  bool list = false, count = false;
  long slice = 0;  // 0: unlimited
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (strcmp(argv[i], "--count") == 0) {
      count = true;
    } else if (strcmp(argv[i], "--slice") == 0 && i + 1 < argc) {
      char* end;
      slice = strtol(argv[++i], &end, 10);
      if (*end != '\0' || slice <= 0 || slice > 0x7FFFFFFF) return usage();
    } else if (argv[i][0] == '-' || path != nullptr) {
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) return usage();
  std::string text;
  if (!read_file(path, &text)) {
    fprintf(stderr, "kirna-lang: cannot open %s\n", path);
    return 1;
  }
  lua_State* L = lua_newstate(plain_alloc, nullptr);
  if (!L) {
    fprintf(stderr, "kirna-lang: not enough memory\n");
    return 1;
  }
  lua_gc(L, LUA_GCSTOP, 0);
  std::string chunkname = std::string("@") + path;
  if (luaL_loadbufferx(L, text.data(), text.size(), chunkname.c_str(), list ? "t" : nullptr) != LUA_OK) {
    fprintf(stderr, "kirna-lang: %s\n", lua_tostring(L, -1));
    lua_close(L);
    return 1;
  }
  if (list) {
    luaP_listing(stdout, clLvalue(L->top - 1)->p);
    lua_close(L);
    return 0;
  }
  register_library(L);
  if (luaL_loadstring(L, prelude) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    fprintf(stderr, "kirna-lang: prelude: %s\n", lua_tostring(L, -1));
    lua_close(L);
    return 1;
  }
  lua_State* co = lua_newthread(L);
  lua_pushvalue(L, -2);  // the program's main function
  lua_xmove(L, co, 1);
  lua_reset_cpu_cycles();
  long slices = 0;
  long long cycles = 0;
  int status;
  for (;;) {
    lua_cpu_prepare_for_slice();
    lua_set_cpu_cycles_slice_max(slice > 0 ? (int)slice : 0x7FFFFFFF);
    lua_cpu_prepare_for_resume();
    status = lua_resume(co, nullptr, 0);
    slices++;
    cycles += cpu_cycles_slice;
    if (status != LUA_YIELD) break;
    lua_settop(co, 0);  // a yield of the program thread itself: its values go nowhere
  }
  fflush(stdout);
  int rc = 0;
  if (status != LUA_OK) {
    fprintf(stderr, "kirna-lang: %s\n", lua_tostring(co, -1));
    lua_getglobal(co, "__trace");
    if (lua_pcall(co, 0, 1, 0) == LUA_OK && lua_isstring(co, -1)) fprintf(stderr, "%s\n", lua_tostring(co, -1));
    rc = 1;
  }
  if (count) fprintf(stderr, "slices %ld cycles %lld\n", slices, cycles);
  lua_close(L);
  return rc;
}
