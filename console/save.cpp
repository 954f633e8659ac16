// Saving the working cart, backups, quick save and quick reload.
#include "console/save.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/include.h"
#include "console/mem.h"
#include "console/shell_hooks.h"
#include "console/working.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/sdl2.h"
#include "engine/str.h"
#include "storage/cart.h"
#include "storage/clipboard.h"
#include "storage/compress.h"
#include "storage/disk.h"
#include "storage/hooks.h"

namespace {

// A file larger than this is not backed up (a cut copy is no backup).
constexpr int32_t BACKUP_COPY_MAX = 1 << 20;
// Backups of one name within one second stop here.
constexpr int32_t BACKUP_NAMES_MAX = 1000;
// Backups a running program may make in one run. Its saves over other files
// are made only with a backup, so past this it replaces none; the user's own
// commands have no such bound.
constexpr int32_t PROGRAM_BACKUPS_MAX = 64;
int32_t program_backups = 0;
// Files a running program may make in one run under names that held
// nothing: each save of a new name is a new file on the user's disk (some
// 100 KB for a full ROM), so an endless loop of saves would fill it. Saves
// over its own files and the user's own saves have no such bound; its saves
// over other files are held by the backups above.
constexpr int32_t PROGRAM_NEW_FILES_MAX = 64;
int32_t program_new_files = 0;

bool program_runs() { return pstate.running_is_cart != 0; }

// The files the running program saved in this run, each as it was when
// saved: its later saves over one of them, still as it was (the user has
// neither replaced, rewritten nor changed the mode of it, all of which move
// its change time), make no backup. Any other file a program saves over is
// backed up first.
struct saved_file {
  dev_t device;
  ino_t inode;
  off_t size;
  mode_t mode;
  struct timespec modified, changed;
};
std::map<std::string, saved_file> program_saves;

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool saved_by_program(const char *name, const struct stat &st) {
  const auto found = program_saves.find(name);
  if (found == program_saves.end()) return false;
  const saved_file &f = found->second;
  return f.device == st.st_dev && f.inode == st.st_ino && f.size == st.st_size && f.mode == st.st_mode &&
         same_time(f.modified, st.st_mtim) && same_time(f.changed, st.st_ctim);
}

bool names_png(const char *name) { return brel_strcasestr(name, ".png") != nullptr; }
bool names_rom(const char *name) { return brel_strcasestr(name, ".rom") != nullptr; }

void print_line(int32_t colour, const char *format, int a, int b) {
  char line[96];
  std::snprintf(line, sizeof line, format, a, b);
  kirna_print_col(line, colour);
}

// A blank label: none, or every pixel the colour of the first.
bool label_is_blank(const kirna_cart *cart) {
  const cbitmap *label = cart->label;
  if (!label) return true;
  const uint8_t *p = label->pixels;
  const size_t n = size_t(label->width) * size_t(label->height);
  for (size_t i = 1; i < n; i++)
    if (p[i] != p[0]) return false;
  return true;
}

// Compressed size of a text (its own length when it is too long to compress).
int32_t compressed_size(const char *text) {
  const int32_t length = int32_t(std::strlen(text));
  if (length > COMPRESS_MAX_TEXT) return length;
  std::vector<uint8_t> out(COMPRESS_OUT_SIZE);
  const int32_t n = compress_mini(text, out.data(), length, COMPRESS_OUT_SIZE);
  return n < 0 ? length : n;
}

// A file's folder, base name and extension.
struct file_name_parts {
  char folder[BREL_PATH_MAX], base[BREL_PATH_MAX], extension[BREL_PATH_MAX];
  explicit file_name_parts(const char *path) { brel_split_filename(path, folder, base, extension); }
};

// Writes the working cart to path in the format its name gives.
int write_working_cart_as(kirna_cart *cart, const char *path) {
  if (names_png(path)) return save_kirna_cart_png(cart, path);
  if (names_rom(path)) return save_kirna_cart_rom(cart, path);
  return brel_save_kirna_cart(cart, path);
}

// The cart in cart_filename and its hash as an installed cart would have it;
// NULL when there is no such file or it holds no cart.
kirna_cart *read_cart_file(char *hash) {
  if (!pstate.cart_filename[0]) return nullptr;
  kirna_cart *cart = load_kirna_cart_any_format(pstate.cart_filename);
  if (!cart) return nullptr;
  if (!cart->legacy_applied) apply_legacy_changes(cart);
  sync_shared_data_on_load(cart);
  hash_cart(cart, hash);
  return cart;
}

bool holds_external_changes(const char *file_hash) {
  char working_hash[CART_HASH_SIZE];
  hash_cart(pitem[0], working_hash);
  return std::strcmp(file_hash, working_hash) && std::strcmp(file_hash, pstate.cart_hash) &&
         std::strcmp(file_hash, pstate.loaded_cart_hash);
}

}  // namespace

