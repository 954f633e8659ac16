// Base functions that carts reach (registered by the console one by one),
// and pcall and error, which only the bare-language runner registers.
#include <cstring>

#include "lang/hooks.h"
#include "lang/lauxlib.h"
#include "lang/lualib.h"

int luaB_next(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

// The metatable's iterator maker, or (iter, t, initial) for a plain table.
static int pairsmeta(lua_State *L, const char *method, int iszero, lua_CFunction iter) {
  if (!luaL_getmetafield(L, 1, method)) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushcfunction(L, iter);
    lua_pushvalue(L, 1);
    if (iszero) lua_pushinteger(L, 0);
    else lua_pushnil(L);
  } else {
    lua_pushvalue(L, 1);
    lua_call(L, 1, 3);
  }
  return 3;
}

int luaB_pairs(lua_State *L) { return pairsmeta(L, "__pairs", 0, luaB_next); }

static int ipairsaux(lua_State *L) {
  int i = luaL_checkint(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  i++;
  lua_pushinteger(L, i);
  lua_rawgeti(L, 1, i);
  return lua_isnil(L, -1) ? 1 : 2;
}

int luaB_ipairs(lua_State *L) { return pairsmeta(L, "__ipairs", 1, ipairsaux); }

int luaB_select(lua_State *L) {
  int n = lua_gettop(L);
  int t = lua_type(L, 1);
  if (t == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
    lua_pushinteger(L, n - 1);
    return 1;
  }
  int i = t == LUA_TNUMBER ? (int)lua_tointeger(L, 1) : luaL_checkint(L, 1);
  if (i < 0) i = n + i;
  else if (i > n) i = n;
  luaL_argcheck(L, 1 <= i, 1, "index out of range");
  return n - i;
}

int luaB_rawequal(lua_State *L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

int luaB_rawlen(lua_State *L) {
  int t = lua_type(L, 1);
  luaL_argcheck(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string expected");
  lua_pushinteger(L, (lua_Integer)lua_rawlen(L, 1));
  return 1;
}

int luaB_rawget(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_rawget(L, 1);
  return 1;
}

int luaB_rawset(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 1;
}

int luaB_getmetatable(lua_State *L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  luaL_getmetafield(L, 1, "__metatable");  // when present it hides the metatable
  return 1;
}

int luaB_setmetatable(lua_State *L) {
  int t = lua_type(L, 2);
  if (lua_type(L, 1) != LUA_TTABLE) luaL_checktype(L, 1, LUA_TTABLE);  // raises
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  // Only a table that has a metatable can have a protected one.
  if (lua_getmetatable(L, 1)) {
    lua_pop(L, 1);
    if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
  }
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

// The console keeps the message of a failing assert for its error report
// before the error is raised.
int luaB_assert(lua_State *L) {
  if (lua_toboolean(L, 1)) return lua_gettop(L);
  if (lua_gettop(L) < 2) {
    lua_console.assert_message("");
  } else {
    int t = lua_type(L, 2);
    lua_console.assert_message((t == LUA_TSTRING || t == LUA_TNUMBER) ? lua_tostring(L, 2) : nullptr);
  }
  luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
}

int luaB_tostring(lua_State *L) {
  luaL_checkany(L, 1);
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

int luaB_type(lua_State *L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, luaL_typename(L, 1));
  return 1;
}

static int finishpcall(lua_State *L, int ok) {
  if (!lua_checkstack(L, 1)) {  // no room for the status
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    lua_pushstring(L, "stack overflow");
    return 2;
  }
  lua_pushboolean(L, ok);
  lua_replace(L, 1);
  return lua_gettop(L);
}

static int pcallcont(lua_State *L) {
  int status = lua_getctx(L, nullptr);
  return finishpcall(L, status == LUA_YIELD);
}

int luaB_pcall(lua_State *L) {
  luaL_checkany(L, 1);
  lua_pushnil(L);
  lua_insert(L, 1);  // room for the status
  int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, pcallcont);
  return finishpcall(L, status == LUA_OK);
}

int luaB_error(lua_State *L) {
  int level = luaL_optint(L, 2, 1);
  lua_settop(L, 1);
  if (lua_isstring(L, 1) && level > 0) {
    luaL_where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}
