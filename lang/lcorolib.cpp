// Coroutine functions that carts reach: cocreate, coresume, costatus (and
// the runner's yield). A superyield inside a coroutine comes back from
// coresume as a yield of no values; lua_is_superyielded tells them apart.
#include "lang/lauxlib.h"
#include "lang/lualib.h"

static lua_State *getco(lua_State *L) {
  lua_State *co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  return co;
}

// Resumes co with the narg values on top of L; the count of results moved
// onto L, or -1 with the message on top of L.
static int auxresume(lua_State *L, lua_State *co, int narg) {
  if (!lua_checkstack(co, narg)) {
    lua_pushliteral(L, "corolib: too many arguments to resume");
    return -1;
  }
  if (lua_status(co) == LUA_OK && lua_gettop(co) == 0) {
    lua_pushliteral(L, "corolib: cannot resume dead coroutine");
    return -1;
  }
  lua_xmove(L, co, narg);
  int status = lua_resume(co, L, narg);
  if (status == LUA_OK || status == LUA_YIELD) {
    int nres = lua_gettop(co);
    if (!lua_checkstack(L, nres + 1)) {
      lua_pop(co, nres);
      lua_pushliteral(L, "corolib: too many results to resume");
      return -1;
    }
    lua_xmove(co, L, nres);
    return nres;
  }
  lua_xmove(co, L, 1);  // the error object
  return -1;
}

int luaB_coresume(lua_State *L) {
  lua_State *co = getco(L);
  int r = auxresume(L, co, lua_gettop(L) - 1);
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  lua_insert(L, -(r + 1));
  return r + 1;
}

int luaB_cocreate(lua_State *L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State *NL = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, NL, 1);
  return 1;
}

int luaB_costatus(lua_State *L) {
  lua_State *co = getco(L);
  if (L == co) {
    lua_pushliteral(L, "running");
    return 1;
  }
  switch (lua_status(co)) {
    case LUA_YIELD: lua_pushliteral(L, "suspended"); break;
    case LUA_OK: {
      lua_Debug ar;
      if (lua_getstack(co, 0, &ar) > 0) lua_pushliteral(L, "normal");
      else if (lua_gettop(co) == 0) lua_pushliteral(L, "dead");
      else lua_pushliteral(L, "suspended");  // created, not yet started
      break;
    }
    default: lua_pushliteral(L, "dead"); break;
  }
  return 1;
}

int luaB_yield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }
