// The cart browser's lists: entries and their lookup, the favourites and
// their file, the local folder listing, the text cleaners, labels and their
// palettes, and the capture files' base name.
#include "shell/vistra.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/mem.h"
#include "engine/clock.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/str.h"
#include "shell/vistra_bbs.h"
#include "storage/disk.h"

vistra_list_slot vistra_list[VISTRA_LIST_SLOTS];
int32_t vistra_lists = 0;
int32_t list_index = VISTRA_FAVOURITES;
vistra_item running_item;
int32_t selected_t = 0;

const char *const list_title[VISTRA_LISTS] = {"local", "favourites", "new",   "featured", "work in progress",
                                              "jam",   "lucky draw", "search"};
const char *const list_name[VISTRA_LISTS] = {"local", "fav", "new", "top", "wip", "jam", "lucky", "search"};

namespace {

vistra_item dummy_vistra_item;

constexpr int32_t FAVOURITES_LINE = 512;

bool valid_list(int32_t list) { return list >= 0 && list < VISTRA_LIST_SLOTS; }

void copy_text(char *out, const char *text) { std::snprintf(out, VISTRA_TEXT, "%s", text ? text : ""); }

void destroy_label(vistra_item &entry) {
  brel_destroy_bitmap(entry.label);
  entry.label = nullptr;
}

}  // namespace

// ---- Lists and entries ----------------------------------------------------------------

int32_t find_item_index(int32_t list, const char *lid, const char *filename) {
  if (!valid_list(list)) return -1;
  const std::vector<vistra_item> &items = vistra_list[list].items;
  const bool by_file = filename && filename[0];
  const bool by_lid = lid && lid[0];
  if (!by_lid && !by_file) return -1;
  for (size_t i = 0; i < items.size(); i++) {
    const vistra_item &e = items[i];
    const bool local = !e.lid[0] && !e.mid[0];
    if (by_lid && !std::strcmp(e.lid, lid)) return int32_t(i);
    if (by_file && local && !std::strcmp(e.filename, filename)) return int32_t(i);
  }
  return -1;
}

int32_t is_favourite(const char *lid, const char *filename) {
  return find_item_index(VISTRA_FAVOURITES, lid, filename) >= 0 ? 1 : 0;
}

vistra_item *add_vistra_item(int32_t list, int32_t before_first_cart) {
  if (!valid_list(list)) return nullptr;
  std::vector<vistra_item> &items = vistra_list[list].items;
  size_t at = items.size();
  if (before_first_cart)
    for (size_t i = 0; i < items.size(); i++)
      if (items[i].item_type == VISTRA_CART) {
        at = i;
        break;
      }
  return &*items.insert(items.begin() + std::ptrdiff_t(at), vistra_item{});
}

vistra_item *get_vistra_item(int32_t list, int32_t index) {
  if (valid_list(list) && index >= 0 && index < vistra_list[list].count())
    return &vistra_list[list].items[size_t(index)];
  dummy_vistra_item = vistra_item{};
  return &dummy_vistra_item;
}

void remove_vistra_item(int32_t list, int32_t index) {
  if (!valid_list(list) || index < 0 || index >= vistra_list[list].count()) return;
  std::vector<vistra_item> &items = vistra_list[list].items;
  destroy_label(items[size_t(index)]);
  items.erase(items.begin() + index);
}

void clear_vistra_list(int32_t list) {
  if (!valid_list(list)) return;
  for (vistra_item &e : vistra_list[list].items) destroy_label(e);
  vistra_list[list].items.clear();
}

void validate_current_list() {
  vistra_list_slot &l = vistra_list[std::clamp(list_index, 0, VISTRA_LIST_SLOTS - 1)];
  l.selected = l.count() ? std::clamp(l.selected, 0, l.count() - 1) : 0;
}

