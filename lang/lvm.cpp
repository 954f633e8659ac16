// Conversions, equality and concatenation of the virtual machine.
#include "lang/lvm.h"

#include <cstring>

#include "lang/ldebug.h"
#include "lang/lgc.h"
#include "lang/lstring.h"
#include "lang/ltm.h"

const TValue* luaV_tonumber(const TValue* obj, TValue* n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), tsvalue(obj)->len, &num)) {
    setnvalue(n, num);
    return n;
  }
  return nullptr;
}

int luaV_tostring(lua_State* L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char buf[32];
  int len = kirna_fixed_to_string(buf, nvalue(obj));
  setsvalue2s(L, obj, luaS_newlstr(L, buf, (size_t)len));
  return 1;
}

// Raw equality of two values with the same tag.
int luaV_equalobj_(lua_State* L, const TValue* t1, const TValue* t2) {
  (void)L;
  switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    case LUA_TLCF: return fvalue(t1) == fvalue(t2);
    case LUA_TFCF: return ffvalue(t1) == ffvalue(t2);
    case LUA_TSHRSTR: return eqshrstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(t1), rawtsvalue(t2));
    default: return gcvalue(t1) == gcvalue(t2);
  }
}

// Joins the top `total` values. Every piece copied into a new string costs
// its length / 32 cycles.
void luaV_concat(lua_State* L, int total) {
  do {
    StkId top = L->top;
    int n = 2;  // values consumed by this step
    if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !tostring(L, top - 1)) {
      luaG_runerror(L, "attempt to concatenate a %s value",
                    objtypename((ttisstring(top - 2) || ttisnumber(top - 2)) ? top - 1 : top - 2));
    } else if (tsvalue(top - 1)->len == 0) {
      (void)tostring(L, top - 2);  // the result is the first operand as text
    } else if (ttisstring(top - 2) && tsvalue(top - 2)->len == 0) {
      setobjs2s(L, top - 2, top - 1);
    } else {
      // Take as many string-convertible values as there are in a row.
      size_t tl = tsvalue(top - 1)->len;
      for (n = 1; n < total && tostring(L, top - n - 1); n++) {
        size_t l = tsvalue(top - n - 1)->len;
        if (l >= (MAX_SIZET / sizeof(char)) - tl) luaG_runerror(L, "string length overflow");
        tl += l;
      }
      char* buffer = luaZ_openspace(L, &G(L)->buff, tl);
      size_t pos = 0;
      for (int i = n; i > 0; i--) {
        TString* s = tsvalue(top - i);
        memcpy(buffer + pos, getstr(s), s->len);
        pos += s->len;
        cpu_cycles_slice += (int32_t)(s->len >> 5);
      }
      setsvalue2s(L, top - n, luaS_newlstr(L, buffer, tl));
    }
    total -= n - 1;
    L->top -= n - 1;
  } while (total > 1);
}
