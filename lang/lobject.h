// Values and objects of the script language.
//
// A value slot (TValue) is a payload and a 32-bit tag. On 32-bit hosts the
// payload is 32 bits (8-byte slots); on 64-bit hosts it widens to hold a
// pointer (16-byte slots). Numbers are raw 16.16 words in the payload.
// Tag bits 0-3: basic type; bits 4-5: variant; bit 6: collectable object.
#pragma once
#include <cstdarg>
#include <cstring>
#include "lang/llimits.h"

// Internal types beyond the public ones.
#define LUA_TPROTO LUA_NUMTAGS          // 9
#define LUA_TUPVAL (LUA_NUMTAGS + 1)    // 10
#define LUA_TDEADKEY (LUA_NUMTAGS + 2)  // 11
#define LUA_TOTALTAGS (LUA_TUPVAL + 2)

// Function variants.
#define LUA_TLCL (LUA_TFUNCTION | (0 << 4))  // script closure, 6
#define LUA_TLCF (LUA_TFUNCTION | (1 << 4))  // light host function, 22
#define LUA_TCCL (LUA_TFUNCTION | (2 << 4))  // host closure, 38
#define LUA_TFCF (LUA_TFUNCTION | (3 << 4))  // fast host function, 54

// String variants.
#define LUA_TSHRSTR (LUA_TSTRING | (0 << 4))  // 4
#define LUA_TLNGSTR (LUA_TSTRING | (1 << 4))  // 20

#define BIT_ISCOLLECTABLE (1 << 6)
#define ctb(t) ((t) | BIT_ISCOLLECTABLE)

// Common header of every collectable object.
struct GCObject {
  GCObject *next;
  lu_byte tt;
  lu_byte marked;
};

struct TString;
struct Udata;
struct Table;
struct Proto;
struct UpVal;
struct LClosure;
struct CClosure;
union Closure;

union Value {
  GCObject *gc;
  void *p;
  int b;
  lua_CFunction f;
  lua_FastCFunction ff;
  lua_Number n;
};

struct TValue {
  Value value_;
  int tt_;
};
LUAI_LAYOUT(TValue, 8);

typedef TValue *StkId;

// Tag tests.
#define rttype(o) ((o)->tt_)
#define novariant(x) ((x)&0x0F)
#define ttype(o) (rttype(o) & 0x3F)
#define ttypenv(o) (novariant(rttype(o)))
#define checktag(o, t) (rttype(o) == (t))
#define checktype(o, t) (ttypenv(o) == (t))

#define ttisnumber(o) checktag((o), LUA_TNUMBER)
#define ttisnil(o) checktag((o), LUA_TNIL)
#define ttisboolean(o) checktag((o), LUA_TBOOLEAN)
#define ttislightuserdata(o) checktag((o), LUA_TLIGHTUSERDATA)
#define ttisstring(o) checktype((o), LUA_TSTRING)
#define ttisshrstring(o) checktag((o), ctb(LUA_TSHRSTR))
#define ttislngstring(o) checktag((o), ctb(LUA_TLNGSTR))
#define ttistable(o) checktag((o), ctb(LUA_TTABLE))
#define ttisfunction(o) checktype(o, LUA_TFUNCTION)
#define ttisclosure(o) ((rttype(o) & 0x1F) == LUA_TFUNCTION)
#define ttisCclosure(o) checktag((o), ctb(LUA_TCCL))
#define ttisLclosure(o) checktag((o), ctb(LUA_TLCL))
#define ttislcf(o) checktag((o), LUA_TLCF)
#define ttisfcf(o) checktag((o), LUA_TFCF)
#define ttisuserdata(o) checktag((o), ctb(LUA_TUSERDATA))
#define ttisthread(o) checktag((o), ctb(LUA_TTHREAD))
#define ttisdeadkey(o) checktag((o), LUA_TDEADKEY)
#define iscollectable(o) (rttype(o) & BIT_ISCOLLECTABLE)

