// The auxiliary library.
#include "lang/lauxlib.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lang/hooks.h"
#include "lang/lobject.h"

// Line numbers as text: lines above 32767 do not fit the formatter's "%d",
// which takes a script number.
struct line_text {
  // An int takes at most 11 characters plus the terminator, so 16 bytes hold it uncut. The text
  // dies with its object; a temporary lasts until the call it is an argument of has returned.
  char text[16];
  explicit line_text(int line) { snprintf(text, sizeof text, "%d", line); }
};

// Traceback cut: levels 1..LEVELS1-2 and the LEVELS2+1 outermost ones when a
// thread is deeper than LEVELS1 + LEVELS2.
#define LEVELS1 12
#define LEVELS2 10

// A global name for a function: a string key of the globals table, or of a
// table in it, whose value is the function. Leaves the name on the stack.
static int findfield(lua_State *L, int objidx, int level) {
  // Called with level 2, the search sees the globals and the tables directly in them and goes no
  // deeper, so tables that refer to each other cannot make it endless. objidx must be absolute,
  // since the stack grows on the way down.
  if (level == 0 || !lua_istable(L, -1)) return 0;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      if (lua_rawequal(L, objidx, -1)) {
        lua_pop(L, 1);
        return 1;
      }
      if (findfield(L, objidx, level - 1)) {
        // For a function at string.rep the stack here is "string", the table, "rep". Dropping the
        // table and sliding "." between the names lets the concat leave "string.rep".
        lua_remove(L, -2);  // the table; keep the inner name
        lua_pushliteral(L, ".");
        lua_insert(L, -2);
        lua_concat(L, 3);
        return 1;
      }
    }
    // Drops the value but keeps the key, from which lua_next continues.
    lua_pop(L, 1);
  }
  return 0;
}

static int pushglobalfuncname(lua_State *L, lua_Debug *ar) {
  int top = lua_gettop(L);
  lua_getinfo(L, "f", ar);
  lua_pushglobaltable(L);
  // The function sits at top + 1 and the globals table at top + 2, so a found name is at top + 3.
  // Copying it over the function and popping two leaves the name as the single new slot.
  if (findfield(L, top + 1, 2)) {
    lua_copy(L, -1, top + 1);
    lua_pop(L, 2);
    return 1;
  }
  lua_settop(L, top);
  return 0;
}

static void pushfuncname(lua_State *L, lua_Debug *ar) {
  if (*ar->namewhat != '\0') {
    lua_pushfstring(L, "function '%s'", ar->name);
  } else if (*ar->what == 'm') {
    lua_pushliteral(L, "main chunk");
  } else if (*ar->what == 'C') {
    if (pushglobalfuncname(L, ar)) {
      lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
      lua_remove(L, -2);
    } else {
      lua_pushliteral(L, "?");
    }
  } else {
    lua_pushfstring(L, "function <%s:%s>", ar->short_src, line_text(ar->linedefined).text);
  }
}

// The deepest level at which lua_getstack succeeds.
static int countlevels(lua_State *L) {
  // Doubles le until a level fails, then bisects between li and le. With deepest level 5, levels
  // 1, 2 and 4 succeed and 8 fails; then 6 fails, 5 succeeds, both bounds meet at 6 and 5 is
  // returned.
  lua_Debug ar;
  int li = 1, le = 1;
  while (lua_getstack(L, le, &ar)) {
    li = le;
    le *= 2;
  }
  while (li < le) {
    int m = (li + le) / 2;
    if (lua_getstack(L, m, &ar)) li = m + 1;
    else le = m;
  }
  return le - 1;
}

void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level) {
  lua_Debug ar;
  int top = lua_gettop(L);
  int numlevels = countlevels(L1);
  // Minus one is never met by level, so a stack of 22 levels or fewer is printed whole. So is one
  // printed from level 12 or above, which starts past the mark.
  int mark = (numlevels > LEVELS1 + LEVELS2) ? LEVELS1 : -1;
  if (msg) lua_pushfstring(L, "%s\n", msg);
  lua_pushliteral(L, "stack traceback:");
  while (lua_getstack(L1, level++, &ar)) {
    // level was already advanced by the loop condition. With 30 levels, printing from 1 shows 1 to
    // 10; level 11 gives way to the dots, and the jump to 20 shows 20 to 30.
    if (level == mark) {
      lua_pushliteral(L, "\n\t...");
      level = numlevels - LEVELS2;
    } else {
      lua_getinfo(L1, "Slnt", &ar);
      lua_pushfstring(L, "\n\t%s:", ar.short_src);
      if (ar.currentline > 0) lua_pushfstring(L, "%s:", line_text(ar.currentline).text);
      lua_pushliteral(L, " in ");
      pushfuncname(L, &ar);
      if (ar.istailcall) lua_pushliteral(L, "\n\t(...tail calls...)");
      // Joining the pieces after every printed level keeps the slots used on L from growing with
      // the depth of L1.
      lua_concat(L, lua_gettop(L) - top);
    }
  }
  lua_concat(L, lua_gettop(L) - top);
}

