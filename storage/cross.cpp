// Cross-cart data (reload and cstore with another cart file) and the table
// of embedded carts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/mem.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/str.h"
#include "storage/disk.h"
#include "storage/kirna.h"

namespace {

struct embedded_cart_entry {
  char hash[KIRNA_HASH];
  char name[256];
};
embedded_cart_entry hash_to_filename[KIRNA_EMBEDDED_CARTS];
int embedded_carts = 0;

// Files written by cstore since the program started, each once.
std::vector<std::string> cstore_touched_files;

bool names_png_or_rom(const char *name) {
  return brel_strcasestr(name, ".png") || brel_strcasestr(name, ".rom");
}

}  // namespace

// ---- Other carts' bytes ----------------------------------------------------------

int reload_cart_partial(const char *file, int32_t dest, int32_t src, int32_t len) {
  if (!file) return 1;
  if (std::strcmp(file, pstate.other_cart_file)) {
    std::snprintf(pstate.other_cart_file, sizeof pstate.other_cart_file, "%s", file);
    pstate.load_indicator = std::clamp(30 - pstate.reload_indicator, 2, 30);
    pstate.reload_indicator = 150;
  }
  kirna_cart *cart = load_kirna_cart_any_format(file);
  if (!cart) return 1;
  for (int32_t i = 0; i < len; i++)
    kirna_poke(&pstate, pstate.ram_cart, dest + i, kirna_peek(nullptr, cart, src + i));
  brel_destroy_kirna_cart(cart);
  return 0;
}

int cstore_cart_partial(const char *file, int32_t dest, int32_t src, int32_t len, int also_working, int patch_mode) {
  if (!file) return 2;
  if (std::find(cstore_touched_files.begin(), cstore_touched_files.end(), file) == cstore_touched_files.end()) {
    if (cstore_touched_files.size() >= size_t(KIRNA_CSTORE_FILES)) return 3;
    cstore_touched_files.emplace_back(file);
  }
  std::snprintf(pstate.other_cart_file, sizeof pstate.other_cart_file, "%s", file);
  pstate.load_indicator = 30;

  kirna_cart *target = load_kirna_cart_any_format(file);
  if (!target) {
    target = brel_create_kirna_cart();
    if (!target) return 2;
    if (patch_mode) std::memset(target->change_mask, 0, sizeof target->change_mask);
  }
  for (int32_t i = 0; i < len; i++) {
    const int32_t byte = kirna_peek(&pstate, pstate.ram_cart, src + i);
    kirna_poke(nullptr, target, dest + i, byte);
    if (also_working && pitem[0]) kirna_poke(nullptr, pitem[0], dest + i, byte);
    const int32_t a = (dest + i) & 0xFFFF;
    if (patch_mode && a < CART_ROM_SIZE) target->change_mask[a >> 3] |= uint8_t(1 << (a & 7));
  }
  // PNG carts are not written by this build.
  const int result = names_png_or_rom(file) ? 2 : brel_save_kirna_cart(target, file) ? 2 : 0;
  brel_destroy_kirna_cart(target);
  return result;
}

void reset_cstore_touched_files() { cstore_touched_files.clear(); }

char *kirna_prefix_with_cstore_path(const char *name, const char *prefix, char *out) {
  char relative[BREL_PATH_MAX];
  std::snprintf(relative, sizeof relative, "cstore/%s%s", prefix ? prefix : "", name ? name : "");
  return brel_prefix_with_appdata_path(relative, out);
}

// ---- Embedded carts ----------------------------------------------------------------

void clear_embedded_carts() { embedded_carts = 0; }

void mount_embedded_cart(kirna_cart *cart, const char *name) {
  if (!cart || !name || embedded_carts >= KIRNA_EMBEDDED_CARTS) return;
  if (std::strlen(name) >= sizeof hash_to_filename[0].name) return;
  embedded_cart_entry &e = hash_to_filename[embedded_carts++];
  hash_cart(cart, e.hash);
  std::snprintf(e.name, sizeof e.name, "%s", name);
  brel_debugf("mount_embedded_cart: %s (%d chars) %s\n", name, cart->code ? int(std::strlen(cart->code)) : 0, e.hash);
  cbuffer *file = brel_fopen_vdisk(name, "w");
  if (!file) {
    brel_debug("** mount_embedded_cart: failed to mount");
    return;
  }
  brel_save_kirna_cart_to_file(cart, file, 0);
  brel_fclose(file);
}

const char *get_embedded_cart_hash_for_filename(const char *name, int try_extensions) {
  if (!name) return nullptr;
  // A name too long for a path with the extensions is looked up only as it is
  // (the completed name fits whenever its ".png" form does).
  char with_kn[BREL_PATH_MAX], with_png[BREL_PATH_MAX];
  if (try_extensions) {
    inject_kn_extention(name, with_kn);
    const int length = std::snprintf(with_png, sizeof with_png, "%s.png", with_kn);
    try_extensions = length > 0 && length < int(sizeof with_png);
  }
  for (int i = 0; i < embedded_carts; i++) {
    const char *entry = hash_to_filename[i].name;
    if (!std::strcmp(entry, name)) return hash_to_filename[i].hash;
    if (try_extensions && (!std::strcmp(entry, with_kn) || !std::strcmp(entry, with_png))) return hash_to_filename[i].hash;
  }
  return nullptr;
}

const char *get_embedded_cart_filename_for_hash(const char *hash) {
  if (!hash) return nullptr;
  for (int i = 0; i < embedded_carts; i++)
    if (!std::strcmp(hash_to_filename[i].hash, hash)) return hash_to_filename[i].name;
  return nullptr;
}
