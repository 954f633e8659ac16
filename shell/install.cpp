// Copies the demo carts and the preloaded library carts out of the data pod.
#include "shell/install.h"

#include <cstdio>
#include <string>

#include "console/mem.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "engine/pod_chunk.h"
#include "shell/start.h"
#include "shell/vistra.h"
#include "shell/vistra_bbs.h"
#include "shell/vistra_screen.h"
#include "storage/hooks.h"

const char *const demo_fn[] = {"bounce.kn", "colours.kn", "sprites.kn", "tiles.kn", "sound.kn",
                               "music.kn",  "buttons.kn", "mouse.kn",   "text.kn",  "shapes.kn",
                               "fill.kn",   "wander.kn",  nullptr};
const char *const bbsc_lid[] = {"",          "bumble-1",   "rockfall-2",  "starhop-1", "20480",
                                "mazerun-3", "gardenia-1", "tinytanks-2", nullptr};
const char *const game_name[] = {"",         "bumble",   "rockfall",   "star hop", "number cruncher",
                                 "maze run", "gardenia", "tiny tanks", nullptr};
const char *const game_fn[] = {"",
                               "bumble.kn.png",
                               "rockfall.kn.png",
                               "starhop.kn.png",
                               "cruncher.kn.png",
                               "mazerun.kn.png",
                               "gardenia.kn.png",
                               "tinytanks.kn.png",
                               nullptr};

namespace {

constexpr int POD_DEMOS = 3, POD_GAMES = 6;

// The pod held by a file item of the data pod, or NULL. It takes what the
// data pod's budget has left; the caller destroys it before another is read.
cpod *nested_pod(int index) {
  cbuffer *item = static_cast<cbuffer *>(cpod_get_item(pstate.data_pod, index, CPOD_FILE));
  if (!item) return nullptr;
  cpod_budget_scope budget(cpod_budget_scope::resumed{data_pod_budget_left, data_pod_credit_left});
  return cpod_read_nested(item, nullptr);
}

// Writes the bytes of a file item whole, replacing the file (a link at its
// name is replaced, never followed): true when every byte was written.
bool write_item(const char *path, const cbuffer *item) {
  const int32_t n = item->length > 0 ? item->length : 0;
  return path[0] && brel_replace_file(path, item->data, n) == 0;
}

const cbuffer *file_item(const cpod *pod, int32_t index) {
  return static_cast<cbuffer *>(cpod_get_item(pod, index, CPOD_FILE));
}

void could_not_write() { kirna_print_col("could not write to disk", 8); }

}  // namespace

void shell_install_demo_carts() {
  cpod *pod = nested_pod(POD_DEMOS);
  if (!pod) return;
  kirna_print_col("installing demo carts to /demos/", 14);
  // Without a root folder (the application data not taken) nothing is
  // written, never into the current folder.
  if (!pstate.root_path[0]) {
    could_not_write();
    brel_destroy_pod(pod);
    return;
  }
  const std::string folder = std::string(pstate.root_path) + "demos/";
  for (int i = 0; demo_fn[i]; i++) {
    const cbuffer *item = file_item(pod, i);
    if (!item) break;
    brel_mkdir(folder.c_str());
    // Judged once made: another user's folder there would lead the carts
    // anywhere.
    if (!brel_inner_folder_taken(folder.c_str()) || !write_item((folder + demo_fn[i]).c_str(), item)) {
      could_not_write();
      break;
    }
    kirna_print(demo_fn[i]);
  }
  brel_destroy_pod(pod);
}

void copy_preloaded_bbs_carts() {
  cpod *pod = nested_pod(POD_GAMES);
  if (!pod) return;
  const std::string folder = std::string(pstate.root_path) + "games/";
  for (int k = 1; bbsc_lid[k]; k++) {
    const cbuffer *item = file_item(pod, k);
    if (!item) break;
    const std::string cached = get_bbs_cart_filename(bbsc_lid[k]);
    if (cached.empty() || !pstate.root_path[0] || !write_item(cached.c_str(), item)) {
      could_not_write();
      break;
    }
    kirna_print(game_name[k]);
    brel_mkdir(folder.c_str());
    if (!brel_inner_folder_taken(folder.c_str()) || !write_item((folder + game_fn[k]).c_str(), item)) {
      could_not_write();
      break;
    }
  }
  brel_destroy_pod(pod);
}

void shell_install_preloaded_bbs_carts() {
  if (!vistra_lists) vistra_init();
  save_vistra_favourites();
  copy_preloaded_bbs_carts();
  reload_favourites();
}
