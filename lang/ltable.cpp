// Tables: an array part for the whole-number keys 1..32767 and a chained
// scatter hash part (Brent's variation) for every other key.
#include "lang/ltable.h"

#include "lang/ldebug.h"
#include "lang/lgc.h"
#include "lang/lmem.h"
#include "lang/lstate.h"
#include "lang/lstring.h"
#include "lang/lvm.h"

// Largest log2 of an array size, and of a hash-part size.
#define MAXABITS 30
#define MAXHBITS 30
// The largest array index a number key can name: larger parts are cut.
#define MAXASIZE 32767

static Node dummynode_ = {{{nullptr}, LUA_TNIL}, {{{nullptr}, LUA_TNIL, 0}}};
#define dummynode (&dummynode_)
#define isdummy(t) ((t)->node == dummynode)

int luaH_isdummy(Node *n) { return n == dummynode; }

static inline Node *hashmod(const Table *t, size_t h) {
  return gnode(t, h % (size_t)((sizenode(t) - 1) | 1));
}

static inline Node *hashnum(const Table *t, lua_Number n) {
  uint32_t i;
  if (n >= 0) i = (uint32_t)n;
  else i = n == INT32_MIN ? 0 : (uint32_t)-n;
  return hashmod(t, i);
}

static inline Node *hashpointer(const Table *t, const void *p) { return hashmod(t, (size_t)(uintptr_t)p); }

// A short string's main position, which inserts into records use most.
static inline Node *mainposition_of(const Table *t, const TValue *key) {
  if (ttisshrstring(key)) return gnode(t, lmod(rawtsvalue(key)->hash, sizenode(t)));
  return luaH_mainposition(t, key);
}

Node *luaH_mainposition(const Table *t, const TValue *key) {
  switch (ttype(key)) {
    case LUA_TNUMBER: return hashnum(t, nvalue(key));
    case LUA_TSHRSTR: return gnode(t, lmod(rawtsvalue(key)->hash, sizenode(t)));
    case LUA_TLNGSTR: return gnode(t, lmod(luaS_lnghash(rawtsvalue(key)), sizenode(t)));
    case LUA_TBOOLEAN: return gnode(t, lmod((unsigned)bvalue(key), sizenode(t)));
    case LUA_TLIGHTUSERDATA: return hashpointer(t, pvalue(key));
    case LUA_TLCF: return hashpointer(t, (const void *)fvalue(key));
    case LUA_TFCF: return hashpointer(t, (const void *)ffvalue(key));
    default: return hashpointer(t, gcvalue(key));
  }
}

// Raw equality of a stored key and a key value.
static inline bool key_equals(const TValue *k, const TValue *key) {
  if (rttype(k) != rttype(key)) return false;
  switch (ttype(key)) {
    case LUA_TNIL: return true;
    case LUA_TNUMBER: return nvalue(k) == nvalue(key);
    case LUA_TBOOLEAN: return bvalue(k) == bvalue(key);
    case LUA_TLIGHTUSERDATA: return pvalue(k) == pvalue(key);
    case LUA_TLCF: return fvalue(k) == fvalue(key);
    case LUA_TFCF: return ffvalue(k) == ffvalue(key);
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(k), rawtsvalue(key));
    default: return gcvalue(k) == gcvalue(key);
  }
}

const TValue *luaH_getint(Table *t, int key) {
  if ((unsigned int)(key - 1) < (unsigned int)t->sizearray) return &t->array[key - 1];
  // n and n + 65536 name the same key: a wrapped integer may still be an
  // index of the array part, and its key never lives in the hash part then.
  int wrapped = (int)((uint32_t)key << 16) >> 16;
  if ((unsigned int)(wrapped - 1) < (unsigned int)t->sizearray) return &t->array[wrapped - 1];
  lua_Number nk = kirna_int2num(key);
  Node *n = hashnum(t, nk);
  for (;;) {
    if (ttisnumber(gkeyv(n)) && nvalue(gkeyv(n)) == nk) return gval(n);
    if (gnext(n) == 0) return luaO_nilobject;
    n += gnext(n);
  }
}

