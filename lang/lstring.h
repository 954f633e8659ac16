// Strings: short strings (up to 40 bytes) are interned in the state's string
// table, longer ones are made anew each time.
#pragma once
#include "lang/lgc.h"
#include "lang/lobject.h"
#include "lang/lstate.h"

#define sizestring(s) (sizeof(TString) + ((s)->len + 1) * sizeof(char))
#define sizeudata(u) (sizeof(Udata) + (u)->len)

#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))
#define luaS_fix(s) l_setbit((s)->marked, FIXEDBIT)
#define isreserved(s) ((s)->tt == LUA_TSHRSTR && (s)->extra > 0)
#define eqshrstr(a, b) ((a) == (b))

unsigned int luaS_hash(const char *str, size_t l, unsigned int seed);
int luaS_eqlngstr(TString *a, TString *b);
int luaS_eqstr(TString *a, TString *b);
void luaS_resize(lua_State *L, int newsize);
Udata *luaS_newudata(lua_State *L, size_t s, Table *e);
TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
TString *luaS_new(lua_State *L, const char *str);
// The interned string of l bytes, l at most LUAI_MAXSHORTLEN.
TString *luaS_newshort(lua_State *L, const char *str, size_t l);
// A long string (more than LUAI_MAXSHORTLEN bytes) of length l whose bytes
// the caller writes before anything else can see it.
TString *luaS_createlngstr(lua_State *L, size_t l);
// The hash of a long string, computed on first use.
unsigned int luaS_lnghash(TString *s);
