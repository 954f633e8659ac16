// Metamethod events and their lookup.
#include "lang/ltm.h"

#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/ltable.h"

// Names are interned once per state, so a lookup is a search for a string by address; misses on
// the first six events are cached as bits in the metatable's flags.
const char *const luaT_typenames_[LUA_TOTALTAGS] = {"no value", "nil",    "boolean", "userdata",
                                                    "number",   "string", "table",   "function",
                                                    "userdata", "thread", "proto",   "upval"};

// Indexed by TMS value, so both lists must keep the same order.
static const char *const event_names[TM_N] = {
    "__index", "__newindex", "__gc",   "__mode", "__len",    "__eq",   "__add",  "__sub",
    "__mul",   "__div",      "__mod",  "__pow",  "__and",    "__or",   "__xor",  "__shl",
    "__shr",   "__lshr",     "__rotl", "__rotr", "__not",    "__idiv", "__peek", "__peek2",
    "__peek4", "__unm",      "__lt",   "__le",   "__concat", "__call"};

void luaT_init(lua_State *L) {
  for (int i = 0; i < TM_N; i++) {
    G(L)->tmname[i] = luaS_new(L, event_names[i]);
    luaS_fix(G(L)->tmname[i]);  // never collected
  }
}

const TValue *luaT_gettm(Table *events, TMS event, TString *ename) {
  const TValue *tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {
    // TM_EQ (5) sets bit 32, and gfasttm then skips the search until the flags are cleared, which
    // adding a metamethod later requires.
    events->flags |= cast_byte(1u << event);  // remember the absence (events 0..5)
    return nullptr;
  }
  return tm;
}

const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event) {
  Table *mt;
  switch (ttypenv(o)) {
    case LUA_TTABLE: mt = hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
    // Other types share one metatable per basic type, possibly null.
    default: mt = G(L)->mt[ttypenv(o)];
  }
  // Absence gives the nil object here, not null as in luaT_gettm.
  return mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject;
}
