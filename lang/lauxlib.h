// The auxiliary library: loading from strings, error positions, argument
// checks and conversions, text of values, tracebacks. Whole numbers placed
// in messages through "%d" are passed as script numbers (n << 16).
#pragma once
#include <cstddef>

#include "lang/lua.h"

struct luaL_Reg {
  const char* name;
  lua_CFunction func;
};

int luaL_loadbufferx(lua_State* L, const char* buff, size_t sz, const char* name, const char* mode);
#define luaL_loadbuffer(L, s, sz, n) luaL_loadbufferx(L, s, sz, n, nullptr)
// Compiles a NUL-terminated text; the chunk name is the text itself.
int luaL_loadstring(lua_State* L, const char* s);
lua_State* luaL_newstate();

// Pushes "chunk:line: " for the function at that level (1 = the caller of
// the running host function) and stores the line in kirna_runtime_line; the
// empty string when the level has no line.
void luaL_where(lua_State* L, int lvl);
[[noreturn]] int luaL_error(lua_State* L, const char* fmt, ...);
// For fast host functions, which run inside their caller's call record: the
// position is that of the calling script function.
[[noreturn]] int luaL_fasterror(lua_State* L, const char* fmt, ...);
[[noreturn]] int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level);
const char* luaL_tolstring(lua_State* L, int idx, size_t* len);
int luaL_len(lua_State* L, int idx);
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);

void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State* L, int numArg);
lua_Integer luaL_optinteger(lua_State* L, int nArg, lua_Integer def);
lua_Unsigned luaL_checkunsigned(lua_State* L, int numArg);
lua_Unsigned luaL_optunsigned(lua_State* L, int numArg, lua_Unsigned def);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]);
void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_setfuncs(lua_State* L, const luaL_Reg* l, int nup);
int luaL_ref(lua_State* L, int t);
void luaL_unref(lua_State* L, int t, int ref);

#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)

#define luaL_argcheck(L, cond, numarg, extramsg) ((void)((cond) || luaL_argerror(L, (numarg), (extramsg))))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), nullptr))
#define luaL_checkint(L, n) ((int)luaL_checkinteger(L, (n)))
#define luaL_optint(L, n, d) ((int)luaL_optinteger(L, (n), (d)))
#define luaL_typename(L, i) lua_typename(L, lua_type(L, (i)))
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))