void update_list_favourites(int32_t list) {
  if (!valid_list(list) || list == VISTRA_FAVOURITES) return;
  for (vistra_item &e : vistra_list[list].items) e.favourite = is_favourite(e.lid, e.filename);
}

int32_t get_icon_for_item(const vistra_item *entry) {
  if (entry->item_type != VISTRA_CART) return entry->icon;
  if (entry->lid[0] || entry->mid[0]) return ICON_LIBRARY_CART;
  if (brel_strcasestr(entry->filename, ".png")) return ICON_PNG_CART;
  return ICON_CART_FILE;
}

int compare_alphabetical(const vistra_item &a, const vistra_item &b) {
  const bool fa = a.item_type == VISTRA_FOLDER, fb = b.item_type == VISTRA_FOLDER;
  if (fa != fb) return fa ? -1 : 1;
  return std::strcmp(a.title, b.title);
}

void populate_vistra_list_from_directory(int32_t list, const char *folder) {
  if (!valid_list(list)) return;
  vistra_list[list].first_item = 0;
  if (pstate.current_dir[0]) {
    if (vistra_item *up = add_vistra_item(list, 0)) {
      up->icon = ICON_PARENT;
      copy_text(up->title, "..");
      up->item_type = VISTRA_FOLDER;
    }
  }
  char path[BREL_PATH_MAX];
  std::snprintf(path, sizeof path, "%s%s", pstate.root_path, folder ? folder : "");
  const size_t first = vistra_list[list].items.size();
  cfind find{};
  for (int r = brel_find_first(path, "*", &find, BREL_FIND_ANY); r == 0; r = brel_find_next(&find)) {
    const char *name = find.name;
    if (name[0] == '.') continue;
    const bool is_folder = (find.mode & BREL_FIND_FOLDERS) != 0;
    if (!is_folder && !brel_strcasestr(name, ".kn")) continue;
    // A cart is opened by its path, which cut to fit an entry would name
    // another file: it is left out. A folder is entered by its title, its
    // own name: it is listed whenever that fits.
    const size_t length = (is_folder ? 0 : std::strlen(pstate.current_dir)) + std::strlen(name);
    if (length >= size_t(VISTRA_TEXT)) continue;
    vistra_item *e = add_vistra_item(list, 0);
    if (!e) break;
    std::snprintf(e->filename, sizeof e->filename, "%s%s", pstate.current_dir, name);
    e->item_type = VISTRA_CART;
    if (is_folder) {
      e->icon = ICON_FOLDER;
      copy_text(e->title, name);
      e->item_type = VISTRA_FOLDER;
    } else {
      get_title_from_filename(e, name);
    }
  }
  brel_find_close(&find);
  std::vector<vistra_item> &items = vistra_list[list].items;
  // Equal titles keep the order the folder gave, so the result does not
  // depend on the sort.
  std::stable_sort(items.begin() + std::ptrdiff_t(first), items.end(),
                   [](const vistra_item &a, const vistra_item &b) { return compare_alphabetical(a, b) < 0; });
  update_list_favourites(list);
}

// ---- Favourites ------------------------------------------------------------------------

