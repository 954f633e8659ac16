// Token count and preprocessing of program texts.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/text.h"
#include "console/pre.h"
#include "console/token.h"

namespace {

double best_ms(int runs, const std::function<void()> &f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    auto end = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(end - start).count();
    if (ms < best) best = ms;
  }
  return best;
}

void report(const char *name, const std::string &text) {
  std::vector<char> out(0x40000);
  int tokens = 0, status = 0;
  double t = best_ms(10, [&] { tokens = count_tokens(text.c_str()); });
  double p =
      best_ms(5, [&] { status = kirna_preprocess(text.c_str(), out.data(), static_cast<int>(out.size())); });
  std::printf("%-44s %6zu chars %5d tokens  count %7.2f ms  preprocess %7.2f ms%s\n", name, text.size(),
              tokens, t, p, status ? " (refused)" : "");
}

}  // namespace

int main() {
  report("typical program, 20 KB", bench_text::typical_program(20000));
  report("typical program, 65,536", bench_text::typical_program(65536));
  // The preprocessor rewrites one compound assignment per pass over the
  // line: its worst case is a single line full of them.
  std::string one_line;
  while (count_tokens(one_line.c_str()) + 3 <= 8192) one_line += "ab+=1 ";
  report("one line of 2,730 compound assignments", one_line);
  return 0;
}