// Payload access.
#define val_(o) ((o)->value_)
// Each accessor reads the payload of one kind of value; builds with checks
// confirm the tag first.
#define gcvalue(o) check_exp(iscollectable(o), val_(o).gc)
#define pvalue(o) check_exp(ttislightuserdata(o), val_(o).p)
#define nvalue(o) check_exp(ttisnumber(o), val_(o).n)
#define fvalue(o) check_exp(ttislcf(o), val_(o).f)
#define ffvalue(o) check_exp(ttisfcf(o), val_(o).ff)
#define bvalue(o) check_exp(ttisboolean(o), val_(o).b)
#define rawtsvalue(o) check_exp(ttisstring(o), static_cast<TString *>(val_(o).gc))
#define tsvalue(o) rawtsvalue(o)
#define rawuvalue(o) check_exp(ttisuserdata(o), static_cast<Udata *>(val_(o).gc))
#define uvalue(o) rawuvalue(o)
#define clvalue(o) check_exp(ttisclosure(o), reinterpret_cast<Closure *>(val_(o).gc))
#define clnup(o) \
  check_exp(ttisclosure(o), static_cast<LClosure *>(val_(o).gc)->nupvalues)  // same offset in both kinds
#define clLvalue(o) check_exp(ttisLclosure(o), static_cast<LClosure *>(val_(o).gc))
#define clCvalue(o) check_exp(ttisCclosure(o), static_cast<CClosure *>(val_(o).gc))
#define hvalue(o) check_exp(ttistable(o), static_cast<Table *>(val_(o).gc))
#define thvalue(o) check_exp(ttisthread(o), reinterpret_cast<lua_State *>(val_(o).gc))
#define deadvalue(o) check_exp(ttisdeadkey(o), (void *)val_(o).gc)

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

// Setters.
#define settt_(o, t) ((o)->tt_ = (t))
#define setnvalue(obj, x)     \
  {                           \
    TValue *io_ = (obj);      \
    val_(io_).n = (x);        \
    settt_(io_, LUA_TNUMBER); \
  }
#define setnilvalue(obj) settt_(obj, LUA_TNIL)
#define setfvalue(obj, x)  \
  {                        \
    TValue *io_ = (obj);   \
    val_(io_).f = (x);     \
    settt_(io_, LUA_TLCF); \
  }
#define setffvalue(obj, x) \
  {                        \
    TValue *io_ = (obj);   \
    val_(io_).ff = (x);    \
    settt_(io_, LUA_TFCF); \
  }
#define setpvalue(obj, x)            \
  {                                  \
    TValue *io_ = (obj);             \
    val_(io_).p = (x);               \
    settt_(io_, LUA_TLIGHTUSERDATA); \
  }
#define setbvalue(obj, x)      \
  {                            \
    TValue *io_ = (obj);       \
    val_(io_).b = (x);         \
    settt_(io_, LUA_TBOOLEAN); \
  }
#define setgcovalue(L, obj, x) \
  {                            \
    TValue *io_ = (obj);       \
    GCObject *i_g = (x);       \
    val_(io_).gc = i_g;        \
    settt_(io_, ctb(i_g->tt)); \
  }
#define setsvalue(L, obj, x)  \
  {                           \
    TValue *io_ = (obj);      \
    TString *x_ = (x);        \
    val_(io_).gc = x_;        \
    settt_(io_, ctb(x_->tt)); \
  }
#define setuvalue(L, obj, x)         \
  {                                  \
    TValue *io_ = (obj);             \
    val_(io_).gc = (x);              \
    settt_(io_, ctb(LUA_TUSERDATA)); \
  }
#define setthvalue(L, obj, x)      \
  {                                \
    TValue *io_ = (obj);           \
    val_(io_).gc = (x);            \
    settt_(io_, ctb(LUA_TTHREAD)); \
  }
