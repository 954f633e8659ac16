// Loading precompiled chunks. Every read is bounds-checked against the
// input: a short input is "truncated", a negative count or an upvalue-name
// list longer than the upvalue list is "corrupted".
#include "lang/lundump.h"

#include <cstring>

#include "lang/ldebug.h"
#include "lang/ldo.h"
#include "lang/lfunc.h"
#include "lang/lmem.h"
#include "lang/lopcodes.h"
#include "lang/lstring.h"
#include "lang/lvm.h"

namespace {

// Turns precompiled chunks into prototypes and prototypes back into chunks. Reading runs from
// luaU_undump through the header check into load_function, which recurses by way of load_constants
// for nested prototypes; luaU_dump and dump_function are the mirror image. The format has no field
// names, so both halves must visit the fields in exactly the same order, and a change to one needs
// the same change in the other. A failed read leaves by a throw, while a failed write is kept in
// DumpState and the walk goes on.
struct LoadState {
  lua_State *L;
  Zio *Z;
  Mbuffer *b;
  const char *name;
};

[[noreturn]] void load_error(LoadState *S, const char *why) {
  luaO_pushfstring(S->L, "%s: %s precompiled chunk", S->name, why);
  luaD_throw(S->L, LUA_ERRSYNTAX);
}

// luaZ_read returns how many bytes it could not supply, so anything but 0 means the input ended
// early.
void load_block(LoadState *S, void *b, size_t size) {
  if (luaZ_read(S->Z, b, size) != 0) load_error(S, "truncated");
}

int load_byte(LoadState *S) {
  lu_byte x;
  load_block(S, &x, 1);
  return x;
}

// Built from single bytes, so the host's byte order does not matter: 00 80 01 00 gives 0x00018000,
// the number 1.5.
int32_t load_word(LoadState *S) {
  lu_byte b[4];
  load_block(S, b, 4);
  return (int32_t)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24));
}

int load_int(LoadState *S) {
  int x = load_word(S);
  if (x < 0) load_error(S, "corrupted");
  return x;
}

// Size 0 means no string at all (null), which differs from an empty string, stored as size 1.
// "abc" is stored as size 4.
TString *load_string(LoadState *S) {
  uint32_t size = (uint32_t)load_word(S);
  if (size == 0) return nullptr;
  // Read in growing pieces: a size larger than the input never allocates
  // more than twice what the input holds.
  char *s = nullptr;
  size_t got = 0;
  while (got < size) {
    size_t want = size - got;
    // A size of 10000 is read as 4096, 4096 and 1808 bytes.
    size_t piece = got < 4096 ? 4096 : got;
    if (want > piece) want = piece;
    // Growing may move the buffer, so the pointer is taken again for each piece.
    s = luaZ_openspace(S->L, S->b, got + want);
    load_block(S, s + got, want);
    got += want;
  }
  return luaS_newlstr(S->L, s, size - 1);  // the size counts the closing zero
}

void load_function(LoadState *S, Proto *f);

// Room for element i of a vector that will hold `total`: the vector grows by
// doubling as elements are read, so a count larger than the input never
// allocates more than twice what the input holds. New elements are set by
// `init`, so a half-loaded prototype is always safe to collect.
template <typename T, typename Init>
void room_for(LoadState *S, T *&v, int *size, int i, int total, Init init) {
  if (i < *size) return;
  int newsize = *size == 0 ? 16 : *size * 2;
  // For a total of 40 the sizes go 16, 32, 40. The trim matters beyond memory: the final size is
  // used elsewhere as the element count.
  if (newsize > total) newsize = total;
  luaM_reallocvector(S->L, v, *size, newsize, T);
  for (int j = *size; j < newsize; j++) init(&v[j]);
  *size = newsize;
}

void load_constants(LoadState *S, Proto *f) {
  int n = load_int(S);
  for (int i = 0; i < n; i++) {
    room_for(S, f->k, &f->sizek, i, n, [](TValue *o) { setnilvalue(o); });
    TValue *o = &f->k[i];
    switch (load_byte(S)) {
      // Nothing to store, as room_for has already set the slot to nil.
      case LUA_TNIL: break;
      case LUA_TBOOLEAN: setbvalue(o, load_byte(S) != 0); break;
      case LUA_TNUMBER: setnvalue(o, load_word(S)); break;
      case LUA_TSTRING: {
        TString *s = load_string(S);
        // Sources and debug names may be null, but a string constant may not.
        if (s == nullptr) load_error(S, "corrupted");
        setsvalue2n(S->L, o, s);
        break;
      }
      default: break;  // an unknown type stays nil
    }
  }
  n = load_int(S);
  for (int i = 0; i < n; i++) {
    room_for(S, f->p, &f->sizep, i, n, [](Proto **q) { *q = nullptr; });
    // Linked into its parent before it is filled, so the collector can reach it while
    // load_function allocates.
    f->p[i] = luaF_newproto(S->L);
    load_function(S, f->p[i]);
  }
}

