// Hostile pictures: what reading one costs. Prints the time and the peak
// memory (the reading process's largest resident set) of
//   - a PNG cart carrying 100 compressed text chunks of 16 MB each
//     (the file is about 1.6 MB), loaded as a cart, and
//   - a 1024 x 544 listing picture whose image data inflates to 3 GB (the
//     file is about 3 MB), loaded as a picture.
// Each read runs in a child process of its own, so its peak is its own.
// The files are built here (tests/engine/crafted_png.h) in a scratch folder.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/gfx.h"
#include "engine/image.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "tests/engine/crafted_png.h"

namespace {

void write(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Runs read in a child; prints its time and peak resident memory.
void measure(const char *what, size_t file_bytes, bool (*read)(const char *), const char *path) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(read(path) ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-44s %8.2f MB file  %8.3f s  %9.1f MB peak  %s\n", what, file_bytes / 1e6, seconds,
              usage.ru_maxrss / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "loaded" : "refused");
}

bool read_cart(const char *path) {
  kirna_cart *cart = load_kirna_cart_png(path);
  const bool ok = cart != nullptr;
  brel_destroy_kirna_cart(cart);
  return ok;
}

bool read_picture(const char *path) {
  cbitmap *picture = brel_load_png(path);
  const bool ok = picture != nullptr;
  brel_destroy_bitmap(picture);
  return ok;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("kirna_bench_png." + std::to_string(getpid()));
  fs::create_directories(folder);
  std::string texts;
  for (int i = 0; i < 100; i++) texts += crafted::ztxt(16000000);
  const std::string cart = crafted::with_chunks_after_header(crafted::plain_picture(160, 205), texts);
  const std::string listing = crafted::idat_bomb(1024, 544, uint64_t(3) << 30);
  const std::string cart_path = (folder / "texts.kn.png").string();
  const std::string listing_path = (folder / "temp_new.pip.png").string();
  write(cart_path, cart);
  write(listing_path, listing);
  std::printf("reading hostile pictures (each in a process of its own)\n");
  measure("cart with 100 zTXt chunks of 16 MB", cart.size(), read_cart, cart_path.c_str());
  measure("listing whose image data inflates to 3 GB", listing.size(), read_picture, listing_path.c_str());
  fs::remove_all(folder);
  return 0;
}
