// The table of embedded carts and the folder of sandbox patches.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/disk.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "storage/cart.h"
#include "storage/disk.h"

namespace {

// Pairs the content hash of each embedded cart with its name in a fixed table, and saves the cart
// to the virtual disk under that name. Mounting appends entries; both lookups scan from the
// oldest, so the first mounted wins among equals. Clearing only resets the count, and later mounts
// overwrite the old slots. A separate helper builds paths under the cstore folder.
struct embedded_cart_entry {
  char hash[CART_HASH_SIZE];
  char name[256];
};
embedded_cart_entry hash_to_filename[KIRNA_EMBEDDED_CARTS];
int embedded_carts = 0;

}  // namespace

// ---- Sandbox patches ---------------------------------------------------------------

char *kirna_prefix_with_cstore_path(const char *name, const char *prefix, char *out) {
  // A null prefix or name counts as empty; prefix "__" with name "a.kn" gives "cstore/__a.kn".
  char relative[BREL_PATH_MAX];
  std::snprintf(relative, sizeof relative, "cstore/%s%s", prefix ? prefix : "", name ? name : "");
  return brel_prefix_with_appdata_path(relative, out);
}

// ---- Embedded carts ----------------------------------------------------------------

void clear_embedded_carts() { embedded_carts = 0; }

void mount_embedded_cart(kirna_cart *cart, const char *name) {
  if (!cart || !name || embedded_carts >= KIRNA_EMBEDDED_CARTS) return;
  // At most 255 characters fit beside the zero byte; a cut name would no longer match a lookup by
  // the full one.
  if (std::strlen(name) >= sizeof hash_to_filename[0].name) return;
  embedded_cart_entry &e = hash_to_filename[embedded_carts++];
  hash_cart(cart, e.hash);
  std::snprintf(e.name, sizeof e.name, "%s", name);
  brel_debugf("mount_embedded_cart: %s (%d chars) %s\n", name, cart->code ? int(std::strlen(cart->code)) : 0,
              e.hash);
  cbuffer *file = brel_fopen_vdisk(name, "w");
  if (!file) {
    brel_debug("** mount_embedded_cart: failed to mount");
    return;
  }
  brel_save_kirna_cart_to_file(cart, file, 0);
  brel_fclose(file);
}

// The result points into the table, so it holds only until a clear and a later mount reuse its
// slot.
const char *get_embedded_cart_hash_for_filename(const char *name, int try_extensions) {
  if (!name) return nullptr;
  // A name too long for a path with the extensions is looked up only as it is
  // (the completed name fits whenever its ".png" form does).
  char with_kn[BREL_PATH_MAX], with_png[BREL_PATH_MAX];
  if (try_extensions) {
    // For "foo" the two candidates are "foo.kn" and "foo.kn.png".
    inject_kn_extention(name, with_kn);
    const int length = std::snprintf(with_png, sizeof with_png, "%s.png", with_kn);
    try_extensions = length > 0 && length < int(sizeof with_png);
  }
  for (int i = 0; i < embedded_carts; i++) {
    const char *entry = hash_to_filename[i].name;
    if (!std::strcmp(entry, name)) return hash_to_filename[i].hash;
    if (try_extensions && (!std::strcmp(entry, with_kn) || !std::strcmp(entry, with_png)))
      return hash_to_filename[i].hash;
  }
  return nullptr;
}

const char *get_embedded_cart_filename_for_hash(const char *hash) {
  if (!hash) return nullptr;
  for (int i = 0; i < embedded_carts; i++)
    if (!std::strcmp(hash_to_filename[i].hash, hash)) return hash_to_filename[i].name;
  return nullptr;
}