void load_upvalues(LoadState *S, Proto *f) {
  int n = load_int(S);
  for (int i = 0; i < n; i++) {
    // The name is the only pointer here, and it stays null until load_debug; the other two fields
    // are read at once.
    room_for(S, f->upvalues, &f->sizeupvalues, i, n, [](Upvaldesc *u) { u->name = nullptr; });
    f->upvalues[i].instack = (lu_byte)load_byte(S);
    f->upvalues[i].idx = (lu_byte)load_byte(S);
  }
}

void load_debug(LoadState *S, Proto *f) {
  f->source = load_string(S);
  int n = load_int(S);
  for (int i = 0; i < n; i++) {
    room_for(S, f->lineinfo, &f->sizelineinfo, i, n, [](int *l) { *l = 0; });
    f->lineinfo[i] = load_word(S);
  }
  n = load_int(S);
  for (int i = 0; i < n; i++) {
    room_for(S, f->locvars, &f->sizelocvars, i, n, [](LocVar *v) { v->varname = nullptr; });
    f->locvars[i].varname = load_string(S);
    f->locvars[i].startpc = load_int(S);
    f->locvars[i].endpc = load_int(S);
  }
  n = load_int(S);
  // Names go into the descriptors load_upvalues made, so there may be fewer (a stripped chunk has
  // 0) but not more.
  if (n > f->sizeupvalues) load_error(S, "corrupted");
  for (int i = 0; i < n; i++) f->upvalues[i].name = load_string(S);
}

void load_function(LoadState *S, Proto *f) {
  f->linedefined = load_int(S);
  f->lastlinedefined = load_int(S);
  f->numparams = (lu_byte)load_byte(S);
  f->is_vararg = (lu_byte)load_byte(S);
  f->maxstacksize = (lu_byte)load_byte(S);
  int n = load_int(S);
  for (int i = 0; i < n; i++) {
    room_for(S, f->code, &f->sizecode, i, n, [](Instruction *c) { *c = 0; });
    f->code[i] = (Instruction)load_word(S);
  }
  load_constants(S, f);
  load_upvalues(S, f);
  load_debug(S, f);
  // Must come last: it rewrites the code into its execution form and looks at the constants and
  // the upvalue count to do so.
  luaV_prepare(f);
}

void load_header(LoadState *S) {
  lu_byte h[LUAC_HEADERSIZE];
  lu_byte s[LUAC_HEADERSIZE];
  luaU_header(h);
  s[0] = h[0];  // the signature's first byte was read by the caller
  load_block(S, s + 1, LUAC_HEADERSIZE - 1);
  // Longer and longer prefixes are compared, so the first differing byte picks the message: a
  // fifth byte of 0x51 instead of 0x52 passes the first test and fails the second.
  if (memcmp(h, s, 4) != 0) load_error(S, "not a");
  if (memcmp(h, s, 6) != 0) load_error(S, "version mismatch in");
  if (memcmp(h, s, 12) != 0) load_error(S, "incompatible");
  if (memcmp(h, s, LUAC_HEADERSIZE) != 0) load_error(S, "corrupted");
}

}  // namespace

void luaU_header(lu_byte *h) {
  static const lu_byte header[LUAC_HEADERSIZE] = {0x1B, 'L', 'u', 'a',  0x52, 0,    1,    4,    4,
                                                  4,    4,   1,   0x19, 0x93, '\r', '\n', 0x1A, '\n'};
  memcpy(h, header, LUAC_HEADERSIZE);
}

