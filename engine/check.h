// Invariant checks. brel_assert(cond) states something the code around it
// guarantees (a field's range, a table's consistency); it is never used to
// check outside data. Builds configured with KIRNA_CHECKS (the sanitizer
// build) test the condition and end the process on a false one, naming the
// file, the line and the condition; other builds compile it to nothing and
// do not evaluate the condition.
#pragma once

#if defined(KIRNA_CHECKS)
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void brel_assert_failed(const char *file, int line, const char *condition) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  std::abort();
}
#define brel_assert(c) ((c) ? (void)0 : brel_assert_failed(__FILE__, __LINE__, #c))
#else
#define brel_assert(c) ((void)0)
#endif
