// The cart browser (`vistra`): eight lists of carts (the local folder, the
// favourites, six lists of the online cart library), the favourites file,
// the labels and their palettes; the library client with its one download
// slot, cache, listing pictures and info files; the browser's screens, keys,
// buttons and cart menu; and the poll of a download a running cart waits for.
//
// Everything the library sends is outside data: ids and names from listings,
// info files and "favourites.txt" become paths only through
// get_bbs_cart_filename_ex, which refuses any id that is not a plain
// library id, and local names only inside the root folder.
//
// The library client is declared in shell/vistra_bbs.h, the browser's screens
// and keys in shell/vistra_screen.h. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cbitmap;

constexpr int VISTRA_TEXT = 128;
constexpr int VISTRA_LIST_SLOTS = 16;
constexpr int VISTRA_LISTS = 8;
// Entries a list filled from the library's listing pages holds at most:
// pages beyond (an endless "load more") add nothing. The local folder and
// the favourites hold every entry they are given.
constexpr int VISTRA_MAX_ITEMS = 2048;
// Reads of a favourites file taken into its list (every line counts, entries
// or not; each read takes at most FAVOURITES_READ bytes of a line and stops
// before its line end, so a line of n bytes takes n / FAVOURITES_READ + 1),
// and the most bytes past them that are held to be written back.
constexpr int32_t FAVOURITES_LINES = 2048;
constexpr int32_t FAVOURITES_READ = 510;
constexpr int64_t FAVOURITES_UNREAD_MAX = int64_t(16) << 20;
constexpr int VISTRA_FAVOURITES = 1;  // index of the favourites list
constexpr int VISTRA_SEARCH_LIST = 7;
constexpr int VISTRA_SEARCH_TEXT = 22;  // characters of a search text

enum vistra_item_type : int32_t {
  VISTRA_CART = 1,
  VISTRA_FOLDER = 2,
  VISTRA_UPDATE = 3,
  VISTRA_LOAD_MORE = 5,
  VISTRA_SEARCH = 6,
};

// Interface sprites of the system graphics.
constexpr int32_t ICON_LIBRARY_CART = 176, ICON_CART_FILE = 177, ICON_MORE = 178, ICON_PNG_CART = 180,
                  ICON_FOLDER = 181, ICON_PARENT = 185, ICON_FIRST_LIST = 187, ICON_MENU_POINTER = 245;

struct vistra_item {
  int32_t icon;  // sprite beside an entry that is not a cart
  char title[VISTRA_TEXT];
  char author[VISTRA_TEXT];    // at most 16 of a-z, 0-9, '_'
  char filename[VISTRA_TEXT];  // below the root folder, for carts on disk
  char lid[VISTRA_TEXT];       // library id: digits, or a name with "-version"
  char mid[VISTRA_TEXT];       // second library id, kept and compared only
  int32_t catsub;
  cbitmap *label;  // 128 x 128 8-bit or NULL; owned by the entry
  uint8_t label_palette[16];
  uint8_t secondary_slot[16];  // index that shows secondary colour 128 + c
  int32_t item_type;           // vistra_item_type
  int32_t favourite;           // also in the favourites list
  // The line of its list's file that the entry was read from (1 the first),
  // or 0: an entry of no line, or a copy, which is written as a new line.
  int32_t file_line;
};

// A line of a list's file: its bytes in the list's file_text, its line end
// included, and the line (1 the first) of the entry that took it, its own or
// the first of the cart it repeats; 0 for a line the list did not take.
struct vistra_file_line {
  int32_t begin, end;
  int32_t taken;
};

