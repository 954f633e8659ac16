// Code compression: time to compress and decode a typical program and
// adversarial texts of the largest size a block holds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/text.h"
#include "storage/compress.h"

namespace {

using bench_text::rng;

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

// Runs of one byte closed by a counter: every run start has thousands of
// candidates that each match for a long stretch.
std::string runs_with_counter(int run) {
  std::string s;
  for (int i = 0; s.size() < COMPRESS_MAX_TEXT; ++i) {
    s += std::string(run, 'a');
    s += std::to_string(i);
  }
  s.resize(COMPRESS_MAX_TEXT);
  return s;
}

// A short period with a changed byte every `gap` characters: hundreds of
// candidates per position, each matching up to the next change.
std::string mutated_period(int period, int gap) {
  rng r(9);
  std::string unit;
  for (int i = 0; i < period; ++i) unit += static_cast<char>('a' + r.below(26));
  std::string s;
  while (s.size() < COMPRESS_MAX_TEXT) s += unit;
  s.resize(COMPRESS_MAX_TEXT);
  for (size_t i = gap; i < s.size(); i += gap) s[i] = static_cast<char>('A' + r.below(26));
  return s;
}

// Every 3-byte window falls into one of the 32 search buckets h with
// h % 128 == 5 (two possible next bytes at each step, chosen at random):
// each position has about a thousand candidates that mostly share no prefix.
std::string bucket_walk() {
  rng r(17);
  std::string s = "ab";
  while (s.size() < COMPRESS_MAX_TEXT) {
    int a = static_cast<uint8_t>(s[s.size() - 2]), b = static_cast<uint8_t>(s[s.size() - 1]);
    int options[256], n = 0;
    for (int c = 1; c < 256; ++c)
      if (((7 * a + 1503 * b + 51717 * c) & 0xFFF) % 128 == 5) options[n++] = c;
    s += static_cast<char>(n ? options[r.below(n)] : 1 + r.below(255));
  }
  return s;
}

std::string random_text(int alphabet, uint32_t seed) {
  rng r(seed);
  std::string s;
  for (int i = 0; i < COMPRESS_MAX_TEXT; ++i)
    s += static_cast<char>(alphabet == 255 ? 1 + r.below(255) : 'a' + r.below(alphabet));
  return s;
}

void report(const char *name, const std::string &text, int runs) {
  std::vector<uint8_t> out(COMPRESS_OUT_SIZE);
  std::vector<char> back(DECOMPRESS_SIZE + 1);
  int size = 0;
  double c = best_ms(runs, [&] {
    size = compress_mini(text.data(), out.data(), static_cast<int>(text.size()), COMPRESS_OUT_SIZE);
  });
  double d = 0;
  bool block = is_compressed_format_header(out.data()) == 2;
  if (block) d = best_ms(runs, [&] { decompress_mini(out.data(), size, back.data(), DECOMPRESS_SIZE); });
  std::printf("%-36s %6zu chars -> %6d bytes%s  compress %9.2f ms  decode %6.2f ms\n", name, text.size(),
              size, block ? "" : " (kept)", c, d);
}

}  // namespace

int main() {
  std::printf("code compression (best of several runs)\n");
  report("typical program, 20 KB", bench_text::typical_program(20000), 20);
  report("typical program, 65,535", bench_text::typical_program(COMPRESS_MAX_TEXT), 5);
  std::printf("adversarial texts (target: each under 2 s)\n");
  report("runs of 40 closed by a counter", runs_with_counter(40), 3);
  report("runs of 400 closed by a counter", runs_with_counter(400), 3);
  report("period 64, a change every 80", mutated_period(64, 80), 3);
  report("period 16, a change every 50", mutated_period(16, 50), 3);
  report("period 3, a change every 200", mutated_period(3, 200), 3);
  report("3-grams in 32 search buckets", bucket_walk(), 3);
  report("random over 2 letters", random_text(2, 3), 3);
  report("random over 4 letters", random_text(4, 4), 3);
  report("random bytes", random_text(255, 5), 3);
  report("one byte repeated", std::string(COMPRESS_MAX_TEXT, 'a'), 3);
  return 0;
}