namespace {

void drop_unread_lines(vistra_list_slot &l) {
  l.unread.clear();
  l.unread.shrink_to_fit();
  l.unread_held = false;
}

// The rest of the file from the reader's position, as it is, into the
// list's unread lines. None is held when they pass FAVOURITES_UNREAD_MAX
// bytes, or when the file could not be read whole (its lines are then not
// known).
void keep_unread_lines(vistra_list_slot &l, cbuffer *file) {
  l.unread.clear();
  l.unread_held = true;
  char chunk[1 << 16];
  for (int32_t n; (n = brel_fread(chunk, 1, int32_t(sizeof chunk), file)) > 0;) {
    if (int64_t(l.unread.size()) + n > FAVOURITES_UNREAD_MAX) {
      drop_unread_lines(l);
      return;
    }
    l.unread.append(chunk, size_t(n));
  }
  if (file->mode == CBUFFER_STDIO && file->file && std::ferror(file->file)) drop_unread_lines(l);
}

// The reader's offset in the file; -1 where it cannot be told.
int64_t read_offset(cbuffer *file) {
  if (file->mode == CBUFFER_MEMORY) return file->position;
  return file->mode == CBUFFER_STDIO && file->file ? int64_t(ftello(file->file)) : -1;
}

// The next byte, or -1 at the end, left to be read.
int peek_byte(cbuffer *file) {
  if (file->mode == CBUFFER_MEMORY) return file->position < file->length ? file->data[file->position] : -1;
  const int c = std::fgetc(file->file);
  if (c != EOF) std::ungetc(c, file->file);
  return c;
}

// Whether the byte before offset (> 0) ends a line. A stdio file's byte is
// read past its stream, which stays where it is.
bool line_end_before(cbuffer *file, int64_t offset) {
  unsigned char c = 0;
  if (file->mode == CBUFFER_MEMORY) c = file->data[offset - 1];
  else if (pread(fileno(file->file), &c, 1, off_t(offset - 1)) != 1) return false;
  return c == '\n' || c == '\r';
}

bool move_to(cbuffer *file, int64_t offset) {
  if (file->mode == CBUFFER_MEMORY) {
    file->position = int32_t(offset);
    return true;
  }
  return fseeko(file->file, off_t(offset), SEEK_SET) == 0;
}

// A field as the favourites file holds it: a '|' or a control character
// (a library id or file name may carry any byte) would start another field
// or line, so each becomes '_'.
std::string file_field(const char *text) {
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 32 || c == '|') c = '_';
  return out;
}

}  // namespace

int save_vistra_list_to_file(int32_t list, const char *path) {
  if (!valid_list(list) || !path) return 1;
  const vistra_list_slot &l = vistra_list[list];
  if (!l.unread_held) {
    brel_debugf(
        "favourites not written: %s could not be read whole, or holds more than %d MiB past line %d\n", path,
        int(FAVOURITES_UNREAD_MAX >> 20), int(FAVOURITES_LINES));
    return 1;
  }
  std::string text;
  for (const vistra_item &e : vistra_list[list].items) {
    if (e.item_type != VISTRA_CART) continue;
    char line[6 * VISTRA_TEXT + 64];
    std::snprintf(line, sizeof line, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n", file_field(e.lid).c_str(),
                  file_field(e.mid).c_str(), e.catsub, file_field(e.author).c_str(),
                  file_field(e.filename).c_str(), file_field(e.title).c_str());
    text += line;
  }
  text += l.unread;
  // The file is replaced whole: a write that fails leaves the old one.
  if (text.size() > size_t(INT32_MAX)) return 1;
  return brel_replace_file(path, text.data(), int32_t(text.size())) == 0 ? 0 : 1;
}

void save_vistra_favourites() {
  char path[BREL_PATH_MAX];
  brel_prefix_with_appdata_path("favourites.txt", path);
  save_vistra_list_to_file(VISTRA_FAVOURITES, path);
}

void reload_favourites() {
  char path[BREL_PATH_MAX];
  brel_prefix_with_appdata_path("favourites.txt", path);
  populate_vistra_list_from_text_file(VISTRA_FAVOURITES, path);
}