#define setclLvalue(L, obj, x)  \
  {                             \
    TValue *io_ = (obj);        \
    val_(io_).gc = (x);         \
    settt_(io_, ctb(LUA_TLCL)); \
  }
#define setclCvalue(L, obj, x)  \
  {                             \
    TValue *io_ = (obj);        \
    val_(io_).gc = (x);         \
    settt_(io_, ctb(LUA_TCCL)); \
  }
#define sethvalue(L, obj, x)      \
  {                               \
    TValue *io_ = (obj);          \
    val_(io_).gc = (x);           \
    settt_(io_, ctb(LUA_TTABLE)); \
  }
#define setptvalue(L, obj, x)     \
  {                               \
    TValue *io_ = (obj);          \
    val_(io_).gc = (x);           \
    settt_(io_, ctb(LUA_TPROTO)); \
  }
#define setdeadvalue(obj) settt_(obj, LUA_TDEADKEY)

#define setobj(L, obj1, obj2)    \
  {                              \
    const TValue *io2_ = (obj2); \
    TValue *io1_ = (obj1);       \
    io1_->value_ = io2_->value_; \
    io1_->tt_ = io2_->tt_;       \
  }
#define setobjs2s setobj
#define setobj2s setobj
#define setsvalue2s setsvalue
#define sethvalue2s sethvalue
#define setptvalue2s setptvalue
#define setobjt2t setobj
#define setobj2n setobj
#define setsvalue2n setsvalue
#define setobj2t setobj

// Strings. The bytes follow the header, NUL-terminated. `extra` holds the
// reserved-word number of a short string, or 1 when a long string's hash has
// been computed.
struct TString : GCObject {
  lu_byte extra;
  unsigned int hash;
  size_t len;
};
// Header with `extra` in its padding, hash, length.
LUAI_LAYOUT(TString, 16);
#define getstr(ts) (reinterpret_cast<const char *>(ts) + sizeof(TString))
#define getstr_w(ts) (reinterpret_cast<char *>(ts) + sizeof(TString))
#define svalue(o) getstr(rawtsvalue(o))

// Full userdata: header, metatable, environment, length, then the block.
struct Udata : GCObject {
  Table *metatable;
  Table *env;
  size_t len;
  void *pad_;  // keeps the block pointer-aligned
};
// Header, metatable, environment, length, and the block 8-byte aligned.
LUAI_LAYOUT(Udata, 24);
#define getudatamem(u) (reinterpret_cast<char *>(u) + sizeof(Udata))

// Upvalue description of a prototype.
struct Upvaldesc {
  TString *name;
  lu_byte instack;  // in the enclosing function's registers?
  lu_byte idx;      // register or upvalue index
};
LUAI_LAYOUT(Upvaldesc, 8);

// Local variable description of a prototype.
struct LocVar {
  TString *varname;
  int startpc;  // first active instruction
  int endpc;    // first inactive instruction
};
LUAI_LAYOUT(LocVar, 12);

// Function prototype.
struct Proto : GCObject {
  TValue *k;
  Instruction *code;
  Proto **p;
  int *lineinfo;
  LocVar *locvars;
  Upvaldesc *upvalues;
  union Closure *cache;  // last closure made from this prototype
  TString *source;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int linedefined;
  int lastlinedefined;
  GCObject *gclist;
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
  lu_byte list_iterator;  // 1: the code of the list iterator (luaV_prepare)
};
// Header, eight pointers, eight counts, the collector link, four bytes.
LUAI_LAYOUT(Proto, 80);

// Upvalue: open (v points into a stack) or closed (v points at u.value).
struct UpVal : GCObject {
  TValue *v;
  union {
    TValue value;
    struct {
      UpVal *prev;
      UpVal *next;
    } l;
  } u;
};
// Header, value pointer, a value slot or two links.
LUAI_LAYOUT(UpVal, 20);

