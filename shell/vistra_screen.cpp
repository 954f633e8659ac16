// The cart browser on screen: setting up the lists and entering, the step of
// each frame (download poll, launch, buttons, scrolling), the keys with the
// search text and its letter wheel, the cart menu and the kiosk exit menu,
// the actions on the selected entry, and the drawing.
//
// The picture: a title bar with the list's icon and name, the list's rows
// on the left, the selected entry's label, title and author on the right,
// a line of hints at the bottom. The browser draws in colours 0, 1, 6 and 7
// only: the selected label's palette (extract_label_palette) takes the other
// twelve screen colours.
#include "shell/vistra_screen.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/api.h"
#include "console/app.h"
#include "console/button.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/working.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/pod.h"
#include "engine/sdl2.h"
#include "engine/text.h"
#include "engine/video.h"
#include "shell/command.h"
#include "shell/vistra.h"
#include "shell/vistra_bbs.h"
#include "storage/hooks.h"

// Runs the cart browser as a set of modes kept in shared state: the current list and its
// selection, text entry, the cart menu, the exit menu and the download slot. Each frame
// vistra_update polls the download, then either hands a loaded cart to the run command or lets
// vistra_controls read the buttons for the mode in front. Characters come separately through
// vistra_keypress, which changes the same state. Choosing an entry fills a folder list, starts a
// download, or loads a cart and sets cart_launch_t for the next update. vistra_draw paints from
// this state and also writes the screen colours, so they must be put back before anything else
// draws.
int32_t cart_menu = 0;
int32_t cart_menu_index = 0;
int32_t vistra_exit_menu = 0;
int32_t vistra_exit_menu_item = 0;
// Non-zero while a loaded cart waits to be started; vistra_update clears it and issues the run
// command.
int32_t cart_launch_t = 0;
// Page 1 for a library cart fills all 8 rows. A ninth would be dropped by add_menu_row, and since
// "[back]" is added last, that is the row that would go.
cart_menu_entry cart_menu_item[8];
int32_t cart_menu_items = 0;