void populate_vistra_list_from_text_file(int32_t list, const char *path) {
  if (!valid_list(list)) return;
  cbuffer *file = path ? brel_fopen(path, "r") : nullptr;
  if (!file) {
    brel_debugf("could not load favourites file: %s\n", path ? path : "");
    // A file that is there but cannot be read is never written over.
    struct stat st;
    if (path && (stat(path, &st) == 0 || errno != ENOENT)) drop_unread_lines(vistra_list[list]);
    return;
  }
  char line[FAVOURITES_LINE];
  // A line longer than a read is read in parts, each counted. Where the
  // reader stops within a line, the line is kept whole with the lines past
  // the shown ones, and none of its parts is an entry: it would be written
  // back cut in two, or twice.
  int64_t line_start = read_offset(file);
  int32_t entries_before = vistra_list[list].count();
  bool ended = true;
  for (int32_t n = 0; n < FAVOURITES_LINES; n++) {
    const int64_t at = read_offset(file);
    if (ended) {
      line_start = at;
      entries_before = vistra_list[list].count();
    }
    if (!brel_fgets_sensitive(line, 511, file)) break;
    const int64_t to = read_offset(file);
    ended = at < 0 || to <= at || peek_byte(file) < 0 || line_end_before(file, to);
    if (line[0] != '|') continue;
    vistra_item *e = add_vistra_item(list, 0);
    if (!e) break;
    e->item_type = VISTRA_CART;
    // The fields in order, each up to the next '|'; the title to the end.
    char *fields[6] = {e->lid, e->mid, nullptr, e->author, e->filename, e->title};
    char catsub[VISTRA_TEXT] = "";
    fields[2] = catsub;
    const char *p = line + 1;
    for (int f = 0; f < 6 && p; f++) {
      const char *bar = std::strchr(p, '|');
      const size_t n_chars = std::min(bar ? size_t(bar - p) : std::strlen(p), size_t(VISTRA_TEXT - 1));
      std::memcpy(fields[f], p, n_chars);
      fields[f][n_chars] = 0;
      p = bar ? bar + 1 : nullptr;
    }
    if (std::sscanf(catsub, "%d", &e->catsub) != 1) e->catsub = 0;
    sanitise_vistra_item(e);
    const int32_t index = vistra_list[list].count() - 1;
    const int32_t earlier = find_item_index(list, e->lid, e->filename);
    if (earlier >= 0 && earlier < index) {
      remove_vistra_item(list, index);
    } else {
      e->icon = get_icon_for_item(e);
    }
  }
  if (!ended) {
    // A line that ends right where the read did needs only its line end.
    const int c = peek_byte(file);
    if (c == '\n' || c == '\r') {
      brel_fgetc(file);
      if (c == '\r' && peek_byte(file) == '\n') brel_fgetc(file);
    } else if (line_start >= 0 && move_to(file, line_start)) {
      while (vistra_list[list].count() > entries_before)
        remove_vistra_item(list, vistra_list[list].count() - 1);
    }
  }
  keep_unread_lines(vistra_list[list], file);
  brel_fclose(file);
}

vistra_item *vistra_toggle_favourite_0(const char *lid, const char *filename) {
  const int32_t i = find_item_index(VISTRA_FAVOURITES, lid, filename);
  if (i >= 0) {
    remove_vistra_item(VISTRA_FAVOURITES, i);
    return nullptr;
  }
  vistra_item *e = add_vistra_item(VISTRA_FAVOURITES, 1);
  if (!e) return nullptr;
  e->item_type = VISTRA_CART;
  copy_text(e->lid, lid);
  if (filename) {
    copy_text(e->filename, filename);
    get_title_from_filename(e, filename);
  }
  return e;
}

void vistra_toggle_favourite() {
  const int32_t list = list_index;
  if (!valid_list(list)) return;
  const int32_t selected = vistra_list[list].selected;
  if (selected < 0 || selected >= vistra_list[list].count()) return;
  if (vistra_list[list].items[size_t(selected)].item_type != VISTRA_CART) return;
  const vistra_item chosen = vistra_list[list].items[size_t(selected)];
  vistra_item *r = vistra_toggle_favourite_0(chosen.lid, chosen.filename);
  if (r) {
    *r = chosen;
    r->favourite = 1;
    r->label = brel_create_bitmap(128, 128, 8);
    if (r->label && chosen.label) brel_blit(chosen.label, r->label, 0, 0, 0, 0, 128, 128);
    if (r->lid[0]) save_bbs_cart_label(r);
    std::memset(r->label_palette, 0, sizeof r->label_palette);
    extract_label_palette(r);
  }
  validate_current_list();
  if (list != VISTRA_FAVOURITES) update_list_favourites(list);
  save_vistra_favourites();
}