const TValue *luaH_get(Table *t, const TValue *key) {
  switch (ttype(key)) {
    case LUA_TSHRSTR: return luaH_getstr(t, rawtsvalue(key));
    case LUA_TNIL: return luaO_nilobject;
    case LUA_TNUMBER: {
      int i;
      if (kirna_isarrayindex(nvalue(key), &i)) return luaH_getint(t, i);
      break;
    }
    default: break;
  }
  Node *n = luaH_mainposition(t, key);
  for (;;) {
    if (key_equals(gkeyv(n), key)) return gval(n);
    if (gnext(n) == 0) return luaO_nilobject;
    n += gnext(n);
  }
}

TValue *luaH_set(lua_State *L, Table *t, const TValue *key) {
  const TValue *p = luaH_get(t, key);
  if (p != luaO_nilobject) return const_cast<TValue *>(p);
  return luaH_newkey(L, t, key);
}

void luaH_setint(lua_State *L, Table *t, int key, TValue *value) {
  const TValue *p = luaH_getint(t, key);
  TValue *cell;
  if (p != luaO_nilobject) {
    cell = const_cast<TValue *>(p);
  } else {
    TValue k;
    setnvalue(&k, kirna_int2num(key));
    cell = luaH_newkey(L, t, &k);
  }
  setobj2t(L, cell, value);
}

// Sizes.

static void set_array_size(lua_State *L, Table *t, int size) {
  luaM_reallocvector(L, t->array, t->sizearray, size, TValue);
  for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
  t->sizearray = size;
}

static void set_node_vector(lua_State *L, Table *t, int size) {
  int lsize;
  if (size == 0) {
    t->node = dummynode;
    lsize = 0;
  } else {
    lsize = luaO_ceillog2((unsigned)size);
    if (lsize > MAXHBITS) luaG_runerror(L, "table overflow");
    size = twoto(lsize);
    t->node = luaM_newvector(L, size, Node);
    for (int i = 0; i < size; i++) {
      Node *n = gnode(t, i);
      gnext(n) = 0;
      setnilvalue(gkeyvw(n));
      setnilvalue(gval(n));
    }
  }
  t->lsizenode = cast_byte(lsize);
  t->lastfree = gnode(t, size);  // every position is free
}

static int array_index_of(const TValue *key) {
  int i;
  if (ttisnumber(key) && kirna_isarrayindex(nvalue(key), &i)) return i;
  return 0;
}

// The cell of a key the table does not hold yet, without looking for it: its
// array slot, or a new node. The same cell luaH_set gives.
static TValue *insert_new(lua_State *L, Table *t, const TValue *key) {
  int k = array_index_of(key);
  if (k != 0 && k <= t->sizearray) return &t->array[k - 1];
  return luaH_newkey(L, t, key);
}

// Flattened, so that the insertion of each key it moves, most of its work,
// is inline in it whatever the inliner's budget for this file.
[[gnu::flatten]] void luaH_resize(lua_State *L, Table *t, int nasize, int nhsize) {
  int oldhsize = isdummy(t) ? 0 : sizenode(t);
  Node *nold = t->node;
  // The array part only ever grows: a smaller size keeps the slots in place.
  // Slots past the largest index no key reaches are never made.
  if (nasize > MAXASIZE) nasize = MAXASIZE;
  if (nasize > t->sizearray) set_array_size(L, t, nasize);
  set_node_vector(L, t, nhsize);
  for (int j = oldhsize - 1; j >= 0; j--) {
    Node *old = nold + j;
    if (!ttisnil(gval(old))) {
      setobjt2t(L, insert_new(L, t, gkeyv(old)), gval(old));
    }
  }
  if (oldhsize > 0) luaM_freearray(L, nold, (size_t)oldhsize);
}

