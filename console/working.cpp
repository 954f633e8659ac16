// The working cart in the machine: installing it, its flattened image and
// ROM file, and reload() and cstore() with other cart files.
#include "console/working.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/include.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "engine/clock.h"
#include "engine/ctext.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/str.h"
#include "engine/undo.h"
#include "storage/cart.h"
#include "storage/disk.h"
#include "storage/image.h"

namespace {

// Files written by cstore since the program started, each once.
std::vector<std::string> cstore_touched_files;

bool names_png_or_rom(const char *name) {
  return brel_strcasestr(name, ".png") || brel_strcasestr(name, ".rom");
}

// Blocks of the guarded allocator released at scope end.
struct scoped_block {
  void *p;
  explicit scoped_block(uint32_t n) : p(brel_calloc(n)) {}
  ~scoped_block() { brel_free(p); }
  scoped_block(const scoped_block &) = delete;
  scoped_block &operator=(const scoped_block &) = delete;
  uint8_t *bytes() const { return static_cast<uint8_t *>(p); }
  char *chars() const { return static_cast<char *>(p); }
};

}  // namespace

// ---- Installing ---------------------------------------------------------------

std::vector<std::string> working_cart_names(const char *path) {
  std::vector<std::string> names;
  if (!path) return names;
  char completed[BREL_PATH_MAX];
  // A completion that does not fit is none: the name is tried as given.
  if (!inject_kn_extention(path, completed)[0]) std::snprintf(completed, sizeof completed, "%s", path);
  const std::string tries[4] = {path, completed, std::string(completed) + ".png", std::string(path) + ".png"};
  for (const std::string &name : tries) {
    // A name already listed (a name holding ".kn" is its own completion)
    // would read the same way again; one too long for the path buffer is
    // never tried cut short.
    if (name.size() >= size_t(BREL_PATH_MAX) || std::find(names.begin(), names.end(), name) != names.end())
      continue;
    names.push_back(name);
  }
  return names;
}

namespace {

// The first cart that the names of path give, or null; name is the file it
// came from, or the one whose refusal ended the search, or "" when every
// name was tried in vain. refusal, when given, gets why there is none.
kirna_cart *read_first_cart(const char *path, std::string *name, working_cart_refusal *refusal = nullptr) {
  name->clear();
  if (refusal) *refusal = {};
  for (const std::string &tried : working_cart_names(path)) {
    kirna_cart *cart = load_kirna_cart_any_format(tried.c_str());
    if (cart) {
      *name = tried;
      return cart;
    }
    // A refused future version is not looked for under other names.
    const bool future = cart_load_status == 1 || cart_load_error == 3;
    if (refusal) {
      // The first name is said when nothing stands at any name.
      const std::string why = cart_refusal(tried.c_str(), "not a cart file (text cart, PNG, .rom or .lua)");
      const bool nothing = why == std::strerror(ENOENT);
      if (refusal->file.empty() || future || (!nothing && refusal->why == std::strerror(ENOENT)))
        *refusal = {tried, why};
    }
    if (future) {
      *name = tried;
      break;
    }
  }
  return nullptr;
}

}  // namespace

int load_working_cart(const char *path, working_cart_refusal *refusal) {
  std::string name;
  kirna_cart *cart = read_first_cart(path, &name, refusal);
  if (!cart) return 1;
  prepare_loaded_cart(cart, name.c_str());
  return 0;
}

