// Strings and the string table.
#include "lang/lstring.h"

#include <cstdint>

#include "lang/lmem.h"

// The hash of every byte, the last first; four to a round, for shorter loop
// work.
static inline unsigned int hash_every_byte(const char *str, size_t l, unsigned int h) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(str) + l;
  for (; l >= 4; l -= 4, p -= 4) {
    h ^= (h << 5) + (h >> 2) + p[-1];
    h ^= (h << 5) + (h >> 2) + p[-2];
    h ^= (h << 5) + (h >> 2) + p[-3];
    h ^= (h << 5) + (h >> 2) + p[-4];
  }
  switch (l) {  // the first one to three bytes
    case 3: h ^= (h << 5) + (h >> 2) + *--p; [[fallthrough]];
    case 2: h ^= (h << 5) + (h >> 2) + *--p; [[fallthrough]];
    case 1: h ^= (h << 5) + (h >> 2) + *--p; break;
    default: break;
  }
  return h;
}

unsigned int luaS_hash(const char *str, size_t l, unsigned int seed) {
  unsigned int h = seed ^ (unsigned int)l;
  size_t step = (l >> 5) + 1;  // long strings hash a sample of their bytes
  if (step == 1) return hash_every_byte(str, l, h);
  for (size_t i = l; i >= step; i -= step) h ^= (h << 5) + (h >> 2) + (unsigned char)str[i - 1];
  return h;
}

unsigned int luaS_lnghash(TString *s) {
  if (s->extra == 0) {  // the hash field holds the state's seed until then
    s->hash = luaS_hash(getstr(s), s->len, s->hash);
    s->extra = 1;
  }
  return s->hash;
}

int luaS_eqlngstr(TString *a, TString *b) {
  return a == b || (a->len == b->len && memcmp(getstr(a), getstr(b), a->len) == 0);
}

int luaS_eqstr(TString *a, TString *b) {
  return a->tt == b->tt && (a->tt == LUA_TSHRSTR ? a == b : luaS_eqlngstr(a, b));
}

void luaS_resize(lua_State *L, int newsize) {
  global_State *g = G(L);
  stringtable *tb = &g->strt;
  // A string sweep in progress must finish first: it walks the chains.
  // Single steps only: a whole step could finish the cycle and free the
  // concatenation buffer that a caller is making this string from.
  luaC_runtilstate(L, ~bitmask(GCSsweepstring));
  if (newsize > tb->size) {
    luaM_reallocvector(L, tb->hash, tb->size, newsize, GCObject *);
    for (int i = tb->size; i < newsize; i++) tb->hash[i] = nullptr;
  }
  // Rehash every chain into its new place.
  for (int i = 0; i < tb->size; i++) {
    GCObject *p = tb->hash[i];
    tb->hash[i] = nullptr;
    while (p) {
      GCObject *next = p->next;
      unsigned int h = lmod(gco2ts(p)->hash, newsize);
      p->next = tb->hash[h];
      tb->hash[h] = p;
      p = next;
    }
  }
  if (newsize < tb->size) luaM_reallocvector(L, tb->hash, tb->size, newsize, GCObject *);
  tb->size = newsize;
}

static TString *make_string(lua_State *L, const char *str, size_t l, int tag, unsigned int h,
                            GCObject **list) {
  size_t total = (l + 1) * sizeof(char) + sizeof(TString);
  TString *ts =
      gco2ts(luaC_newobj(L, tag, total, total - sizeof(TString) + luaM_layout<TString>::size, list, 0));
  ts->len = l;
  ts->hash = h;
  ts->extra = 0;
  if (str != nullptr) memcpy(getstr_w(ts), str, l);
  getstr_w(ts)[l] = '\0';
  return ts;
}

static inline uint64_t load8(const char *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

static inline uint32_t load4(const char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Whether the l bytes at a and at b are the same, reading none beyond them:
// words, the last one overlapping the one before where l is not a multiple
// of its size.
static inline bool same_bytes(const char *a, const char *b, size_t l) {
  if (l >= 8) {
    for (; l > 8; l -= 8, a += 8, b += 8) {
      if (load8(a) != load8(b)) return false;
    }
    return load8(a + l - 8) == load8(b + l - 8);
  }
  if (l >= 4) return load4(a) == load4(b) && load4(a + l - 4) == load4(b + l - 4);
  for (size_t i = 0; i < l; i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A short string new to the table, of hash h. Out of line, so that finding
// an interned one keeps a short frame.
[[gnu::noinline]] static TString *add_short(lua_State *L, const char *str, size_t l, unsigned int h) {
  stringtable *tb = &G(L)->strt;
  if (tb->nuse >= (lu_int32)tb->size && tb->size <= MAX_INT / 2) luaS_resize(L, tb->size * 2);
  TString *ts = make_string(L, str, l, LUA_TSHRSTR, h, &tb->hash[lmod(h, tb->size)]);
  tb->nuse++;
  return ts;
}

TString *luaS_newshort(lua_State *L, const char *str, size_t l) {
  lua_assert(l <= LUAI_MAXSHORTLEN);
  global_State *g = G(L);
  // Under 32 bytes the hash takes every byte, inline.
  unsigned int h = l < 32 ? hash_every_byte(str, l, g->seed ^ (unsigned int)l) : luaS_hash(str, l, g->seed);
  for (GCObject *o = g->strt.hash[lmod(h, g->strt.size)]; o != nullptr; o = o->next) {
    TString *ts = gco2ts(o);
    if (h == ts->hash && l == ts->len && same_bytes(str, getstr(ts), l)) {
      if (isdead(g, o)) changewhite(o);  // revive a string the sweep has not freed yet
      return ts;
    }
  }
  return add_short(L, str, l, h);
}

TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
  if (l <= LUAI_MAXSHORTLEN) return luaS_newshort(L, str, l);
  if (l + 1 > (MAX_SIZET - sizeof(TString)) / sizeof(char)) luaM_toobig(L);
  return make_string(L, str, l, LUA_TLNGSTR, G(L)->seed, nullptr);
}

TString *luaS_createlngstr(lua_State *L, size_t l) {
  lua_assert(l > LUAI_MAXSHORTLEN);
  if (l + 1 > (MAX_SIZET - sizeof(TString)) / sizeof(char)) luaM_toobig(L);
  return make_string(L, nullptr, l, LUA_TLNGSTR, G(L)->seed, nullptr);
}

TString *luaS_new(lua_State *L, const char *str) { return luaS_newlstr(L, str, strlen(str)); }

Udata *luaS_newudata(lua_State *L, size_t s, Table *e) {
  if (s > MAX_SIZET - sizeof(Udata)) luaM_toobig(L);
  Udata *u =
      gco2u(luaC_newobj(L, LUA_TUSERDATA, sizeof(Udata) + s, luaM_layout<Udata>::size + s, nullptr, 0));
  u->len = s;
  u->metatable = nullptr;
  u->env = e;
  return u;
}
