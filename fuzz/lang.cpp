// Script source through the lexer, the parser, the code generator and the
// virtual machine: the bare language with its cart functions, run in slices
// of a small cycle budget and stopped after a few slices, so every program
// ends; memory is held to a fixed amount, so no program exhausts the host.
// The state is closed with whatever the program left (suspended coroutines,
// open upvalues).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/lang_run.h"

namespace {

constexpr size_t MEMORY_LIMIT = size_t{64} << 20;

struct Budget {
  size_t used = 0;
};

void *limited_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  Budget *b = static_cast<Budget *>(ud);
  const size_t old = ptr ? osize : 0;
  if (nsize == 0) {
    std::free(ptr);
    b->used -= old;
    return nullptr;
  }
  if (nsize > old && b->used + (nsize - old) > MEMORY_LIMIT) return nullptr;
  void *p = std::realloc(ptr, nsize);
  if (p) b->used = b->used - old + nsize;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (64 << 10)) return 0;
  Budget budget;
  LangRun run;
  run.slice = 20000;
  run.max_slices = 8;
  // The collector steps between slices, as under the console runner.
  run.collector = LangRun::kBetweenSlices;
  run.alloc = limited_alloc;
  run.alloc_ud = &budget;
  kirna_lang_run("=fuzz", std::string(reinterpret_cast<const char *>(data), size), &run);
  if (budget.used != 0) std::abort();  // closing the state freed everything
  return 0;
}
