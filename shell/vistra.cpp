// The cart browser's lists: entries and their lookup, the favourites and
// their file, the local folder listing, the text cleaners, labels and their
// palettes, and the capture files' base name.
#include "shell/vistra.h"

#include <algorithm>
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

bool valid_list(int32_t list) { return list >= 0 && list < VISTRA_LIST_SLOTS; }

void copy_text(char *out, const char *text) { std::snprintf(out, VISTRA_TEXT, "%s", text ? text : ""); }

void forget_file(vistra_list_slot &l, bool held);

void destroy_label(vistra_item &entry) {
  brel_destroy_bitmap(entry.label);
  entry.label = nullptr;
}

}  // namespace

bool fits_vistra_text(const char *text) { return !text || std::strlen(text) < size_t(VISTRA_TEXT); }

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
  // Without a root folder (the application data not taken) nothing is
  // listed, never the current folder.
  if (!pstate.root_path[0]) path[0] = 0;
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

// The most bytes of a favourites file read: its lines read (each read at
// most FAVOURITES_READ bytes, each line with its end at most 2 more), the
// most held past them, and one byte more, which shows that there is more.
constexpr int64_t FAVOURITES_READ_MAX =
    int64_t(FAVOURITES_LINES) * (FAVOURITES_READ + 2) + FAVOURITES_UNREAD_MAX + 1;

void forget_file(vistra_list_slot &l, bool held) {
  l.file_text = std::string();
  l.file_lines = std::vector<vistra_file_line>();
  l.file_reads = 0;
  l.file_held = held;
  for (vistra_item &e : l.items) e.file_line = 0;
}

// Reads a line of length bytes takes with its line end: each read takes at
// most FAVOURITES_READ bytes and stops before the line end, which comes with
// the next read. One for each whole FAVOURITES_READ bytes and one for the
// rest, which is the line end alone after a line of a multiple of
// FAVOURITES_READ bytes (an empty line among them).
int64_t reads_of(size_t length) { return int64_t(length / FAVOURITES_READ) + 1; }

// Reads that hold a line's bytes: its line end may fall to the read after
// them (an empty line's one read holds it).
int64_t reads_of_bytes(size_t length) { return length == 0 ? 1 : reads_of(length - 1); }

// A field as the favourites file holds it: a '|' or a control character
// (a library id or file name may carry any byte) would start another field
// or line, so each becomes '_'.
std::string file_field(const char *text) {
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 32 || c == '|') c = '_';
  return out;
}

std::string favourite_line(const vistra_item &e) {
  char line[6 * VISTRA_TEXT + 64];
  std::snprintf(line, sizeof line, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n", file_field(e.lid).c_str(),
                file_field(e.mid).c_str(), e.catsub, file_field(e.author).c_str(),
                file_field(e.filename).c_str(), file_field(e.title).c_str());
  return line;
}

// The entry of a line (its bytes after the leading '|', without its line
// end): the fields in order, each up to the next '|', the title to the next
// '|' or the end, each without its trailing blanks (the file's padding).
// The library id and the file name name a cart: false when either does not
// fit an entry's field whole, since cut it would name another. The fields
// that name nothing (second id, category, author, title) are cut to fit.
// false too for a NUL in any field, which would end the text there.
bool parse_favourite(const char *p, size_t n, vistra_item &e) {
  char catsub[VISTRA_TEXT] = "";
  char *fields[6] = {e.lid, e.mid, catsub, e.author, e.filename, e.title};
  static constexpr bool names_a_cart[6] = {true, false, false, false, true, false};
  const char *const end = p + n;
  for (int f = 0; f < 6 && p; f++) {
    const char *bar = static_cast<const char *>(std::memchr(p, '|', size_t(end - p)));
    size_t length = size_t((bar ? bar : end) - p);
    while (length > 0 && p[length - 1] == ' ') length--;
    if (std::memchr(p, 0, length)) return false;
    if (length >= size_t(VISTRA_TEXT)) {
      if (names_a_cart[f]) return false;
      length = size_t(VISTRA_TEXT) - 1;
    }
    std::memcpy(fields[f], p, length);
    fields[f][length] = 0;
    p = bar ? bar + 1 : nullptr;
  }
  if (std::sscanf(catsub, "%d", &e.catsub) != 1) e.catsub = 0;
  return true;
}

// Takes line index (0-based) of the list's file, its n bytes at text
// without the line end, as an entry of its own, as a repeat of a cart the
// list holds, or not at all.
void take_line(int32_t list, int32_t index, const char *text, size_t n) {
  vistra_list_slot &l = vistra_list[list];
  if (n == 0 || text[0] != '|') return;
  vistra_item read{};
  if (!parse_favourite(text + 1, n - 1, read)) return;
  read.item_type = VISTRA_CART;
  sanitise_vistra_item(&read);
  const int32_t earlier = find_item_index(list, read.lid, read.filename);
  if (earlier >= 0) {
    vistra_item &e = l.items[size_t(earlier)];
    // An entry the list held before this file was read takes its first line.
    if (!e.file_line) e.file_line = index + 1;
    l.file_lines[size_t(index)].taken = e.file_line;
    return;
  }
  vistra_item *e = add_vistra_item(list, 0);
  if (!e) return;
  *e = read;
  e->icon = get_icon_for_item(e);
  e->file_line = index + 1;
  l.file_lines[size_t(index)].taken = index + 1;
}

}  // namespace