struct vistra_list_slot {
  std::vector<vistra_item> items;  // entries own their labels
  const char *short_name;
  char query[1024];
  int32_t icon;
  char title[32];
  int32_t selected;
  int32_t first_item;  // 1 when a heading entry ("[update]", "[search]") leads
  int32_t extra_rows;
  int64_t scroll_y;    // 16.16 pixels, eased toward the selected row
  int32_t text_entry;  // 0 none, 1 waiting, 2 keyboard, 3 letter wheel
  char search_text[64];
  int32_t search_cursor;
  // A list read from a file holds the entries of its first lines (up to
  // FAVOURITES_LINES reads); the file's bytes are held here, those lines
  // and the bytes past them, so that a rewrite changes only the lines of
  // the entries that went and came. Past FAVOURITES_UNREAD_MAX bytes after
  // the lines read, or when the file is there but could not be read whole,
  // nothing is held and the list is not written back (file_held false).
  std::string file_text;
  std::vector<vistra_file_line> file_lines;  // the lines read
  // Reads they took, their line ends included: FAVOURITES_LINES + 1 when
  // the last one's line end falls past the reads.
  int32_t file_reads = 0;
  bool file_held = true;
  int32_t count() const { return int32_t(items.size()); }
};

extern vistra_list_slot vistra_list[VISTRA_LIST_SLOTS];
extern int32_t vistra_lists;      // 0 until vistra_init, then 8
extern int32_t list_index;        // the current list
extern vistra_item running_item;  // the entry last launched (its label NULL)
extern int32_t selected_t;        // ms of the last selection change

extern const char *const list_title[VISTRA_LISTS];
extern const char *const list_name[VISTRA_LISTS];

// Whether text (NULL: none) fits an entry's text field whole.
bool fits_vistra_text(const char *text);
// -1 when nothing matches: library entries match by lid, local ones (lid and
// mid empty) by filename; filename may be NULL.
int32_t find_item_index(int32_t list, const char *lid, const char *filename);
int32_t is_favourite(const char *lid, const char *filename);
// A new zeroed entry: appended, or with before_first_cart before the first
// cart of the list. NULL only for a list that does not exist. Pointers to
// the list's entries are invalid afterwards.
vistra_item *add_vistra_item(int32_t list, int32_t before_first_cart);
// The entry of the current list at index, or a zeroed dummy entry.
vistra_item *get_vistra_item(int32_t list, int32_t index);
// Removes entry index (its label destroyed).
void remove_vistra_item(int32_t list, int32_t index);
void clear_vistra_list(int32_t list);
void validate_current_list();
void update_list_favourites(int32_t list);
int32_t get_icon_for_item(const vistra_item *entry);
// The carts (names holding ".kn", any case) and folders of root_path +
// folder, folders first, after a ".." entry when current_dir is set.
void populate_vistra_list_from_directory(int32_t list, const char *folder);
int compare_alphabetical(const vistra_item &a, const vistra_item &b);

void save_vistra_favourites();
// The list's file as it was read, less the lines of the carts no longer in
// the list (each cart's own line and its repeats among the lines read),
// with a line as the writer writes it for each cart that has none: before
// the line of the next cart in the list, else after that of the one before,
// else after the lines read when the reads leave room for it, else first.
// 0 written, 1 not (nothing is written while the file is not held).
int save_vistra_list_to_file(int32_t list, const char *path);
void reload_favourites();
// Adds the entries of the file's first lines (FAVOURITES_LINES reads) that
// the list does not hold yet and holds the file for the list's rewrite. A
// line is an entry when it starts with '|', holds no NUL in its fields, and
// its library id and file name, their trailing blanks left out, fit their
// fields (the other fields are cut to fit); a line the reads end within,
// and the lines past it, are none. A missing file holds no lines; one that is
// there but cannot be read whole leaves the list not to be written back.
void populate_vistra_list_from_text_file(int32_t list, const char *path);
// The added entry, or NULL: a matching entry was removed, or a lid or file
// name that does not fit an entry's field adds nothing (cut, it would name
// another cart).
vistra_item *vistra_toggle_favourite_0(const char *lid, const char *filename);
void vistra_toggle_favourite();
vistra_item *vistra_toggle_favourite_ingame(const char *lid, const char *filename);

void trim_trailing_space(char *text);
void sanitise_title_string(char *text);
int32_t sanitise_author_string(char *text);
void clean_kirna_string(char *text);
void sanitise_vistra_item(vistra_item *entry);
void get_title_from_filename(vistra_item *entry, const char *path);

void extract_label_palette(vistra_item *entry);
// Destroys every list's labels and frees the lists (shut-down).
void vistra_exit();
