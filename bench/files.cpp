// Files: SHA-1 of a 32 KiB block, and a 4 MiB file read whole into a buffer
// (warm in the page cache, so the figure is the cost above the disk itself),
// against a plain malloc and fread of the same file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/sha1.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs body until at least a second has passed; returns the seconds per run.
template <typename F>
double per_run(F body) {
  long runs = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    body();
    runs++;
    elapsed = seconds_since(start);
  } while (elapsed < 1.0);
  return elapsed / runs;
}

}  // namespace

int main() {
  const double MiB = 1024.0 * 1024.0;

  std::vector<uint8_t> block(32 * 1024);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 131 + 7);
  char text[SHA1_TEXT_SIZE];
  double sha = per_run([&] { brel_sha1(block.data(), static_cast<int32_t>(block.size()), text); });
  std::printf("sha1 of 32 KiB:        %8.1f us  %8.1f MB/s   (target: at least 100 MB/s)\n", sha * 1e6,
              block.size() / sha / 1e6);

  char path[] = "/tmp/kirna_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 1;
  std::vector<uint8_t> data(4 * 1024 * 1024);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 17);
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return 1;
  close(fd);

  double load = per_run([&] {
    cbuffer *b = brel_load_file(path);
    if (!b || b->length != static_cast<int32_t>(data.size())) std::abort();
    brel_fclose(b);
  });
  double plain = per_run([&] {
    FILE *f = std::fopen(path, "rb");
    uint8_t *into = static_cast<uint8_t *>(std::malloc(data.size()));
    if (!f || !into || std::fread(into, 1, data.size(), f) != data.size()) std::abort();
    std::fclose(f);
    std::free(into);
  });
  std::printf("load 4 MiB file:       %8.2f ms  %8.1f MiB/s  (malloc + fread + free: %.2f ms, %.1f MiB/s)\n",
              load * 1e3, data.size() / load / MiB, plain * 1e3, data.size() / plain / MiB);
  unlink(path);
  return 0;
}