int save_vistra_list_to_file(int32_t list, const char *path) {
  if (!valid_list(list) || !path) return 1;
  const vistra_list_slot &l = vistra_list[list];
  if (!l.file_held) {
    brel_debugf(
        "favourites not written: %s could not be read whole, or holds more than %d MiB past its first %d "
        "reads\n",
        path, int(FAVOURITES_UNREAD_MAX >> 20), int(FAVOURITES_LINES));
    return 1;
  }
  const size_t lines = l.file_lines.size();
  // The own lines whose entries are still listed (a copy of an entry that
  // names the same line is a new one), and the new lines to be written
  // before each line (lines: after the lines read).
  std::vector<char> listed(lines, 0);
  std::vector<std::string> before(lines + 1);
  std::string pending;
  int64_t pending_reads = 0;
  size_t after_last = lines + 1;  // the line after the last listed one's own
  for (const vistra_item &e : l.items) {
    if (e.item_type != VISTRA_CART) continue;
    const int64_t own = int64_t(e.file_line) - 1;
    if (own >= 0 && size_t(own) < lines && l.file_lines[size_t(own)].taken == e.file_line &&
        !listed[size_t(own)]) {
      listed[size_t(own)] = 1;
      before[size_t(own)] += pending;
      pending.clear();
      after_last = size_t(own) + 1;
      continue;
    }
    const std::string line = favourite_line(e);
    pending += line;
    pending_reads += reads_of(line.size() - 1);
  }
  if (!pending.empty()) {
    const bool room = l.file_reads + pending_reads <= FAVOURITES_LINES;
    before[after_last <= lines ? after_last : room ? lines : 0] += pending;
  }
  std::string text;
  text.reserve(l.file_text.size() + 4096);
  const auto put = [&text](const char *bytes, size_t n) {
    if (n == 0) return;
    // The file's last line may have no line end: a line after it gets one.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += '\n';
    text.append(bytes, n);
  };
  int32_t read_end = 0;
  for (size_t i = 0; i <= lines; i++) {
    put(before[i].data(), before[i].size());
    if (i == lines) break;
    const vistra_file_line &line = l.file_lines[i];
    read_end = line.end;
    const bool gone = line.taken && !listed[size_t(line.taken - 1)];
    if (!gone) put(l.file_text.data() + line.begin, size_t(line.end - line.begin));
  }
  put(l.file_text.data() + read_end, l.file_text.size() - size_t(read_end));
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
  vistra_list_slot &l = vistra_list[list];
  // The list's lines are this file's from now on, or none.
  forget_file(l, true);
  // Read only through links of the user's or root's: another user's link
  // would have the player read a file of its own and write its lines back
  // where that user reads them.
  std::string reason;
  cbuffer *file = path ? brel_fopen_kept(path, &reason, false) : nullptr;
  if (!file) {
    brel_debugf("could not load favourites file: %s%s%s\n", path ? path : "", reason.empty() ? "" : ": ",
                reason.c_str());
    // A file that is there but cannot be read is never written over.
    if (!reason.empty()) forget_file(l, false);
    return;
  }
  std::string text;
  char chunk[1 << 16];
  for (int32_t n; int64_t(text.size()) < FAVOURITES_READ_MAX &&
                  (n = brel_fread(chunk, 1, int32_t(sizeof chunk), file)) > 0;)
    text.append(chunk, size_t(std::min<int64_t>(n, FAVOURITES_READ_MAX - int64_t(text.size()))));
  const bool failed = file->mode == CBUFFER_STDIO && file->file && std::ferror(file->file);
  brel_fclose(file);
  // Of a file whose reading failed only the lines that ended are known.
  if (failed) text.resize(std::min(text.size(), text.find_last_of("\r\n") + 1));

  // Lines end at LF, CR LF, CR and the end of the file. A line the reads
  // end within is not taken, nor any after it: they are the rest of the file.
  // A line whose bytes the last read ends with is taken; its line end is
  // then past the reads, and so is every line after it.
  size_t at = 0;
  int64_t reads = 0;
  while (at < text.size()) {
    size_t stop = at;
    while (stop < text.size() && text[stop] != '\n' && text[stop] != '\r') stop++;
    size_t end = stop;
    if (end < text.size()) end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    if (reads_of_bytes(stop - at) > FAVOURITES_LINES - reads) break;
    reads += reads_of(stop - at);
    l.file_lines.push_back({int32_t(at), int32_t(end), 0});
    take_line(list, int32_t(l.file_lines.size()) - 1, text.data() + at, stop - at);
    at = end;
  }
  l.file_reads = int32_t(reads);
  if (failed || int64_t(text.size() - at) > FAVOURITES_UNREAD_MAX) {
    forget_file(l, false);
    return;
  }
  l.file_text = std::move(text);
}

vistra_item *vistra_toggle_favourite_0(const char *lid, const char *filename) {
  const int32_t i = find_item_index(VISTRA_FAVOURITES, lid, filename);
  if (i >= 0) {
    remove_vistra_item(VISTRA_FAVOURITES, i);
    return nullptr;
  }
  if (!fits_vistra_text(lid) || !fits_vistra_text(filename)) return nullptr;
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
  // In the favourites list the entry selected goes, also one that no id or
  // file name finds (a line of neither), which would be added once more.
  vistra_item *r = nullptr;
  if (list == VISTRA_FAVOURITES) remove_vistra_item(list, selected);
  else r = vistra_toggle_favourite_0(chosen.lid, chosen.filename);
  if (r) {
    *r = chosen;
    r->file_line = 0;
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
    r->file_line = 0;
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
    forget_file(vistra_list[i], true);
  }
  destroy_label(running_item);
  vistra_lists = 0;
}
