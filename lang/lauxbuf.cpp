// String buffers of the auxiliary library, and luaL_gsub built on them.
//
// A buffer starts in the block inside its record; when it outgrows that, its
// bytes move to a userdata block pushed on the stack, which the buffer's
// user must leave on top while the buffer is in use.
#include <cstring>

#include "lang/lauxlib.h"

static bool buffonstack(const luaL_Buffer *B) { return B->b != B->initb; }

void luaL_buffinit(lua_State *L, luaL_Buffer *B) {
  B->L = L;
  B->b = B->initb;
  B->n = 0;
  B->size = LUAL_BUFFERSIZE;
}

char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz) {
  lua_State *L = B->L;
  if (B->size - B->n >= sz) return B->b + B->n;
  size_t newsize = B->size * 2;
  if (newsize - B->n < sz) newsize = B->n + sz;
  if (newsize < B->n || newsize - B->n < sz) luaL_error(L, "buffer too large");
  char *newbuff = static_cast<char *>(lua_newuserdata(L, newsize));
  std::memcpy(newbuff, B->b, B->n);
  if (buffonstack(B)) lua_remove(L, -2);  // the old block
  B->b = newbuff;
  B->size = newsize;
  return B->b + B->n;
}

char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz) {
  luaL_buffinit(L, B);
  return luaL_prepbuffsize(B, sz);
}

void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l) {
  if (l == 0) return;
  std::memcpy(luaL_prepbuffsize(B, l), s, l);
  luaL_addsize(B, l);
}

void luaL_addstring(luaL_Buffer *B, const char *s) { luaL_addlstring(B, s, std::strlen(s)); }

void luaL_addvalue(luaL_Buffer *B) {
  lua_State *L = B->L;
  size_t l;
  const char *s = lua_tolstring(L, -1, &l);
  if (buffonstack(B)) lua_insert(L, -2);  // the value below the block, which stays on top
  luaL_addlstring(B, s, l);
  lua_remove(L, buffonstack(B) ? -2 : -1);
}

void luaL_pushresult(luaL_Buffer *B) {
  lua_State *L = B->L;
  lua_pushlstring(L, B->b, B->n);
  if (buffonstack(B)) lua_remove(L, -2);
}

void luaL_pushresultsize(luaL_Buffer *B, size_t sz) {
  luaL_addsize(B, sz);
  luaL_pushresult(B);
}

const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r) {
  size_t l = std::strlen(p);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // An empty pattern matches nowhere: the text is copied as it is.
  for (const char *wild; l > 0 && (wild = std::strstr(s, p)) != nullptr; s = wild + l) {
    luaL_addlstring(&b, s, static_cast<size_t>(wild - s));
    luaL_addstring(&b, r);
  }
  luaL_addstring(&b, s);
  luaL_pushresult(&b);
  return lua_tostring(L, -1);
}
