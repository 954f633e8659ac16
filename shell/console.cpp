// Console text: lines printed at the print cursor of the draw target with the
// system font, 32 characters a line, scrolling up at the bottom; in exec mode
// the lines go to standard output while no program runs. Also the paged
// directory listing and the stopped machine's input.
#include "shell/console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/app.h"
#include "console/button.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/shell_hooks.h"
#include "engine/brel.h"
#include "engine/ctext.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/text.h"
#include "shell/vistra_screen.h"

namespace {

constexpr int32_t LINE_CHARS = 32;
constexpr int32_t LINE_PIXELS = 6;

// Lines are formatted here before they are printed.
char line_buffer[4096];

// The search of the listing in progress (phases 1 and 3).
cfind listing_search;

// A running cart that sets bit 6 of 0x5F36 keeps its cursor below the screen
// instead of scrolling.
bool scrolling_held() {
  return pstate.running_is_cart && pstate.machine_state == MACHINE_RUNNING && (pstate.ram[0x5F36] & 64);
}

// Moves rows n..127 of the draw target up to 0..127-n and clears the rest.
void scroll_draw_target(int32_t n) {
  cbitmap *target = pstate.draw_target;
  if (!target) return;
  const int32_t height = target->height, width = target->width;
  for (int32_t y = 0; y + n < height; y++) std::memcpy(target->rows[y], target->rows[y + n], size_t(width));
  for (int32_t y = std::max(height - n, 0); y < height; y++) std::memset(target->rows[y], 0, size_t(width));
}

// Counts one printed entry; the page ends with "--more--".
void listing_line(const char *text, int32_t colour) {
  kirna_print_col(text, colour);
  pstate.listing_lines_left--;
}

// Empty without a root folder (the application data not taken), or when
// the folder is not the player's: nothing is listed, never the current
// folder.
void listing_path(char *out, size_t size) {
  if (!pstate.root_path[0]) out[0] = 0;
  else std::snprintf(out, size, "%s%s", pstate.root_path, pstate.current_dir);
  // A folder that is not the player's lists as one that is not there.
  if (out[0] && !brel_named_folder_taken(out)) out[0] = 0;
}

// Phase 1: one folder entry; none left moves on to the files.
void handle_folder_result(bool found) {
  if (!found) {
    brel_find_close(&listing_search);
    pstate.listing_state = LISTING_TO_FILES;
    return;
  }
  const char *name = listing_search.name;
  if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) listing_line(name, 14);
}

// Phase 3: one entry of the second search; none left ends the listing.
void handle_file_result(bool found) {
  if (!found) {
    brel_find_close(&listing_search);
    pstate.listing_state = LISTING_IDLE;
    return;
  }
  const char *name = listing_search.name;
  if (std::strstr(name, ".kn")) listing_line(name, 6);
  else if (!(listing_search.mode & BREL_FIND_FOLDERS) && app.ls_filter[0] == '*') listing_line(name, 5);
}

}  // namespace

void shell_print_col(const char *text, int32_t colour) {
  if (!text) text = "";
  // Exec mode has no screen to read: every console line, also those made
  // while a program runs, goes to standard output. The boot screen's own
  // lines (MACHINE_BOOTING) stay on the screen.
  if (pstate.exec_mode && (pstate.machine_state != MACHINE_BOOTING || app.export_target[0])) {
    std::puts(text);
    brel_flush_stdout();
    return;
  }
  draw_state &ds = pstate.draw_state;
  const uint32_t n = uint32_t(std::strlen(text));
  // A text longer than a line scrolls in advance for its extra lines.
  const int32_t extra = n > uint32_t(LINE_CHARS) ? int32_t((n - 33) / 32 + 1) : 0;
  for (int32_t i = 0; i < extra; i++) cursor_cr();
  ds.cursor_y -= extra * LINE_PIXELS;

  // The band the text covers; an empty text (n - 1 wraps) clears to the bottom.
  const int64_t lines = int64_t((n - 1) / 32) + 1;
  if (cbitmap *target = pstate.draw_target) {
    const int64_t bottom =
        std::min<int64_t>(int64_t(ds.cursor_y) - 1 + lines * LINE_PIXELS, target->height - 1);
    if (bottom >= ds.cursor_y) brel_rectfill(target, 0, ds.cursor_y, 127, int32_t(bottom), 0);
    brel_draw_text_ex(target, text, pstate.system_font, ds.cursor_x, ds.cursor_y,
                      BREL_TEXT_COLOUR | BREL_TEXT_WRAP, uint32_t(colour));
  }
  ds.cursor_y += extra * LINE_PIXELS;
  cursor_cr();
}

void shell_cursor_cr() {
  draw_state &ds = pstate.draw_state;
  ds.cursor_y += ds.line_height;
  if (ds.cursor_y <= ds.camera_y + 122) return;
  if (scrolling_held()) return;
  ds.cursor_y -= LINE_PIXELS;
  scroll_draw_target(LINE_PIXELS);
  spend_cpu(0x10000);
}

void shell_scroll_immediate_mode_screen(int32_t n) {
  if (n < 1 || scrolling_held()) return;
  pstate.draw_state.cursor_y -= n;
  scroll_draw_target(n);
  spend_cpu(0x10000);
}

