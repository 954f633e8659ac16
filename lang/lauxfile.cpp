// Loading chunks from files, and the results of file and process operations
// as the auxiliary library reports them.
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lang/lauxlib.h"

namespace {

struct LoadF {
  int n;  // bytes waiting in buff before the file's own
  FILE *f;
  char buff[LUAL_BUFFERSIZE];
};

const char *getF(lua_State *L, void *ud, size_t *size) {
  (void)L;
  LoadF *lf = static_cast<LoadF *>(ud);
  if (lf->n > 0) {
    *size = static_cast<size_t>(lf->n);
    lf->n = 0;
  } else {
    if (std::feof(lf->f)) return nullptr;
    *size = std::fread(lf->buff, 1, sizeof lf->buff, lf->f);
  }
  return lf->buff;
}

// Pushes "cannot <what> <file>: <reason>" in place of the chunk name.
int errfile(lua_State *L, const char *what, int fnameindex) {
  const char *serr = std::strerror(errno);
  const char *filename = lua_tostring(L, fnameindex) + 1;
  lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
  lua_remove(L, fnameindex);
  return LUA_ERRFILE;
}

// Skips a UTF-8 byte-order mark; the first byte after it, or EOF.
int skipBOM(LoadF *lf) {
  static const char bom[] = "\xEF\xBB\xBF";
  lf->n = 0;
  int c;
  for (const char *p = bom; *p; p++) {
    c = std::getc(lf->f);
    if (c == EOF || c != static_cast<unsigned char>(*p)) return c;
    lf->buff[lf->n++] = static_cast<char>(c);  // kept in case the mark is incomplete
  }
  lf->n = 0;  // a whole mark: dropped
  return std::getc(lf->f);
}

// A first line starting with "#" is skipped (its line feed kept, so line
// numbers stay right). True when it was; *cp receives the next byte.
bool skipcomment(LoadF *lf, int *cp) {
  int c = *cp = skipBOM(lf);
  if (c != '#') return false;
  do {
    c = std::getc(lf->f);
  } while (c != EOF && c != '\n');
  *cp = std::getc(lf->f);
  return true;
}

}  // namespace

int luaL_loadfilex(lua_State *L, const char *filename, const char *mode) {
  LoadF lf;
  int fnameindex = lua_gettop(L) + 1;
  if (filename == nullptr) {
    lua_pushliteral(L, "=stdin");
    lf.f = stdin;
  } else {
    lua_pushfstring(L, "@%s", filename);
    lf.f = std::fopen(filename, "r");
    if (lf.f == nullptr) return errfile(L, "open", fnameindex);
  }
  int c;
  if (skipcomment(&lf, &c)) lf.buff[lf.n++] = '\n';
  if (c == LUA_SIGNATURE[0] && filename) {
    lf.f = std::freopen(filename, "rb", lf.f);
    if (lf.f == nullptr) return errfile(L, "reopen", fnameindex);
    skipcomment(&lf, &c);
  }
  if (c != EOF) lf.buff[lf.n++] = static_cast<char>(c);
  int status = lua_load(L, getF, &lf, lua_tostring(L, -1), mode);
  int readstatus = std::ferror(lf.f);
  if (filename) std::fclose(lf.f);
  if (readstatus) {
    lua_settop(L, fnameindex);
    return errfile(L, "read", fnameindex);
  }
  lua_remove(L, fnameindex);
  return status;
}

int luaL_fileresult(lua_State *L, int stat, const char *fname) {
  int en = errno;  // before any call that may change it
  if (stat) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  if (fname) lua_pushfstring(L, "%s: %s", fname, std::strerror(en));
  else lua_pushstring(L, std::strerror(en));
  lua_pushinteger(L, en);
  return 3;
}

int luaL_execresult(lua_State *L, int stat) {
  if (stat == -1) return luaL_fileresult(L, 0, nullptr);
  const char *what = "exit";
  if (WIFEXITED(stat)) {
    stat = WEXITSTATUS(stat);
  } else if (WIFSIGNALED(stat)) {
    stat = WTERMSIG(stat);
    what = "signal";
  }
  if (*what == 'e' && stat == 0) lua_pushboolean(L, 1);
  else lua_pushnil(L);
  lua_pushstring(L, what);
  lua_pushinteger(L, stat);
  return 3;
}
