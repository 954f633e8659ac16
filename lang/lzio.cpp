// Buffered input and growable byte buffers.
#include "lang/lzio.h"

#include <cstring>

#include "lang/lmem.h"
#include "lang/lstate.h"

int luaZ_fill(Zio *z) {
  size_t size;
  const char *buff = z->reader(z->L, z->data, &size);
  if (buff == nullptr || size == 0) return EOZ;
  z->n = size - 1;  // the first byte is returned now
  z->p = buff;
  return cast_uchar(*(z->p++));
}

void luaZ_init(lua_State *L, Zio *z, lua_Reader reader, void *data) {
  z->L = L;
  z->reader = reader;
  z->data = data;
  z->n = 0;
  z->p = nullptr;
}

size_t luaZ_read(Zio *z, void *b, size_t n) {
  char *out = static_cast<char *>(b);
  while (n) {
    if (z->n == 0) {
      if (luaZ_fill(z) == EOZ) return n;  // bytes missing
      z->n++;                             // luaZ_fill consumed the first byte: put it back
      z->p--;
    }
    size_t m = n <= z->n ? n : z->n;
    memcpy(out, z->p, m);
    z->n -= m;
    z->p += m;
    out += m;
    n -= m;
  }
  return 0;
}

char *luaZ_openspace(lua_State *L, Mbuffer *buff, size_t n) {
  if (n > buff->buffsize) {
    if (n < LUA_MINBUFFER) n = LUA_MINBUFFER;
    luaZ_resizebuffer(L, buff, n);
  }
  return buff->buffer;
}