// Both closure kinds start with the upvalue count and the collector link.
struct CClosure : GCObject {
  lu_byte nupvalues;
  GCObject *gclist;
  lua_CFunction f;
  TValue upvalue[1];
};
// Header with the upvalue count in its padding, collector link, function,
// one value slot (the rest follow it).
LUAI_LAYOUT(CClosure, 24);

struct LClosure : GCObject {
  lu_byte nupvalues;
  GCObject *gclist;
  Proto *p;
  UpVal *upvals[1];
};
// Header with the upvalue count in its padding, collector link, prototype,
// one upvalue pointer (the rest follow it).
LUAI_LAYOUT(LClosure, 20);

union Closure {
  CClosure c;
  LClosure l;
};

#define isLfunction(o) ttisLclosure(o)
#define getproto(o) (clLvalue(o)->p)

// Tables. Node keys keep the chain link as an offset to the next node of the
// same chain (0 = end), in the slot's padding. A key is written only through
// its payload and tag (never as a whole slot), so the link survives.
union TKey {
  struct {
    Value value_;
    int tt_;
    int next;
  } nk;
  TValue tvk;
};

struct Node {
  TValue i_val;
  TKey i_key;
};
// A value slot, and a key slot with the chain link.
LUAI_LAYOUT(Node, 20);

struct Table : GCObject {
  lu_byte flags;      // 1 << e: no entry for event e (events 0..5)
  lu_byte lsizenode;  // log2 of the hash part's size
  int sizearray;
  Table *metatable;
  TValue *array;
  Node *node;
  Node *lastfree;  // every node after it is in use
  GCObject *gclist;
};
// Header with flags and lsizenode in its padding, five pointers, the array
// size.
LUAI_LAYOUT(Table, 32);

#define lmod(s, size) ((int)((s) & ((size)-1)))
#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

#define luaO_nilobject (&luaO_nilobject_)
extern const TValue luaO_nilobject_;

// Numbers.
int luaO_int2fb(unsigned int x);
int luaO_fb2int(int x);
int luaO_ceillog2(unsigned int x);
lua_Number luaO_arith(int op, lua_Number v1, lua_Number v2);
int luaO_str2d(const char *s, size_t len, lua_Number *result);
int luaO_hexavalue(int c);
// Writes the text of a number (at most 11 characters) into out, which holds
// 32 bytes or more; returns its length.
int kirna_fixed_to_string(char *out, lua_Number value);
// "00" to "99": two decimal digits a step.
extern const char kirna_digit_pairs[201];

// Writes the decimal digits of m so that they end just before `end`;
// returns where they start.
inline char *kirna_digits_before(char *end, uint32_t m) {
  while (m >= 100) {
    const uint32_t pair = m % 100;
    m /= 100;
    end -= 2;
    memcpy(end, kirna_digit_pairs + 2 * pair, 2);
  }
  if (m >= 10) {
    end -= 2;
    memcpy(end, kirna_digit_pairs + 2 * m, 2);
  } else {
    *--end = (char)('0' + m);
  }
  return end;
}

// kirna_fixed_text_before for a number with a fraction.
char *kirna_fraction_text_before(char *end, lua_Number value);

// Writes the text of kirna_fixed_to_string so that it ends just before
// `end`, with no NUL after it, and returns where it starts; the 11 bytes
// before `end` must be room.
inline char *kirna_fixed_text_before(char *end, lua_Number value) {
  if ((value & 0xFFFF) != 0) return kirna_fraction_text_before(end, value);
  const int32_t whole = value >> 16;
  char *start = kirna_digits_before(end, whole < 0 ? (uint32_t)(-whole) : (uint32_t)whole);
  if (whole < 0) *--start = '-';
  return start;
}
const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp);
const char *luaO_pushfstring(lua_State *L, const char *fmt, ...);
void luaO_chunkid(char *out, const char *source, size_t len);

// Integer views of a number.
inline lua_Integer kirna_num2int(lua_Number n) { return n >> 16; }
inline lua_Number kirna_int2num(lua_Integer i) { return (lua_Number)((uint32_t)i << 16); }
