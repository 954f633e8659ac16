#include "tests/console/script_support.h"

#include "console/api.h"
#include "lang/lauxlib.h"

cart_script::cart_script() : L(luaL_newstate()) { add_c_functions(L); }

cart_script::~cart_script() { lua_close(L); }

int cart_script::run(const std::string &src) {
  if (luaL_loadbuffer(L, src.data(), src.size(), "=cart") != LUA_OK) {
    error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return LUA_ERRSYNTAX;
  }
  thread = lua_newthread(L);
  lua_pushvalue(L, -2);
  lua_xmove(L, thread, 1);
  lua_remove(L, -2);  // the thread stays on the stack, out of the collector's reach
  return resume();
}

int cart_script::resume() {
  lua_reset_cpu_cycles();
  lua_cpu_prepare_for_slice();
  // Far more than any test spends, yet low enough for a superyield (flip)
  // to end the slice.
  lua_set_cpu_cycles_slice_max(0x3FFFFFFF);
  lua_cpu_prepare_for_resume();
  const int status = lua_resume(thread, nullptr, 0);
  if (status != LUA_OK && status != LUA_YIELD) error = lua_tostring(thread, -1) ? lua_tostring(thread, -1) : "?";
  return status;
}

int32_t cart_script::number(const char *name) {
  lua_getglobal(L, name);
  const int32_t n = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
  lua_pop(L, 1);
  return n;
}

bool cart_script::truth(const char *name) {
  lua_getglobal(L, name);
  const bool b = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return b;
}

std::string cart_script::text(const char *name) {
  lua_getglobal(L, name);
  size_t n = 0;
  const char *s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
  std::string t = s ? std::string(s, n) : "";
  lua_pop(L, 1);
  return t;
}