namespace {

// Indexed like list_title and list_name, so the three must keep the same order. List 0 is read
// from a folder and needs no request. vistra_init empties the search list's entry again after
// copying it.
const char *const list_req[VISTRA_LISTS] = {"",
                                            "cat=7&orderby=favourites&uid=1",
                                            "cat=7&sub=2",
                                            "cat=7&sub=2&orderby=rating",
                                            "cat=7&sub=3",
                                            "cat=7&sub=8",
                                            "cat=7&orderby=lucky",
                                            "cat=7&search=blah"};

// The blank is at position 0, the letters at 1 to 26 and the digits at 27 to 36, so WHEEL_SIZE
// must stay equal to the length of this string.
constexpr const char *WHEEL = " abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int32_t WHEEL_SIZE = 37;
constexpr int32_t ROW = 7;            // pixels a list row takes
constexpr int32_t LIST_TOP = 11;      // first row's top
constexpr int32_t LIST_BOTTOM = 119;  // rows end above the hint line
constexpr int32_t LIST_RIGHT = 76;    // rows take x 0..LIST_RIGHT
constexpr int32_t ICON_HEART = 188;

// SDL scancodes the keys read.
constexpr int KEY_F = 9, KEY_HOME = 74, KEY_PAGE_UP = 75, KEY_DELETE = 76, KEY_END = 77, KEY_PAGE_DOWN = 78,
              KEY_RIGHT = 79, KEY_LEFT = 80, KEY_DOWN = 81, KEY_UP = 82;

// draw_cart_menu shows nothing while this is 0. generate_cart_menu does not set it, so whoever
// opens page 1 must.
int32_t cart_menu_tt = 0;
int32_t cart_menu_y0 = 0, cart_menu_y1 = 0;
int32_t expand_cats = 0, glow_t = 0;

// The clamp keeps a list_index outside the slots from reaching past the array.
vistra_list_slot &current() { return vistra_list[std::clamp(list_index, 0, VISTRA_LIST_SLOTS - 1)]; }

bool new_press(int scancode) { return brel_get_key_state(scancode) == 3; }

// Empties the key queue when the mode changes, so that keys typed before are not taken as input by
// what follows.
void drain_keys() {
  while (brel_keypressed()) brel_readkey();
}

// NULL for an empty list or a selection outside it, so callers must test the result. The pointer
// leads into the list's own items: do not use it after the list has been cleared or filled again.
vistra_item *selected_entry() {
  vistra_list_slot &l = current();
  if (l.selected < 0 || l.selected >= l.count()) return nullptr;
  return &l.items[size_t(l.selected)];
}

void add_menu_row(int32_t action, const char *label) {
  if (cart_menu_items >= 8) return;
  cart_menu_item[cart_menu_items].action = action;
  std::snprintf(cart_menu_item[cart_menu_items].label, sizeof cart_menu_item[0].label, "%s", label);
  cart_menu_items++;
}

// A search text as the value of the request's "search" key. The downloader
// encodes the address as a whole ("%xx" for a blank, '%', '#', '+' and any
// byte outside letters, digits and "-./:_&=?"), so the text goes in as it
// stands, except '&' and '=', which the encoding keeps and which would end
// the value or add a key: they become blanks.
std::string query_value(const char *text) {
  std::string out = text;
  for (char &c : out)
    if (c == '&' || c == '=') c = ' ';
  return out;
}

// Sends the current list's search text, so list_index must already point at the list to search.
// The request stays in l.query, from where the update and load-more rows send it again. The title
// becomes the search text, cut to leave room for its ending 0.
void send_search() {
  vistra_list_slot &l = current();
  std::snprintf(l.query, sizeof l.query, "cat=7&search=%s&max=32", query_value(l.search_text).c_str());
  download_list(l.short_name, l.query, 0);
  const size_t n = strnlen(l.search_text, sizeof l.title - 1);
  std::memcpy(l.title, l.search_text, n);
  l.title[n] = 0;
  l.text_entry = 0;
  block_buttons();
}

// Switches to the search list first, because send_search works on whichever list is current.
// Popping the menu at the end closes page 1, from which these searches are chosen.
void search_for(const char *text) {
  list_index = VISTRA_SEARCH_LIST;
  vistra_list_slot &l = current();
  // A search longer than the entry's text is cut to it.
  const size_t n = strnlen(text, VISTRA_SEARCH_TEXT);
  std::memcpy(l.search_text, text, n);
  l.search_text[n] = 0;
  expand_cats = 1;
  glow_t = 0;
  update_list_favourites(list_index);
  validate_current_list();
  selected_t = brel_get_time();
  send_search();
  cart_menu_pop();
}

void enter_folder(const vistra_item &entry) {
  // Without a root folder (the application data not taken) there is none
  // to enter: an empty path would be the current folder.
  if (!pstate.root_path[0]) return;
  // The path is built before the list is cleared, since entry is itself one of that list's items.
  const std::string wanted = std::string(pstate.root_path) + pstate.current_dir + entry.title + "/";
  if (wanted.size() >= size_t(BREL_PATH_MAX)) return;
  std::string rest;
  char target[BREL_PATH_MAX];
  brel_resolve_filename(wanted.c_str(), target);
  struct stat st {};
  // The resolved path is tested, not the joined text, so a title that leads out of the root folder
  // is refused. rest receives the part below the root: with root "/carts/" and rest
  // "games/puzzle", current_dir becomes "games/puzzle/".
  if (!brel_chosen_folder_holds(BREL_ROOT_FOLDER, target, &rest) || stat(target, &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return;
  if (!rest.empty()) rest += "/";
  // A path that does not fit is refused rather than cut, as a cut path would name another folder.
  if (rest.size() >= sizeof pstate.current_dir) return;
  std::snprintf(pstate.current_dir, sizeof pstate.current_dir, "%s", rest.c_str());
  clear_vistra_list(list_index);
  populate_vistra_list_from_directory(list_index, pstate.current_dir);
  vistra_list_slot &l = current();
  l.selected = std::min(l.count(), l.first_item);
  validate_current_list();
  l.scroll_y = 0;
}

// A local cart: loaded only from inside the root folder.
void launch_local_cart(const vistra_item &entry) {
  // Twice the path size, so that joining root and file name does not hide an overlong path by
  // cutting it to a valid length; the length is tested below.
  char given[BREL_PATH_MAX * 2];
  std::snprintf(given, sizeof given, "%s%s", pstate.root_path, entry.filename);
  char path[BREL_PATH_MAX];
  brel_resolve_filename(given, path);
  std::string rest;
  // The order matters: load_working_cart comes last and is reached when the root is set, the
  // length fits and the file lies below the root. An empty rest means the root folder itself,
  // which is no cart.
  if (!pstate.root_path[0] || std::strlen(given) >= size_t(BREL_PATH_MAX) ||
      !brel_chosen_folder_holds(BREL_ROOT_FOLDER, path, &rest) || rest.empty() ||
      load_working_cart(path) != 0) {
    bbs_message("could not load", 1500);
    return;
  }
  cart_launch_t = 1;
}

// Tries the cache first. A cached file that is missing or does not load leads to a download,
// unless one is already under way, in which case nothing happens.
void launch_library_cart(const vistra_item &entry) {
  if (!is_valid_lid(entry.lid)) {
    bbs_message("download failed", 1500);
    return;
  }
  char cached[BREL_PATH_MAX];
  // Copied because get_bbs_cart_filename returns a static buffer, which a later call would
  // overwrite while this path is still in use.
  std::snprintf(cached, sizeof cached, "%s", get_bbs_cart_filename(entry.lid));
  FILE *f = std::fopen(cached, "rb");
  const bool in_cache = f != nullptr;
  if (f) std::fclose(f);
  if (in_cache && load_working_cart(cached) == 0) {
    cart_launch_t = 1;
    // Asked for after the cart has loaded, so the launch does not wait for the library's answer.
    if (app.check_for_cart_updates) download_cart_info(entry.lid);
    return;
  }
  // A download under way keeps the slot; the quiet update check gives way.
  if (pstate.download_state > DOWNLOAD_IDLE) return;
  kirna_print("downloading..");
  download_bbs_cart(entry.lid);
}

// ---- Drawing helpers ------------------------------------------------------------------

const cbitmap *sprite(int32_t item) {
  return static_cast<const cbitmap *>(cpod_get_item(pstate.system_gfx, item, CPOD_BITMAP));
}

// Draws at most 8 x 8 pixels of the sprite; a missing one, or one that is not 8-bit, draws
// nothing.
void draw_icon(cbitmap *page, int32_t item, int32_t x, int32_t y) {
  const cbitmap *s = sprite(item);
  if (s && s->bpp == 8) brel_draw_sprite(s, page, 0, 0, x, y, std::min(s->width, 8), std::min(s->height, 8));
}

void text(cbitmap *page, const char *s, int32_t x, int32_t y, int32_t colour, int flags = 0) {
  brel_draw_text_ex(page, s, pstate.system_font, x, y, BREL_TEXT_COLOUR | flags, uint32_t(colour));
}

// The label scaled into a size x size square, its secondary colours shown
// through the slots its palette gave them.
void draw_label(cbitmap *page, const vistra_item &e, int32_t x0, int32_t y0, int32_t size) {
  const cbitmap *label = e.label;
  // The loop below reads positions up to 127 both ways, so a smaller label is refused.
  if (!label || label->bpp != 8 || label->width < 128 || label->height < 128) return;
  for (int32_t y = 0; y < size; y++)
    for (int32_t x = 0; x < size; x++) {
      // Picks the nearest source pixel: at size 48, y 47 reads row 47 * 128 / 48 = 125.
      const uint8_t p = label->rows[y * 128 / size][x * 128 / size];
      // Values 128 to 143 are secondary colours and go through the entry's table: 130 uses
      // secondary_slot[2]. Other values keep their low four bits.
      const uint8_t index = p >= 128 && p < 144 ? e.secondary_slot[p - 128] : uint8_t(p & 15);
      brel_putpixel(page, x0 + x, y0 + y, index);
    }
}

// The screen colours: the selected label's palette, else the plain 16.
void set_screen_colours(const vistra_item *e) {
  for (int i = 0; i < 16; i++) {
    int32_t value = i;
    // A label palette whose first two entries are both 0 counts as not set, and the plain colours
    // are used.
    if (e && e->label && (e->label_palette[0] || e->label_palette[1])) {
      const int32_t c = e->label_palette[i];
      value = c >= 128 ? 0x80 | (c - 128) : c;
    }
    kirna_poke(&pstate, pstate.ram_cart, 0x5F10 + i, value);
  }
}

void draw_rows(cbitmap *page) {
  vistra_list_slot &l = current();
  brel_set_clip(page, 0, LIST_TOP, LIST_RIGHT + 1, LIST_BOTTOM);
  // scroll_y is in 1/65536 of a pixel, so the shift gives whole pixels. With an offset of 21, row
  // 10 lands at 11 + 70 - 21 = 60.
  const int32_t offset = int32_t(l.scroll_y >> 16);
  for (int32_t i = 0; i < l.count(); i++) {
    const int32_t y = LIST_TOP + i * ROW - offset;
    if (y + ROW < LIST_TOP || y > LIST_BOTTOM) continue;
    const vistra_item &e = l.items[size_t(i)];
    const bool chosen = i == l.selected;
    if (chosen) brel_rectfill(page, 0, y, LIST_RIGHT, y + ROW - 1, 1);
    draw_icon(page, get_icon_for_item(&e), 1, y);
    char line[VISTRA_TEXT];
    std::snprintf(line, sizeof line, "%s", e.title[0] ? e.title : e.filename);
    // The clip is narrowed for the title so that it cannot draw above its own row or above the
    // list. The wider clip is put back below for the next row's bar and icon.
    brel_set_clip(page, 0, std::max(LIST_TOP, y), LIST_RIGHT + 1, LIST_BOTTOM);
    text(page, line, 10, y + 1, chosen ? 7 : 6, BREL_TEXT_TAIL);
    if (e.favourite && list_index != VISTRA_FAVOURITES) brel_putpixel(page, LIST_RIGHT - 1, y + 3, 7);
    brel_set_clip(page, 0, LIST_TOP, LIST_RIGHT + 1, LIST_BOTTOM);
  }
  brel_reset_clip(page);
}

void draw_details(cbitmap *page, const vistra_item *e) {
  // The frame covers x 78 to 127 and y 11 to 60, which leaves exactly the 48 x 48 pixels inside it
  // for the label drawn from 79, 12.
  brel_rect(page, LIST_RIGHT + 2, LIST_TOP, 127, LIST_TOP + 49, 1);
  if (!e) return;
  if (e->label && e->item_type == VISTRA_CART) draw_label(page, *e, LIST_RIGHT + 3, LIST_TOP + 1, 48);
  else draw_icon(page, get_icon_for_item(e), LIST_RIGHT + 24, LIST_TOP + 21);
  brel_set_clip(page, LIST_RIGHT + 2, LIST_TOP + 52, 128, LIST_BOTTOM);
  const int32_t y = LIST_TOP + 53;
  text(page, e->title, LIST_RIGHT + 3, y, 7, BREL_TEXT_WRAP);
  if (e->author[0]) {
    char by[VISTRA_TEXT + 8];
    std::snprintf(by, sizeof by, "by %s", e->author);
    text(page, by, LIST_RIGHT + 3, y + 26, 6, BREL_TEXT_TAIL);
  }
  if (is_favourite(e->lid, e->filename) && e->item_type == VISTRA_CART)
    draw_icon(page, ICON_HEART, 120, y + 32);
  brel_reset_clip(page);
}

void draw_title_bar(cbitmap *page) {
  vistra_list_slot &l = current();
  brel_rectfill(page, 0, 0, 127, 8, 1);
  draw_icon(page, l.icon, 1, 1);
  text(page, l.title, 10, 2, 7);
  char where[32];
  // Counts from 1 for the reader; an empty list shows "0/0".
  std::snprintf(where, sizeof where, "%d/%d", l.count() ? l.selected + 1 : 0, l.count());
  text(page, where, 126, 2, 6, BREL_TEXT_RIGHT);
}

void draw_hints(cbitmap *page) {
  brel_rectfill(page, 0, 121, 127, 127, 1);
  // The download is tested first because, while one runs, the list and the cart menu do not react
  // to buttons.
  const char *hint = pstate.download_state > DOWNLOAD_IDLE ? "loading..  esc: cancel"
                     : app.kiosk_browser                   ? "o/x: play"
                     : current().text_entry                ? "enter: search  esc: cancel"
                                                           : "o/x: play  p: menu  </>: list";
  text(page, hint, 1, 122, 6);
}

void draw_search_entry(cbitmap *page) {
  vistra_list_slot &l = current();
  if (!l.text_entry) return;
  brel_rectfill(page, 0, 100, 127, 118, 0);
  brel_rect(page, 0, 100, 127, 118, 7);
  text(page, "search:", 3, 103, 6);
  text(page, l.search_text, 3, 110, 7);
  // The cursor is shown for 300 ms and hidden for 300 ms. It takes 3 pixels in steps of 4: at
  // position 5 it covers x 23 to 25.
  if ((brel_get_time() / 300) % 2 == 0)
    brel_hline(page, 3 + 4 * l.search_cursor, 5 + 4 * l.search_cursor, 116, 7);
}

void draw_exit_menu(cbitmap *page) {
  if (!vistra_exit_menu) return;
  // The order must match the cases in vistra_controls: 0 quits, 1 goes to the console, anything
  // else closes the menu.
  static const char *const rows[3] = {"quit", "console", "back"};
  brel_rectfill(page, 32, 44, 95, 75, 0);
  brel_rect(page, 32, 44, 95, 75, 7);
  for (int i = 0; i < 3; i++) {
    text(page, rows[i], 50 + (i == vistra_exit_menu_item), 49 + 8 * i, 7);
    if (i == vistra_exit_menu_item) draw_icon(page, ICON_MENU_POINTER, 40, 48 + 8 * i);
  }
}

}  // namespace

// ---- Set-up and entering ----------------------------------------------------------------

void vistra_init() {
  // running_item owns its label, so the bitmap is destroyed before the assignment loses the
  // pointer.
  brel_destroy_bitmap(running_item.label);
  running_item = vistra_item{};
  brel_debug("vistra_init\n");
  if (vistra_lists) return;
  vistra_lists = VISTRA_LISTS;
  for (int i = 0; i < VISTRA_LIST_SLOTS; i++) {
    clear_vistra_list(i);
    vistra_list_slot &l = vistra_list[i];
    l.items.clear();
    l.short_name = nullptr;
    l.query[0] = l.title[0] = l.search_text[0] = 0;
    l.icon = l.selected = l.first_item = l.extra_rows = l.text_entry = l.search_cursor = 0;
    l.scroll_y = 0;
    l.file_text.clear();
    l.file_lines.clear();
    l.file_reads = 0;
    l.file_held = true;
  }
  for (int i = 0; i < VISTRA_LISTS; i++) {
    vistra_list_slot &l = vistra_list[i];
    std::snprintf(l.title, sizeof l.title, "%s", list_title[i]);
    l.icon = app.kiosk_browser ? ICON_MORE : ICON_FIRST_LIST + i;
    l.short_name = list_name[i];
    std::snprintf(l.query, sizeof l.query, "%s", list_req[i]);
  }
  reload_favourites();
  // Favourites from the library show the label of the cart in the cache.
  for (vistra_item &e : vistra_list[VISTRA_FAVOURITES].items)
    if (!e.label && e.lid[0]) {
      e.label = create_label_from_cart_lid(e.lid);
      extract_label_palette(&e);
    }
  std::snprintf(vistra_list[VISTRA_FAVOURITES].query, sizeof vistra_list[0].query, "%s", list_req[1]);
  // Starts at 2 because list 0 comes from a folder and the favourites were loaded above. The
  // others show the listing picture kept from an earlier download, if there is one, without asking
  // the library.
  for (int i = 2; i < VISTRA_LISTS; i++) {
    char name[64], path[BREL_PATH_MAX];
    std::snprintf(name, sizeof name, "bbs/%s.pip.png", list_name[i]);
    populate_vistra_list_from_png_file(i, brel_prefix_with_appdata_path(name, path), 0);
  }
  // The table's search request is an example text, so it is removed before an update row could
  // send it.
  vistra_list[VISTRA_SEARCH_LIST].query[0] = 0;
}

// The folder list is read again at each entry, so files added or removed since then show up. The
// current list is validated afterwards, as its selection may now lie past the end.
void vistra_enter() {
  if (!vistra_lists) vistra_init();
  pstate.suspend_reason = SUSPEND_NONE;
  clear_vistra_list(0);
  populate_vistra_list_from_directory(0, pstate.current_dir);
  validate_current_list();
  if (list_index != VISTRA_FAVOURITES) update_list_favourites(list_index);
  selected_t = brel_get_time();
  vistra_exit_menu = 0;
  pstate.special_mode = SPECIAL_CART_BROWSER;
}

// The way out to the console, for escape, the exit menu and "edit cart". The plain colours go back
// first, because the browser's label palette would otherwise stay on screen.
void vistra_leave() {
  pstate.special_mode = SPECIAL_NONE;
  set_screen_colours(nullptr);
  update_window_title();
  reset_runtime_state();
}

// ---- Each frame ---------------------------------------------------------------------------

void vistra_update() {
  if (!vistra_lists) vistra_init();
  update_vistra_download();
  if (cart_launch_t) {
    // The cart installed for launching starts at the next update; the
    // browser comes back when its program stops.
    cart_launch_t = 0;
    cart_menu = cart_menu_tt = 0;
    set_screen_colours(nullptr);
    pstate.pending_command = COMMAND_RUN;
    block_buttons();
    drain_keys();
    return;
  }
  vistra_controls();
  update_list_y(&current());
}

// Handles one mode per call and returns, in this order: exit menu, running download, text entry,
// cart menu, list. A mode further down therefore gets no buttons while one above it is active.
// Buttons 0 to 3 are left, right, up and down; 4 and 5 confirm; 6 cancels or opens the menu, and
// confirms inside a menu.
void vistra_controls() {
  if (vistra_exit_menu) {
    // Adding 2 modulo 3 steps back without going negative: from row 0 it gives row 2.
    if (button_pressed(2, 0)) vistra_exit_menu_item = (vistra_exit_menu_item + 2) % 3;
    if (button_pressed(3, 0)) vistra_exit_menu_item = (vistra_exit_menu_item + 1) % 3;
    if (button_pressed(4, 0) || button_pressed(5, 0) || button_pressed(6, 0)) {
      // Keeps the press that chose this row from acting again in the mode that follows.
      block_buttons();
      switch (vistra_exit_menu_item) {
        case 0: brel_quit = 1; break;
        case 1:
          vistra_exit_menu = 0;
          print_vistra_exit_message();
          vistra_leave();
          drain_keys();
          break;
        default: vistra_exit_menu = 0; break;
      }
    }
    return;
  }
  if (pstate.download_state > DOWNLOAD_IDLE) {
    if (button_pressed(6, 0)) {
      cancel_download("download cancelled");
      block_buttons();
    }
    return;
  }
  vistra_list_slot &l = current();
  if (l.text_entry) {
    if (button_pressed_nok(6, 0)) {
      l.text_entry = 0;
      show_message("cancelled", 1000);
    } else if (button_pressed_nok(4, 0) || button_pressed_nok(5, 0)) {
      send_search();
    } else {
      if (button_pressed_nok(2, 0)) spin_letter_wheel(-1);
      if (button_pressed_nok(3, 0)) spin_letter_wheel(1);
      if (button_pressed_nok(0, 0)) move_search_cursor(-1);
      if (button_pressed_nok(1, 0)) move_search_cursor(1);
    }
    return;
  }
  if (cart_menu) {
    int32_t index = cart_menu_index;
    if (button_pressed(2, 0)) index--;
    if (button_pressed(3, 0)) index++;
    // Stepping past either end, or left or right, goes back instead of wrapping. From a sub-page
    // that rebuilds page 1 with index 0, which is why the index is read again.
    if (index < 0 || index >= cart_menu_items || button_pressed(0, 0) || button_pressed(1, 0)) {
      cart_menu_pop();
      index = cart_menu_index;
    }
    cart_menu_index = cart_menu_items ? (index % cart_menu_items + cart_menu_items) % cart_menu_items : 0;
    // cart_menu is tested again because the pop above may just have closed the menu.
    if (cart_menu && (button_pressed(4, 0) || button_pressed(5, 0) || button_pressed(6, 0))) {
      block_buttons();
      process_cart_menu_action(cart_menu_item[cart_menu_index].action);
    }
    return;
  }
  const int32_t before_list = list_index, before_selected = l.selected;
  if (button_pressed(2, 0)) l.selected--;
  if (button_pressed(3, 0)) l.selected++;
  if (button_pressed(0, 0) || button_pressed(1, 0)) {
    if (app.kiosk_browser) {
      list_index = VISTRA_FAVOURITES;
    } else {
      const int32_t step = button_pressed(0, 0) ? -1 : 1;
      // Adding the number of lists keeps the value from going negative: with 8 lists, left from 0
      // gives 7. The lower bound of 1 avoids a division by zero.
      list_index = (list_index + step + vistra_lists) % std::max(vistra_lists, 1);
    }
    if (list_index != VISTRA_FAVOURITES && current().count()) update_list_favourites(list_index);
  }
  // The steps above can leave the selection one outside the list, so it is validated before
  // selected_entry reads it.
  validate_current_list();
  vistra_list_slot &now = current();
  vistra_item *e = selected_entry();
  // Button 6 opens the menu for a cart; on any other entry, and in the kiosk browser, it falls to
  // the next branch and acts like the confirm buttons.
  if (button_pressed(6, 0) && e && e->item_type == VISTRA_CART && !app.kiosk_browser) {
    block_buttons();
    generate_cart_menu(1);
    cart_menu_tt = 1;
  } else if (button_pressed(4, 0) || button_pressed(5, 0) || button_pressed(6, 0)) {
    block_buttons();
    action_current_vistra_item();
  }
  if (list_index != before_list || now.selected != before_selected) selected_t = brel_get_time();
}

// ---- Keys ------------------------------------------------------------------------------------

void vistra_keypress(int32_t key) {
  vistra_list_slot &l = current();
  if (l.text_entry) {
    if (l.text_entry == 1) {
      if (new_press(KEY_UP) || new_press(KEY_DOWN)) l.text_entry = 3;
      else if (key == 13 || key > 15) l.text_entry = 2;
    }
    if (new_press(KEY_LEFT)) move_search_cursor(-1);
    if (new_press(KEY_RIGHT)) move_search_cursor(1);
    if (key == 27) {
      l.text_entry = 0;
      return;
    }
    if (l.text_entry == 2) {
      const int32_t n = int32_t(std::strlen(l.search_text));
      if (key > 15 && key < 256 && key != 127 && n < VISTRA_SEARCH_TEXT) {
        const int32_t at = std::clamp(l.search_cursor, 0, n);
        // Moves the ending 0 along with the tail. Typing "o" at position 1 of "cat" moves 3 bytes,
        // giving "coat" with the cursor at 2.
        std::memmove(l.search_text + at + 1, l.search_text + at, size_t(n - at + 1));
        l.search_text[at] = char(key);
        l.search_text[VISTRA_SEARCH_TEXT] = 0;
        l.search_cursor = at + 1;
      } else if (key == 8 || key == 127 || new_press(KEY_DELETE)) {
        // The delete key removes the character at the cursor; backspace steps back first. With the
        // cursor at 2 in "cat", backspace leaves "ct" and the cursor at 1. At the end of the text
        // a forward delete finds nothing to move.
        const bool forward = new_press(KEY_DELETE) && key != 8 && key != 127;
        if (l.search_cursor > 0 || forward) {
          if (!forward) l.search_cursor--;
          const int32_t at = l.search_cursor;
          if (at < n) std::memmove(l.search_text + at, l.search_text + at + 1, size_t(n - at));
        }
      } else if (key == 13) {
        send_search();
      }
    } else if (l.text_entry == 3) {
      if (player_key(2, 0) && button_pressed(2, 0)) spin_letter_wheel(-1);
      if (player_key(3, 0) && button_pressed(3, 0)) spin_letter_wheel(1);
      if (button_pressed(4, 0) || button_pressed(5, 0)) send_search();
      else if (button_pressed(6, 0)) {
        l.text_entry = 0;
        show_message("cancelled", 1000);
      }
    }
    return;
  }
  // Escape undoes the nearest thing first: a running download, then in the kiosk it toggles the
  // exit menu, elsewhere it goes back one cart menu page, and with none of these it leaves the
  // browser.
  if (key == 27) {
    if (pstate.download_state > DOWNLOAD_IDLE) {
      cancel_download("download cancelled");
    } else if (app.kiosk) {
      vistra_exit_menu = !vistra_exit_menu;
      vistra_exit_menu_item = 0;
    } else if (cart_menu) {
      cart_menu_pop();
    } else {
      vistra_leave();
    }
    return;
  }
  if (vistra_exit_menu) return;
  // A key that is bound as a button is skipped here, so that one press does not do two things. The
  // keys below follow the same rule.
  if (key == 'f' && list_index != VISTRA_FAVOURITES && !is_key_bound(KEY_F)) {
    vistra_toggle_favourite();
    selected_t = brel_get_time();
  }
  if (list_index == VISTRA_FAVOURITES &&
      (key == 8 || key == 127 || (new_press(KEY_DELETE) && !is_key_bound(KEY_DELETE)))) {
    vistra_toggle_favourite();
    selected_t = brel_get_time();
  }
  // Counted after the favourite has been toggled, since that can shorten the list. The limits keep
  // the selection between 0 and last: in a list of 10, page down from 7 gives 9, and an empty list
  // gives 0.
  const int32_t last = std::max(l.count() - 1, 0);
  if (brel_get_key_state(KEY_PAGE_UP) && !is_key_bound(KEY_PAGE_UP))
    l.selected = std::max(0, std::min(last, l.selected - 6));
  if (brel_get_key_state(KEY_PAGE_DOWN) && !is_key_bound(KEY_PAGE_DOWN))
    l.selected = std::max(0, std::min(last, l.selected + 6));
  if (brel_get_key_state(KEY_HOME) && !is_key_bound(KEY_HOME)) l.selected = 0;
  if (brel_get_key_state(KEY_END) && !is_key_bound(KEY_END)) l.selected = last;
}

int32_t vistra_entering_text() { return current().text_entry; }

void vistra_cancel_text_entry() {
  current().text_entry = 0;
  current().search_text[0] = 0;
}

void move_search_cursor(int32_t delta) {
  vistra_list_slot &l = current();
  int32_t n = int32_t(std::strlen(l.search_text));
  // Moving right at the end of the text adds a blank for the wheel to turn into a letter: "ab"
  // with the cursor at 2 becomes "ab " with the cursor at 3. From position 21 on no blank is added
  // and the cursor stays at the end.
  if (delta == 1 && l.search_cursor >= n && l.search_cursor < 21 && n < VISTRA_SEARCH_TEXT) {
    l.search_text[n++] = ' ';
    l.search_text[n] = 0;
  }
  l.search_cursor = std::clamp(l.search_cursor + delta, 0, n);
}

// Direction -1 (up) goes forward through WHEEL and 1 goes back. At the end of the text it starts a
// new character, "a" or "9". In a full text, a cursor behind the last character changes that last
// one.
void spin_letter_wheel(int32_t direction) {
  vistra_list_slot &l = current();
  const int32_t n = int32_t(std::strlen(l.search_text));
  const int32_t at = std::clamp(l.search_cursor, 0, VISTRA_SEARCH_TEXT - 1);
  if (at >= n) {
    if (n >= VISTRA_SEARCH_TEXT) return;
    l.search_text[n] = direction < 1 ? 'a' : '9';
    l.search_text[n + 1] = 0;
    l.search_cursor = n;
    return;
  }
  const char *found = std::strchr(WHEEL, l.search_text[at]);
  const int32_t p = found && l.search_text[at] ? int32_t(found - WHEEL) : -1;
  // Wraps both ways: up from "9" is (36 + 37 + 1) % 37 = 0, the blank, and down from the blank is
  // 36, the "9". A character not on the wheel has p = -1, so up gives the blank and down gives
  // "8".
  l.search_text[at] = WHEEL[((p + WHEEL_SIZE - direction) % WHEEL_SIZE + WHEEL_SIZE) % WHEEL_SIZE];
}

void initiate_search() { send_search(); }

// ---- The cart menu --------------------------------------------------------------------

void generate_cart_menu(int32_t page) {
  cart_menu = page;
  cart_menu_items = 0;
  cart_menu_index = 0;
  char label[64];
  switch (page) {
    case 1: {
      add_menu_row(1, "run cart");
      add_menu_row(5, "options");
      add_menu_row(3, list_index == VISTRA_FAVOURITES ? "remove from favourites" : "favourite");
      const vistra_item *e = selected_entry();
      if (e && e->item_type == VISTRA_CART && e->lid[0]) {
        std::snprintf(label, sizeof label, "carts by @%.40s", e->author);
        add_menu_row(19, label);
        add_menu_row(20, "similar carts");
        add_menu_row(21, "search bbs thread");
        add_menu_row(18, "open thread in browser");
      }
      add_menu_row(6, "[back]");
      break;
    }
    case 4:
      add_menu_row(16, "edit cart");
      add_menu_row(17, "re-download");
      add_menu_row(18, "open in browser");
      add_menu_row(6, "back");
      break;
    case 5:
      add_menu_row(32, "volume");
      add_menu_row(33, "fullscreen");
      add_menu_row(34, "shutdown kirna");
      add_menu_row(6, "back");
      break;
    default: break;
  }
  // The box shows at most 5 rows and is centred on y 60: 5 rows take 46 pixels, from 37 to 83.
  // draw_cart_menu scrolls longer pages.
  const int32_t shown = std::min(cart_menu_items, 5);
  cart_menu_y0 = 60 - (shown * 8 + 6) / 2;
  cart_menu_y1 = cart_menu_y0 + shown * 8 + 6;
}

// Goes back one level: a sub-page returns to page 1, and page 1 closes. cart_menu_tt is left set
// on a sub-page, so page 1 is drawn at once.
void cart_menu_pop() {
  if (cart_menu == 1) {
    cart_menu = 0;
    cart_menu_tt = 0;
  } else if (cart_menu == 4 || cart_menu == 5) {
    generate_cart_menu(1);
  }
}

void draw_cart_menu() {
  // Draws on display_page[0], not on the page given to vistra_draw, which the other drawing
  // helpers use.
  cbitmap *page = pstate.display_page[0];
  if (!page || !cart_menu || !cart_menu_tt || !cart_menu_y1) return;
  brel_rectfill(page, 8, cart_menu_y0, 119, cart_menu_y1, 0);
  brel_rect(page, 8, cart_menu_y0, 119, cart_menu_y1, 7);
  brel_set_clip(page, 0, cart_menu_y0 + 1, 128, cart_menu_y1 - 1);
  // From the fourth row on, the rows move up so that the chosen one stays third: at index 4 they
  // start 16 pixels higher, and the clip hides what leaves the box.
  int32_t y = cart_menu_y0 + 4 - 8 * std::max(0, cart_menu_index - 2);
  for (int32_t i = 0; i < cart_menu_items; i++, y += 8) {
    const char *label = cart_menu_item[i].label;
    // The two switch rows are worded while drawing, not when the page is built, so they follow a
    // change made while the menu is open.
    if (cart_menu_item[i].action == 32) label = cconfig.sound_volume ? "sound:on" : "sound:off";
    if (cart_menu_item[i].action == 33) label = brel_get_windowed() ? "fullscreen:off" : "fullscreen:on";
    const bool chosen = i == cart_menu_index;
    text(page, label, chosen ? 25 : 24, y, 7, BREL_TEXT_TAIL);
    if (chosen) draw_icon(page, ICON_MENU_POINTER, 14, y - 1);
  }
  brel_reset_clip(page);
}

void process_cart_menu_action(int32_t action) {
  const vistra_item *e = selected_entry();
  char search[VISTRA_TEXT + 16];
  switch (action) {
    case 1: action_current_vistra_item(); break;
    case 3:
      vistra_toggle_favourite();
      // Toggling in the favourites list can take the entry away, so the menu that belonged to it
      // closes.
      if (list_index == VISTRA_FAVOURITES) cart_menu = cart_menu_tt = 0;
      break;
    case 4: generate_cart_menu(4); break;
    case 5: generate_cart_menu(5); break;
    case 6: cart_menu_pop(); break;
    case 16:
      vistra_leave();
      cart_menu = cart_menu_tt = 0;
      break;
    case 18:
      // The id is outside data, so it is checked before it becomes part of an address handed to
      // the system's browser.
      if (e && is_valid_lid(e->lid)) {
        char url[256];
        std::snprintf(url, sizeof url, "%s/bbs/?pid=%s", BBS_TLS_BASE, e->lid);
        brel_launch_html(url);
      }
      cart_menu = cart_menu_tt = 0;
      break;
    case 19:
      if (e) {
        std::snprintf(search, sizeof search, "by:%s", e->author);
        search_for(search);
      }
      break;
    case 20:
    case 21:
      if (e) {
        // The version is taken off so that the search is for the cart and not for one version of
        // it.
        std::snprintf(search, sizeof search, action == 20 ? "similar:%s" : "thread:%s",
                      strip_lid_version(e->lid));
        search_for(search);
      }
      break;
    case 32:
      if (cconfig.sound_volume) cconfig.sound_volume = 0;
      else cconfig.sound_volume = app.last_volume ? app.last_volume : 256;
      break;
    case 33: brel_toggle_fullscreen(); break;
    case 34: brel_quit = 1; break;
    default: break;
  }
}

// ---- Acting on the selected entry -------------------------------------------------------

void action_current_vistra_item() {
  vistra_item *e = selected_entry();
  if (!e) return;
  vistra_list_slot &l = current();
  switch (e->item_type) {
    case VISTRA_FOLDER: enter_folder(*e); break;
    case VISTRA_CART: {
      // The old label is destroyed before the copy overwrites its pointer. The copied label still
      // belongs to the list entry, so the pointer is cleared; otherwise the same bitmap would be
      // destroyed twice.
      brel_destroy_bitmap(running_item.label);
      running_item = *e;
      running_item.label = nullptr;
      if (!running_item.lid[0]) launch_local_cart(running_item);
      else launch_library_cart(running_item);
      break;
    }
    case VISTRA_UPDATE: download_list(l.short_name, l.query, 0); break;
    // Asks for entries from where the list ends, leaving two of its rows out of the count: a list
    // of 34 rows continues at 32.
    case VISTRA_LOAD_MORE: download_list(l.short_name, l.query, l.count() - 2); break;
    case VISTRA_SEARCH:
      l.search_text[0] = 0;
      l.text_entry = 1;
      l.search_cursor = 0;
      // The Enter that chose this row may still be queued; read as text entry, it would send an
      // empty search at once.
      drain_keys();
      break;
    default: break;
  }
}

// Moves the scroll position one step per frame towards a place where the selected row is third
// from the top, limited at both ends of the list. With row 10 of 30 selected, first_item 1 and no
// extra rows, t is 8, so the list scrolls 56 pixels and the row stands at y 25.
void update_list_y(vistra_list_slot *list) {
  const int64_t t =
      std::max<int64_t>(std::min(list->selected, list->first_item),
                        std::min<int64_t>(list->selected - 2, list->count() + list->extra_rows - 6));
  // In 1/65536 of a pixel; the added half pixel puts the resting place in the middle of a pixel,
  // away from the point where the shift in draw_rows would change its result.
  const int64_t target = t * ROW * 65536 + 32768;
  int64_t y = (7 * list->scroll_y + target) / 8;
  // Covers an eighth of the distance per step, but at least 4096, a sixteenth of a pixel, so the
  // movement ends. The target limits it, so it does not overshoot.
  if (y < target) y = std::min(target, std::max(y, list->scroll_y + 4096));
  else if (y > target) y = std::max(target, std::min(y, list->scroll_y - 4096));
  list->scroll_y = y;
}

void print_vistra_exit_message() {
  draw_state &ds = pstate.draw_state;
  ds.cursor_x = ds.cursor_y = 0;
  if (cbitmap *target = pstate.draw_target) {
    // A clip left on the draw target would cut the text printed below.
    brel_reset_clip(target);
    brel_clear_bitmap(target);
  }
  ds.pen_colour = 7;
  kirna_print_col("::::::  kirna console  ::::::", 7);
  kirna_print("");
  ds.pen_colour = 13;
  kirna_print_col("type vistra to return to vistra", 13);
  kirna_print_col("type help for help", 13);
  kirna_print("");
  // The text went to the draw target, so it is copied to the screen bitmap to be seen.
  if (pstate.draw_target && pstate.kirna_screen)
    brel_blit(pstate.draw_target, pstate.kirna_screen, 0, 0, 0, 0, 128, 128);
}

// ---- Drawing ------------------------------------------------------------------------------

void vistra_draw(cbitmap *page) {
  if (!page || page->bpp != 8 || !vistra_lists) return;
  brel_reset_clip(page);
  brel_clear_bitmap(page);
  const vistra_item *e = selected_entry();
  // A label palette is used for carts; folders and the other rows get the plain colours.
  set_screen_colours(e && e->item_type == VISTRA_CART ? e : nullptr);
  draw_title_bar(page);
  draw_rows(page);
  draw_details(page, e);
  draw_search_entry(page);
  draw_hints(page);
  draw_cart_menu();
  draw_exit_menu(page);
}
