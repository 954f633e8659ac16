// Compiling a cart-sized program: 65,536 characters and 8,192 tokens.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lang/lstate.h"

// Times lua_load on two generated program texts, one padded with comments and one that is code
// throughout. make_program and make_dense_program return the text and pass its token count out
// through a pointer. main hands each text to median_compile_ms, which loads it into a new Lua
// state for every run and passes the best time out the same way. The programs are compiled but not
// run, so the globals they name need not exist.
static void *plain_alloc(void *, void *ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  return realloc(ptr, nsize);
}

struct Src {
  const std::string *s;
  bool done;
};

// Hands over the whole text as one piece; the nullptr on the next call tells lua_load that the
// input has ended. Because done stays set, every load needs a new Src.
static const char *reader(lua_State *, void *ud, size_t *size) {
  Src *src = static_cast<Src *>(ud);
  if (src->done) return nullptr;
  src->done = true;
  *size = src->s->size();
  return src->s->data();
}

// Functions of 63 tokens each, then comments up to 65,536 characters.
static std::string make_program(int *tokens) {
  std::string text;
  int n = 0;
  // Stops before a function that would pass 8,192 tokens: 130 functions make 8,190, and one more
  // would make 8,253.
  for (int k = 0; n + 63 <= 8192; k++) {
    // clang-format off
    text += "function f" + std::to_string(k) + "(a, b)\n"                      // 7
            "  local c = a * " + std::to_string(k % 100) + " + b\n"           // 8
            "  if c > 100 and b ~= nil then c = c - t[a] end\n"              // 18
            "  for i = 1, #b do c = c .. b[i] end\n"                         // 17
            "  return c, {x = a, y = b}\n"                                   // 12
            "end\n";                                                          // 1
    // clang-format on
    n += 63;
  }
  while (text.size() < 65536) text += "-- padding to the cart's character limit\n";
  // The padding overshoots, so the text is cut to 65,535 characters and a newline closes the
  // shortened comment, giving 65,536 exactly.
  text.resize(65535);
  text += "\n";
  *tokens = n;
  return text;
}

// Code all the way: assignments of 7 tokens with 14-character names, 30 to
// a function, up to 8,192 tokens and about 65,536 characters.
static std::string make_dense_program(int *tokens) {
  std::string text;
  int n = 0;
  char line[96];
  for (int k = 0;; k++) {
    if (k % 30 == 0) {
      // A function is opened only if its 5 tokens and one 7-token assignment still fit. A full
      // function takes 5 + 30 * 7 = 215 tokens, so 38 of them make 8,170; a 39th then gets two
      // assignments, ending at 8,189.
      if (n + 5 + 7 > 8192) break;
      if (k > 0) text += "end\n";
      snprintf(line, sizeof line, "function g%d()\n", k / 30);
      text += line;
      n += 5;  // function, name, (, ), end
    }
    if (n + 7 > 8192) break;
    snprintf(line, sizeof line, "v%013d = w%013d + x%013d * %d\n", k, k, k, 1000 + k % 9000);
    text += line;
    n += 7;
  }
  text += "end\n";
  *tokens = n;
  return text;
}

static double median_compile_ms(const std::string &program, double *best) {
  std::vector<double> times;
  for (int rep = 0; rep < 30; rep++) {
    lua_State *L = lua_newstate(plain_alloc, nullptr);
    Src src{&program, false};
    auto t0 = std::chrono::steady_clock::now();
    // Only this call lies between the clock readings, so creating and closing the state are not
    // counted. Mode "t" accepts source text only.
    int status = lua_load(L, reader, &src, "=bench", "t");
    auto t1 = std::chrono::steady_clock::now();
    if (status != LUA_OK) {
      fprintf(stderr, "compile failed: %s\n", lua_tostring(L, -1));
      exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    lua_close(L);
  }
  std::sort(times.begin(), times.end());
  *best = times[0];
  // With 30 sorted times this is index 15, the upper of the two middle values.
  return times[times.size() / 2];
}

int main() {
  int tokens = 0;
  double best;
  std::string program = make_program(&tokens);
  double median = median_compile_ms(program, &best);
  printf(
      "compile %zu characters, %d tokens (functions, comment padding): median %.2f ms, best %.2f ms "
      "(30 runs; target under 20 ms)\n",
      program.size(), tokens, median, best);
  program = make_dense_program(&tokens);
  median = median_compile_ms(program, &best);
  printf(
      "compile %zu characters, %d tokens (code throughout): median %.2f ms, best %.2f ms "
      "(30 runs; target under 20 ms)\n",
      program.size(), tokens, median, best);
  return 0;
}
