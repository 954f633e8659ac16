// The language functions that carts reach, and the library set. No library
// is opened for carts: the console binds these functions to globals one by
// one (kirna_cart_functions lists them with their global names).
#pragma once
#include "lang/lauxlib.h"
#include "lang/lua.h"

// Base functions.
int luaB_next(lua_State *L);
int luaB_pairs(lua_State *L);
int luaB_ipairs(lua_State *L);
int luaB_select(lua_State *L);
int luaB_rawequal(lua_State *L);
int luaB_rawlen(lua_State *L);
int luaB_rawget(lua_State *L);
int luaB_rawset(lua_State *L);
int luaB_getmetatable(lua_State *L);
int luaB_setmetatable(lua_State *L);
int luaB_assert(lua_State *L);
int luaB_tostring(lua_State *L);
int luaB_type(lua_State *L);
// Never registered for carts; the bare-language runner uses them in tests.
int luaB_pcall(lua_State *L);
int luaB_error(lua_State *L);

// all(list), on one line, for a text in which `_refund_cpu_` is a local
// holding lua_cpu_refund and `_empty` a local function that returns
// nothing. An element deleted from the list during the loop does not make
// the loop skip the next one. The loop ends once the index has passed the
// list's length: past 32767 the index wraps to -32768 (whatever the
// length, none is larger), and the iterator then returns nothing instead of
// walking back up to the list's first element. Each path through the
// iterator costs the cycles of the plain form without that test (its
// common path, 34, is what the refund of 17 gives back): the element the
// loop stops at is kept in `v` rather than read again, which pays for it.
// The function it hands out, the list iterator, is recognised by its code
// when compiled, and a generic for runs a call of it in one step whenever
// that gives what running its code would.
#define KIRNA_ALL_SOURCE                                                              \
  "function all(list) "                                                               \
  "if list==nil then return _empty end local n=#list if n==0 then return _empty end " \
  "if n>=16 then _refund_cpu_(-16) else _refund_cpu_(-n) end "                        \
  "local i,li=1,nil "                                                                 \
  "return function() "                                                                \
  "if list[i]==li then i=i+1 end "                                                    \
  "local v=list[i] "                                                                  \
  "while v==nil and i<=n do local j=i+1 i=j if j<1 then return end v=list[j] end "    \
  "if i<1 then return end "                                                           \
  "li=v _refund_cpu_(-17) return li "                                                 \
  "end "                                                                              \
  "end "

// Coroutine functions ("corolib: " messages from auxresume).
int luaB_cocreate(lua_State *L);
int luaB_coresume(lua_State *L);
int luaB_costatus(lua_State *L);
int luaB_yield(lua_State *L);

// Table functions (add, del, deli, count; pack and unpack are listed in
// kirna_cart_functions).
int tinsert(lua_State *L);
int tdel(lua_State *L);
int tremove(lua_State *L);
int tcount(lua_State *L);

// trace and __trace.
int db_traceback(lua_State *L);

// Global name -> language function, as the console's registration binds
// them (each a light host function). Ends with a null name. The console
// wraps "type" and "coresume" in host functions of its own.
extern const luaL_Reg kirna_cart_functions[];

// The empty library list: only makes sure the registry has "_PRELOAD".
void luaL_openlibs(lua_State *L);
