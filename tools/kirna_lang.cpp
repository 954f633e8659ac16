// kirna-lang: the bare script language from the command line.
//   kirna-lang --list FILE   compiles FILE and prints the listing of its
//                            functions (the layout of the reference "-l").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lang/lfunc.h"
#include "lang/lobject.h"
#include "lang/lprint.h"
#include "lang/lstate.h"

static void* plain_alloc(void*, void* ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  return realloc(ptr, nsize);
}

struct Source {
  std::string text;
  bool given;
};

static const char* read_all(lua_State*, void* ud, size_t* size) {
  Source* s = static_cast<Source*>(ud);
  if (s->given) {
    *size = 0;
    return nullptr;
  }
  s->given = true;
  *size = s->text.size();
  return s->text.data();
}

static int usage() {
  fprintf(stderr, "usage: kirna-lang --list FILE\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "--list") != 0) return usage();
  const char* path = argv[2];
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "kirna-lang: cannot open %s\n", path);
    return 1;
  }
  Source src{std::string(), false};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) src.text.append(buf, n);
  fclose(f);
  lua_State* L = lua_newstate(plain_alloc, nullptr);
  if (!L) {
    fprintf(stderr, "kirna-lang: not enough memory\n");
    return 1;
  }
  std::string chunkname = std::string("@") + path;
  int status = lua_load(L, read_all, &src, chunkname.c_str(), "t");
  if (status != LUA_OK) {
    fprintf(stderr, "kirna-lang: %s\n", lua_tostring(L, -1));
    lua_close(L);
    return 1;
  }
  luaP_listing(stdout, clLvalue(L->top - 1)->p);
  lua_close(L);
  return 0;
}
