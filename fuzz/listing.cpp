// Listing pictures of the online cart library. The first byte chooses the
// road: even, the rest is a file handed to the browser's listing reader
// (the list and whether it appends come from the byte); odd, the rest fills
// the text rows (id numbers, title, author, lid, mid) of the 32 cells of a
// 1024 x 544 picture, one byte per pixel, decoded straight into a list.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/brel.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/video.h"
#include "shell/vistra.h"
#include "shell/vistra_bbs.h"
#include "tests/temp_folder.h"

namespace {

std::string file;

void init() {
  if (!file.empty()) return;
  // A home of the run's own in the temporary folder ($TMPDIR), removed when
  // the run ends (after vistra_exit, registered below).
  static const temp_folder home("kirna_fuzz_listing");
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.path.c_str());
  file = home / "temp_new.pip.png";
  brel_palette = brel_create_palette();
  for (int i = 0; i < 768; i++) brel_palette->rgb[i] = uint8_t(i * 37);
  for (int i = 0; i < VISTRA_LISTS; i++) vistra_list[i].short_name = list_name[i];
  vistra_lists = VISTRA_LISTS;
  // The labels go before the lists themselves at exit.
  std::atexit(vistra_exit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (16u << 20)) return 0;
  init();
  const uint8_t mode = data[0];
  const int32_t list = 1 + (mode >> 1) % 7;
  const int32_t append = (mode >> 4) & 1;
  if ((mode & 1) == 0) {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    populate_vistra_list_from_png_file(list, file.c_str(), append);
  } else {
    cbitmap *picture = brel_create_bitmap(1024, 544, 32);
    size_t at = 1;
    for (int k = 0; k < 32 && at < size; k++)
      for (int row = 128; row <= 132 && at < size; row++)
        for (int x = 0; x < 128 && at < size; x++)
          picture->rows[136 * (k / 8) + row][(128 * (k % 8) + x) * 4 + 1] = data[at++];
    populate_vistra_list_from_picture(list, picture, append);
    brel_destroy_bitmap(picture);
  }
  // What the lists hold must be sound text: every field ends inside its
  // buffer; and every engine object alive is the palette or a label.
  int64_t labels = 0;
  for (int i = 0; i < VISTRA_LISTS; i++)
    for (const vistra_item &e : vistra_list[i].items) labels += e.label != nullptr;
  if (brel_items_created != 1 + labels) __builtin_trap();
  for (int i = 0; i < VISTRA_LISTS; i++) {
    for (const vistra_item &e : vistra_list[i].items)
      for (const char *text : {e.title, e.author, e.lid, e.mid, e.filename})
        if (!std::memchr(text, 0, VISTRA_TEXT)) __builtin_trap();
    if (vistra_list[i].count() > VISTRA_MAX_ITEMS) __builtin_trap();
    if (i == list && vistra_list[i].count() > 200) clear_vistra_list(i);
  }
  return 0;
}
