// kirna-lang: the bare script language from the command line.
//   kirna-lang [--slice N] [--gc running|slices|off] [--count] FILE
//       compiles FILE and runs it as a thread in slices of N cycles
//       (unlimited by default), with the language's cart functions, printh
//       (its arguments tab-separated and a newline, to standard output), yield, and, for tests,
//       pcall and error; see tools/lang_run.h. --count prints the number of
//       slices, of cycles and of instructions fetched (the program's, not
//       the prelude's) to standard error at the end. --gc: the collector
//       runs as usual (the default), is stopped during slices and stepped
//       between them (as the console runs programs), or stays off.
//   kirna-lang --list [--list] FILE
//       compiles FILE and prints the listing of its functions; given twice,
//       with their constants, local variables and upvalues.
// Exit status: 0 when the program ends, 1 on a compile or runtime error,
// when FILE cannot be read ("cannot open FILE: " and why: missing, a
// folder, standard input closed at start) or holds more than 64 MiB, or
// when standard output cannot be written, 2 on bad usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/disk.h"
#include "engine/log.h"
#include "engine/str.h"
#include "lang/lauxlib.h"
#include "lang/lobject.h"
#include "lang/lprint.h"
#include "lang/lstate.h"
#include "tools/lang_run.h"

static int usage() {
  fprintf(stderr,
          "usage: kirna-lang [--slice N] [--gc running|slices|off] [--count] FILE\n"
          "       kirna-lang --list [--list] FILE\n");
  return 2;
}

// The most of a program that is read: a device without end (/dev/zero) or
// a file grown past it is refused rather than read until memory runs out.
// Far above any program of the language's tests and benches.
static const size_t PROGRAM_MOST = size_t(64) << 20;

// The whole file; false when it cannot be opened or read (a folder opens,
// but its read fails), or *too_long as well when it holds more than
// PROGRAM_MOST bytes.
static bool read_file(const char *path, std::string *out, bool *too_long) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    if (n > PROGRAM_MOST - out->size()) {
      *too_long = true;
      break;
    }
    out->append(buf, n);
  }
  const bool read = !ferror(f) && !*too_long;
  fclose(f);
  return read;
}

static int list_program(const std::string &chunkname, const std::string &text, bool full) {
  lua_State *L = luaL_newstate();
  if (!L) {
    fprintf(stderr, "kirna-lang: not enough memory\n");
    return 1;
  }
  int rc = 0;
  if (luaL_loadbufferx(L, text.data(), text.size(), chunkname.c_str(), "t") != LUA_OK) {
    fprintf(stderr, "kirna-lang: %s\n", lua_tostring(L, -1));
    rc = 1;
  } else {
    luaP_listing(stdout, clLvalue(L->top - 1)->p, full);
  }
  lua_close(L);
  return rc;
}

static int run_tool(int argc, char **argv) {
  int list = 0;
  bool count = false;
  LangRun run;
  const char *path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--list") == 0) {
      list++;
    } else if (strcmp(argv[i], "--count") == 0) {
      count = true;
      run.count_instructions = true;
    } else if (strcmp(argv[i], "--gc") == 0 && i + 1 < argc) {
      const char *mode = argv[++i];
      if (strcmp(mode, "running") == 0) run.collector = LangRun::kRunning;
      else if (strcmp(mode, "slices") == 0) run.collector = LangRun::kBetweenSlices;
      else if (strcmp(mode, "off") == 0) run.collector = LangRun::kOff;
      else return usage();
    } else if (strcmp(argv[i], "--slice") == 0 && i + 1 < argc) {
      char *end;
      run.slice = strtol(argv[++i], &end, 10);
      if (*end != '\0' || run.slice <= 0 || run.slice > 0x7FFFFFFF) return usage();
    } else if (argv[i][0] == '-' || path != nullptr) {
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) return usage();
  std::string text;
  bool too_long = false;
  // A held standard input, a folder or a file it may not read is said
  // before anything is opened.
  const std::string problem = brel_input_problem(path);
  if (!problem.empty() || !read_file(path, &text, &too_long)) {
    const int error = errno ? errno : EIO;
    const std::string shown = brel_shown(path);
    if (too_long) fprintf(stderr, "kirna-lang: %s: more than %zu bytes\n", shown.c_str(), PROGRAM_MOST);
    else
      fprintf(stderr, "kirna-lang: cannot open %s: %s\n", shown.c_str(),
              problem.empty() ? strerror(error) : problem.c_str());
    return 1;
  }
  // The program's name in its messages and tracebacks, as a terminal shows
  // it safely.
  std::string chunkname = "@" + brel_shown(path);
  if (list) return list_program(chunkname, text, list > 1);
  run.out = stdout;
  kirna_lang_run(chunkname.c_str(), text, &run);
  brel_flush_stdout();
  if (run.status != LUA_OK) {
    fprintf(stderr, "kirna-lang: %s\n", run.error.c_str());
    if (!run.traceback.empty()) fprintf(stderr, "%s\n", run.traceback.c_str());
  }
  if (count)
    fprintf(stderr, "slices %ld cycles %lld instructions %lld\n", run.slices, (long long)run.cycles,
            (long long)run.instructions);
  return run.status == LUA_OK ? 0 : 1;
}

int main(int argc, char **argv) {
  brel_hold_standard_descriptors();
  return brel_stdout_status("kirna-lang", run_tool(argc, argv));
}