std::string refused_cart_shown(const char *given, const std::string &file) {
  const std::string name = given ? given : "";
  const size_t slash = name.rfind('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || file.empty()) return file;
  const size_t file_slash = file.rfind('/');
  return name.substr(0, slash == std::string::npos ? 0 : slash + 1) +
         (file_slash == std::string::npos ? file : file.substr(file_slash + 1));
}

std::string working_cart_source(const char *path) {
  std::string name;
  brel_destroy_kirna_cart(read_first_cart(path, &name));
  return name;
}

void prepare_loaded_cart(kirna_cart *cart, const char *name) {
  if (!cart) return;
  // The name may lie in a buffer that this function overwrites.
  char given[BREL_PATH_MAX];
  if (name) std::snprintf(given, sizeof given, "%s", name);
  if (pitem[0] != cart) brel_destroy_kirna_cart(pitem[0]);
  pitem[0] = cart;
  if (!cart->legacy_applied) apply_legacy_changes(cart);
  sync_shared_data_on_load(cart);
  clear_sheet_backup_flag();
  hash_cart(cart, pstate.loaded_cart_hash);
  split_code_to_tabs();
  merge_code_from_tabs();
  hash_cart(cart, pstate.cart_hash);

  // The patch is named by the hash of the cart as it was read, before any
  // patch: the name a run's cstore() writes is the one the next load reads.
  const char *patch_path = get_sandboxed_cstore_filename(pstate.loaded_cart_hash);
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", name ? given : patch_path);

  // Every cart is sandboxed: the bytes that cstore() wrote into its patch
  // are laid over it.
  char patch_name[BREL_PATH_MAX];
  std::snprintf(patch_name, sizeof patch_name, "%s", patch_path);
  brel_debugf("prepare_loaded_cart: looking for sandboxed cart patch: %s\n", patch_name);
  // Read only through links of the user's or root's, as cstore() reads it.
  std::string reason;
  cbuffer *patch_file = brel_fopen_kept(patch_name, &reason);
  kirna_cart *patch = patch_file ? brel_load_kirna_cart_from_file(patch_file, 0) : nullptr;
  brel_fclose(patch_file);
  if (!reason.empty()) brel_debugf("** sandboxed cart patch %s not read: %s\n", patch_name, reason.c_str());
  if (patch) {
    brel_debug("  found\n");
    for (int32_t a = 0; a < CART_ROM_SIZE; a++)
      if (patch->change_mask[a >> 3] & (1 << (a & 7))) cart_poke(cart, a, cart_peek(patch, a));
    brel_destroy_kirna_cart(patch);
  } else {
    brel_debug("  not found\n");
  }

  init_editor_state();
  for (ctext *tab : pstate.code_tab) {
    if (!tab) continue;
    brel_clear_undo_stack(tab->undo);
    tab->cursor = 0;
    tab->select_start = tab->select_end = -1;
  }
  if (!pstate.running_is_cart) pstate.run_param[0] = 0;
}

// ---- Images with includes flattened ---------------------------------------------

int save_kirna_cart_32k_ex(kirna_cart *cart, uint8_t *image, int flatten) {
  if (!flatten || !cart) return save_kirna_cart_32k(cart, image);
  scoped_block flat(FLATTEN_BUFFER_SIZE);
  if (!flat.p || kirna_flatten_includes(cart->code ? cart->code : "", flat.chars())) {
    // The ROM bytes are in; the code area stays zero.
    save_kirna_cart_32k_text(cart, image, "");
    std::memset(image + CART_ROM_SIZE, 0, size_t(CART_IMAGE_SIZE - CART_ROM_SIZE));
    return 2;
  }
  return save_kirna_cart_32k_text(cart, image, flat.chars());
}

int save_kirna_cart_32k_flattened(kirna_cart *cart, uint8_t *image) {
  return save_kirna_cart_32k_ex(cart, image, 1);
}

int save_kirna_cart_png_ex(kirna_cart *cart, const char *path, int flatten) {
  scoped_block image(CART_IMAGE_SIZE);
  if (!image.p || save_kirna_cart_32k_ex(cart, image.bytes(), flatten)) {
    kirna_print_col("could not compress code\n", 8);
    return 2;
  }
  return write_kirna_cart_png(cart, image.bytes(), path);
}

int save_kirna_cart_png(kirna_cart *cart, const char *path) { return save_kirna_cart_png_ex(cart, path, 0); }

int save_kirna_cart_png_flattened(kirna_cart *cart, const char *path) {
  return save_kirna_cart_png_ex(cart, path, 1);
}

int save_kirna_cart_rom(kirna_cart *cart, const char *path) {
  scoped_block image(CART_IMAGE_SIZE);
  if (!image.p || save_kirna_cart_32k_flattened(cart, image.bytes())) {
    kirna_print_col("could not compress code\n", 8);
    return 1;
  }
  return write_cart_image_file(image.bytes(), path);
}

// ---- Other carts' bytes -----------------------------------------------------------

int reload_cart_partial(const char *file, int32_t dest, int32_t src, int32_t len) {
  if (!file) return 1;
  if (std::strcmp(file, pstate.other_cart_file)) {
    std::snprintf(pstate.other_cart_file, sizeof pstate.other_cart_file, "%s", file);
    pstate.load_indicator = std::clamp(30 - pstate.reload_indicator, 2, 30);
    pstate.reload_indicator = 150;
  }
  // The carts cstore() writes: read only through links of the user's or
  // root's, never another user's into a file of the player's own.
  std::string reason;
  kirna_cart *cart = load_kirna_cart_kept(file, &reason);
  if (!reason.empty()) brel_debugf("** reload: %s not read: %s\n", file, reason.c_str());
  if (!cart) return 1;
  for (int32_t i = 0; i < len; i++) kirna_poke(&pstate, pstate.ram_cart, dest + i, cart_peek(cart, src + i));
  brel_destroy_kirna_cart(cart);
  return 0;
}

int cstore_cart_partial(const char *file, int32_t dest, int32_t src, int32_t len, int also_working,
                        int patch_mode) {
  // An empty name (no folder for written carts) names no file.
  if (!file || !file[0]) return 2;
  if (std::find(cstore_touched_files.begin(), cstore_touched_files.end(), file) ==
      cstore_touched_files.end()) {
    if (cstore_touched_files.size() >= size_t(KIRNA_CSTORE_FILES)) return 3;
    cstore_touched_files.emplace_back(file);
  }
  std::snprintf(pstate.other_cart_file, sizeof pstate.other_cart_file, "%s", file);
  pstate.load_indicator = 30;

  std::string reason;
  kirna_cart *target = load_kirna_cart_kept(file, &reason);
  if (!target) {
    // A file that is there but cannot be read as a cart (corrupt, from a
    // newer version, one the user may not read, or one another user's link
    // stands for) is left as it is: a new cart is written only where
    // nothing stands at the name.
    struct stat st;
    if (!reason.empty() || lstat(file, &st) == 0 || errno != ENOENT || brel_file_exists(file)) {
      brel_debugf("** cstore: %s left as it is: it is there but could not be read as a cart%s%s\n", file,
                  reason.empty() ? "" : ": ", reason.c_str());
      return 2;
    }
    target = brel_create_kirna_cart();
    if (!target) return 2;
    if (patch_mode) std::memset(target->change_mask, 0, sizeof target->change_mask);
  }
  for (int32_t i = 0; i < len; i++) {
    const int32_t byte = kirna_peek(&pstate, pstate.ram_cart, src + i);
    cart_poke(target, dest + i, byte);
    if (also_working && pitem[0]) cart_poke(pitem[0], dest + i, byte);
    const int32_t a = (dest + i) & 0xFFFF;
    if (patch_mode && a < CART_ROM_SIZE) target->change_mask[a >> 3] |= uint8_t(1 << (a & 7));
  }
  // A ".rom" name gets a PNG cart too: every reader tries PNG first.
  const int result =
      (names_png_or_rom(file) ? save_kirna_cart_png(target, file) : brel_save_kirna_cart(target, file)) ? 2
                                                                                                        : 0;
  brel_destroy_kirna_cart(target);
  return result;
}

void reset_cstore_touched_files() { cstore_touched_files.clear(); }

void keep_dropped_cart(kirna_cart *cart) {
  if (!cart) return;
  if (app.dropped_cart != cart) brel_destroy_kirna_cart(app.dropped_cart);
  app.dropped_cart = cart;
  show_message("cart dropped: load(\"@dropped\")", 2000);
}

// ---- Host names and a debug line ------------------------------------------------------

const char *resolve_to_host_filename(const char *name) {
  static char host_name[KIRNA_PATH];
  if (!name) name = "";
  const char *folder = name[0] == '/' ? "" : pstate.current_dir;
  const int n = std::snprintf(host_name, sizeof host_name, "%s%s%s", pstate.root_path, folder, name);
  if (!pstate.root_path[0] || n < 0 || n >= int(sizeof host_name)) host_name[0] = 0;
  return host_name;
}

void debug_pattern_dat(const char *label) {
  const kirna_cart *cart = pitem[0];
  if (!cart) return;
  const int32_t *ids = cart->pattern[0].channel;
  std::printf("channels [%20s] t:%d :: %d %d %d %d\n", label ? label : "", int(brel_get_time()), int(ids[0]),
              int(ids[1]), int(ids[2]), int(ids[3]));
}
