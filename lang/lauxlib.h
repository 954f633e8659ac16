// The auxiliary library: loading from strings, error positions, argument
// checks and conversions, text of values, tracebacks. Whole numbers placed
// in messages through "%d" are passed as script numbers (n << 16).
#pragma once
#include <cstddef>

#include "lang/lua.h"

struct luaL_Reg {
  const char *name;
  lua_CFunction func;
};

int luaL_loadbufferx(lua_State *L, const char *buff, size_t sz, const char *name, const char *mode);
#define luaL_loadbuffer(L, s, sz, n) luaL_loadbufferx(L, s, sz, n, nullptr)
// Compiles a NUL-terminated text; the chunk name is the text itself.
int luaL_loadstring(lua_State *L, const char *s);
lua_State *luaL_newstate();

// Pushes "chunk:line: " for the function at that level (1 = the caller of
// the running host function) and stores the line in kirna_runtime_line; the
// empty string when the level has no line.
void luaL_where(lua_State *L, int lvl);
[[noreturn]] int luaL_error(lua_State *L, const char *fmt, ...);
// For fast host functions, which run inside their caller's call record: the
// position is that of the calling script function.
[[noreturn]] int luaL_fasterror(lua_State *L, const char *fmt, ...);
[[noreturn]] int luaL_argerror(lua_State *L, int numarg, const char *extramsg);
void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level);
const char *luaL_tolstring(lua_State *L, int idx, size_t *len);
int luaL_len(lua_State *L, int idx);
int luaL_getmetafield(lua_State *L, int obj, const char *e);
int luaL_callmeta(lua_State *L, int obj, const char *e);

void luaL_checktype(lua_State *L, int narg, int t);
void luaL_checkany(lua_State *L, int narg);
lua_Number luaL_checknumber(lua_State *L, int numArg);
lua_Number luaL_optnumber(lua_State *L, int nArg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State *L, int numArg);
lua_Integer luaL_optinteger(lua_State *L, int nArg, lua_Integer def);
lua_Unsigned luaL_checkunsigned(lua_State *L, int numArg);
lua_Unsigned luaL_optunsigned(lua_State *L, int numArg, lua_Unsigned def);
const char *luaL_checklstring(lua_State *L, int numArg, size_t *l);
const char *luaL_optlstring(lua_State *L, int numArg, const char *def, size_t *l);
int luaL_checkoption(lua_State *L, int narg, const char *def, const char *const lst[]);
void luaL_checkstack(lua_State *L, int sz, const char *msg);
void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup);
int luaL_ref(lua_State *L, int t);
void luaL_unref(lua_State *L, int t, int ref);

// Status of luaL_loadfilex for a file that cannot be opened or read.
#define LUA_ERRFILE (LUA_ERRERR + 1)

// Chunks from a file ("@name"; NULL reads standard input as "=stdin"). A
// first line starting with "#" is skipped; a file starting with the
// signature byte is read in binary mode. Failures push "cannot %s %s: %s".
int luaL_loadfilex(lua_State *L, const char *filename, const char *mode);
#define luaL_loadfile(L, f) luaL_loadfilex(L, f, nullptr)
// Results of a file operation: true, or nil, the message ("name: reason")
// and the system's error number as a script number.
int luaL_fileresult(lua_State *L, int stat, const char *fname);
// Results of a process run: true or nil, "exit" or "signal", and the code.
int luaL_execresult(lua_State *L, int stat);

// Metatables kept in the registry under a type name.
int luaL_newmetatable(lua_State *L, const char *tname);
void luaL_setmetatable(lua_State *L, const char *tname);
void *luaL_testudata(lua_State *L, int ud, const char *tname);
void *luaL_checkudata(lua_State *L, int ud, const char *tname);
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))
// t[fname] of the table at idx, made as an empty table when it is not one;
// 1 when it already was.
int luaL_getsubtable(lua_State *L, int idx, const char *fname);
void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb);
void luaL_checkversion_(lua_State *L, lua_Number ver);
#define luaL_checkversion(L) luaL_checkversion_(L, LUA_VERSION_NUM)
// s with every occurrence of p replaced by r, pushed and returned.
const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r);

// String buffers: the first LUAL_BUFFERSIZE bytes inside the record, then a
// userdata block on the stack (which must stay on top while the buffer is
// used) of twice the size, or of the size asked for when that is larger.
#define LUAL_BUFFERSIZE 8192
struct luaL_Buffer {
  char *b;      // the current block
  size_t size;  // its capacity
  size_t n;     // bytes in use
  lua_State *L;
  char initb[LUAL_BUFFERSIZE];
};
void luaL_buffinit(lua_State *L, luaL_Buffer *B);
char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz);
void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l);
void luaL_addstring(luaL_Buffer *B, const char *s);
void luaL_addvalue(luaL_Buffer *B);
void luaL_pushresult(luaL_Buffer *B);
void luaL_pushresultsize(luaL_Buffer *B, size_t sz);
char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz);
#define luaL_addchar(B, c) ((void)((B)->n < (B)->size || luaL_prepbuffsize((B), 1)), ((B)->b[(B)->n++] = (c)))
#define luaL_addsize(B, s) ((B)->n += (s))
#define luaL_prepbuffer(B) luaL_prepbuffsize(B, LUAL_BUFFERSIZE)

#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)

#define luaL_argcheck(L, cond, numarg, extramsg) ((void)((cond) || luaL_argerror(L, (numarg), (extramsg))))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), nullptr))
#define luaL_checkint(L, n) ((int)luaL_checkinteger(L, (n)))
#define luaL_optint(L, n, d) ((int)luaL_optinteger(L, (n), (d)))
#define luaL_typename(L, i) lua_typename(L, lua_type(L, (i)))
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))
