// Buffered input for the lexer, and growable byte buffers.
#pragma once
#include "lang/llimits.h"
#include "lang/lmem.h"

#define EOZ (-1)  // end of stream

struct Zio {
  size_t n;       // bytes still unread
  const char *p;  // current position
  lua_Reader reader;
  void *data;
  lua_State *L;
};

// The cast makes byte 0xFF read as 255, so it can't be mistaken for EOZ.
#define zgetc(z) (((z)->n--) > 0 ? cast_uchar(*(z)->p++) : luaZ_fill(z))

struct Mbuffer {
  char *buffer;
  size_t n;
  size_t buffsize;
};

#define luaZ_initbuffer(L, buff) ((buff)->buffer = nullptr, (buff)->n = 0, (buff)->buffsize = 0)
#define luaZ_buffer(buff) ((buff)->buffer)
#define luaZ_sizebuffer(buff) ((buff)->buffsize)
#define luaZ_bufflen(buff) ((buff)->n)
#define luaZ_resetbuffer(buff) ((buff)->n = 0)
// The old buffsize goes to the reallocator before being overwritten; size is evaluated twice.
#define luaZ_resizebuffer(L, buff, size) \
  ((buff)->buffer = luaM_reallocvchar(L, (buff)->buffer, (buff)->buffsize, size), (buff)->buffsize = size)
#define luaZ_freebuffer(L, buff) luaZ_resizebuffer(L, buff, 0)

// Growth may move the block, so refetch pointers taken earlier.
char *luaZ_openspace(lua_State *L, Mbuffer *buff, size_t n);
void luaZ_init(lua_State *L, Zio *z, lua_Reader reader, void *data);
// Returns the bytes missing, so 0 means success: asking for 10 when the stream ends after 4 gives
// 6.
size_t luaZ_read(Zio *z, void *b, size_t n);
int luaZ_fill(Zio *z);
