// The virtual machine: the dispatch loop and its helpers (conversions,
// comparisons, indexing and arithmetic with metamethods, length,
// concatenation, and the completion of an instruction interrupted by a yield).
#include "lang/lvm.h"

#include <cstring>

#include "lang/hooks.h"
#include "lang/lcpu.h"
#include "lang/ldebug.h"
#include "lang/lfixed.h"
#include "lang/lfunc.h"
#include "lang/lgc.h"
#include "lang/lopcodes.h"
#include "lang/lstring.h"
#include "lang/ltable.h"
#include "lang/ltm.h"

// Levels of __index / __newindex chaining before "loop in gettable".
#define MAXTAGLOOP 100

const TValue *luaV_tonumber(const TValue *obj, TValue *n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), tsvalue(obj)->len, &num)) {
    setnvalue(n, num);
    return n;
  }
  return nullptr;
}

int luaV_tostring(lua_State *L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char buf[32];
  int len = kirna_fixed_to_string(buf, nvalue(obj));
  setsvalue2s(L, obj, luaS_newlstr(L, buf, (size_t)len));
  return 1;
}

// Calls metamethod f with (p1, p2) and stores its one result in p3, or with
// (p1, p2, p3) and no result. The call may yield only when the running call
// record is a script function's.
static void call_tm(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, TValue *p3,
                    int hasres) {
  ptrdiff_t result = savestack(L, p3);
  setobj2s(L, L->top++, f);
  setobj2s(L, L->top++, p1);
  setobj2s(L, L->top++, p2);
  if (!hasres) setobj2s(L, L->top++, p3);
  luaD_call(L, L->top - (4 - hasres), hasres, isLua(L->ci));
  if (hasres) {
    p3 = restorestack(L, result);
    setobjs2s(L, p3, --L->top);
  }
}

void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      const TValue *res = luaH_get(h, key);
      if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == nullptr) {
        setobj2s(L, val, res);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      call_tm(L, tm, t, key, val, 1);
      return;
    }
    t = tm;
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      TValue *slot = const_cast<TValue *>(luaH_get(h, key));
      if (!ttisnil(slot) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
        if (slot == luaO_nilobject) slot = luaH_newkey(L, h, key);
        setobj2t(L, slot, val);
        invalidateTMcache(h);
        luaC_barrierback(L, obj2gco(h), val);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      call_tm(L, tm, t, key, val, 0);
      return;
    }
    t = tm;
  }
  luaG_runerror(L, "loop in settable");
}

// The first operand's metamethod for the event, else the second's; 0 when
// neither has one.
static int call_bin_tm(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
  const TValue *tm = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
  if (ttisnil(tm)) return 0;
  call_tm(L, tm, p1, p2, res, 1);
  return 1;
}

// The metamethod both operands share for an equality test, or null.
static const TValue *get_equal_tm(lua_State *L, Table *mt1, Table *mt2, TMS event) {
  const TValue *tm1 = fasttm(L, mt1, event);
  if (tm1 == nullptr) return nullptr;
  if (mt1 == mt2) return tm1;
  const TValue *tm2 = fasttm(L, mt2, event);
  if (tm2 == nullptr) return nullptr;
  if (luaV_rawequalobj(tm1, tm2)) return tm1;
  return nullptr;
}

// Result of an order metamethod: 1 or 0, or -1 when there is none.
static int call_order_tm(lua_State *L, const TValue *p1, const TValue *p2, TMS event) {
  if (!call_bin_tm(L, p1, p2, L->top, event)) return -1;
  return !l_isfalse(L->top);
}

// Byte-wise order of two strings that may hold zero bytes: the first byte
// that differs decides, else the shorter string comes first.
static int str_compare(const TString *ls, const TString *rs) {
  size_t ll = ls->len;
  size_t lr = rs->len;
  int c = memcmp(getstr(ls), getstr(rs), ll < lr ? ll : lr);
  if (c != 0) return c;
  return ll < lr ? -1 : (ll > lr ? 1 : 0);
}

int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r) {
  if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) < nvalue(r);
  if (ttisstring(l) && ttisstring(r)) return str_compare(rawtsvalue(l), rawtsvalue(r)) < 0;
  int res = call_order_tm(L, l, r, TM_LT);
  if (res < 0) luaG_ordererror(L, l, r);
  return res;
}

int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r) {
  if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) <= nvalue(r);
  if (ttisstring(l) && ttisstring(r)) return str_compare(rawtsvalue(l), rawtsvalue(r)) <= 0;
  int res = call_order_tm(L, l, r, TM_LE);
  if (res >= 0) return res;
  res = call_order_tm(L, r, l, TM_LT);  // a <= b as not (b < a)
  if (res < 0) luaG_ordererror(L, l, r);
  return !res;
}