void save_says(const char *text) { kirna_print(text); }

int save_working_cart(const char *path) {
  kirna_cart *cart = pitem[0];
  if (!cart || !cart->code || !path || !path[0]) return 1;
  merge_code_from_tabs();
  const bool png = names_png(path), packed = png || names_rom(path);

  std::vector<char> flat(FLATTEN_BUFFER_SIZE);
  const bool flattened = !kirna_flatten_includes(cart->code, flat.data());
  if (!flattened && packed) return 1;
  const char *text = flattened ? flat.data() : cart->code;
  const size_t code_length = std::strlen(cart->code), text_length = std::strlen(text);
  // A flattened text longer than a cart's code could never be loaded again.
  if (code_length > size_t(KIRNA_CODE_MAX) || (packed && text_length > size_t(KIRNA_CODE_MAX))) {
    kirna_print("program over size limit\n");
    return 1;
  }

  // The compressed form keeps the text's length in 16 bits: a text of 65,536
  // characters, which a .kn holds and runs, has no compressed form at all.
  const int32_t z = compressed_size(text);
  if (text_length > size_t(COMPRESS_MAX_TEXT)) {
    if (packed) {
      kirna_print_col("code too long to compress\n", 8);
    } else {
      kirna_print_col("warning: code too long to be", 9);
      kirna_print_col("exported or saved as png", 9);
    }
    print_line(6, "%d / %d chars", int(text_length), COMPRESS_MAX_TEXT);
    if (packed) return 1;
    kirna_print("(saving .kn anyway)");
  } else if (!packed && z > SAVE_CODE_AREA) {
    kirna_print_col("warning: compressed code too big", 9);
    kirna_print_col("to be exported or saved as png", 9);
    print_line(6, "%d / %d bytes", z, SAVE_CODE_AREA);
    kirna_print("(saving .kn anyway)");
  } else if (packed && z > SAVE_CODE_AREA) {
    kirna_print_col("compressed code size too large\n", 8);
    print_line(6, "%d / %d bytes", z, SAVE_CODE_AREA);
    return 1;
  }
  if (png && label_is_blank(cart)) {
    kirna_print_col("warning: label is blank", 9);
    kirna_print_col("run cart and ctrl-7 to capture", 10);
  }

  char name[BREL_PATH_MAX];
  inject_kn_extention(path, name);
  if (save_name_not_a_file(name)) return SAVE_NOT_A_FILE;
  // Another file is backed up before it is replaced. A running program's
  // save goes no further without its backup, and makes a file under a new
  // name only while its budget of new files lasts; the user's goes on.
  struct stat existing;
  bool new_file = false;
  if (!program_runs()) {
    if (std::strcmp(name, pstate.cart_filename) && brel_file_exists(name)) save_backup_ex(name, 1, 1);
  } else if (stat(name, &existing) == 0) {
    if (!saved_by_program(name, existing) && save_backup_ex(name, 1, 1))
      return program_backups_spent() ? SAVE_BACKUPS_SPENT : SAVE_NOT_BACKED_UP;
  } else {
    new_file = true;
    if (program_new_files >= PROGRAM_NEW_FILES_MAX) return SAVE_NEW_FILES_SPENT;
  }

  int failed;
  if (packed) {
    // The file gets the flattened code, and so does the working cart.
    std::memcpy(cart->code, text, text_length + 1);
    split_code_to_tabs();
    failed = png ? save_kirna_cart_png(cart, name) : save_kirna_cart_rom(cart, name);
  } else {
    failed = brel_save_kirna_cart(cart, name);
  }
  if (failed) {
    if (pstate.current_view != VIEW_CONSOLE) show_message("** failed to save **", 1500);
    return failed;
  }
  if (new_file) program_new_files++;
  struct stat saved;
  if (program_runs() && stat(name, &saved) == 0)
    program_saves[name] = {saved.st_dev,  saved.st_ino,  saved.st_size,
                           saved.st_mode, saved.st_mtim, saved.st_ctim};
  std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "%s", name);
  hash_cart(cart, pstate.cart_hash);
  if (text_length != code_length) kirna_print_col("flattened #includes", 9);
  return 0;
}