vistra_item *vistra_toggle_favourite_ingame(const char *lid, const char *filename) {
  vistra_item *r = vistra_toggle_favourite_0(lid, filename);
  if (r && lid && lid[0]) {
    *r = running_item;
    r->label = nullptr;
    r->item_type = VISTRA_CART;
  }
  save_vistra_favourites();
  return r;
}

// ---- Text cleaners ------------------------------------------------------------------------

void trim_trailing_space(char *text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

void sanitise_title_string(char *text) {
  trim_trailing_space(text);
  for (char *p = text; *p; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'A' && c <= 'Z') *p = char(c - 'A' + 'a');
    else if (c < 16) *p = ' ';
    else if (c == '|') *p = '_';
  }
}

int32_t sanitise_author_string(char *text) {
  trim_trailing_space(text);
  const int32_t length = int32_t(std::strlen(text));
  for (char *p = text; *p; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'A' && c <= 'Z') *p = char(c - 'A' + 'a');
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) *p = '_';
  }
  if (length > 16) text[16] = 0;
  return length;
}

void clean_kirna_string(char *text) {
  for (char *p = text; *p; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 'A' && c <= 'Z') *p = char(c - 'A' + 'a');
    else if (c < 16) *p = ' ';
  }
}

void sanitise_vistra_item(vistra_item *entry) {
  trim_trailing_space(entry->lid);
  trim_trailing_space(entry->mid);
  trim_trailing_space(entry->filename);
  sanitise_author_string(entry->author);
  sanitise_title_string(entry->title);
  if (!std::strcmp(entry->lid, "0")) entry->lid[0] = 0;
  if (!std::strcmp(entry->mid, "0")) entry->mid[0] = 0;
}

void get_title_from_filename(vistra_item *entry, const char *path) {
  if (entry->title[0] || !path) return;
  char name[BREL_PATH_MAX];
  brel_split_filename(path, nullptr, name, nullptr);
  // "game.kn" of "game.kn.png" loses its ".kn".
  const size_t n = std::strlen(name);
  if (n >= 3 && name[n - 3] == '.') name[n - 3] = 0;
  copy_text(entry->title, name);
}

// ---- Labels --------------------------------------------------------------------------------

void extract_label_palette(vistra_item *entry) {
  const cbitmap *label = entry->label;
  if (!label || label->bpp != 8 || entry->label_palette[0] || entry->label_palette[1]) return;
  int32_t counts[256] = {};
  for (int32_t y = 0; y < label->height; y++)
    for (int32_t x = 0; x < label->width; x++) counts[label->rows[y][x]]++;
  for (int i = 0; i < 16; i++) entry->label_palette[i] = uint8_t(i);
  // The browser's own colours are never given away.
  for (int i : {0, 1, 6, 7}) counts[i] = 16384;
  for (int c = 0; c < 16; c++) {
    if (counts[128 + c] <= 0) continue;
    int s = c;
    if (counts[c] != 0) {
      s = 0;
      for (int i = 1; i < 16; i++)
        if (counts[i] < counts[s]) s = i;
    }
    entry->secondary_slot[c] = uint8_t(s);
    counts[s] = 16384;
    entry->label_palette[s] = uint8_t(128 + c);
  }
}

void vistra_exit() {
  for (int i = 0; i < VISTRA_LIST_SLOTS; i++) {
    clear_vistra_list(i);
    vistra_list[i].items.shrink_to_fit();
    vistra_list[i].unread = std::string();
    vistra_list[i].unread_held = true;
  }
  destroy_label(running_item);
  vistra_lists = 0;
}