void shell_list_files() {
  if (pstate.listing_lines_left <= 0) return;
  char path[2048];
  listing_path(path, sizeof path);
  switch (pstate.listing_state) {
    case LISTING_IDLE:
      std::snprintf(line_buffer, sizeof line_buffer, "directory: /%s", pstate.current_dir);
      kirna_print_col(line_buffer, 12);
      pstate.listing_state = LISTING_FOLDERS;
      handle_folder_result(brel_find_first(path, "*", &listing_search, BREL_FIND_FOLDERS) == 0);
      break;
    case LISTING_FOLDERS: handle_folder_result(brel_find_next(&listing_search) == 0); break;
    case LISTING_TO_FILES:
      // Every mode bit but the folder bit: folders carry permission bits too,
      // so this search returns files and folders alike.
      pstate.listing_state = LISTING_FILES;
      handle_file_result(brel_find_first(path, "*", &listing_search, ~BREL_FIND_FOLDERS) == 0);
      break;
    default: handle_file_result(brel_find_next(&listing_search) == 0); break;
  }
  if (pstate.listing_lines_left <= 0 && pstate.listing_state != LISTING_IDLE) kirna_print_col("--more--", 12);
}

void close_file_listing() {
  brel_find_close(&listing_search);
  pstate.listing_state = LISTING_IDLE;
}

int is_input_char(int code) { return code > 15 ? 1 : 0; }

void process_immediate_mode_keypresses() {
  // The cart browser takes the keys; its buttons are read in its own step.
  if (pstate.special_mode == SPECIAL_CART_BROWSER) {
    while (brel_keypressed()) vistra_keypress(brel_readkey());
    return;
  }
  for (int button = 0; button < 6; button++)
    if (button_pressed(button, 0)) brel_quit = 1;
}

// ---- The prompt's helpers -----------------------------------------------------------

char command_history[KIRNA_HISTORY][KIRNA_HISTORY_TEXT];
int32_t commands;
int32_t command_history_pos;

void store_command(const char *line) {
  if (!line || !line[0]) return;
  char text[KIRNA_HISTORY_TEXT];
  std::snprintf(text, sizeof text, "%s", line);
  if (commands > 0 && std::strcmp(command_history[1], text) == 0) return;
  // Entries live at 1..KIRNA_HISTORY - 1: the oldest of a full history drops.
  std::memmove(command_history[2], command_history[1], sizeof command_history[0] * (KIRNA_HISTORY - 2));
  std::memcpy(command_history[1], text, sizeof text);
  commands = std::min(commands + 1, KIRNA_HISTORY - 1);
  command_history_pos = 0;
}

namespace {

struct completion_name {
  std::string name;
  bool folder;
};

}  // namespace

int32_t tab_completion(char *line, int32_t size) {
  if (!line || size < 1) return 0;
  const size_t length = strnlen(line, size_t(size));
  if (length >= size_t(size)) return 0;  // not a terminated line
  const char *blank = std::strrchr(line, ' ');
  char *word = blank ? line + (blank - line) + 1 : line;
  const bool from_root = word[0] == '/';
  const char *prefix = from_root ? word + 1 : word;
  const size_t prefix_length = std::strlen(prefix);

  char folder[2 * KIRNA_PATH];
  std::snprintf(folder, sizeof folder, "%s%s", pstate.root_path, from_root ? "" : pstate.current_dir);
  if (!pstate.root_path[0]) folder[0] = 0;
  std::vector<completion_name> matches;
  cfind search;
  for (int found = brel_find_first(folder, "*", &search, BREL_FIND_ANY); found == 0;
       found = brel_find_next(&search)) {
    if (search.name[0] == '.' || std::strncmp(search.name, prefix, prefix_length) != 0) continue;
    matches.push_back({search.name, (search.mode & BREL_FIND_FOLDERS) != 0});
  }
  brel_find_close(&search);
  if (matches.empty()) return 0;
  std::sort(matches.begin(), matches.end(),
            [](const completion_name &a, const completion_name &b) { return a.name < b.name; });

  std::string completed = matches[0].name;
  if (matches.size() == 1) {
    if (matches[0].folder) completed += "/";
  } else {
    for (const completion_name &m : matches) {
      size_t n = 0;
      while (n < completed.size() && n < m.name.size() && completed[n] == m.name[n]) n++;
      completed.resize(n);
    }
  }
  const size_t at = size_t(prefix - line);
  if (at + completed.size() < size_t(size))
    std::snprintf(line + at, size_t(size) - at, "%s", completed.c_str());
  if (matches.size() > 1) {
    kirna_print_2_col("%d files", int32_t(matches.size()), 0, 14);
    for (const completion_name &m : matches) kirna_print(m.name.c_str());
  }
  return int32_t(matches.size());
}

int32_t visual_strlen(const char *text) {
  int32_t n = 0;
  for (const uint8_t *p = reinterpret_cast<const uint8_t *>(text ? text : ""); *p; p++)
    n += *p >= 128 ? 2 : 1;
  return n;
}

void print_help_topic(const char *topic) {
  char word[KIRNA_HISTORY_TEXT] = "";
  if (topic && topic[0]) {
    std::snprintf(word, sizeof word, "%s", topic);
  } else if (const ctext *tab =
                 pstate.code_tab[std::clamp(pstate.current_code_tab, 0, KIRNA_CODE_TABS - 1)]) {
    const char *text = tab->text ? tab->text : "";
    const int32_t length = int32_t(std::strlen(text));
    const int32_t cursor = std::clamp(tab->cursor, 0, length);
    auto letter = [text](int32_t i) { return text[i] >= 'a' && text[i] <= 'z'; };
    int32_t from = cursor, to = cursor;
    while (from > 0 && letter(from - 1)) from--;
    while (to < length && letter(to)) to++;
    std::snprintf(word, sizeof word, "%.*s", int(to - from), text + from);
  }
  char line[KIRNA_HISTORY_TEXT + 16];
  std::snprintf(line, sizeof line, "help topic: %s", word);
  kirna_print(line);
  kirna_print("blah");
}
