// One pass of the engine's main loop, headless, with sleep 0: the engine's
// own overhead around an application that does nothing.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/app.h"
#include "engine/brel.h"

namespace {
// run sets these before entering brel_main, and bench_update reads them on every pass, since the
// callbacks have no parameter for them.
long passes = 0;
long target = 0;
bool skip_all = false;

int bench_init(int, char **) {
  brel_set_application_title("kirna-bench");
  brel_init();
  return 0;
}

int bench_update() {
  if (skip_all) brel_skip_frame();
  // Counts before comparing, so the update numbered target is the one that asks the loop to quit.
  if (++passes >= target) brel_quit = 1;
  return 0;
}

int bench_draw() { return 0; }
int bench_exit() { return 0; }

double run(long n, bool skip, const char *home) {
  passes = 0;
  target = n;
  // argv needs writable characters, so the path is copied into a string that outlives the
  // brel_main call.
  skip_all = skip;
  std::string h = home;
  char a0[] = "kirna", a1[] = "-home", a3[] = "-x", a4[] = "-foreground_sleep_ms", a5[] = "0";
  char *argv[] = {a0, a1, h.data(), a3, a4, a5, nullptr};
  auto start = std::chrono::steady_clock::now();
  brel_main(6, argv);
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / n;
}

}  // namespace

int main() {
  brel_app = {bench_init, bench_update, bench_draw, bench_exit};
  char home[] = "/tmp/kirna_bench_XXXXXX";
  if (!mkdtemp(home)) return 1;
  const long n = 2000000;
  run(1000, false, home);  // warm-up
  double drawn = run(n, false, home);
  double skipped = run(n, true, home);
  std::printf("main loop, headless, sleep 0, %ld passes each (start-up and shut-down included)\n", n);
  std::printf("  drawn pass:   %8.3f us\n", drawn);
  std::printf("  skipped pass: %8.3f us\n", skipped);
  std::printf("  target: under 20 us\n");
  std::string log = std::string(home) + "/log.txt";
  // rmdir removes only an empty folder, so the log has to go first.
  unlink(log.c_str());
  rmdir(home);
  return 0;
}
