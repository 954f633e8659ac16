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
// Main thread only, except download_worker (see the slot in vistra_bbs.cpp).
#pragma once

#include <cstdint>
#include <vector>

struct cbitmap;
struct cdict;

// ---- Lists and entries (shell/vistra.cpp) ------------------------------------------

constexpr int VISTRA_TEXT = 128;
constexpr int VISTRA_LIST_SLOTS = 16;
constexpr int VISTRA_LISTS = 8;
// Entries one list holds at most: further entries (a huge folder, endless
// "load more") are not added.
constexpr int VISTRA_MAX_ITEMS = 2048;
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
  int32_t count() const { return int32_t(items.size()); }
};

extern vistra_list_slot vistra_list[VISTRA_LIST_SLOTS];
extern int32_t vistra_lists;      // 0 until vistra_init, then 8
extern int32_t list_index;        // the current list
extern vistra_item running_item;  // the entry last launched (its label NULL)
extern int32_t selected_t;        // ms of the last selection change

extern const char *const list_title[VISTRA_LISTS];
extern const char *const list_name[VISTRA_LISTS];

// -1 when nothing matches: library entries match by lid, local ones (lid and
// mid empty) by filename; filename may be NULL.
int32_t find_item_index(int32_t list, const char *lid, const char *filename);
int32_t is_favourite(const char *lid, const char *filename);
// A new zeroed entry: appended, or with before_first_cart before the first
// cart of the list. NULL when the list is full. Pointers to the list's
// entries are invalid afterwards.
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
// 0 written, 1 not.
int save_vistra_list_to_file(int32_t list, const char *path);
void reload_favourites();
void populate_vistra_list_from_text_file(int32_t list, const char *path);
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

// ---- The online cart library (shell/vistra_bbs.cpp) ---------------------------------

// The library's server; downloads use the plain address, the thread pages
// the TLS one.
constexpr const char *BBS_BASE = "http://www.kirna.example";
constexpr const char *BBS_TLS_BASE = "https://www.kirna.example";
constexpr const char *BBS_VERSION = "000204";

enum download_kind : int32_t { DOWNLOAD_CART_OR_LIST = 0, DOWNLOAD_INFO = 1 };

// 1 for a library id that may name a cache file: 1..64 characters of a-z,
// 0-9, '_' and '-', starting with a letter or digit.
int32_t is_valid_lid(const char *lid);
// The cache path of a cart (info 0) or its info file (info 1), folders
// created; "" for an empty or invalid id. A static buffer.
const char *get_bbs_cart_filename_ex(const char *lid, int32_t info);
const char *get_bbs_cart_filename(const char *lid);
const char *get_bbs_cart_filename_nfo(const char *lid);
const char *get_bbs_cart_filename_legacy(int32_t n, int32_t info);
// "" for a lid shorter than 2 characters or an invalid one.
const char *get_bbs_cart_url(const char *base, const char *lid);
const char *strip_lid_version(const char *lid);
char get_platform_char();

// Starts a download unless one is under way (then the request is dropped):
// 0 started, 1 not.
int32_t download_file(const char *url, const char *path, int32_t kind);
void download_bbs_cart(const char *lid);
void download_list(const char *short_name, const char *query, int32_t start_index);
// The update check for a cart launched from the cache: no time-out applies.
void download_cart_info(const char *lid);
// The download ends now: the slot is free, its worker's result is dropped,
// its command ended and reaped and its file removed (the call waits for the
// worker to do so); message (when not NULL) shown for 1500 ms.
void cancel_download(const char *message);
// Removes the partial download files a player that died left in the cache
// (at start-up, before any download).
void remove_stale_downloads();
// Shows a status message of the library client for ms and logs it.
void bbs_message(const char *text, int32_t ms);
// The worker's result, taken into pstate.download_state once it is posted.
void collect_download_result();
// The slot's local path and kind (for the polls and the tests).
const char *download_local_path();
int32_t download_kind_of_slot();
// Waits up to ms for the worker to post its result (tests).
bool wait_for_download(int32_t ms);

int32_t download_worker(void *unused);
// The worker's end as callbacks of brel_wget_with_callbacks, for a download
// whose command writes its own file "<target>.<generation>.part": dl_on_load
// once the command has ended, dl_on_error when it could not run. The file
// becomes the target and the slot's result 2 when it arrived whole, else it
// is removed and the result is 3; a download the slot no longer waits for
// posts nothing and its file is removed. A file of another name is left
// alone. Either runs on the downloader's thread.
void dl_on_load(const char *file);
void dl_on_error(const char *file);
// The update check's poll, once per pass whatever the machine does: a newer
// version sets app.cart_update_available; a failed check says nothing.
void poll_cart_info_check();
// The browser's poll of listings and carts.
void update_vistra_download();
// The poll while a running cart waits for a download.
void update_load_download();

// 0 decoded, 1 no picture, 2 not 1024 x 544.
int32_t populate_vistra_list_from_png_file(int32_t list, const char *path, int32_t append);
// The same with a decoded 32-bit picture (NULL for none); the picture is not
// destroyed.
int32_t populate_vistra_list_from_picture(int32_t list, const cbitmap *picture, int32_t append);
// One text row: the green byte of each of 128 pixels, up to the first 0.
const char *get_string_from_rgb(const uint8_t *row);
void save_bbs_cart_label(const vistra_item *entry);
cbitmap *create_label_from_cart_lid(const char *lid);
int32_t check_bbs_file_ok(const char *path);
void set_item_from_nfo(vistra_item *entry, const cdict *info);
void set_running_item_from_nfo(const cdict *info);
int32_t check_cart_update_nfo(const char *path);
void vistra_update_cartridge_to_newer_version();

// ---- Screens, keys and the cart menu (shell/vistra_screen.cpp) ---------------------

extern int32_t cart_menu;        // 0 closed, 1 cart page, 4 cart file, 5 options
extern int32_t cart_menu_index;  // selected row
extern int32_t vistra_exit_menu;
extern int32_t vistra_exit_menu_item;
extern int32_t cart_launch_t;  // set when a cart is installed for launching

struct cart_menu_entry {
  int32_t action;
  char label[64];
};
extern cart_menu_entry cart_menu_item[8];
extern int32_t cart_menu_items;

void vistra_init();
void vistra_enter();
void vistra_update();
void vistra_controls();
void vistra_keypress(int32_t key);
int32_t vistra_entering_text();
void vistra_cancel_text_entry();
void move_search_cursor(int32_t delta);
void spin_letter_wheel(int32_t direction);
void initiate_search();
void generate_cart_menu(int32_t page);
void cart_menu_pop();
void draw_cart_menu();
void process_cart_menu_action(int32_t action);
void action_current_vistra_item();
void update_list_y(vistra_list_slot *list);
void print_vistra_exit_message();
// Leaves the browser for the console.
void vistra_leave();