Closure *luaU_undump(lua_State *L, Zio *Z, Mbuffer *buff, const char *name) {
  LoadState S;
  // A name that starts with the signature's first byte is taken for binary text and not printed.
  if (*name == '@' || *name == '=') S.name = name + 1;
  else if (*name == LUA_SIGNATURE[0]) S.name = "binary string";
  else S.name = name;
  S.L = L;
  S.Z = Z;
  S.b = buff;
  load_header(&S);
  Closure *cl = luaF_newLclosure(L, 1);
  // Pushed before the prototype is made, so that everything loaded hangs from a value on the
  // stack.
  setclLvalue(L, L->top, &cl->l);
  incr_top(L);
  cl->l.p = luaF_newproto(L);
  load_function(&S, cl->l.p);
  // A closure's upvalue count is fixed when it is created, yet known only after loading. The first
  // closure stays on the stack, keeping p alive, until the second takes its slot.
  if (cl->l.p->sizeupvalues != 1) {
    Proto *p = cl->l.p;
    cl = luaF_newLclosure(L, p->sizeupvalues);
    cl->l.p = p;
    setclLvalue(L, L->top - 1, &cl->l);
  }
  return cl;
}

// Writing.

namespace {

struct DumpState {
  lua_State *L;
  lua_Writer writer;
  void *data;
  int strip;
  int status;
};

void dump_block(const void *b, size_t size, DumpState *D) {
  // After the first failure the writer is not called again.
  if (D->status == 0) D->status = (*D->writer)(D->L, b, size, D->data);
}

void dump_byte(int y, DumpState *D) {
  char x = (char)y;
  dump_block(&x, 1, D);
}

void dump_word(int32_t x, DumpState *D) {
  lu_byte b[4] = {(lu_byte)x, (lu_byte)(x >> 8), (lu_byte)(x >> 16), (lu_byte)(x >> 24)};
  dump_block(b, 4, D);
}

void dump_string(const TString *s, DumpState *D) {
  if (s == nullptr) {
    dump_word(0, D);
  } else {
    // The closing zero is counted and written too.
    dump_word((int32_t)(s->len + 1), D);
    dump_block(getstr(s), s->len + 1, D);
  }
}

void dump_function(const Proto *f, DumpState *D) {
  dump_word(f->linedefined, D);
  dump_word(f->lastlinedefined, D);
  dump_byte(f->numparams, D);
  dump_byte(f->is_vararg, D);
  dump_byte(f->maxstacksize, D);
  dump_word(f->sizecode, D);
  // luaP_source undoes the rewriting of luaV_prepare, so the chunk holds the compiler's layout,
  // which the loader prepares afresh.
  for (int i = 0; i < f->sizecode; i++) dump_word((int32_t)luaP_source(f->code[i]), D);
  dump_word(f->sizek, D);
  for (int i = 0; i < f->sizek; i++) {
    const TValue *o = &f->k[i];
    // The type is written without its variant, so short and long strings share the one tag
    // load_constants expects.
    dump_byte(ttypenv(o), D);
    switch (ttypenv(o)) {
      case LUA_TBOOLEAN: dump_byte(bvalue(o), D); break;
      case LUA_TNUMBER: dump_word(nvalue(o), D); break;
      case LUA_TSTRING: dump_string(rawtsvalue(o), D); break;
      default: break;
    }
  }
  dump_word(f->sizep, D);
  for (int i = 0; i < f->sizep; i++) dump_function(f->p[i], D);
  dump_word(f->sizeupvalues, D);
  for (int i = 0; i < f->sizeupvalues; i++) {
    dump_byte(f->upvalues[i].instack, D);
    dump_byte(f->upvalues[i].idx, D);
  }
  dump_string(D->strip ? nullptr : f->source, D);
  // Stripping still writes each count, as 0, because the loader reads them regardless.
  int n = D->strip ? 0 : f->sizelineinfo;
  dump_word(n, D);
  for (int i = 0; i < n; i++) dump_word(f->lineinfo[i], D);
  n = D->strip ? 0 : f->sizelocvars;
  dump_word(n, D);
  for (int i = 0; i < n; i++) {
    dump_string(f->locvars[i].varname, D);
    dump_word(f->locvars[i].startpc, D);
    dump_word(f->locvars[i].endpc, D);
  }
  n = D->strip ? 0 : f->sizeupvalues;
  dump_word(n, D);
  for (int i = 0; i < n; i++) dump_string(f->upvalues[i].name, D);
}

}  // namespace

int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip) {
  DumpState D{L, w, data, strip, 0};
  lu_byte h[LUAC_HEADERSIZE];
  luaU_header(h);
  dump_block(h, LUAC_HEADERSIZE, &D);
  dump_function(f, &D);
  return D.status;
}