int luaV_equalobj_(lua_State *L, const TValue *t1, const TValue *t2) {
  const TValue *tm;
  switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    case LUA_TLCF: return fvalue(t1) == fvalue(t2);
    case LUA_TFCF: return ffvalue(t1) == ffvalue(t2);
    case LUA_TSHRSTR: return eqshrstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TUSERDATA:
      if (uvalue(t1) == uvalue(t2)) return 1;
      if (L == nullptr) return 0;
      tm = get_equal_tm(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
      break;
    case LUA_TTABLE:
      if (hvalue(t1) == hvalue(t2)) return 1;
      if (L == nullptr) return 0;
      tm = get_equal_tm(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;
    default: return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == nullptr) return 0;
  call_tm(L, tm, t1, t2, L->top, 1);
  return !l_isfalse(L->top);
}

// The longest text of a number (kirna_fixed_to_string), and the room that
// function writes into.
#define NUMBER_TEXT_MAX 11
#define NUMBER_TEXT_ROOM 32

// Joins `n` pieces (strings and numbers) from `first` on into `out`, which
// has room for their texts and NUMBER_TEXT_ROOM bytes more, charging each
// piece's length / 32 cycles. Returns the joined length.
static size_t join_pieces(char *out, const TValue *first, int n) {
  size_t pos = 0;
  for (int i = 0; i < n; i++) {
    const TValue *o = first + i;
    size_t len;
    if (ttisstring(o)) {
      len = tsvalue(o)->len;
      memcpy(out + pos, svalue(o), len);
    } else {
      len = (size_t)kirna_fixed_to_string(out + pos, nvalue(o));
    }
    pos += len;
    cpu_cycles_slice += (int32_t)(len >> 5);
  }
  return pos;
}

// Copies the len bytes of a string's text to out, in words where the text is
// short, reading and writing none beyond them.
static inline void copy_text(char *out, const char *s, size_t len) {
  if (len >= 8 && len <= 16) {
    uint64_t head, tail;
    memcpy(&head, s, 8);
    memcpy(&tail, s + len - 8, 8);
    memcpy(out, &head, 8);
    memcpy(out + len - 8, &tail, 8);
  } else if (len >= 4 && len < 8) {
    uint32_t head, tail;
    memcpy(&head, s, 4);
    memcpy(&tail, s + len - 4, 4);
    memcpy(out, &head, 4);
    memcpy(out + len - 4, &tail, 4);
  } else if (len < 4) {
    for (size_t i = 0; i < len; i++) out[i] = s[i];
  } else {
    memcpy(out, s, len);
  }
}

// The join of the run of strings and numbers at the top (at most `total`
// values, the top two among them) when its length bound (as luaV_concat
// counts it) is short and the concatenation buffer needs no growing for it:
// the pieces are written last first, ending LUAI_MAXSHORTLEN bytes into the
// buffer, and *count is the number of pieces. Null otherwise, with nothing
// charged. The buffer holds LUAI_MAXSHORTLEN bytes or more.
static TString *join_short(lua_State *L, StkId top, int total, int *count) {
  static_assert(NUMBER_TEXT_MAX < 32, "a number's text is charged nothing");
  char *const end = G(L)->buff.buffer + LUAI_MAXSHORTLEN;
  char *p = end;
  size_t bound = 0;
  int32_t charge = 0;
  const TValue *o = top - 1;
  for (const TValue *first = top - total; o >= first; o--) {
    if (ttisstring(o)) {
      const size_t len = tsvalue(o)->len;
      bound += len;
      if (bound > LUAI_MAXSHORTLEN) return nullptr;
      p -= len;
      copy_text(p, svalue(o), len);
      charge += (int32_t)(len >> 5);
    } else if (ttisnumber(o)) {
      bound += NUMBER_TEXT_MAX;
      if (bound > LUAI_MAXSHORTLEN) return nullptr;
      p = kirna_fixed_text_before(p, nvalue(o));
    } else {
      break;
    }
  }
  if (bound + NUMBER_TEXT_ROOM > G(L)->buff.buffsize) return nullptr;
  *count = (int)(top - 1 - o);
  cpu_cycles_slice += charge;
  return luaS_newshort(L, p, (size_t)(end - p));
}

// Short joins remembered: the pieces of a recent join of two to four strings
// and numbers into a short string, with the string and the cycles it gave.
// Strings are named by identity (a short string is the only one with its
// text), numbers by value. A remembered join gives what joining would: the
// same interned string, alive, and the same charge. Nothing is kept alive by
// the memo: it is emptied whenever strings may be freed (the collector's
// sweep, which follows its atomic step at once, and closing the state), so
// every string it names is alive and none of its pieces has been freed and
// its address given to another. One memo for the process, owned by the
// state that last filled it.
struct JoinMemo {
  uint64_t piece[4];
  TString *joined;
  uint32_t era;  // the memo's era when the entry was made
  int16_t charge;
  int16_t count;
};
static constexpr int kJoinMemoBits = 9;
static JoinMemo join_memo[1 << kJoinMemoBits];
static const global_State *join_memo_owner = nullptr;
// Emptying the memo starts a new era: entries of earlier ones are void.
static uint32_t join_memo_era = 1;

static void empty_join_memo() {
  if (++join_memo_era == 0) {  // wrapped: void every entry at once
    std::memset(join_memo, 0, sizeof join_memo);
    join_memo_era = 1;
  }
}

void luaV_forget_joins(const global_State *g) {
  if (g != join_memo_owner) return;
  empty_join_memo();
  join_memo_owner = nullptr;
}

// The memo's words for the top `total` values (2 to 4), when all are
// strings of at most LUAI_MAXSHORTLEN bytes or numbers: a string's address
// (even) or a number's bits doubled plus one. Returns its slot, or null.
static inline JoinMemo *join_memo_slot(StkId top, int total, uint64_t *piece) {
  uint64_t h = 0;
  for (int j = 0; j < 4; j++) {
    uint64_t w = 0;
    if (j < total) {
      const TValue *o = top - total + j;
      if (ttisshrstring(o)) {
        w = (uint64_t)(uintptr_t)rawtsvalue(o);
      } else if (ttisnumber(o)) {
        w = (uint64_t)(uint32_t)nvalue(o) << 1 | 1u;
      } else {
        return nullptr;
      }
    }
    piece[j] = w;
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  }
  return &join_memo[h >> (64 - kJoinMemoBits)];
}

// join_short through the memo when the join is of two to four pieces.
static inline TString *join_short_remembered(lua_State *L, StkId top, int total, int *count) {
  uint64_t piece[4];
  JoinMemo *m;
  if (total > 4 || (m = join_memo_slot(top, total, piece)) == nullptr)
    return join_short(L, top, total, count);
  const global_State *g = G(L);
  if (g == join_memo_owner && m->era == join_memo_era && m->count == total && m->piece[0] == piece[0] &&
      m->piece[1] == piece[1] && m->piece[2] == piece[2] && m->piece[3] == piece[3]) {
    lua_assert(!isdead(g, obj2gco(m->joined)));
    *count = total;
    cpu_cycles_slice += m->charge;
    return m->joined;
  }
  const int32_t before = cpu_cycles_slice;
  TString *joined = join_short(L, top, total, count);
  if (joined == nullptr || *count != total) return joined;
  if (g != join_memo_owner) {
    empty_join_memo();
    join_memo_owner = g;
  }
  std::memcpy(m->piece, piece, sizeof piece);
  m->joined = joined;
  m->era = join_memo_era;
  m->charge = (int16_t)(cpu_cycles_slice - before);
  m->count = (int16_t)total;
  return joined;
}

// Joins the top `total` values. Every piece copied into a new string costs
// its length / 32 cycles. Numbers among the pieces are written as text
// straight into the result, without a string of their own.
void luaV_concat(lua_State *L, int total) {
  do {
    StkId top = L->top;
    int n = 2;  // values consumed by this step
    TString *joined_short;
    if (total == 2 && ttisstring(top - 2) && ttisstring(top - 1) && tsvalue(top - 2)->len != 0 &&
        tsvalue(top - 1)->len != 0 && tsvalue(top - 2)->len + tsvalue(top - 1)->len > LUAI_MAXSHORTLEN) {
      // Two strings, neither empty, into a long one, the common case of a
      // growing text: written once, straight into the new string. Tested
      // first, as no case below applies to them.
      size_t la = tsvalue(top - 2)->len;
      size_t lb = tsvalue(top - 1)->len;
      if (lb >= (MAX_SIZET / sizeof(char)) - NUMBER_TEXT_ROOM ||
          la >= (MAX_SIZET / sizeof(char)) - NUMBER_TEXT_ROOM - lb)
        luaG_runerror(L, "string length overflow");
      TString *joined = luaS_createlngstr(L, la + lb);
      char *out = getstr_w(joined);
      memcpy(out, svalue(top - 2), la);
      memcpy(out + la, svalue(top - 1), lb);
      cpu_cycles_slice += (int32_t)(la >> 5) + (int32_t)(lb >> 5);
      setsvalue2s(L, top - 2, joined);
    } else if (!(ttisstring(top - 2) || ttisnumber(top - 2)) ||
               !(ttisstring(top - 1) || ttisnumber(top - 1))) {
      if (!call_bin_tm(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
    } else if (ttisstring(top - 1) && tsvalue(top - 1)->len == 0) {
      (void)tostring(L, top - 2);  // the result is the first operand as text
    } else if (ttisstring(top - 2) && tsvalue(top - 2)->len == 0) {
      (void)tostring(L, top - 1);  // the result is the second operand as text
      setobjs2s(L, top - 2, top - 1);
    } else if (G(L)->buff.buffsize >= LUAI_MAXSHORTLEN &&
               (joined_short = join_short_remembered(L, top, total, &n)) != nullptr) {
      setsvalue2s(L, top - n, joined_short);
    } else {
      // Take as many strings and numbers as there are in a row; `bound` is
      // their joined length when every piece is a string, else at most that.
      bool all_strings = true;
      size_t bound = 0;
      for (n = 0; n < total; n++) {
        const TValue *o = top - n - 1;
        size_t l;
        if (ttisstring(o)) {
          l = tsvalue(o)->len;
        } else if (ttisnumber(o)) {
          l = NUMBER_TEXT_MAX;
          all_strings = false;
        } else {
          break;
        }
        if (l >= (MAX_SIZET / sizeof(char)) - NUMBER_TEXT_ROOM - bound)
          luaG_runerror(L, "string length overflow");
        bound += l;
      }
      TString *joined;
      if (all_strings && bound > LUAI_MAXSHORTLEN) {
        // A long result: written once, into the new string itself.
        joined = luaS_createlngstr(L, bound);
        join_pieces(getstr_w(joined), top - n, n);
      } else {
        char *buffer = luaZ_openspace(L, &G(L)->buff, bound + NUMBER_TEXT_ROOM);
        size_t tl = join_pieces(buffer, top - n, n);
        joined = luaS_newlstr(L, buffer, tl);
      }
      setsvalue2s(L, top - n, joined);
    }
    total -= n - 1;
    L->top -= n - 1;
  } while (total > 1);
}

void luaV_objlen(lua_State *L, StkId ra, const TValue *rb) {
  const TValue *tm;
  switch (ttypenv(rb)) {
    case LUA_TTABLE: {
      Table *h = hvalue(rb);
      tm = fasttm(L, h->metatable, TM_LEN);
      if (tm) break;
      setnvalue(ra, kirna_int2num(luaH_getn(h)));
      return;
    }
    case LUA_TSTRING: setnvalue(ra, kirna_int2num((lua_Integer)tsvalue(rb)->len)); return;
    default:
      tm = luaT_gettmbyobj(L, rb, TM_LEN);
      if (ttisnil(tm)) luaG_typeerror(L, rb, "get length of");
      break;
  }
  call_tm(L, tm, rb, rb, ra, 1);
}

void luaV_arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc, TMS op) {
  TValue tempb, tempc;
  const TValue *b, *c;
  if ((b = luaV_tonumber(rb, &tempb)) != nullptr && (c = luaV_tonumber(rc, &tempc)) != nullptr) {
    setnvalue(ra, luaO_arith(op - TM_ADD, nvalue(b), nvalue(c)));
  } else if (!call_bin_tm(L, rb, rc, ra, op)) {
    luaG_aritherror(L, rb, rc);
  }
}

// Closures: a prototype keeps its last closure, reused when every upvalue
// it would capture is the same.
static Closure *get_cached(Proto *p, UpVal **encup, StkId base) {
  Closure *c = p->cache;
  if (c == nullptr) return nullptr;
  int nup = p->sizeupvalues;
  Upvaldesc *uv = p->upvalues;
  for (int i = 0; i < nup; i++) {
    TValue *v = uv[i].instack ? base + uv[i].idx : encup[uv[i].idx]->v;
    if (c->l.upvals[i]->v != v) return nullptr;
  }
  return c;
}

static void push_closure(lua_State *L, Proto *p, UpVal **encup, StkId base, StkId ra) {
  int nup = p->sizeupvalues;
  Upvaldesc *uv = p->upvalues;
  Closure *ncl = luaF_newLclosure(L, nup);
  ncl->l.p = p;
  setclLvalue(L, ra, &ncl->l);  // anchored before the upvalues allocate
  for (int i = 0; i < nup; i++) {
    if (uv[i].instack) ncl->l.upvals[i] = luaF_findupval(L, base + uv[i].idx);
    else ncl->l.upvals[i] = encup[uv[i].idx];
  }
  luaC_barrierproto(L, p, ncl);
  p->cache = ncl;
}

void luaV_finishOp(lua_State *L) {
  CallInfo *ci = L->ci;
  StkId base = ci->u.l.base;
  Instruction inst = luaP_source(*(ci->u.l.savedpc - 1));
  OpCode op = GET_OPCODE(inst);
  switch (op) {
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_SELF:
    case OP_LEN: setobjs2s(L, base + GETARG_A(inst), --L->top); break;
    case OP_LE:
    case OP_LT:
    case OP_EQ: {
      int res = !l_isfalse(L->top - 1);
      L->top--;
      if (op == OP_LE) {  // reached through "__lt" when "__le" is missing: negate
        int b = GETARG_B(inst);
        const TValue *rb = ISK(b) ? ci_func(ci)->p->k + INDEXK(b) : base + b;
        if (ttisnil(luaT_gettmbyobj(L, rb, TM_LE))) {
          int c = GETARG_C(inst);
          const TValue *rc = ISK(c) ? ci_func(ci)->p->k + INDEXK(c) : base + c;
          if (ttisnil(luaT_gettmbyobj(L, rc, TM_LE))) res = !res;
        }
      }
      // Skip the jump, or take it here as the instruction itself would:
      // the jump is never fetched, so the cycles do not depend on where
      // the yield fell.
      Instruction jmp = *ci->u.l.savedpc++;
      if (res == GETARG_A(inst)) {
        int a = GETARG_A(jmp);
        if (a > 0) luaF_close(L, base + a - 1);
        ci->u.l.savedpc += GETARG_sBx(jmp);
      }
      break;
    }
    case OP_CONCAT: {
      StkId top = L->top - 1;  // the top when the metamethod was called
      int b = GETARG_B(inst);
      int total = cast_int(top - 1 - (base + b));  // pieces still to join
      setobjs2s(L, top - 2, top);
      if (total > 1) {
        L->top = top - 1;
        luaV_concat(L, total);
      }
      setobjs2s(L, ci->u.l.base + GETARG_A(inst), L->top - 1);
      L->top = ci->top;
      break;
    }
    case OP_TFORCALL: L->top = ci->top; break;
    case OP_CALL:
      if (GETARG_C(inst) - 1 >= 0) L->top = ci->top;
      break;
    default:
      if (op >= OP_ADD && op <= OP_UNM) setobjs2s(L, base + GETARG_A(inst), --L->top);
      break;
  }
}

// The array slot a number key names as an offset into the array part, or a
// value no array part reaches: the whole part less one in the low half, the
// fraction in the high half. As the array part holds at most 32767 slots,
// one unsigned compare with its size tests "whole, and from 1 to the size":
// a fraction makes the offset 65536 or more, a whole part of 0 or below
// makes it 32767 or more.
static inline uint32_t array_offset(lua_Number v) {
  uint32_t d = (uint32_t)v - 0x10000u;
  return d >> 16 | d << 16;
}

// The raw slot of a table that an assignment may write at once: the array
// slot of a whole-number key, or the node of an existing short-string key,
// when its value is not nil or no "__newindex" applies. Null sends the
// assignment to luaV_settable (new keys, metamethods, other key types).
static inline TValue *direct_slot(lua_State *L, Table *h, const TValue *key) {
  const TValue *slot;
  if (ttisnumber(key)) {
    lua_assert(h->sizearray <= 0x7FFF);
    uint32_t at = array_offset(nvalue(key));
    if (at >= (unsigned)h->sizearray) return nullptr;
    slot = &h->array[at];
  } else if (ttisshrstring(key)) {
    slot = luaH_getstr(h, rawtsvalue(key));
    if (slot == luaO_nilobject) return nullptr;
  } else {
    return nullptr;
  }
  if (ttisnil(slot) && fasttm(L, h->metatable, TM_NEWINDEX) != nullptr) return nullptr;
  return const_cast<TValue *>(slot);
}

// Stores val under key straight into t's slot when t is a table that already
// holds the key (or a nil slot with no __newindex): the assignment fast path.
// False when the general path must run.
static inline bool store_direct(lua_State *L, TValue *t, const TValue *key, const TValue *val) {
  if (!ttistable(t)) return false;
  Table *h = hvalue(t);
  TValue *slot = direct_slot(L, h, key);
  if (slot == nullptr) return false;
  setobj2t(L, slot, val);
  if (!ttisnumber(key)) invalidateTMcache(h);  // a string key may name an event
  luaC_barrierback(L, obj2gco(h), val);
  return true;
}

// The raw value of a key in a table, by the key's kind.
static inline const TValue *raw_get(Table *h, const TValue *key) {
  int n;
  if (ttisnumber(key)) {
    lua_assert(h->sizearray <= 0x7FFF);
    uint32_t at = array_offset(nvalue(key));
    if (at < (unsigned)h->sizearray) return &h->array[at];  // the array part, inline
    if (kirna_isarrayindex(nvalue(key), &n)) return luaH_getint(h, n);
  } else if (ttisshrstring(key)) {
    return luaH_getstr(h, rawtsvalue(key));
  }
  return luaH_get(h, key);
}

// Stores val under key in t when t is a table without "__newindex": into the
// key's slot, made when the key is new (luaH_newkey raises the error of a nil
// key). False when the general path must run. The assignment's slow path
// after store_direct: chiefly new keys, without luaV_settable's second look-up
// of the key and its loop.
static inline bool store_plain(lua_State *L, TValue *t, const TValue *key, const TValue *val) {
  if (!ttistable(t)) return false;
  Table *h = hvalue(t);
  if (fasttm(L, h->metatable, TM_NEWINDEX) != nullptr) return false;
  TValue *slot = const_cast<TValue *>(raw_get(h, key));
  if (slot == luaO_nilobject) slot = luaH_newkey(L, h, key);
  setobj2t(L, slot, val);
  invalidateTMcache(h);
  luaC_barrierback(L, obj2gco(h), val);
  return true;
}

// The execution form.

// Whether operand field x (9 bits) holds an operand of kind `kind`: a
// register or other byte-sized field, or a constant (a number for VK_N).
static bool operand_is(const Proto *p, int x, int kind) {
  if (kind == VK_R) return !ISK(x) && x <= MAXARG_X;
  if (!ISK(x) || INDEXK(x) >= p->sizek || INDEXK(x) > MAXARG_X) return false;
  return kind == VK_K || ttisnumber(&p->k[INDEXK(x)]);
}

// The list iterator: the function all() hands out (KIRNA_ALL_SOURCE),
//   function() if list[i]==li then i=i+1 end
//   local v=list[i]
//   while v==nil and i<=n do local j=i+1 i=j if j<1 then return end v=list[j] end
//   if i<1 then return end
//   li=v _refund_cpu_(-17) return li end
// with upvalues list, i, li, n and _refund_cpu_, compiled to exactly this
// code and these constants. The machine runs a call of it from a generic
// for in one step when it can (list_iterator_step).
#define JMP_BY(d) CREATE_ABx(OP_JMP, 0, (unsigned)((d) + MAXARG_sBx))
static const Instruction list_iterator_code[] = {
    CREATE_ABC(OP_GETUPVAL, 0, 1, 0),
    CREATE_ABC(OP_GETTABUP, 0, 0, 0),
    CREATE_ABC(OP_GETUPVAL, 1, 2, 0),
    CREATE_ABC(OP_EQ, 0, 0, 1),
    JMP_BY(3),
    CREATE_ABC(OP_GETUPVAL, 0, 1, 0),
    CREATE_ABC(OP_ADD, 0, 0, RKASK(0)),
    CREATE_ABC(OP_SETUPVAL, 0, 1, 0),
    CREATE_ABC(OP_GETUPVAL, 0, 1, 0),
    CREATE_ABC(OP_GETTABUP, 0, 0, 0),
    CREATE_ABC(OP_EQ, 0, 0, RKASK(1)),
    JMP_BY(12),
    CREATE_ABC(OP_GETUPVAL, 1, 1, 0),
    CREATE_ABC(OP_GETUPVAL, 2, 3, 0),
    CREATE_ABC(OP_LE, 0, 1, 2),
    JMP_BY(8),
    CREATE_ABC(OP_GETUPVAL, 1, 1, 0),
    CREATE_ABC(OP_ADD, 1, 1, RKASK(0)),
    CREATE_ABC(OP_SETUPVAL, 1, 1, 0),
    CREATE_ABC(OP_LT, 0, 1, RKASK(0)),
    JMP_BY(1),
    CREATE_ABC(OP_RETURN, 0, 1, 0),
    CREATE_ABC(OP_GETTABUP, 0, 0, 1),
    JMP_BY(-14),
    CREATE_ABC(OP_GETUPVAL, 1, 1, 0),
    CREATE_ABC(OP_LT, 0, 1, RKASK(0)),
    JMP_BY(1),
    CREATE_ABC(OP_RETURN, 0, 1, 0),
    CREATE_ABC(OP_SETUPVAL, 0, 2, 0),
    CREATE_ABC(OP_GETUPVAL, 1, 4, 0),
    CREATE_ABx(OP_LOADK, 2, 2),
    CREATE_ABC(OP_CALL, 1, 2, 1),
    CREATE_ABC(OP_GETUPVAL, 1, 2, 0),
    CREATE_ABC(OP_RETURN, 1, 2, 0),
    CREATE_ABC(OP_RETURN, 0, 1, 0),
};
#undef JMP_BY
static constexpr int kListIteratorSize = (int)(sizeof list_iterator_code / sizeof list_iterator_code[0]);

static bool is_list_iterator(const Proto *p) {
  if (p->sizecode != kListIteratorSize || p->numparams != 0 || p->is_vararg || p->maxstacksize != 3 ||
      p->sizeupvalues != 5 || p->sizep != 0 || p->sizek != 3)
    return false;
  if (std::memcmp(p->code, list_iterator_code, sizeof list_iterator_code) != 0) return false;
  const TValue *k = p->k;
  return ttisnumber(&k[0]) && nvalue(&k[0]) == 0x10000 && ttisnil(&k[1]) && ttisnumber(&k[2]) &&
         nvalue(&k[2]) == -17 * 0x10000;
}

void luaV_prepare(Proto *p) {
  p->list_iterator = is_list_iterator(p) ? 1 : 0;
  for (int pc = 0; pc < p->sizecode; pc++) {
    Instruction i = p->code[pc];
    int op = GET_OPCODE(i);
    if (op >= NUM_OPCODES) {
      SET_OPCODE(i, OP_EXTRAARG);
      p->code[pc] = i;
      continue;
    }
    int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
    // A variant's B and C bytes stand for the B and C fields. The one
    // operand of an iABx instruction, Bx, spans both fields with its high
    // bits in B, and its variant reads the C byte alone: it fits only when
    // those high bits are 0.
    if (a > MAXARG_X || (getOpMode(op) == iABx && b != 0)) continue;
    for (int v = 0; v < VX_COUNT; v++) {
      const VariantInfo &info = luaP_variants[v];
      if (info.op != op || !operand_is(p, b, info.kb) || !operand_is(p, c, info.kc)) continue;
      p->code[pc] = (Instruction)luaP_variant_code(v) | (Instruction)(2 * a) << 8 |
                    (Instruction)(2 * INDEXK(b)) << 16 | (Instruction)(2 * INDEXK(c)) << 24;
      lua_assert(luaP_source(p->code[pc]) == i);
      break;
    }
  }
}

// The dispatch loop.

#define RA(i) ((TValue *)((char *)base + (((i) >> (POS_A - kSlotShift)) & (MAXARG_A << kSlotShift))))
#define RB(i) (base + GETARG_B(i))
#define RC(i) (base + GETARG_C(i))
#define RKB(i) (ISK(GETARG_B(i)) ? k + INDEXK(GETARG_B(i)) : base + GETARG_B(i))
#define RKC(i) (ISK(GETARG_C(i)) ? k + INDEXK(GETARG_C(i)) : base + GETARG_C(i))
// Byte n of the running instruction's word (at pc - 1): its code (0) or the
// doubled operand A, B or C (1-3) of a variant word. On little-endian hosts
// one byte load reads it.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CODEBYTE(p, n) ((unsigned)((const lu_byte *)(p))[n])
#else
#define CODEBYTE(p, n) ((unsigned)(*(p) >> (8 * (n))) & 0xFFu)
#endif
#define XFIELD(n) CODEBYTE(pc - 1, n)
// Operands of a variant word: a doubled index times half a slot's size.
constexpr int kSlotShift = sizeof(TValue) == 16 ? 4 : 3;
static_assert(sizeof(TValue) == (1u << kSlotShift), "value slots of 8 or 16 bytes");
struct HalfSlot {
  char bytes[sizeof(TValue) / 2];
};
#define XSLOT(p, n) ((TValue *)((HalfSlot *)(p) + XFIELD(n)))
#define XVALUE(n) (XFIELD(n) >> 1)
#define XRA() XSLOT(base, 1)
#define XRB() XSLOT(base, 2)
#define XRC() XSLOT(base, 3)
#define XKB() XSLOT(k, 2)
#define XKC() XSLOT(k, 3)
// The running closure's upvalue whose doubled index is byte n: the doubled
// index times half a pointer's size is its offset in the closure's list.
#define XUPVAL(n) (*(UpVal **)((char *)cl->upvals + XFIELD(n) * (sizeof(UpVal *) / 2)))

// The instruction position lives in `pc` while the loop runs; it is stored
// into the call record before anything that may raise, call, collect or
// look at the record. `base` is reloaded after anything that may move the
// stack.
#define savepc() (ci->u.l.savedpc = pc)
#define reload() (base = ci->u.l.base)
#define Protect(x) \
  {                \
    savepc();      \
    x;             \
    reload();      \
  }
#define checkGC(L, c)     \
  if (G(L)->GCdebt > 0) { \
    savepc();             \
    L->top = (c);         \
    luaC_step(L);         \
    L->top = ci->top;     \
    reload();             \
  }

#define dojump(i, e)                                                     \
  {                                                                      \
    if ((i)&MASK1(SIZE_A, POS_A)) luaF_close(L, base + GETARG_A(i) - 1); \
    pc += GETARG_sBx(i) + (e);                                           \
  }
#define donextjump()       \
  {                        \
    Instruction ni_ = *pc; \
    dojump(ni_, 1);        \
  }

#define arith_op(op, tm)                           \
  {                                                \
    TValue *rb = RKB(i);                           \
    TValue *rc = RKC(i);                           \
    if (ttisnumber(rb) && ttisnumber(rc)) {        \
      lua_Number nb = nvalue(rb), nc = nvalue(rc); \
      setnvalue(ra, op);                           \
    } else {                                       \
      Protect(luaV_arith(L, ra, rb, rc, tm));      \
    }                                              \
  }

#define U32(x) ((uint32_t)(x))

// The budget test fired at a fetch; `pc` is already past the fetched
// instruction. A call record stopped here before re-runs that instruction
// once; otherwise the thread superyields: it yields no values and will run
// the fetched instruction again when resumed.
[[gnu::noinline, gnu::cold]] static void budget_stop(lua_State *L, CallInfo *ci, const Instruction *pc) {
  lua_set_cpu_superyielded_coresume(1);
  if (ci->callstatus & CIST_HOOKYIELD) {
    ci->callstatus &= ~CIST_HOOKYIELD;
    return;
  }
  ci->u.l.savedpc = pc;
  lua_yieldk(L, 0, 0, nullptr);  // raises where the thread may not yield
  ci->u.l.savedpc--;
  ci->callstatus |= CIST_HOOKYIELD;
  ci->func = L->top - 1;
  luaD_throw(L, LUA_YIELD);
}

// Cycles each instruction charges when it is fetched.
static constexpr int8_t op_cost[NUM_OPCODES] = {
    1, 1, 2, 2, 2, 2,  // MOVE LOADK LOADKX LOADBOOL LOADNIL GETUPVAL
    2, 2, 2, 2, 2, 2,  // GETTABUP GETTABLE SETTABUP SETUPVAL SETTABLE NEWTABLE
    2, 1, 1, 2, 2, 2,  // SELF ADD SUB MUL DIV MOD
    2, 1, 1, 1, 1, 1,  // POW BAND BOR BXOR SHL SHR
    1, 1, 1, 1, 2, 1,  // LSHR ROTL ROTR BNOT IDIV PEEK
    1, 1, 1, 2, 2, 2,  // PEEK2 PEEK4 UNM NOT LEN CONCAT
    2, 2, 2, 2, 2, 2,  // JMP EQ LT LE TEST TESTSET
    2, 2, 2, 2, 2, 2,  // CALL TAILCALL RETURN FORLOOP FORPREP TFORCALL
    2, 2, 2, 2, 2,     // TFORLOOP SETLIST CLOSURE VARARG EXTRAARG
};

int64_t luaV_list_steps = 0;

// A call of the list iterator (see list_iterator_code) by the generic for
// whose call base is cb, with `nvars` loop variables, run in one step: the
// values, upvalues, registers and cycles come out as running its code gives
// them. Taken only when running the code could do nothing more: no fetch
// reaches the budget test's slow path, no metamethod runs, neither the call
// nor the refund's host call grows the stack or needs a new call record, and
// the collector has no debt. An index that has passed 32767 (wrapped below
// 1), where the code ends the loop, is left to the code too. False, having
// changed nothing, otherwise.
static bool list_iterator_step(lua_State *L, CallInfo *ci, StkId cb, int nvars) {
  LClosure *it = clLvalue(cb);
  // The closure's upvalues run past the one element its type declares: the
  // iterator has five.
  UpVal *const *upvals = it->upvals;
  const TValue *list = upvals[0]->v;
  const TValue *at = upvals[1]->v;
  const TValue *last = upvals[2]->v;
  const TValue *count = upvals[3]->v;
  const TValue *refund = upvals[4]->v;
  // The refund's host call stands one slot above the iterator's base, its
  // one argument above that: cb + 4 is the top it is called with.
  if (!ttistable(list) || !ttisnumber(at) || !ttislcf(refund) || fvalue(refund) != lua_cpu_refund ||
      L->nCcalls + 1 >= LUAI_MAXCCALLS || L->stack_last - (cb + 4) <= LUA_MINSTACK || ci->next == nullptr ||
      ci->next->next == nullptr || G(L)->GCdebt > 0)
    return false;
  Table *h = hvalue(list);
  const bool may_index = fasttm(L, h->metatable, TM_INDEX) != nullptr;
  const TValue *k = it->p->k;
  const int64_t room = (int64_t)cpu_budget_limit - cpu_cycles_slice;
  TValue key;
  lua_Number i = nvalue(at);
  if (i < 0x10000) return false;
  // if list[i]==li then i=i+1 end
  int64_t cost = op_cost[OP_GETUPVAL] * 2 + op_cost[OP_GETTABUP] + op_cost[OP_EQ];
  setnvalue(&key, i);
  const TValue *v = raw_get(h, &key);
  if (ttisnil(v) && may_index) return false;
  // The comparison as compare_eq makes it; only a table or userdata that
  // may have "__eq" for a value it is not needs the general path.
  int same;
  if (rttype(v) != rttype(last)) {
    same = 0;
  } else if (ttisnumber(v)) {
    same = nvalue(v) == nvalue(last);
  } else if (ttisshrstring(v)) {
    same = rawtsvalue(v) == rawtsvalue(last);
  } else if (ttistable(v) && hvalue(v) != hvalue(last)) {
    if (get_equal_tm(L, hvalue(v)->metatable, hvalue(last)->metatable, TM_EQ) != nullptr) return false;
    same = 0;
  } else if (ttisuserdata(v) && uvalue(v) != uvalue(last)) {
    if (get_equal_tm(L, uvalue(v)->metatable, uvalue(last)->metatable, TM_EQ) != nullptr) return false;
    same = 0;
  } else {
    same = luaV_equalobj_(nullptr, v, last);
  }
  if (same) {
    cost += op_cost[OP_GETUPVAL] + op_cost[OP_ADD] + op_cost[OP_SETUPVAL];
    i = (lua_Number)(U32(i) + U32(nvalue(&k[0])));
    if (i < 0x10000) return false;
  }
  // local v=list[i]
  cost += op_cost[OP_GETUPVAL] + op_cost[OP_GETTABUP];
  setnvalue(&key, i);
  v = raw_get(h, &key);
  // while v==nil and i<=n do local j=i+1 i=j if j<1 then return end v=list[j] end
  for (;;) {
    cost += op_cost[OP_EQ];
    if (!ttisnil(v)) break;
    if (may_index || !ttisnumber(count)) return false;
    cost += op_cost[OP_GETUPVAL] * 2 + op_cost[OP_LE];
    if (!(i <= nvalue(count))) break;
    cost += op_cost[OP_GETUPVAL] + op_cost[OP_ADD] + op_cost[OP_SETUPVAL] + op_cost[OP_LT];
    i = (lua_Number)(U32(i) + U32(nvalue(&k[0])));
    if (i < 0x10000) return false;
    cost += op_cost[OP_GETTABUP] + op_cost[OP_JMP];
    setnvalue(&key, i);
    v = raw_get(h, &key);
    if (cost > room) return false;
  }
  // if i<1 then return end (i is at least 1 here)
  // li=v _refund_cpu_(-17) return li
  cost += op_cost[OP_GETUPVAL] + op_cost[OP_LT] + op_cost[OP_SETUPVAL] + op_cost[OP_GETUPVAL] +
          op_cost[OP_LOADK] + op_cost[OP_CALL] + op_cost[OP_GETUPVAL] + op_cost[OP_RETURN];
  if (cost > room) return false;
  UpVal *uv_at = upvals[1];
  UpVal *uv_last = upvals[2];
  setnvalue(uv_at->v, i);
  setobj(L, uv_last->v, v);
  luaC_barrier(L, uv_last, v);
  setobj2s(L, cb + 1, v);  // the iterator's registers as its code leaves them
  setobj2s(L, cb + 2, v);
  setobj2s(L, cb + 3, &k[2]);
  setobj2s(L, cb, v);
  for (int j = 1; j < nvars; j++) setnilvalue(cb + j);  // wanted values beyond the one returned
  cpu_cycles_slice += (int32_t)cost;
  kirna_cpu_refund(nvalue(&k[2]) / 0x10000);
  luaV_list_steps++;
  return true;
}

// The loop dispatches through a table of label addresses where the
// compiler has them (GCC, Clang), else through a switch. Either way each
// handler charges its cycles on entry, and the fetch that follows it runs
// the budget test.
#if defined(__GNUC__) && !defined(KIRNA_SWITCH_DISPATCH)
#define KIRNA_LABEL_DISPATCH 1
#else
#define KIRNA_LABEL_DISPATCH 0
#endif

void luaV_execute(lua_State *L) {
  CallInfo *ci = L->ci;
  // The running closure is read from the call record where needed rather than
  // held in a local: one register fewer for the loop's own values.
#define cl (clLvalue(ci->func))
  TValue *k;
  StkId base;
  const Instruction *pc;
  Instruction i;
  StkId ra;
  int32_t cycles;  // the slice counter read at this instruction's fetch

  // Fetch and budget test. The test compares the counter read before this
  // instruction's charge; when it fires the thread either re-runs the
  // instruction it was stopped at, or superyields here.
#define vmfetch()                                                                 \
  {                                                                               \
    pc++;                                                                         \
    cycles = cpu_cycles_slice;                                                    \
    if (luai_unlikely(cycles > cpu_budget_limit) && kirna_budget_check(cycles)) { \
      budget_stop(L, ci, pc);                                                     \
    }                                                                             \
  }

#if KIRNA_LABEL_DISPATCH
  // Each group of 64 codes holds the 53 opcodes in the compiler's layout
  // (bits 6-7 belong to their A) and eleven variants.
#define L_GENERIC                                                                                           \
  &&L_OP_MOVE, &&L_OP_LOADK, &&L_OP_LOADKX, &&L_OP_LOADBOOL, &&L_OP_LOADNIL, &&L_OP_GETUPVAL,               \
      &&L_OP_GETTABUP, &&L_OP_GETTABLE, &&L_OP_SETTABUP, &&L_OP_SETUPVAL, &&L_OP_SETTABLE, &&L_OP_NEWTABLE, \
      &&L_OP_SELF, &&L_OP_ADD, &&L_OP_SUB, &&L_OP_MUL, &&L_OP_DIV, &&L_OP_MOD, &&L_OP_POW, &&L_OP_BAND,     \
      &&L_OP_BOR, &&L_OP_BXOR, &&L_OP_SHL, &&L_OP_SHR, &&L_OP_LSHR, &&L_OP_ROTL, &&L_OP_ROTR, &&L_OP_BNOT,  \
      &&L_OP_IDIV, &&L_OP_PEEK, &&L_OP_PEEK2, &&L_OP_PEEK4, &&L_OP_UNM, &&L_OP_NOT, &&L_OP_LEN,             \
      &&L_OP_CONCAT, &&L_OP_JMP, &&L_OP_EQ, &&L_OP_LT, &&L_OP_LE, &&L_OP_TEST, &&L_OP_TESTSET, &&L_OP_CALL, \
      &&L_OP_TAILCALL, &&L_OP_RETURN, &&L_OP_FORLOOP, &&L_OP_FORPREP, &&L_OP_TFORCALL, &&L_OP_TFORLOOP,     \
      &&L_OP_SETLIST, &&L_OP_CLOSURE, &&L_OP_VARARG, &&L_OP_EXTRAARG
#define L_VARIANT(name, op, kb, kc) &&L_XOP_##name,
  static const void *const dispatch[256] = {
      L_GENERIC, KIRNA_VARIANTS_0(L_VARIANT) L_GENERIC, KIRNA_VARIANTS_1(L_VARIANT) L_GENERIC,
      KIRNA_VARIANTS_2(L_VARIANT) L_GENERIC, KIRNA_VARIANTS_3(L_VARIANT)};
#undef L_VARIANT
#undef L_GENERIC
#define vmdispatch(o) goto *dispatch[o];
#define vmcase(name, op) L_##name : cpu_cycles_slice = cycles + op_cost[op];
#define vmbreak                       \
  {                                   \
    unsigned code_ = CODEBYTE(pc, 0); \
    vmfetch();                        \
    vmdispatch(code_)                 \
  }
#else
#define vmcase(name, op) \
  case name:             \
    cpu_cycles_slice = cycles + op_cost[op];
#define vmbreak break
#endif
  // A handler of an opcode in the compiler's layout, which decodes the word
  // `i`, and one of a variant, which reads its bytes from the code.
#define gcase(name) vmcase(name, name) i = pc[-1];
#define opcase(name) gcase(name) ra = RA(i);
#define xcase(name, op) vmcase(XOP_##name, op) ra = XRA();

newframe:
  k = ci->u.l.k;
  pc = ci->u.l.savedpc;
  reload();

#if KIRNA_LABEL_DISPATCH
  vmbreak;
#endif
  for (;;) {
#if !KIRNA_LABEL_DISPATCH
    vmfetch();
    switch (luaP_variant_index(pc[-1]) < 0 ? GET_OPCODE(pc[-1]) : (int)XFIELD(0)) {
#endif
      opcase(OP_MOVE) {
        setobjs2s(L, ra, RB(i));
        vmbreak;
      }
      xcase(MOVE, OP_MOVE) {
        setobjs2s(L, ra, XRB());
        vmbreak;
      }
      opcase(OP_LOADK) {
        setobj2s(L, ra, k + GETARG_Bx(i));
        vmbreak;
      }
      xcase(LOADK, OP_LOADK) {  // the constant's index, below 128, is byte 3
        setobj2s(L, ra, XKC());
        vmbreak;
      }
      opcase(OP_LOADKX) {
        setobj2s(L, ra, k + GETARG_Ax(*pc));
        pc++;
        vmbreak;
      }
      opcase(OP_LOADBOOL) {
        setbvalue(ra, GETARG_B(i));
        if (GETARG_C(i)) pc++;
        vmbreak;
      }
      opcase(OP_LOADNIL) {
        int b = GETARG_B(i);
        do {
          setnilvalue(ra++);
        } while (b--);
        vmbreak;
      }
      opcase(OP_GETUPVAL) {
        setobj2s(L, ra, cl->upvals[GETARG_B(i)]->v);
        vmbreak;
      }
      xcase(GETUPVAL, OP_GETUPVAL) {
        setobj2s(L, ra, XUPVAL(2)->v);
        vmbreak;
      }
      // Reads t[key] into ra straight from the table when it holds the key or
      // has no __index, else through luaV_gettable.
#define get_table(t, key)                                                  \
  {                                                                        \
    TValue *t_ = (t);                                                      \
    TValue *key_ = (key);                                                  \
    if (ttistable(t_)) {                                                   \
      Table *h = hvalue(t_);                                               \
      const TValue *res = raw_get(h, key_);                                \
      if (!ttisnil(res) || fasttm(L, h->metatable, TM_INDEX) == nullptr) { \
        setobj2s(L, ra, res);                                              \
        vmbreak;                                                           \
      }                                                                    \
    }                                                                      \
    Protect(luaV_gettable(L, t_, key_, ra));                               \
  }
      opcase(OP_GETTABUP) {
        get_table(cl->upvals[GETARG_B(i)]->v, RKC(i));
        vmbreak;
      }
      xcase(GETTABUP_K, OP_GETTABUP) {
        TValue *t = XUPVAL(2)->v;
        TValue *rc = XKC();
        // Fast path: a table with the key present (or no __index).
        if (ttistable(t) && ttisshrstring(rc)) {
          Table *h = hvalue(t);
          const TValue *res = luaH_getstr(h, rawtsvalue(rc));
          if (!ttisnil(res) || fasttm(L, h->metatable, TM_INDEX) == nullptr) {
            setobj2s(L, ra, res);
            vmbreak;
          }
        }
        Protect(luaV_gettable(L, t, rc, ra));
        vmbreak;
      }
      xcase(GETTABUP_R, OP_GETTABUP) {
        get_table(XUPVAL(2)->v, XRC());
        vmbreak;
      }
      opcase(OP_GETTABLE) {
        get_table(RB(i), RKC(i));
        vmbreak;
      }
      xcase(GETTABLE_R, OP_GETTABLE) {
        get_table(XRB(), XRC());
        vmbreak;
      }
      xcase(GETTABLE_K, OP_GETTABLE) {
        get_table(XRB(), XKC());
        vmbreak;
      }
#define set_table(t, key, val)                                                      \
  {                                                                                 \
    TValue *t_ = (t);                                                               \
    TValue *key_ = (key);                                                           \
    TValue *val_ = (val);                                                           \
    if (store_direct(L, t_, key_, val_)) vmbreak;                                   \
    Protect(if (!store_plain(L, t_, key_, val_)) luaV_settable(L, t_, key_, val_)); \
  }
      opcase(OP_SETTABUP) {
        set_table(cl->upvals[GETARG_A(i)]->v, RKB(i), RKC(i));
        vmbreak;
      }
      xcase(SETTABUP_KR, OP_SETTABUP) {
        set_table(XUPVAL(1)->v, XKB(), XRC());
        vmbreak;
      }
      opcase(OP_SETUPVAL) {
        UpVal *uv = cl->upvals[GETARG_B(i)];
        setobj(L, uv->v, ra);
        luaC_barrier(L, uv, ra);
        vmbreak;
      }
      xcase(SETUPVAL, OP_SETUPVAL) {
        UpVal *uv = XUPVAL(2);
        setobj(L, uv->v, ra);
        luaC_barrier(L, uv, ra);
        vmbreak;
      }
      opcase(OP_SETTABLE) {
        set_table(ra, RKB(i), RKC(i));
        vmbreak;
      }
      xcase(SETTABLE_RR, OP_SETTABLE) {
        set_table(ra, XRB(), XRC());
        vmbreak;
      }
      xcase(SETTABLE_RK, OP_SETTABLE) {
        set_table(ra, XRB(), XKC());
        vmbreak;
      }
      xcase(SETTABLE_KR, OP_SETTABLE) {
        set_table(ra, XKB(), XRC());
        vmbreak;
      }
      xcase(SETTABLE_KK, OP_SETTABLE) {
        set_table(ra, XKB(), XKC());
        vmbreak;
      }
      opcase(OP_NEWTABLE) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        savepc();
        Table *t = luaH_new(L);
        sethvalue(L, ra, t);
        if (b != 0 || c != 0) luaH_resize(L, t, luaO_fb2int(b), luaO_fb2int(c));
        checkGC(L, ra + 1);
        vmbreak;
      }
      opcase(OP_SELF) {
        StkId rb = RB(i);
        setobjs2s(L, ra + 1, rb);
        Protect(luaV_gettable(L, rb, RKC(i), ra));
        vmbreak;
      }
      xcase(SELF_K, OP_SELF) {
        StkId rb = XRB();
        setobjs2s(L, ra + 1, rb);
        get_table(rb, XKC());
        vmbreak;
      }

      // Binary arithmetic: the opcode's handler and its variants with register
      // operands and numeric constants. A numeric constant needs no tag test.
#define arith_fast(rb, rc, expr, tm, testb, testc)   \
  {                                                  \
    TValue *rb_ = (rb);                              \
    TValue *rc_ = (rc);                              \
    if (luai_likely((testb) && (testc))) {           \
      lua_Number nb = nvalue(rb_), nc = nvalue(rc_); \
      setnvalue(ra, expr);                           \
    } else {                                         \
      Protect(luaV_arith(L, ra, rb_, rc_, tm));      \
    }                                                \
  }
#define arith_variants(NAME, expr, tm)                                    \
  xcase(NAME##_RR, OP_##NAME) {                                           \
    arith_fast(XRB(), XRC(), expr, tm, ttisnumber(rb_), ttisnumber(rc_)); \
    vmbreak;                                                              \
  }                                                                       \
  xcase(NAME##_RN, OP_##NAME) {                                           \
    arith_fast(XRB(), XKC(), expr, tm, ttisnumber(rb_), true);            \
    vmbreak;                                                              \
  }
#define arith_variant_nr(NAME, expr, tm)                       \
  xcase(NAME##_NR, OP_##NAME) {                                \
    arith_fast(XKB(), XRC(), expr, tm, true, ttisnumber(rc_)); \
    vmbreak;                                                   \
  }
#define ADD_EXPR ((lua_Number)(U32(nb) + U32(nc)))
#define SUB_EXPR ((lua_Number)(U32(nb) - U32(nc)))
#define IDIV_EXPR ((lua_Number)(U32(kn_fdiv(nb, nc)) & 0xFFFF0000u))
      opcase(OP_ADD) {
        arith_op(ADD_EXPR, TM_ADD);
        vmbreak;
      }
      arith_variants(ADD, ADD_EXPR, TM_ADD);
      arith_variant_nr(ADD, ADD_EXPR, TM_ADD);
      opcase(OP_SUB) {
        arith_op(SUB_EXPR, TM_SUB);
        vmbreak;
      }
      arith_variants(SUB, SUB_EXPR, TM_SUB);
      arith_variant_nr(SUB, SUB_EXPR, TM_SUB);
      opcase(OP_MUL) {
        arith_op(kn_fmul(nb, nc), TM_MUL);
        vmbreak;
      }
      arith_variants(MUL, kn_fmul(nb, nc), TM_MUL);
      arith_variant_nr(MUL, kn_fmul(nb, nc), TM_MUL);
      opcase(OP_DIV) {
        arith_op(kn_fdiv(nb, nc), TM_DIV);
        vmbreak;
      }
      arith_variants(DIV, kn_fdiv(nb, nc), TM_DIV);
      arith_variant_nr(DIV, kn_fdiv(nb, nc), TM_DIV);
      opcase(OP_MOD) {
        arith_op(kn_fmod(nb, nc), TM_MOD);
        vmbreak;
      }
      arith_variants(MOD, kn_fmod(nb, nc), TM_MOD);
      opcase(OP_POW) {
        savepc();  // kn_fpow charges cycles
        arith_op(kn_fpow(nb, nc), TM_POW);
        vmbreak;
      }
      opcase(OP_BAND) {
        arith_op((lua_Number)(U32(nb) & U32(nc)), TM_AND);
        vmbreak;
      }
      arith_variants(BAND, (lua_Number)(U32(nb) & U32(nc)), TM_AND);
      opcase(OP_BOR) {
        arith_op((lua_Number)(U32(nb) | U32(nc)), TM_OR);
        vmbreak;
      }
      arith_variants(BOR, (lua_Number)(U32(nb) | U32(nc)), TM_OR);
      opcase(OP_BXOR) {
        arith_op((lua_Number)(U32(nb) ^ U32(nc)), TM_XOR);
        vmbreak;
      }
      opcase(OP_SHL) {
        arith_op(kirna_shl(nb, nc), TM_SHL);
        vmbreak;
      }
      xcase(SHL_RN, OP_SHL) {
        arith_fast(XRB(), XKC(), kirna_shl(nb, nc), TM_SHL, ttisnumber(rb_), true);
        vmbreak;
      }
      opcase(OP_SHR) {
        arith_op(kirna_ashr(nb, nc), TM_SHR);
        vmbreak;
      }
      xcase(SHR_RN, OP_SHR) {
        arith_fast(XRB(), XKC(), kirna_ashr(nb, nc), TM_SHR, ttisnumber(rb_), true);
        vmbreak;
      }
      opcase(OP_LSHR) {
        arith_op(kirna_lshr(nb, nc), TM_LSHR);
        vmbreak;
      }
      opcase(OP_ROTL) {
        arith_op(kirna_rotl(nb, nc), TM_ROTL);
        vmbreak;
      }
      opcase(OP_ROTR) {
        arith_op(kirna_rotr(nb, nc), TM_ROTR);
        vmbreak;
      }
      opcase(OP_BNOT) {
        arith_op(((void)nc, (lua_Number)~U32(nb)), TM_NOT);
        vmbreak;
      }
      opcase(OP_IDIV) {
        arith_op(IDIV_EXPR, TM_IDIV);
        vmbreak;
      }
      arith_variants(IDIV, IDIV_EXPR, TM_IDIV);
      opcase(OP_PEEK) {
        savepc();
        arith_op(((void)nc, lua_console.peek_1(nb)), TM_PEEK);
        vmbreak;
      }
      opcase(OP_PEEK2) {
        savepc();
        arith_op(((void)nc, lua_console.peek_2(nb)), TM_PEEK2);
        vmbreak;
      }
      opcase(OP_PEEK4) {
        savepc();
        arith_op(((void)nc, lua_console.peek_4(nb)), TM_PEEK4);
        vmbreak;
      }
      opcase(OP_UNM) {
        TValue *rb = RB(i);
        if (ttisnumber(rb)) {
          setnvalue(ra, (lua_Number)(0u - U32(nvalue(rb))));
        } else {
          Protect(luaV_arith(L, ra, rb, rb, TM_UNM));
        }
        vmbreak;
      }
      opcase(OP_NOT) {
        TValue *rb = RB(i);
        int res = l_isfalse(rb);
        setbvalue(ra, res);
        vmbreak;
      }
      opcase(OP_LEN) {
        Protect(luaV_objlen(L, ra, RB(i)));
        vmbreak;
      }
      opcase(OP_CONCAT) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        L->top = base + c + 1;  // mark the end of the pieces
        Protect(luaV_concat(L, c - b + 1));
        ra = RA(i);
        StkId rb = base + b;
        setobjs2s(L, ra, rb);
        checkGC(L, (ra >= rb ? ra + 1 : rb));
        L->top = ci->top;
        vmbreak;
      }
      opcase(OP_JMP) {
        dojump(i, 0);
        vmbreak;
      }

      // Comparisons: the result against A decides whether the jump that
      // follows is taken (here, without its own fetch) or skipped.
#define compare(rb, rc, A, numop, general)                 \
  {                                                        \
    TValue *rb_ = (rb);                                    \
    TValue *rc_ = (rc);                                    \
    if (ttisnumber(rb_) && ttisnumber(rc_)) {              \
      if ((nvalue(rb_) numop nvalue(rc_)) == ((A) != 0)) { \
        donextjump();                                      \
      } else {                                             \
        pc++;                                              \
      }                                                    \
    } else {                                               \
      savepc();                                            \
      int res = general(L, rb_, rc_);                      \
      reload();                                            \
      if (res != (A)) pc++;                                \
      else donextjump();                                   \
    }                                                      \
  }
#define compare_variants(NAME, numop, general)             \
  vmcase(XOP_##NAME##_RR, OP_##NAME) {                     \
    compare(XRB(), XRC(), (int)XVALUE(1), numop, general); \
    vmbreak;                                               \
  }                                                        \
  vmcase(XOP_##NAME##_RK, OP_##NAME) {                     \
    compare(XRB(), XKC(), (int)XVALUE(1), numop, general); \
    vmbreak;                                               \
  }                                                        \
  vmcase(XOP_##NAME##_KR, OP_##NAME) {                     \
    compare(XKB(), XRC(), (int)XVALUE(1), numop, general); \
    vmbreak;                                               \
  }
// Equality: values of different tags are never equal, and numbers, short
// strings (the same text is the same object) and nil are decided here; the
// rest (booleans, functions, long strings, tables and userdata with their
// "__eq") by luaV_equalobj_.
#define compare_eq(rb, rc, A)                   \
  {                                             \
    TValue *rb_ = (rb);                         \
    TValue *rc_ = (rc);                         \
    int res;                                    \
    if (rttype(rb_) != rttype(rc_)) {           \
      res = 0;                                  \
    } else if (ttisnumber(rb_)) {               \
      res = nvalue(rb_) == nvalue(rc_);         \
    } else if (ttisshrstring(rb_)) {            \
      res = rawtsvalue(rb_) == rawtsvalue(rc_); \
    } else if (ttisnil(rb_)) {                  \
      res = 1;                                  \
    } else {                                    \
      savepc();                                 \
      res = luaV_equalobj_(L, rb_, rc_);        \
      reload();                                 \
    }                                           \
    if (res != (A)) pc++;                       \
    else donextjump();                          \
  }
      gcase(OP_EQ) {
        compare_eq(RKB(i), RKC(i), GETARG_A(i));
        vmbreak;
      }
      vmcase(XOP_EQ_RR, OP_EQ) {
        compare_eq(XRB(), XRC(), (int)XVALUE(1));
        vmbreak;
      }
      vmcase(XOP_EQ_RK, OP_EQ) {
        compare_eq(XRB(), XKC(), (int)XVALUE(1));
        vmbreak;
      }
      gcase(OP_LT) {
        compare(RKB(i), RKC(i), GETARG_A(i), <, luaV_lessthan);
        vmbreak;
      }
      compare_variants(LT, <, luaV_lessthan);
      gcase(OP_LE) {
        compare(RKB(i), RKC(i), GETARG_A(i), <=, luaV_lessequal);
        vmbreak;
      }
      compare_variants(LE, <=, luaV_lessequal);
      opcase(OP_TEST) {
        if (GETARG_C(i) ? l_isfalse(ra) : !l_isfalse(ra)) pc++;
        else donextjump();
        vmbreak;
      }
      opcase(OP_TESTSET) {
        TValue *rb = RB(i);
        if (GETARG_C(i) ? l_isfalse(rb) : !l_isfalse(rb)) {
          pc++;
        } else {
          setobjs2s(L, ra, rb);
          donextjump();
        }
        vmbreak;
      }
      // Makes room above `top_` (a variable: it and ra follow a moved stack)
      // for the frame of the script function of prototype `proto` at ra.
#define make_frame_room(top_, proto)                                                   \
  if (luai_unlikely(L->stack_last - top_ <= proto->maxstacksize + proto->numparams)) { \
    L->top = top_;                                                                     \
    ptrdiff_t rar = savestack(L, ra);                                                  \
    luaD_growstack(L, proto->maxstacksize + proto->numparams);                         \
    ra = restorestack(L, rar);                                                         \
    top_ = L->top;                                                                     \
  }
      // Starts a call record with status `status` for the script function of
      // prototype `proto` at ra, whose frame begins at `base` and whose
      // values run up to `top_`, at its first instruction. The new frame's
      // base, constants and position go straight into the loop's registers.
#define enter_frame(top_, proto, nres, status) \
  {                                            \
    CallInfo *nci = ci->next;                  \
    if (luai_unlikely(nci == nullptr)) {       \
      L->top = top_;                           \
      nci = luaE_extendCI(L);                  \
    }                                          \
    nci->nresults = cast(short, (nres));       \
    nci->callstatus = (status);                \
    nci->func = ra;                            \
    nci->u.l.base = base;                      \
    nci->top = base + proto->maxstacksize;     \
    nci->u.l.savedpc = pc = proto->code;       \
    nci->u.l.k = k = proto->k;                 \
    ci = L->ci = nci;                          \
    L->top = nci->top;                         \
    if (luai_unlikely(G(L)->GCdebt > 0)) {     \
      luaC_step(L); /* may shrink the stack */ \
      reload();                                \
    }                                          \
    vmbreak;                                   \
  }
      // Enters the script function without variable arguments at ra, of
      // prototype `proto`, whose arguments run up to `argtop`: missing
      // parameters become nil.
#define enter_fixed(argtop, proto, nres, status)                           \
  {                                                                        \
    StkId top_ = (argtop);                                                 \
    make_frame_room(top_, proto);                                          \
    base = ra + 1;                                                         \
    for (StkId a = top_; a < base + proto->numparams; a++) setnilvalue(a); \
    enter_frame(top_, proto, nres, status);                                \
  }
      opcase(OP_CALL) {
        int b = GETARG_B(i);
        int nresults = GETARG_C(i) - 1;
        savepc();
        if (luai_likely(ttisLclosure(ra))) {
          Proto *p = clLvalue(ra)->p;
          StkId top = L->top;  // when b is 0, the previous instruction set the top
          if (luai_likely(b != 0)) top = ra + b;
          if (luai_likely(!p->is_vararg)) enter_fixed(top, p, nresults, CIST_LUA | CIST_REENTRY);
          // A function with variable arguments: its fixed parameters move
          // above the actual arguments (missing ones nil), and its frame
          // starts there.
          make_frame_room(top, p);
          int n = cast_int(top - ra) - 1;  // actual arguments
          for (; n < p->numparams; n++) setnilvalue(top++);
          StkId fixed = top - n;
          base = top;
          for (int j = 0; j < p->numparams; j++) {
            setobjs2s(L, top++, fixed + j);
            setnilvalue(fixed + j);
          }
          enter_frame(top, p, nresults, CIST_LUA | CIST_REENTRY);
        }
        if (b != 0) L->top = ra + b;  // else the previous instruction set the top
        // A host function runs to completion here (a light one called
        // inline); a script function's call record is entered.
        bool completed = true;
        if (ttislcf(ra)) luaD_callhost(L, ra, fvalue(ra), nresults);
        else completed = luaD_precall(L, ra, nresults);
        if (completed) {
          if (luai_unlikely(L->status == LUA_YIELD)) return;  // it yielded: back to the resume
          if (nresults >= 0) L->top = ci->top;
          reload();
          vmbreak;
        }
        ci = L->ci;
        ci->callstatus |= CIST_REENTRY;
        goto newframe;
      }
      opcase(OP_TAILCALL) {
        int b = GETARG_B(i);
        if (b != 0) L->top = ra + b;
        savepc();
        if (luaD_precall(L, ra, LUA_MULTRET)) {  // a host function
          if (luai_unlikely(L->status == LUA_YIELD)) return;
          reload();
          vmbreak;
        }
        // Move the called frame down into the place of the calling one.
        CallInfo *nci = L->ci;
        CallInfo *oci = nci->previous;
        StkId nfunc = nci->func;
        StkId ofunc = oci->func;
        StkId lim = nci->u.l.base + getproto(nfunc)->numparams;
        if (cl->p->sizep > 0) luaF_close(L, oci->u.l.base);
        for (int aux = 0; nfunc + aux < lim; aux++) setobjs2s(L, ofunc + aux, nfunc + aux);
        oci->u.l.base = ofunc + (nci->u.l.base - nfunc);
        oci->top = L->top = ofunc + (L->top - nfunc);
        oci->u.l.savedpc = nci->u.l.savedpc;
        oci->u.l.k = nci->u.l.k;
        oci->callstatus |= CIST_TAIL;
        ci = L->ci = oci;
        goto newframe;
      }
      opcase(OP_RETURN) {
        int b = GETARG_B(i);
        // Open upvalues are listed from the highest level down; only this
        // function's own closures can hold one at base or above.
        if (L->openupval != nullptr && gco2uv(L->openupval)->v >= base) {
          savepc();
          luaF_close(L, base);
        }
        if ((ci->callstatus & (CIST_REENTRY | CIST_TFOR)) == CIST_REENTRY) {
          // Back to a call in this loop. When it wants a fixed count of
          // values and gets exactly that many (one, the common case, or
          // none, whatever the return gives), they move without
          // luaD_poscall's loops.
          int wanted = ci->nresults;
          if ((b == 2 && wanted == 1) || wanted == 0 || (b != 0 && b - 1 == wanted)) {
            StkId res = ci->func;
            if (wanted == 1) {
              setobjs2s(L, res, ra);
            } else {
              for (int j = 0; j < wanted; j++) setobjs2s(L, res + j, ra + j);
            }
            ci = L->ci = ci->previous;
            L->top = ci->top;
            k = ci->u.l.k;
            pc = ci->u.l.savedpc;
            reload();
            vmbreak;
          }
        } else if (b == 2 && (ci->callstatus & CIST_TFOR) && ci->nresults == 1 &&
                   L->nCcalls > L->baseCcalls) {
          // One value from a script iterator (CIST_TFOR comes with
          // CIST_REENTRY), back in its OP_TFORCALL: on into the TFORLOOP
          // without a fetch.
          setobjs2s(L, ci->func, ra);
          L->ci = ci->previous;
          goto back_in_tforcall;
        }
        savepc();
        if (b != 0) L->top = ra + b - 1;
        b = luaD_poscall(L, ra);
        if (!(ci->callstatus & CIST_REENTRY)) return;  // entered from outside this loop
        if ((ci->callstatus & CIST_TFOR) && L->nCcalls > L->baseCcalls) goto back_in_tforcall;
        ci = L->ci;
        if (b) L->top = ci->top;
        goto newframe;
      back_in_tforcall:
        // A script iterator's values are in place, back in its OP_TFORCALL:
        // on into the TFORLOOP without a fetch.
        L->nCcalls--;
        ci = L->ci;
        L->top = ci->top;
        k = ci->u.l.k;
        pc = ci->u.l.savedpc;
        reload();
        i = *pc++;
        ra = RA(i);
        goto tforloop;
      }
      opcase(OP_FORLOOP) {
        // FORPREP made the three control slots numbers and nothing else
        // writes them, so only their payloads are read and written here.
        lua_Number step = val_(ra + 2).n;
        lua_Number idx = (lua_Number)(U32(val_(ra).n) + U32(step));
        lua_Number limit = val_(ra + 1).n;
        // Stop before the index would wrap: the iteration whose next index
        // would reach 0x7FFFFFFF or pass -0x80000000 is the last (step 0).
        if (luai_likely(step > 0)) {
          if (idx <= limit) {
            pc += GETARG_sBx(i);
            val_(ra).n = idx;
            setnvalue(ra + 3, idx);
            if (idx >= 0x7FFFFFFF - step) val_(ra + 2).n = 0;
          }
        } else if (step < 0 && limit <= idx) {
          pc += GETARG_sBx(i);
          val_(ra).n = idx;
          setnvalue(ra + 3, idx);
          if (idx < (lua_Number)(0x80000000u - U32(step))) val_(ra + 2).n = 0;
        }
        vmbreak;
      }
      opcase(OP_FORPREP) {
        TValue *init = ra;
        TValue *plimit = ra + 1;
        TValue *pstep = ra + 2;
        savepc();
        const TValue *v = luaV_tonumber(init, ra);
        if (v == nullptr) luaG_runerror(L, "'for' initial value must be a number");
        if (v != ra) setobj(L, ra, v);
        v = luaV_tonumber(plimit, ra + 1);
        if (v == nullptr) luaG_runerror(L, "'for' limit must be a number");
        if (v != ra + 1) setobj(L, ra + 1, v);
        v = luaV_tonumber(pstep, ra + 2);
        if (v == nullptr) luaG_runerror(L, "'for' step must be a number");
        if (v != ra + 2) setobj(L, ra + 2, v);
        setnvalue(ra, (lua_Number)(U32(nvalue(ra)) - U32(nvalue(pstep))));
        pc += GETARG_sBx(i);
        vmbreak;
      }
      opcase(OP_TFORCALL) {
        StkId cb = ra + 3;  // call base
        setobjs2s(L, cb + 2, ra + 2);
        setobjs2s(L, cb + 1, ra + 1);
        setobjs2s(L, cb, ra);
        L->top = cb + 3;  // function and two arguments
        if (ttisLclosure(cb) && !clLvalue(cb)->p->is_vararg) {
          if (clLvalue(cb)->p->list_iterator && list_iterator_step(L, ci, cb, GETARG_C(i))) {
            L->top = ci->top;
            i = *pc++;
            ra = RA(i);
            goto tforloop;
          }
          // A script iterator runs in this loop, counted as the nested call
          // luaD_call would make; OP_RETURN comes back to the TFORLOOP.
          savepc();
          if (luai_unlikely(L->nCcalls + 1 >= LUAI_MAXCCALLS)) luaD_enterCcall(L);  // raises at the limit
          else L->nCcalls++;
          Proto *p = clLvalue(cb)->p;
          ra = cb;
          enter_fixed(cb + 3, p, GETARG_C(i), CIST_LUA | CIST_REENTRY | CIST_TFOR);
        }
        Protect(luaD_call(L, cb, GETARG_C(i), 1));
        L->top = ci->top;
        // Continue into the OP_TFORLOOP that follows, without a fetch.
        i = *pc++;
        ra = RA(i);
        goto tforloop;
      }
      opcase(OP_TFORLOOP) {
      tforloop:
        if (!ttisnil(ra + 1)) {  // continue the loop
          setobjs2s(L, ra, ra + 1);
          pc += GETARG_sBx(i);
        }
        vmbreak;
      }
      opcase(OP_SETLIST) {
        int n = GETARG_B(i);
        int c = GETARG_C(i);
        if (n == 0) n = cast_int(L->top - ra) - 1;
        if (c == 0) c = GETARG_Ax(*pc++);
        Table *h = hvalue(ra);
        int last = ((c - 1) * LFIELDS_PER_FLUSH) + n;
        savepc();
        if (last > h->sizearray) luaH_resizearray(L, h, last);
        // n is 0 when the last item brought no values: nothing to store, and
        // an empty table has no array to point into.
        if (n > 0 && last <= h->sizearray) {  // straight into the array part
          for (TValue *slot = &h->array[last - 1]; n > 0; n--, slot--) {
            TValue *val = ra + n;
            setobj2t(L, slot, val);
            luaC_barrierback(L, obj2gco(h), val);
          }
        }
        for (; n > 0; n--) {  // past the array part's largest size
          TValue *val = ra + n;
          luaH_setint(L, h, last--, val);
          luaC_barrierback(L, obj2gco(h), val);
        }
        L->top = ci->top;
        vmbreak;
      }
      opcase(OP_CLOSURE) {
        Proto *p = cl->p->p[GETARG_Bx(i)];
        Closure *ncl = get_cached(p, cl->upvals, base);
        savepc();
        if (ncl == nullptr) push_closure(L, p, cl->upvals, base, ra);
        else setclLvalue(L, ra, &ncl->l);
        checkGC(L, ra + 1);
        vmbreak;
      }
      opcase(OP_VARARG) {
        int b = GETARG_B(i) - 1;
        int n = cast_int(base - ci->func) - cl->p->numparams - 1;
        if (b < 0) {  // all of them
          b = n;
          Protect(luaD_checkstack(L, n));
          ra = RA(i);
          L->top = ra + n;
        }
        for (int j = 0; j < b; j++) {
          if (j < n) {
            setobjs2s(L, ra + j, base - n + j);
          } else {
            setnilvalue(ra + j);
          }
        }
        vmbreak;
      }
      vmcase(OP_EXTRAARG, OP_EXTRAARG) {
        // EXTRAARG does nothing when fetched.
        vmbreak;
      }
#if !KIRNA_LABEL_DISPATCH
      default: lua_assert(0); break;
    }
#endif
  }
}