void luaH_resizearray(lua_State *L, Table *t, int nasize) {
  int nsize = isdummy(t) ? 0 : sizenode(t);
  luaH_resize(L, t, nasize, nsize);
}

// Rehash: choose the array size n (a power of two) that keeps more than
// half of 1..n in use, and a hash part for every other key.

// Counts an array-index key in its power-of-two slice.
static int count_index(const TValue *key, unsigned int *nums) {
  int k = array_index_of(key);
  if (k == 0) return 0;
  nums[luaO_ceillog2((unsigned)k)]++;
  return 1;
}

static int count_array_part(const Table *t, unsigned int *nums) {
  int total = 0, i = 1;
  for (int lg = 0, ttlg = 1; lg <= MAXABITS; lg++, ttlg *= 2) {
    int lim = ttlg;
    if (lim > t->sizearray) {
      lim = t->sizearray;
      if (i > lim) break;
    }
    int used = 0;
    for (; i <= lim; i++)
      if (!ttisnil(&t->array[i - 1])) used++;
    nums[lg] += used;
    total += used;
  }
  return total;
}

static int count_hash_part(const Table *t, unsigned int *nums, int *nindices) {
  int total = 0, indices = 0;
  for (int i = sizenode(t) - 1; i >= 0; i--) {
    const Node *n = &t->node[i];
    if (!ttisnil(gval(n))) {
      indices += count_index(gkeyv(n), nums);
      total++;
    }
  }
  *nindices += indices;
  return total;
}

// nums[i] counts the indices in (2^(i-1), 2^i]; *narray is the number of
// indices in all. Returns how many go to the array of the chosen size.
static int compute_sizes(const unsigned int *nums, int *narray) {
  int seen = 0, chosen = 0, inarray = 0;
  for (int i = 0; i <= MAXABITS; i++) {
    long twotoi = 1L << i;
    if (twotoi / 2 >= *narray) break;
    if (nums[i] > 0) {
      seen += (int)nums[i];
      if (seen > twotoi / 2) {
        chosen = (int)twotoi;
        inarray = seen;
      }
    }
    if (seen == *narray) break;
  }
  *narray = chosen;
  return inarray;
}

static void rehash(lua_State *L, Table *t, const TValue *extra) {
  unsigned int nums[MAXABITS + 1] = {0};
  int nasize = count_array_part(t, nums);
  int total = nasize;
  total += count_hash_part(t, nums, &nasize);
  nasize += count_index(extra, nums);
  total++;
  int inarray = compute_sizes(nums, &nasize);
  luaH_resize(L, t, nasize, total - inarray);
}

static Node *free_position(Table *t) {
  if (t->lastfree == nullptr) return nullptr;
  while (t->lastfree > t->node) {
    t->lastfree--;
    if (ttisnil(gkeyv(t->lastfree))) return t->lastfree;
  }
  return nullptr;
}

// Stores a new key in a free node and returns its value cell.
static inline TValue *set_key(lua_State *L, Table *t, Node *n, const TValue *key) {
  n->i_key.nk.value_ = key->value_;
  n->i_key.nk.tt_ = key->tt_;
  luaC_barrierback(L, obj2gco(t), key);
  return gval(n);
}

// Inserts a key whose main position is taken (or the table has no hash
// part). A colliding node that is not in its own main position moves to a
// free node; otherwise the new key takes the free node and joins the chain.
// Apart from the common case so that case saves no registers.
[[gnu::noinline]] static TValue *insert_colliding(lua_State *L, Table *t, const TValue *key, Node *mp) {
  Node *f = free_position(t);
  if (f == nullptr) {
    rehash(L, t, key);
    return insert_new(L, t, key);
  }
  Node *other = mainposition_of(t, gkeyv(mp));
  if (other != mp) {
    while (other + gnext(other) != mp) other += gnext(other);
    gnext(other) = (int)(f - other);
    *f = *mp;
    if (gnext(mp) != 0) {
      gnext(f) += (int)(mp - f);
      gnext(mp) = 0;
    }
    setnilvalue(gval(mp));
  } else {
    if (gnext(mp) != 0) gnext(f) = (int)((mp + gnext(mp)) - f);
    gnext(mp) = (int)(f - mp);
    mp = f;
  }
  return set_key(L, t, mp, key);
}

