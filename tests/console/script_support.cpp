/*
 * Runs cart source in a Lua state and turns the outcome into plain C++ values that tests can
 * compare. Source is compiled on the main state and then executed on a separate Lua thread, so a
 * yielded program can be continued with further resumes. The readers look up globals through the
 * main state, which shares them with that thread.
 */
#include "tests/console/script_support.h"

#include <gtest/gtest.h>

#include "console/api.h"
#include "console/mem.h"
#include "lang/lauxlib.h"

cart_script::cart_script() : L(luaL_newstate()) { add_c_functions(L); }

cart_script::~cart_script() { lua_close(L); }

int cart_script::run(const std::string &src) {
  lua_settop(L, 0);  // the previous run's thread is done with
  if (luaL_loadbuffer(L, src.data(), src.size(), "=cart") != LUA_OK) {
    error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return LUA_ERRSYNTAX;
  }
  thread = lua_newthread(L);
  // The stack goes from chunk, thread to chunk, thread, chunk; the move then hands the top copy to
  // the new thread as the function its first resume calls.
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
  // An error value that is neither string nor number has no text, hence the "?".
  if (status != LUA_OK && status != LUA_YIELD)
    error = lua_tostring(thread, -1) ? lua_tostring(thread, -1) : "?";
  return status;
}

int32_t cart_script::number(const char *name) {
  lua_getglobal(L, name);
  // The type test keeps numeric strings at 0, since lua_tonumber would convert them.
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

namespace {

std::string shown(lua_State *L, int i) {
  switch (lua_type(L, i)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, i) ? "true" : "false";
    case LUA_TNUMBER: {
      // lua_tostring converts a number in place, so it works on a copy.
      lua_pushvalue(L, i);
      std::string t = lua_tostring(L, -1);
      lua_pop(L, 1);
      return t;
    }
    case LUA_TSTRING: {
      size_t n = 0;
      const char *s = lua_tolstring(L, i, &n);
      return "\"" + std::string(s, n) + "\"";
    }
    case LUA_TTABLE: {
      std::string t = "{";
      const int n = int(lua_rawlen(L, i));
      for (int k = 1; k <= n; k++) {
        lua_rawgeti(L, i, k);
        t += (k > 1 ? ", " : "") + shown(L, lua_gettop(L));
        lua_pop(L, 1);
      }
      return t + "}";
    }
    default: return luaL_typename(L, i);
  }
}

}  // namespace

std::string cart_script::results(const std::string &expressions) {
  if (run("__results = pack(" + expressions + ")") != LUA_OK) return "error: " + error;
  lua_getglobal(L, "__results");
  lua_getfield(L, -1, "n");
  // Numbers are 16.16 fixed point: a count of 3 is 0x30000, shifted down to 3. Using n instead of
  // the table's length keeps trailing nils.
  const int n = int(lua_tonumber(L, -1) >> 16);
  lua_pop(L, 1);
  std::string out;
  for (int k = 1; k <= n; k++) {
    lua_rawgeti(L, -1, k);
    out += (k > 1 ? ", " : "") + shown(L, lua_gettop(L));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return out;
}

int32_t cart_script::units(const std::string &src) {
  pstate.cycles_since_flip = 0;
  EXPECT_EQ(run(src), LUA_OK) << src << ": " << error;
  return pstate.cycles_since_flip / 2;
}

void expect_results(cart_script &c, std::initializer_list<results_case> cases) {
  // Cases share one state and run in order, so later ones see earlier side effects.
  for (const results_case &k : cases) EXPECT_EQ(c.results(k.call), k.expected) << k.call;
}