// Errors.

int luaL_argerror(lua_State *L, int narg, const char *extramsg) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) luaL_error(L, "bad argument #%d (%s)", kirna_int2num(narg), extramsg);
  lua_getinfo(L, "n", &ar);
  if (strcmp(ar.namewhat, "method") == 0) {
    // For s:rep(x) a bad x is argument 2 of the function but is reported as #1, as the script
    // wrote it. A count of 0 means the object before the colon is at fault.
    narg--;  // self does not count
    if (narg == 0) luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
  }
  if (ar.name == nullptr) ar.name = pushglobalfuncname(L, &ar) ? lua_tostring(L, -1) : "?";
  luaL_error(L, "bad argument #%d to '%s' (%s)", kirna_int2num(narg), ar.name, extramsg);
}

static int typeerror(lua_State *L, int narg, const char *tname) {
  const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
  luaL_argerror(L, narg, msg);
}

static void tag_error(lua_State *L, int narg, int tag) { typeerror(L, narg, lua_typename(L, tag)); }

void luaL_where(lua_State *L, int level) {
  lua_Debug ar;
  if (lua_getstack(L, level, &ar)) {
    lua_getinfo(L, "Sl", &ar);
    if (ar.currentline > 0) {
      lua_pushfstring(L, "%s:%s: ", ar.short_src, line_text(ar.currentline).text);
      kirna_runtime_line = ar.currentline;
      return;
    }
  }
  // Callers concatenate two values, so a position must be pushed even when there is none.
  lua_pushliteral(L, "");
}

int luaL_error(lua_State *L, const char *fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  lua_error(L);
  abort();  // not reached
}

int luaL_fasterror(lua_State *L, const char *fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  luaL_where(L, 0);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  lua_error(L);
  abort();
}

// Metatable fields.

int luaL_getmetafield(lua_State *L, int obj, const char *event) {
  if (!lua_getmetatable(L, obj)) return 0;
  lua_pushstring(L, event);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    // On failure both the nil and the metatable go, so a return of 0 leaves the stack as it was; a
    // return of 1 leaves just the field.
    lua_pop(L, 2);
    return 0;
  }
  lua_remove(L, -2);
  return 1;
}

int luaL_callmeta(lua_State *L, int obj, const char *event) {
  // The pushes below would shift what a negative index refers to.
  obj = lua_absindex(L, obj);
  if (!luaL_getmetafield(L, obj, event)) return 0;
  lua_pushvalue(L, obj);
  lua_call(L, 1, 1);
  return 1;
}

int luaL_len(lua_State *L, int idx) {
  int l;
  if (lua_plainlen(L, idx, &l)) return l;  // no metamethod to run
  int isnum;
  lua_len(L, idx);
  l = (int)lua_tointegerx(L, -1, &isnum);
  if (!isnum) luaL_error(L, "object length is not a number");
  lua_pop(L, 1);
  return l;
}

const char *luaL_tolstring(lua_State *L, int idx, size_t *len) {
  if (!luaL_callmeta(L, idx, "__tostring")) {
    switch (lua_type(L, idx)) {
      case LUA_TNUMBER:
      // Pushes a copy, because lua_tolstring turns a number into a string in place and would
      // otherwise change the caller's value.
      case LUA_TSTRING: lua_pushvalue(L, idx); break;
      case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false"); break;
      case LUA_TNIL: lua_pushliteral(L, "nil"); break;
      default: lua_pushfstring(L, "%s: %p", luaL_typename(L, idx), lua_topointer(L, idx)); break;
    }
  }
  return lua_tolstring(L, -1, len);
}

// Argument checks.