const char *save_failed_text(int result) {
  switch (result) {
    case SAVE_BACKUPS_SPENT:
      return "save failed: this run's 64 backups are spent; the file was left as it was";
    case SAVE_NOT_BACKED_UP: return "save failed: the file could not be backed up; it was left as it was";
    case SAVE_NOT_A_FILE: return "save failed: the name is taken by something that is not a file";
    case SAVE_NEW_FILES_SPENT: return "save failed: this run's 64 new files are spent; nothing was written";
    default: return "save failed";
  }
}

int save_name_not_a_file(const char *name) {
  // A running program's save follows a link as its backup would; the
  // user's may replace the link itself, as the writers do.
  struct stat st;
  if (program_runs()) return stat(name, &st) == 0 && !S_ISREG(st.st_mode) ? 1 : 0;
  return lstat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) ? 1 : 0;
}

void reset_backup_count() {
  program_backups = 0;
  program_new_files = 0;
  program_saves.clear();
}

int program_backups_spent() { return program_runs() && program_backups >= PROGRAM_BACKUPS_MAX ? 1 : 0; }

int save_backup_ex(const char *name, int copy, int stamped) {
  if (program_backups_spent()) {
    brel_debugf("save_backup: the running program made %d backups already\n", int(program_backups));
    return 1;
  }
  char base[BREL_PATH_MAX] = "untitled", extension[BREL_PATH_MAX] = ".kn";
  if (name && name[0]) brel_split_filename(name, nullptr, base, extension);
  char stamp[40] = "";
  cdatetime now{};
  if (stamped && brel_get_datetime(&now, 1))
    std::snprintf(stamp, sizeof stamp, "%4d%02d%02d_%02d%02d%02d_", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
  char folder[BREL_PATH_MAX], relative[BREL_PATH_MAX], dest[BREL_PATH_MAX];
  brel_mkdir(brel_prefix_with_appdata_path("backup/", folder));
  // A backup never replaces a backup: two within one second (or unstamped
  // ones) take the next free name, "<stamp><base>_2<extension>" and on.
  dest[0] = 0;
  for (int32_t n = 1; n <= BACKUP_NAMES_MAX && !dest[0]; n++) {
    char number[16] = "";
    if (n > 1) std::snprintf(number, sizeof number, "_%d", n);
    const int length =
        std::snprintf(relative, sizeof relative, "backup/%s%s%s%s", stamp, base, number, extension);
    if (length < 0 || length >= int(sizeof relative)) break;
    brel_prefix_with_appdata_path(relative, dest);
    struct stat st;
    if (std::strlen(dest) + 1 >= sizeof dest || lstat(dest, &st) == 0 || errno != ENOENT) dest[0] = 0;
  }
  if (!dest[0]) {
    brel_debugf("save_backup: no free name for %s%s\n", base, extension);
    return 1;
  }

  int failed = 1;
  if (copy) {
    // Read only through links of the user's or root's: another user's link
    // at a cart's name would have its backup, a file others may read, copy
    // whatever that link leads to.
    std::string why;
    cbuffer *file = name ? brel_fopen_kept(name, &why) : nullptr;
    if (!file && name && !why.empty()) brel_debugf("save_backup: %s not read: %s\n", name, why.c_str());
    if (file) {
      std::vector<uint8_t> bytes(size_t(BACKUP_COPY_MAX) + 1);
      const int32_t n = brel_fread(bytes.data(), 1, BACKUP_COPY_MAX + 1, file);
      brel_fclose(file);
      failed = n < 0 || n > BACKUP_COPY_MAX || brel_replace_file(dest, bytes.data(), n);
    }
  } else if (pitem[0]) {
    merge_code_from_tabs();
    failed = write_working_cart_as(pitem[0], dest);
  }
  brel_debugf("save_backup: %s %s\n", dest, failed ? "failed" : "ok");
  if (!failed && program_runs()) program_backups++;
  return failed ? 1 : 0;
}

int save_backup(const char *name, int copy) { return save_backup_ex(name, copy, 1); }

void save_backup_on_run() {
  char dest[BREL_PATH_MAX], folder[BREL_PATH_MAX];
  brel_mkdir(brel_prefix_with_appdata_path("backup/", folder));
  brel_prefix_with_appdata_path("backup/last_run.kn", dest);
  if (pitem[0]) brel_save_kirna_cart(pitem[0], dest);
}

void do_quick_save(int to_console) {
  auto say = [&](const char *console_text, const char *status_text, int32_t ms) {
    if (to_console) save_says(console_text);
    else show_message(status_text, ms);
  };
  if (!pstate.cart_filename[0]) {
    say("please speficy a filename", "*** no filename. not saved! ***", 1500);
    return;
  }
  if (brel_chosen_folder_holds(BREL_LIBRARY_FOLDER, pstate.cart_filename)) {
    say("can not overwrite bbs cart", "* can not overwrite bbs cart! *", 1500);
    return;
  }
  char path[KIRNA_PATH];
  std::snprintf(path, sizeof path, "%s", pstate.cart_filename);
  if (const int failed = save_working_cart(path)) {
    say(save_failed_text(failed), "**** save failed ****", 1500);
    return;
  }
  const file_name_parts parts(pstate.cart_filename);
  char line[BREL_PATH_MAX * 3 + 16];
  if (to_console) {
    // The folder as the console's file system shows it: below the console's
    // folder, then below its current one.
    std::string shown = parts.folder, in_root;
    if (brel_chosen_folder_holds(BREL_ROOT_FOLDER, pstate.cart_filename, &in_root)) {
      const size_t slash = in_root.rfind('/');
      shown = slash == std::string::npos ? "" : in_root.substr(0, slash + 1);
    }
    const size_t dir = std::strlen(pstate.current_dir);
    if (dir && !shown.compare(0, dir, pstate.current_dir)) shown.erase(0, dir);
    std::snprintf(line, sizeof line, "saved %s%s%s", shown.c_str(), parts.base, parts.extension);
    save_says(line);
  } else {
    std::snprintf(line, sizeof line, "saved %s%s", parts.base, parts.extension);
    show_message(line, 1000);
  }
}

int detect_external_changes() {
  char hash[CART_HASH_SIZE];
  kirna_cart *cart = read_cart_file(hash);
  if (!cart) return 0;
  const bool changed = holds_external_changes(hash);
  brel_destroy_kirna_cart(cart);
  return changed ? 1 : 0;
}

void do_quick_load() {
  char hash[CART_HASH_SIZE];
  kirna_cart *cart = read_cart_file(hash);
  if (!cart) return;
  if (!holds_external_changes(hash)) {
    brel_destroy_kirna_cart(cart);
    return;
  }
  show_message("loaded external changes", 1000);
  char name[KIRNA_PATH];
  std::snprintf(name, sizeof name, "%s", pstate.cart_filename);
  prepare_loaded_cart(cart, name);
}

int detect_unsaved_changes() { return 0; }
int unsaved_changes_confirmation(const char *) { return 0; }

int save_working_cart_to_clipboard() {
  kirna_cart *cart = pitem[0];
  if (!cart) return 1;
  if (!cart->label) {
    kirna_print_col("warning: label is blank", 9);
    kirna_print_col("run cart and ctrl-7 to capture", 10);
  }
  char png[BREL_PATH_MAX], hex[BREL_PATH_MAX];
  brel_prefix_with_appdata_path("_clip.kn.png", png);
  brel_prefix_with_appdata_path("_clip.kn.png.hex", hex);
  merge_code_from_tabs();
  if (save_kirna_cart_png(cart, png) || convert_binary_file_to_hex(png, hex)) return 1;
  return brel_load_clipboard_from_file(hex) ? 1 : 0;
}
