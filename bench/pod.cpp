// data.pod: loading it as the player does at start (the outer pod from the
// file, then the graphics and font pods from items 1 and 2), and building it
// from the sources in data/ (parsing, pictures, LZ4 packing, writing).
// Targets: loading under 20 ms, building under 1 s. Also the bare reader and
// writer on a packed graphics pod held in memory.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/pod.h"
#include "tools/podbuild.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs body for at least `seconds`; returns the mean and the fastest run in ms.
template <typename F>
std::pair<double, double> per_run(double seconds, F body) {
  long runs = 0;
  double best = 1e9;
  auto start = std::chrono::steady_clock::now();
  do {
    auto t = std::chrono::steady_clock::now();
    body();
    double one = seconds_since(t);
    if (one < best) best = one;
    runs++;
  } while (seconds_since(start) < seconds);
  return {seconds_since(start) / runs * 1000, best * 1000};
}

void report(const char *what, std::pair<double, double> ms, const char *target) {
  std::printf("%-52s %9.3f ms mean %9.3f ms best   (target %s)\n", what, ms.first, ms.second, target);
}

cpod *load_nested(cpod *pod, int item) {
  cbuffer *f = static_cast<cbuffer *>(cpod_get_item(pod, item, CPOD_FILE));
  if (!f) return nullptr;
  f->position = 0;
  return brel_load_pod_file("MEM_POD", f);
}

}  // namespace

int main() {
  const std::string data_pod = std::string(KIRNA_BINARY_DIR) + "/data.pod";
  const std::string list = std::string(KIRNA_SOURCE_DIR) + "/data/pod.txt";

  bool ok = true;
  report("load data.pod with items 1 and 2 (start-up)",
         per_run(1.0,
                 [&] {
                   cpod *pod = brel_load_pod(data_pod.c_str());
                   cpod *gfx = load_nested(pod, 1), *font = load_nested(pod, 2);
                   ok = ok && pod && gfx && font;
                   brel_destroy_pod(font);
                   brel_destroy_pod(gfx);
                   brel_destroy_pod(pod);
                 }),
         "< 20 ms");
  if (!ok) {
    std::fprintf(stderr, "bench_pod: %s does not read as data.pod\n", data_pod.c_str());
    return 1;
  }

  std::string err;
  const std::string out = std::string(KIRNA_BINARY_DIR) + "/bench_data.pod";
  report("build data.pod from data/ and write it",
         per_run(3.0,
                 [&] {
                   std::vector<podbuild::Item> items;
                   cpod *pod =
                       podbuild::list_items(list, items, err) ? podbuild::build_pod(items, err) : nullptr;
                   ok = ok && pod && podbuild::save_pod(pod, out, err);
                   brel_destroy_pod(pod);
                 }),
         "< 1 s");
  std::remove(out.c_str());
  if (!ok) {
    std::fprintf(stderr, "bench_pod: %s\n", err.c_str());
    return 1;
  }

  // The reader and the packing writer alone, on the graphics pod.
  cpod *gfx = podbuild::build_gfx_pod(std::string(KIRNA_SOURCE_DIR) + "/data/gfx/slots.txt", err);
  cbuffer *packed = brel_create_buffer(1 << 16);
  cconfig.pod_compression = 1;
  report("write the graphics pod packed (LZ4 HC) to memory",
         per_run(1.0,
                 [&] {
                   brel_clear_buffer(packed);
                   brel_save_pod_file("", gfx, packed);
                 }),
         "-");
  cconfig.pod_compression = 0;
  report("read the graphics pod back from memory",
         per_run(1.0,
                 [&] {
                   packed->position = 0;
                   brel_destroy_pod(brel_load_pod_file("MEM_POD", packed));
                 }),
         "-");
  std::printf("graphics pod: %d items, %d bytes packed\n", gfx ? gfx->items : 0, packed->length);
  brel_fclose(packed);
  brel_destroy_pod(gfx);
  return 0;
}