void luaL_checktype(lua_State *L, int narg, int t) {
  if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkany(lua_State *L, int narg) {
  // An explicit nil passes; only a missing argument is an error.
  if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char *luaL_checklstring(lua_State *L, int narg, size_t *len) {
  const char *s = lua_tolstring(L, narg, len);
  if (!s) tag_error(L, narg, LUA_TSTRING);
  return s;
}

const char *luaL_optlstring(lua_State *L, int narg, const char *def, size_t *len) {
  if (lua_isnoneornil(L, narg)) {
    if (len) *len = def ? strlen(def) : 0;
    return def;
  }
  return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State *L, int narg) {
  int isnum;
  lua_Number d = lua_tonumberx(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

lua_Number luaL_optnumber(lua_State *L, int narg, lua_Number def) {
  return luaL_opt(L, luaL_checknumber, narg, def);
}

lua_Integer luaL_checkinteger(lua_State *L, int narg) {
  int isnum;
  lua_Integer d = lua_tointegerx(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

lua_Integer luaL_optinteger(lua_State *L, int narg, lua_Integer def) {
  return luaL_opt(L, luaL_checkinteger, narg, def);
}

lua_Unsigned luaL_checkunsigned(lua_State *L, int narg) {
  int isnum;
  lua_Unsigned d = lua_tounsignedx(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

lua_Unsigned luaL_optunsigned(lua_State *L, int narg, lua_Unsigned def) {
  return luaL_opt(L, luaL_checkunsigned, narg, def);
}

int luaL_checkoption(lua_State *L, int narg, const char *def, const char *const lst[]) {
  // A null def makes the argument mandatory. The result is the position in lst, which must end
  // with a null pointer.
  const char *name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
  for (int i = 0; lst[i]; i++)
    if (strcmp(lst[i], name) == 0) return i;
  luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

void luaL_checkstack(lua_State *L, int space, const char *msg) {
  if (!lua_checkstack(L, space + LUA_MINSTACK)) {
    if (msg) luaL_error(L, "stack overflow (%s)", msg);
    luaL_error(L, "stack overflow");
  }
}

void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup) {
  luaL_checkstack(L, nup, "too many upvalues");
  for (; l->name != nullptr; l++) {
    // The same index serves every copy because each push moves the top: with upvalues a, b and nup
    // 2, -2 is first a, then b. The originals stay for the next function and are popped after the
    // loop.
    for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
    lua_pushcclosure(L, l->func, nup);
    // Below the closure lie the nup upvalues and then the table, so with nup 2 the table is at -4.
    lua_setfield(L, -(nup + 2), l->name);
  }
  lua_pop(L, nup);
}

// References: integer keys of a table, the free list at key 0.
int luaL_ref(lua_State *L, int t) {
  // Nil takes no slot, since storing it would leave the key looking unused.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return LUA_REFNIL;
  }
  t = lua_absindex(L, t);
  lua_rawgeti(L, t, 0);
  int ref = (int)lua_tointeger(L, -1);
  lua_pop(L, 1);
  if (ref != 0) {
    // A free slot holds the number of the next free one, which becomes the new head. After
    // releasing 3 and then 5, key 0 holds 5 and slot 5 holds 3, so 5 is reused first.
    lua_rawgeti(L, t, ref);
    lua_rawseti(L, t, 0);
  } else {
    ref = (int)lua_rawlen(L, t) + 1;
  }
  lua_rawseti(L, t, ref);
  return ref;
}

void luaL_unref(lua_State *L, int t, int ref) {
  // LUA_NOREF and LUA_REFNIL are negative and are ignored. A reference may be released only once:
  // a second release in a row would make its slot point to itself, and later luaL_ref calls would
  // hand out the same number repeatedly.
  if (ref >= 0) {
    t = lua_absindex(L, t);
    lua_rawgeti(L, t, 0);
    lua_rawseti(L, t, ref);
    lua_pushinteger(L, ref);
    lua_rawseti(L, t, 0);
  }
}

// Loading.

struct LoadS {
  const char *s;
  size_t size;
};

static const char *getS(lua_State *L, void *ud, size_t *size) {
  (void)L;
  LoadS *ls = static_cast<LoadS *>(ud);
  // The whole buffer is handed over as one piece; the zeroed size makes the next call report the
  // end. An empty buffer ends at once.
  if (ls->size == 0) return nullptr;
  *size = ls->size;
  ls->size = 0;
  return ls->s;
}

int luaL_loadbufferx(lua_State *L, const char *buff, size_t size, const char *name, const char *mode) {
  LoadS ls{buff, size};
  return lua_load(L, getS, &ls, name, mode);
}

int luaL_loadstring(lua_State *L, const char *s) { return luaL_loadbuffer(L, s, strlen(s), s); }

static void *l_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  (void)ud;
  (void)osize;
  // A new size of zero means release, handled apart because realloc with size zero varies between
  // C libraries. A null ptr is fine in both branches: free ignores it and realloc allocates
  // afresh.
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  return realloc(ptr, nsize);
}

static int panic(lua_State *L) {
  fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
  return 0;
}

lua_State *luaL_newstate() {
  lua_State *L = lua_newstate(l_alloc, nullptr);
  if (L) lua_atpanic(L, &panic);
  return L;
}
