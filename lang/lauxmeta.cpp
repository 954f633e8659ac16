// Metatables kept in the registry by name, userdata checks, sub-tables,
// module registration and the version check of the auxiliary library.
#include "lang/lauxlib.h"

int luaL_newmetatable(lua_State *L, const char *tname) {
  luaL_getmetatable(L, tname);
  if (!lua_isnil(L, -1)) return 0;  // the name is taken: its table stays on the stack
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, tname);
  return 1;
}

void luaL_setmetatable(lua_State *L, const char *tname) {
  luaL_getmetatable(L, tname);
  lua_setmetatable(L, -2);
}

void *luaL_testudata(lua_State *L, int ud, const char *tname) {
  void *p = lua_touserdata(L, ud);
  if (p == nullptr || !lua_getmetatable(L, ud)) return nullptr;
  luaL_getmetatable(L, tname);
  if (!lua_rawequal(L, -1, -2)) p = nullptr;
  lua_pop(L, 2);
  return p;
}

void *luaL_checkudata(lua_State *L, int ud, const char *tname) {
  void *p = luaL_testudata(L, ud, tname);
  if (p == nullptr) {
    const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, ud));
    luaL_argerror(L, ud, msg);
  }
  return p;
}

int luaL_getsubtable(lua_State *L, int idx, const char *fname) {
  lua_getfield(L, idx, fname);
  if (lua_istable(L, -1)) return 1;
  lua_pop(L, 1);
  idx = lua_absindex(L, idx);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, idx, fname);
  return 0;
}

void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb) {
  lua_pushcfunction(L, openf);
  lua_pushstring(L, modname);
  lua_call(L, 1, 1);
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, modname);  // _LOADED[modname] = module
  lua_pop(L, 1);
  if (glb) {
    lua_pushvalue(L, -1);
    lua_setglobal(L, modname);
  }
}

void luaL_checkversion_(lua_State *L, lua_Number ver) {
  const lua_Number *v = lua_version(L);
  if (v != lua_version(nullptr)) luaL_error(L, "multiple Lua VMs detected");
  // Version numbers are plain integers; the formatter's "%d" takes a script number.
  if (*v != ver) luaL_error(L, "version mismatch: app. needs %d, Lua core provides %d", ver << 16, *v << 16);
  lua_pushinteger(L, -0x1234);
  if (lua_tointeger(L, -1) != -0x1234 || lua_tounsigned(L, -1) != static_cast<lua_Unsigned>(-0x1234))
    luaL_error(L, "bad conversion number->int; must recompile Lua with proper settings");
  lua_pop(L, 1);
}