// Inserts a key that is not in the table.
TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key) {
  if (ttisnil(key)) luaG_runerror(L, "table index is nil");
  Node *mp = mainposition_of(t, key);
  if (!ttisnil(gval(mp)) || isdummy(t)) return insert_colliding(L, t, key, mp);
  return set_key(L, t, mp, key);
}

Table *luaH_new(lua_State *L) {
  Table *t = gco2t(luaC_newobj(L, LUA_TTABLE, sizeof(Table), luaM_layout<Table>::size, nullptr, 0));
  t->metatable = nullptr;
  t->flags = 0;
  t->array = nullptr;
  t->sizearray = 0;
  t->gclist = nullptr;
  set_node_vector(L, t, 0);
  return t;
}

void luaH_free(lua_State *L, Table *t) {
  if (!isdummy(t)) luaM_freearray(L, t->node, (size_t)sizenode(t));
  luaM_freearray(L, t->array, (size_t)t->sizearray);
  luaM_free(L, t);
}

// Border.

static int unbound_search(Table *t, unsigned int j) {
  unsigned int i = j;
  j++;
  while (!ttisnil(luaH_getint(t, (int)j))) {
    i = j;
    if (j > (unsigned int)MAX_INT / 2) {  // doubling would pass MAX_INT
      // Keys repeat every 65536 integers, so a table holding all of them
      // has no border: the linear search stops after one full turn.
      unsigned int k = 1;
      while (k < 65536 && !ttisnil(luaH_getint(t, (int)k))) k++;
      return (int)(k - 1);
    }
    j *= 2;
  }
  while (j - i > 1) {
    unsigned int m = (i + j) / 2;
    if (ttisnil(luaH_getint(t, (int)m))) j = m;
    else i = m;
  }
  return (int)i;
}

int luaH_getn(Table *t) {
  unsigned int j = (unsigned int)t->sizearray;
  if (j > 0 && ttisnil(&t->array[j - 1])) {
    unsigned int i = 0;
    while (j - i > 1) {
      unsigned int m = (i + j) / 2;
      if (ttisnil(&t->array[m - 1])) j = m;
      else i = m;
    }
    return (int)i;
  }
  if (isdummy(t)) return (int)j;
  return unbound_search(t, j);
}

// Traversal: the array part in index order, then the nodes in node order.

static int find_index(lua_State *L, Table *t, StkId key) {
  if (ttisnil(key)) return 0;
  int i = array_index_of(key);
  if (i > 0 && i <= t->sizearray) return i;
  Node *n = luaH_mainposition(t, key);
  for (;;) {
    // A dead key of a collected object still names its old node.
    if (key_equals(gkeyv(n), key) ||
        (ttisdeadkey(gkeyv(n)) && iscollectable(key) && deadvalue(gkeyv(n)) == gcvalue(key)))
      return (int)(n - gnode(t, 0)) + 1 + t->sizearray;
    if (gnext(n) == 0) luaG_runerror(L, "invalid key to 'next'");
    n += gnext(n);
  }
}

int luaH_next(lua_State *L, Table *t, StkId key) {
  int i = find_index(L, t, key);
  for (; i < t->sizearray; i++) {
    if (!ttisnil(&t->array[i])) {
      setnvalue(key, kirna_int2num(i + 1));
      setobj2s(L, key + 1, &t->array[i]);
      return 1;
    }
  }
  for (i -= t->sizearray; i < sizenode(t); i++) {
    Node *n = gnode(t, i);
    if (!ttisnil(gval(n))) {
      setobj2s(L, key, gkeyv(n));
      setobj2s(L, key + 1, gval(n));
      return 1;
    }
  }
  return 0;
}
