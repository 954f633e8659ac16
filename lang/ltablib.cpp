// Table functions that carts reach: add, del, deli, count, pack, unpack.
// Elements are read and written raw; positions are the integer parts of
// script numbers; the per-element work is charged through the console's
// spend_cpu hook.
#include <climits>

#include "lang/hooks.h"
#include "lang/lauxlib.h"
#include "lang/lualib.h"

static bool is_table(lua_State *L) { return lua_type(L, 1) == LUA_TTABLE; }

// add(t, v [, i]): the value comes before the position.
int tinsert(lua_State *L) {
  if (!is_table(L) || lua_gettop(L) < 2) return 0;
  int e = luaL_len(L, 1) + 1;
  if (lua_gettop(L) == 2) {
    lua_pushvalue(L, 2);
    lua_rawseti(L, 1, e);
    return 1;
  }
  int i = (lua_tonumberx(L, 3, nullptr) >> 16);
  lua_settop(L, 2);
  luaL_argcheck(L, 1 <= i && i <= e, 3, "position out of bounds");
  for (int k = e; k > i; k--) {
    lua_rawgeti(L, 1, k - 1);
    lua_rawseti(L, 1, k);
  }
  lua_console.spend_cpu(e - i);
  lua_pushvalue(L, 2);
  lua_rawseti(L, 1, i);
  return 1;
}

// Removes t[i] (pushed beforehand by the caller), shifting the rest down.
static void close_gap(lua_State *L, int i, int n) {
  for (; i < n; i++) {
    lua_rawgeti(L, 1, i + 1);
    lua_rawseti(L, 1, i);
  }
  lua_pushnil(L);
  lua_rawseti(L, 1, n);
}

// deli(t [, i]): a position that is nil or not a number reads as 0.
int tremove(lua_State *L) {
  if (!is_table(L)) return 0;
  int n = luaL_len(L, 1);
  int i = lua_gettop(L) >= 2 ? (lua_tonumberx(L, 2, nullptr) >> 16) : n;
  if (i < 1 || i > n) return 0;
  lua_rawgeti(L, 1, i);
  lua_console.spend_cpu(n - i);
  close_gap(L, i, n);
  return 1;
}

// del(t, v): the first element equal to v by ==.
int tdel(lua_State *L) {
  if (lua_gettop(L) < 2 || !is_table(L)) return 0;
  int n = luaL_len(L, 1);
  if (n < 1) {
    lua_console.spend_cpu(n);
    return 0;
  }
  int found = 0;
  for (int k = 1; k <= n && !found; k++) {
    lua_rawgeti(L, 1, k);
    if (lua_compare(L, -1, 2, LUA_OPEQ)) found = k;
    lua_pop(L, 1);
  }
  lua_console.spend_cpu(n);
  if (!found) return 0;
  lua_rawgeti(L, 1, found);
  close_gap(L, found, n);
  return 1;
}

// count(t [, v]): the length, or how many of t[1..n] equal v.
int tcount(lua_State *L) {
  if (!is_table(L)) return 0;
  int n = luaL_len(L, 1);
  if (lua_gettop(L) < 2) {
    lua_console.spend_cpu(0);
    lua_pushinteger(L, n);
    return 1;
  }
  int count = 0;
  if (n < 1) {
    lua_console.spend_cpu(0);
  } else {
    for (int k = 1; k <= n; k++) {
      lua_rawgeti(L, 1, k);
      if (lua_compare(L, -1, 2, LUA_OPEQ)) count++;
      lua_pop(L, 1);
    }
    lua_console.spend_cpu(n);
  }
  lua_pushinteger(L, count);
  return 1;
}

static int pack(lua_State *L) {
  int n = lua_gettop(L);
  lua_createtable(L, n, 1);
  lua_insert(L, 1);
  for (int i = n; i >= 1; i--) lua_rawseti(L, 1, i);
  lua_pushinteger(L, n);
  lua_setfield(L, 1, "n");
  lua_console.spend_cpu(2 * n);
  return 1;
}

static int unpack(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int i = luaL_optint(L, 2, 1);
  int e = luaL_opt(L, luaL_checkint, 3, luaL_len(L, 1));
  if (i > e) return 0;
  unsigned int n = (unsigned int)e - (unsigned int)i;  // results - 1
  if (n >= (unsigned int)INT_MAX || !lua_checkstack(L, (int)++n)) luaL_error(L, "too many results to unpack");
  lua_rawgetrange(L, 1, i, e);
  lua_console.spend_cpu(2 * (int)n);
  return (int)n;
}

// trace([co,] [message [, level]]).
int db_traceback(lua_State *L) {
  int arg = 0;
  lua_State *L1 = L;
  if (lua_isthread(L, 1)) {
    arg = 1;
    L1 = lua_tothread(L, 1);
  }
  const char *msg = lua_tostring(L, arg + 1);
  if (msg == nullptr && !lua_isnoneornil(L, arg + 1)) {
    lua_pushvalue(L, arg + 1);  // not a text: returned unchanged
  } else {
    int level = luaL_optint(L, arg + 2, (L == L1) ? 1 : 0);
    luaL_traceback(L, L1, msg, level);
  }
  return 1;
}

const luaL_Reg kirna_cart_functions[] = {
    {"next", luaB_next},
    {"setmetatable", luaB_setmetatable},
    {"getmetatable", luaB_getmetatable},
    {"rawequal", luaB_rawequal},
    {"rawlen", luaB_rawlen},
    {"rawget", luaB_rawget},
    {"rawset", luaB_rawset},
    {"assert", luaB_assert},
    {"select", luaB_select},
    {"__pairs__", luaB_pairs},
    {"__ipairs__", luaB_ipairs},
    {"tostring", luaB_tostring},
    {"__tostring__", luaB_tostring},
    {"__type", luaB_type},
    {"__select", luaB_select},
    {"type", luaB_type},
    {"cocreate", luaB_cocreate},
    {"costatus", luaB_costatus},
    {"coresume", luaB_coresume},
    {"__coresume", luaB_coresume},
    {"add", tinsert},
    {"del", tdel},
    {"deli", tremove},
    {"count", tcount},
    {"pack", pack},
    {"unpack", unpack},
    {"trace", db_traceback},
    {"__trace", db_traceback},
    {nullptr, nullptr},
};

void luaL_openlibs(lua_State *L) {
  lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
  }
  lua_pop(L, 1);
}
