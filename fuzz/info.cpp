// Info files of the online cart library and favourites files: the bytes as
// a file, read by the update check, into a browser entry, and into the
// favourites list.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/app.h"
#include "console/mem.h"
#include "engine/config.h"
#include "engine/strtab.h"
#include "shell/vistra.h"
#include "shell/vistra_bbs.h"
#include "tests/temp_folder.h"

namespace {

std::string file;

void init() {
  if (!file.empty()) return;
  // A home of the run's own in the temporary folder ($TMPDIR), removed when
  // the run ends (after vistra_exit, registered below).
  static const temp_folder home("kirna_fuzz_info");
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.path.c_str());
  file = home / "temp-abc.nfo";
  pstate.special_mode = SPECIAL_CART_BROWSER;
  std::atexit(vistra_exit);
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", get_bbs_cart_filename("abc-3"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  init();
  std::FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  check_cart_update_nfo(file.c_str());
  if (cdict *info = brel_load_stable_config(file.c_str())) {
    vistra_item entry{};
    set_item_from_nfo(&entry, info);
    brel_destroy_stable(info);
    for (const char *text : {entry.title, entry.author, entry.lid, entry.mid})
      if (!std::memchr(text, 0, VISTRA_TEXT)) __builtin_trap();
    if (std::strlen(entry.author) > 16) __builtin_trap();
  }
  populate_vistra_list_from_text_file(VISTRA_FAVOURITES, file.c_str());
  if (vistra_list[VISTRA_FAVOURITES].count() > 2048) __builtin_trap();
  clear_vistra_list(VISTRA_FAVOURITES);
  return 0;
}
