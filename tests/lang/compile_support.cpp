/*
 * Feeds a string to the Lua compiler and reads the resulting prototype back as a listing,
 * instructions or opcodes, so tests can check generated code while the function stays on the
 * stack.
 */
#include "tests/lang/compile_support.h"

#include <cstdio>
#include <cstdlib>

#include "lang/lopcodes.h"
#include "lang/lprint.h"

namespace {
struct Src {
  const std::string *s;
  bool done;
};
const char *reader(lua_State *, void *ud, size_t *size) {
  Src *src = static_cast<Src *>(ud);
  // lua_load keeps asking until it gets null, so the text goes out whole and the second call ends
  // it.
  if (src->done) return nullptr;
  src->done = true;
  *size = src->s->size();
  return src->s->data();
}
}  // namespace

Proto *compile(lua_State *L, const std::string &src, std::string *error) {
  Src s{&src, false};
  int status = lua_load(L, reader, &s, "=t", "t");
  if (status != LUA_OK) {
    if (error) *error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return nullptr;
  }
  return clLvalue(L->top - 1)->p;
}

std::string listing(const Proto *p, bool full) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  luaP_listing(f, p, full);
  // The stream's buffer and length are dependable only after a flush or close, so this must
  // precede the copy.
  fclose(f);
  std::string out(buf, len);
  free(buf);
  return out;
}

std::vector<Instruction> source_code(const Proto *p) {
  std::vector<Instruction> code;
  for (int i = 0; i < p->sizecode; i++) code.push_back(luaP_source(p->code[i]));
  return code;
}

std::vector<int> opcodes(const Proto *p) {
  std::vector<int> ops;
  for (Instruction i : source_code(p)) ops.push_back(GET_OPCODE(i));
  return ops;
}
