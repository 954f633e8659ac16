// Precompiled chunks: the loader and the writer. Little-endian, with 4-byte
// ints, sizes, instructions and numbers (16.16).
#pragma once
#include "lang/lobject.h"
#include "lang/lzio.h"

#define LUAC_HEADERSIZE 18

// Loads a precompiled chunk (the stream is past its first byte) and leaves
// its main closure on the stack; errors are "NAME: KIND precompiled chunk".
Closure *luaU_undump(lua_State *L, Zio *Z, Mbuffer *buff, const char *name);
// The 18 header bytes.
void luaU_header(lu_byte *h);
// Writes a function; the first non-zero status of the writer is returned.
int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip);
