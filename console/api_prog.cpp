// The program control API: loading and starting carts, stopping, talking to
// the host, log files and the clipboard, the console commands and the
// message-only functions of this player.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/api.h"
#include "console/app.h"
#include "console/button.h"
#include "console/cdata.h"
#include "console/include.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/save.h"
#include "console/shell_hooks.h"
#include "console/token.h"
#include "console/working.h"
#include "engine/brel.h"
#include "engine/clock.h"
#include "engine/ctext.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/paths.h"
#include "engine/sdl2.h"
#include "engine/str.h"
#include "lang/lauxlib.h"
#include "storage/cart.h"
#include "storage/charset.h"
#include "storage/compress.h"
#include "storage/disk.h"

char *clip_text = nullptr;

namespace {

// What the running program has logged through printh: the files it wrote
// (each counted once) and the bytes.
constexpr size_t PRINTH_FILES_MAX = 64;
constexpr size_t PRINTH_BYTES_MAX = 0xA00000;
std::vector<std::string> printh_files;
size_t printh_bytes = 0;
// The files of printh_files that could not be written, each said once on an
// exec run's standard output.
std::vector<std::string> printh_unwritable;

// What the running program has written through extcmd("screen") and
// extcmd("video").
capture_budget program_captures;
// The program runs begun so far: the number of the present one.
uint64_t capture_runs = 0;
// The budget's limits an exec run has said it met, each once a run, and the
// other failures it has said (each line once a run).
bool said_capture_files = false, said_capture_bytes = false;
std::vector<std::string> said_capture_failures;

// Extensions a log file keeps; any other name gets ".knl".
constexpr const char *log_extensions[] = {".knl", ".txt", ".obj", ".mtl", ".svg",
                                          ".pov", ".sfd", ".csv", ".ppm"};

bool log_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '/' || c == '_';
}

// The text printh writes for a value: a string's bytes (zero bytes kept), a
// number's text, true or false, else "[type]".
std::string value_text(lua_State *L, int i) {
  switch (lua_type(L, i)) {
    case LUA_TSTRING:
    case LUA_TNUMBER: {
      lua_pushvalue(L, i);
      size_t n = 0;
      const char *s = lua_tolstring(L, -1, &n);
      std::string text(s, n);
      lua_pop(L, 1);
      return text;
    }
    case LUA_TBOOLEAN: return lua_toboolean(L, i) ? "true" : "false";
    default: return std::string("[") + luaL_typename(L, i) + "]";
  }
}

// An engine block freed at scope end.
struct engine_text {
  char *p;
  explicit engine_text(char *block) : p(block) {}
  ~engine_text() { brel_free(p); }
  engine_text(const engine_text &) = delete;
  engine_text &operator=(const engine_text &) = delete;
};

struct file_closer {
  FILE *f;
  ~file_closer() {
    if (f) std::fclose(f);
  }
};

}  // namespace

void reset_printh_limits() {
  printh_files.clear();
  printh_unwritable.clear();
  printh_bytes = 0;
}

void reset_capture_limits() {
  program_captures = capture_budget();
  said_capture_files = said_capture_bytes = false;
  said_capture_failures.clear();
  capture_runs++;
}

uint64_t capture_run() { return capture_runs; }

std::string plain_capture_name(const std::string &text, size_t max) {
  std::string name = text.substr(0, max);
  for (char &c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '-' || c == '_';
    if (!keep) c = ' ';
  }
  return name;
}

int get_knl_log_file_name(const char *name, char *out, int32_t max, int32_t desktop) {
  if (!name || !out || max > 1023) return 1;
  if (std::strlen(name) + std::strlen(pstate.root_path) + std::strlen(pstate.current_dir) + 4 >= size_t(max))
    return 1;
  // A log file never leaves its folder.
  if (std::strstr(name, "..") || name[0] == '/') return 1;
  for (const char *p = name; *p; p++)
    if (!log_name_char(*p)) return 1;
  char extension[BREL_PATH_MAX];
  brel_split_filename(name, nullptr, nullptr, extension);
  const bool kept = std::any_of(std::begin(log_extensions), std::end(log_extensions),
                                [&](const char *e) { return !std::strcmp(extension, e); });
  char file[BREL_PATH_MAX];
  std::snprintf(file, sizeof file, "%s%s", name, kept ? "" : ".knl");
  char path[BREL_PATH_MAX];
  // The desktop is only named here: it is made for a log that is written.
  // A folder not taken (the desktop, or the application data the output
  // folder is in) names no file, and the log is not written: out gets the
  // file's name alone, to be said.
  std::string full;
  bool refused = false;
  if (desktop) {
    const int found = brel_desktop_folder(path);
    if (found == 1) return 1;
    refused = found == 2;
    full = std::string(path) + file;
  } else {
    full = prefix_with_file_output_path(file, path);
    refused = full.empty() && brel_last_path_refused();
  }
  if (refused) {
    std::snprintf(out, size_t(max), "%s", file);
    return 2;
  }
  // A path that did not fit its folder (cut, or left empty) would name
  // another file.
  const size_t length = full.size();
  if (length == 0 || length >= size_t(BREL_PATH_MAX) - 1 || length >= size_t(max)) return 1;
  std::memcpy(out, full.c_str(), length + 1);
  return 0;
}

namespace {

// Opens the log file name below folder for appending (or from empty with
// overwrite) without following a link anywhere in the name, which could
// lead to any file of the user: each folder of the name is opened from the
// one before with O_NOFOLLOW | O_DIRECTORY, and the file with O_NOFOLLOW.
// Only a regular file is written. The folder itself (the desktop, the
// output folder) is the user's setting and may be a link.
FILE *open_log_file(const char *folder, const char *name, bool overwrite) {
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string path = name;
  size_t start = 0;
  for (size_t slash; dir >= 0 && (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    if (slash == start) continue;  // "a//b" is "a/b"
    const int next = openat(dir, path.substr(start, slash - start).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  if (dir < 0) return nullptr;
  const int fd = openat(
      dir, path.c_str() + start,
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND), 0644);
  close(dir);
  if (fd < 0) return nullptr;
  struct stat st;
  FILE *file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, overwrite ? "w" : "a") : nullptr;
  if (!file) close(fd);
  return file;
}

// Says that the log file at path was not written. An exec run shows no
// status message: its console line goes to standard output, once a file, so
// that a program logging every frame does not bury its own output.
void could_not_write(const char *path) {
  if (!pstate.exec_mode) {
    show_message("printh: could not write file", 1500);
    return;
  }
  if (std::find(printh_unwritable.begin(), printh_unwritable.end(), path) != printh_unwritable.end()) return;
  printh_unwritable.emplace_back(path);
  kirna_print(("printh: could not write file " + brel_shown(path)).c_str());
}

// Says why a capture failed: the run's budget refused it, or its folder or
// the disk failed it (the folder and the system's reason). An exec run
// shows no status message: its console line goes to standard output, once
// a run for each limit and each other reason, as printh says a file it
// could not write.
void capture_refused(const char *failed) {
  if (!pstate.exec_mode) return;
  std::string why;
  if (!program_captures.failure.empty()) {
    // The folder in the reason is the user's, and may hold any byte.
    const std::string line = std::string(failed) + ": " + brel_shown(program_captures.failure);
    if (std::find(said_capture_failures.begin(), said_capture_failures.end(), line) !=
        said_capture_failures.end())
      return;
    said_capture_failures.push_back(line);
    kirna_print(line.c_str());
    return;
  }
  if (program_captures.files.size() >= CAPTURE_FILES_MAX) {
    if (!said_capture_files)
      why = "a run writes at most " + std::to_string(CAPTURE_FILES_MAX) + " capture files";
    said_capture_files = true;
  } else if (program_captures.bytes >= CAPTURE_BYTES_MAX) {
    if (!said_capture_bytes)
      why = "a run writes at most " + std::to_string(CAPTURE_BYTES_MAX >> 20) + " MiB of captures";
    said_capture_bytes = true;
  }
  if (!why.empty()) kirna_print((std::string(failed) + ": " + why).c_str());
}

}  // namespace

int kn_printh(lua_State *L) {
  const int n = lua_gettop(L);
  if (n == 0) return 0;
  const std::string text = value_text(L, 1);
  engine_text utf8(convert_glyphs_to_escaped_ex(text.c_str(), nullptr, 1));
  if (!utf8.p) return 0;
  if (n == 1) {
    std::fputs(utf8.p, stdout);
    std::fputc('\n', stdout);
    brel_flush_stdout();
    return 0;
  }

  const char *file =
      lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr;
  if (!file) return 0;
  const bool overwrite = n >= 3 && lua_toboolean(L, 3);
  const bool desktop = n >= 4 && lua_toboolean(L, 4);

  if (!std::strcmp(file, "@clip")) {
    brel_set_clipboard_text(utf8.p);
    brel_free(clip_text);
    clip_text = utf8.p;
    utf8.p = nullptr;
    return 0;
  }

  char path[BREL_PATH_MAX];
  const int named = get_knl_log_file_name(file, path, 1023, desktop);
  if (named == 2) {
    could_not_write(path);
    return 0;
  }
  if (named) return kirna_runtime_error(L, "printh: bad log file name");
  const size_t bytes = std::strlen(text.c_str());
  // The line break counts too, so empty lines cannot grow a file without end.
  const bool line_break = bytes == text.size();
  if (printh_bytes + bytes + line_break >= PRINTH_BYTES_MAX)
    return kirna_runtime_error(L, "printh: too much log data (10mb max)");
  printh_bytes += bytes + line_break;
  if (std::find(printh_files.begin(), printh_files.end(), path) == printh_files.end()) {
    if (printh_files.size() >= PRINTH_FILES_MAX) return kirna_runtime_error(L, "too many printh files");
    printh_files.emplace_back(path);
  }
  // The desktop is made when missing, as for captures, for a log directly
  // in it: a log in a folder of a missing desktop cannot be written, and
  // makes nothing.
  if (desktop && !std::strchr(file, '/')) brel_make_desktop_folder();
  char folder[BREL_PATH_MAX];
  // Looked at again after the desktop was made: another user's folder made
  // meanwhile is not the player's.
  if (desktop ? brel_desktop_folder(folder) != 0 : !prefix_with_file_output_path("", folder)[0]) {
    could_not_write(path);
    return 0;
  }
  // Without a folder (no desktop) the name stands alone, in the current one.
  // A folder the name leads into that is not the player's ("sub/" another
  // user's) is written as one that is not there.
  const size_t base = std::strlen(folder);
  const bool inside =
      !std::strncmp(path, folder, base) && (!std::strchr(file, '/') || brel_named_file_folder_taken(path));
  file_closer out{inside ? open_log_file(base ? folder : ".", path + base, overwrite) : nullptr};
  if (!out.f) {
    could_not_write(path);
    return 0;
  }
  std::fputs(utf8.p, out.f);
  // A text cut by a zero byte ends without its line break.
  if (line_break) std::fputc('\n', out.f);
  return 0;
}

// ---- Loading and starting carts ----------------------------------------------------

namespace {

// The text of argument i (a string, or a number's text); null otherwise.
const char *arg_text(lua_State *L, int i) {
  const int t = lua_type(L, i);
  return t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, i) : nullptr;
}

// Copies at most 1024 bytes of text into a parameter field (zero-filled).
void set_param(char (&field)[1025], const char *text) {
  std::memset(field, 0, sizeof field);
  if (text) std::strncpy(field, text, sizeof field - 1);
}

// The line is printed whole, however long its two texts are.
void print_col(const char *format, const char *a, const char *b, int32_t colour) {
  const int length = std::snprintf(nullptr, 0, format, a, b);
  if (length < 0) return;
  std::vector<char> line(size_t(length) + 1);
  std::snprintf(line.data(), line.size(), format, a, b);
  kirna_print_col(line.data(), colour);
}

bool one_of(const char *text, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (!std::strcmp(text, n)) return true;
  return false;
}

// A ".." component: the name would leave its folder.
bool has_parent_component(const char *name) {
  for (const char *p = name; (p = std::strstr(p, "..")); p += 2)
    if ((p == name || p[-1] == '/') && (p[2] == 0 || p[2] == '/')) return true;
  return false;
}

// The file name and extension of a path (".kn" when it has none, with_default).
void name_and_extension(const char *path, char *name, char *extension, bool with_default) {
  brel_split_filename(path, nullptr, name, extension);
  if (with_default && !extension[0]) std::strcpy(extension, ".kn");
}

// Steps of load after its arguments: true when the working cart was replaced.
bool load_cart(const char *given, const char *breadcrumb) {
  pstate.download_result = 0;
  char previous[KIRNA_PATH];
  std::snprintf(previous, sizeof previous, "%s", pstate.cart_filename);
  const char *name = given[0] == '/' ? given + 1 : given;
  const bool console = !pstate.running_is_cart;

  bool loaded = false, silent = false;
  if (name[0] == '#') {
    silent = true;  // cart-library ids are not fetched by this player
  } else if (!std::strcmp(name, "@dropped")) {
    if (kirna_cart *dropped = app.dropped_cart) {
      app.dropped_cart = nullptr;
      prepare_loaded_cart(dropped, "dropped.kn");
      pstate.cart_filename[0] = 0;
      char line[64];
      std::snprintf(line, sizeof line, "loaded cartridge (%d chars)", int(std::strlen(dropped->code)));
      kirna_print(line);
      loaded = true;
    }
  } else if (!std::strncmp(name, "__", 2)) {
    // Sandbox patches are never loaded by name.
  } else if (one_of(name, {"@clip", "@clip.kn", "@clip.png", "@clip.kn.png"}) ||
             !get_embedded_cart_hash_for_filename(name, 1)) {
    silent = true;
  } else if (!load_working_cart(name)) {
    loaded = true;
    if (console && pitem[0]) {
      char base[BREL_PATH_MAX], extension[BREL_PATH_MAX];
      name_and_extension(pstate.cart_filename, base, extension, false);
      char line[BREL_PATH_MAX * 2 + 32];
      std::snprintf(line, sizeof line, "loaded %s%s (%d chars)", base, extension,
                    int(std::strlen(pitem[0]->code)));
      kirna_print(line);
    }
  }

  if (!loaded) {
    if (!silent && console) {
      kirna_print(cart_load_status == 1   ? "could not load: future version"
                  : cart_load_status == 2 ? "could not load: code size > 64k"
                                          : "could not load");
    }
    if (!silent) cart_load_status = 0;
    return false;
  }

  if (breadcrumb && std::strlen(breadcrumb) >= 2) add_run_chain_item(previous, breadcrumb, 0);
  reset_runtime_state();
  if (ctext *view = pstate.code_tab_view) {
    view->cursor = view->select_start = view->select_end = 0;
    view->scroll_x = view->scroll_y = 0;
  }
  kirna_reload(&pstate, pstate.ram_cart, 0, 0, CART_ROM_SIZE);
  spend_cpu(0x800000);
  if (!pstate.exec_mode && pstate.running_is_cart) {
    pstate.pending_command = COMMAND_RUN;
    if (std::strcmp(pstate.cart_filename, previous)) pstate.load_indicator = 30;
  }
  return true;
}

}  // namespace

int kn_load(lua_State *L) {
  if (pstate.reset_glitch_frames > 0) return 0;
  save_cdata();
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  const int top = lua_gettop(L);
  // Copies: the texts live on the stack, and loading runs the collector's allocator.
  const std::string name = lua_tostring(L, 1);
  const char *crumb = top >= 2 ? arg_text(L, 2) : nullptr;
  const std::string breadcrumb = crumb ? crumb : "";
  if (top < 2 && !pstate.running_is_cart) reset_run_chain();
  set_param(pstate.next_run_param, top >= 3 ? arg_text(L, 3) : nullptr);
  lua_pushboolean(L, load_cart(name.c_str(), crumb ? breadcrumb.c_str() : nullptr));
  return 1;
}

int kn_run(lua_State *L) {
  if (pstate.reset_glitch_frames > 0) return 0;
  if (lua_gettop(L) >= 1) {
    // A parameter without text is an empty one.
    set_param(pstate.next_run_param, arg_text(L, 1));
  } else if (!pstate.running_is_cart) {
    set_param(pstate.next_run_param, nullptr);
    set_param(pstate.run_param, nullptr);
  }
  pstate.reset_glitch_frames = 3;
  lua_cpu_superyield();
  return 0;
}

int kn_stop(lua_State *L) {
  if (pstate.reset_glitch_frames > 0) return 0;
  pstate.pending_command = COMMAND_STOP;
  pstate.draw_state.camera_x = pstate.draw_state.camera_y = 0;
  if (lua_gettop(L) > 0) {
    kn_print(L);
  }
  lua_cpu_superyield();
  return 0;
}

// ---- extcmd ---------------------------------------------------------------------

namespace {
// A cart-library cart is running (some host commands are refused to it).
bool library_cart_runs() { return pstate.running_cart_id[0] && pstate.running_is_cart; }
}  // namespace

int kn_extcmd(lua_State *L) {
  const char *given = arg_text(L, 1);
  if (!given) return 0;
  const std::string command = given;
  const char *a_text = arg_text(L, 2);
  const int32_t a = arg_int(L, 2), b = arg_int(L, 3);
  const char *c = command.c_str();
  bool known = true;

  if (!std::strcmp(c, "label")) {
    blit_kirna_back_page_to_kirna_screen(0);
    set_cart_label(pstate.kirna_screen);
    show_message("saved label", 1500);
  } else if (!std::strcmp(c, "screen")) {
    blit_kirna_back_page_to_kirna_screen(0);
    if (save_png_screenshot(pstate.kirna_screen, a, b, &program_captures)) {
      show_message("** could not save screenshot", 1500);
      capture_refused("** could not save screenshot");
    } else {
      show_message(b ? "saved image" : "saved screenshot to desktop", 1500);
    }
  } else if (!std::strcmp(c, "rec")) {
    reset_video();
  } else if (!std::strcmp(c, "rec_frames")) {
    reset_video();
    app.rec_frames = 1;
  } else if (!std::strcmp(c, "video")) {
    app.rec_frames = 0;
    blit_kirna_back_page_to_kirna_screen(0);
    const int32_t r = save_gif(a, b, &program_captures);
    if (r == 9) {
      show_message("no video recorded (0 frames)", 1500);
    } else if (r > 0) {
      show_message("** could not save gif", 1500);
      capture_refused("** could not save gif");
    } else {
      show_message_2(b ? "saved %d second gif" : "saved %d second gif to desktop", 1500,
                     get_current_gif_len(), 0);
    }
  } else if (!std::strcmp(c, "folder")) {
    if (library_cart_runs()) {
      known = false;
    } else {
      char path[BREL_PATH_MAX];
      brel_launch_html(prefix_with_file_output_path("", path));
    }
  } else if (!std::strcmp(c, "pause")) {
    pstate.paused_menu_state = MENU_PAGE_MAIN;
    build_paused_menu();
    if (a == 0) pstate.paused_menu_selected = 0;
  } else if (!std::strcmp(c, "controls")) {
    pstate.paused_menu_state = MENU_PAGE_CONTROLS;
    build_paused_menu();
    pstate.paused_menu_selected = 0;
  } else if (!std::strcmp(c, "reset")) {
    const int32_t now = brel_get_time();
    if (pstate.reset_glitch_frames == 0 && now - app.last_reset_request > 500) {
      pstate.reset_glitch_frames = 1;
      app.last_reset_request = now;
    }
  } else if (!std::strcmp(c, "breadcrumb") || !std::strcmp(c, "go_back")) {
    if (run_chain_items() > 0) {
      follow_current_breadcrumb();
      lua_cpu_superyield();
    } else {
      known = false;
    }
  } else if (!std::strcmp(c, "shutdown")) {
    brel_quit = 1;
  } else if (!std::strcmp(c, "set_title")) {
    if (library_cart_runs() || !a_text) known = false;
    else brel_set_window_title(a_text);
  } else if (!std::strcmp(c, "set_filename")) {
    std::memset(pstate.capture_name, 0, sizeof pstate.capture_name);
    if (a_text) {
      const size_t max = sizeof pstate.capture_name - 1;
      std::string name(a_text, strnlen(a_text, max));
      name.erase(std::min(name.find('.'), name.size()));
      // Kept as given, but captures stay in their folder: a name holding a
      // folder is not kept. Nor does a file name reach a terminal as a
      // control sequence, or a later command line as an option.
      if (name.find('/') != std::string::npos) name.clear();
      for (char &ch : name)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '_';
      if (!name.empty() && name[0] == '-') name[0] = '_';
      std::memcpy(pstate.capture_name, name.c_str(), name.size());
    }
  } else {
    known = false;
  }
  if (!known) {
    char text[256];
    std::snprintf(text, sizeof text, "unknown extcmd:%s", c);
    show_message(text, 2000);
  }
  return 0;
}

// ---- Console commands -------------------------------------------------------------

int kn_save(lua_State *L) {
  if (pstate.exec_mode && pitem[0]) {
    for (int32_t a = 0; a < CART_ROM_SIZE; a++)
      kirna_poke(nullptr, pitem[0], a, kirna_peek(&pstate, pstate.ram_cart, a));
  } else if (pstate.running_is_cart) {
    save_says("can not save while running");
    return 0;
  }
  const char *name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  if (!name || !name[0]) {
    do_quick_save(1);
    return 0;
  }
  if (std::strlen(name) >= 512) {
    save_says("filename too long");
    return 0;
  }
  if (one_of(name, {"@clip", "@clip.kn", "@clip.png", "@clip.kn.png"})) {
    save_says(save_working_cart_to_clipboard() ? "failed to save to clipboard" : "saved to clipboard");
    return 0;
  }
  // A cart's file stays inside the console's folder; without one (the
  // application data not taken) there is nowhere to save.
  if (name[0] == '/' || has_parent_component(name) || !pstate.root_path[0]) {
    save_says("save failed");
    return 0;
  }
  const std::string given = std::string(pstate.root_path) + pstate.current_dir + name;
  char path[BREL_PATH_MAX];
  if (given.size() >= sizeof path) {
    save_says("filename too long");
    return 0;
  }
  inject_kn_extention(given.c_str(), path);
  // No answer could make a save over a folder or a FIFO succeed: it is
  // refused before the question, which it ends. Nor can a save into a
  // folder that is not the player's ("sub/" another user's link): it fails
  // as into a folder that is not there, before anything there is looked at.
  const int refused = !brel_named_file_folder_taken(path) ? 1
                      : save_name_not_a_file(path)        ? SAVE_NOT_A_FILE
                                                          : 0;
  if (refused) {
    pstate.save_overwrite_armed = 0;
    pstate.save_overwrite_path[0] = 0;
    save_says(save_failed_text(refused));
    return 0;
  }
  // The question holds for the one file it was asked about: saving to
  // another existing file asks again.
  if (brel_file_exists(path)) {
    if (!pstate.save_overwrite_armed || std::strcmp(pstate.save_overwrite_path, path)) {
      save_says("file already exists");
      kirna_print_col("overwrite? [y/n]", 14);
      pstate.save_overwrite_armed = 1;
      std::snprintf(pstate.save_overwrite_path, sizeof pstate.save_overwrite_path, "%s", path);
      return 0;
    }
  }
  pstate.save_overwrite_armed = 0;
  pstate.save_overwrite_path[0] = 0;
  if (const int failed = save_working_cart(path)) {
    // The old file, if any, is as it was; a refusal says why.
    save_says(save_failed_text(failed));
    return 0;
  }
  char base[BREL_PATH_MAX], extension[BREL_PATH_MAX];
  name_and_extension(pstate.cart_filename, base, extension, false);
  char line[BREL_PATH_MAX * 2 + 8];
  std::snprintf(line, sizeof line, "saved %s%s", base, extension);
  save_says(line);
  return 0;
}

namespace {

// The code-size lines of info: tokens, characters and compressed bytes of
// the flattened code, each in colour 6 within its limit and 9 over it.
void print_code_sizes(const char *flat) {
  const int32_t length = int32_t(std::strlen(flat));
  std::vector<uint8_t> packed(COMPRESS_OUT_SIZE);
  const int32_t compressed =
      length > COMPRESS_MAX_TEXT ? length : compress_mini(flat, packed.data(), length, COMPRESS_OUT_SIZE);
  const int32_t tokens = count_tokens(flat);
  char line[128];
  std::snprintf(line, sizeof line, "tokens:     %5d /  %d", tokens, KIRNA_TOKEN_LIMIT);
  kirna_print_col(line, tokens <= KIRNA_TOKEN_LIMIT ? 6 : 9);
  std::snprintf(line, sizeof line, "chars:      %5d / %d", length, 65535);
  kirna_print_col(line, length < 0x10000 ? 6 : 9);
  // A text longer than the compressed form's 16-bit length has no size there.
  if (length > COMPRESS_MAX_TEXT)
    std::snprintf(line, sizeof line, "compressed: none (chars > %d)", COMPRESS_MAX_TEXT);
  else std::snprintf(line, sizeof line, "compressed: %5d / %d", compressed, 15616);
  kirna_print_col(line, length <= COMPRESS_MAX_TEXT && compressed <= 15616 ? 6 : 9);
}

}  // namespace

int kn_info(lua_State *) {
  if (console_commands_refused()) return 0;
  if (pstate.cart_filename[0]) {
    char base[BREL_PATH_MAX], extension[BREL_PATH_MAX];
    name_and_extension(pstate.cart_filename, base, extension, true);
    print_col("file: %s%s", base, extension, 14);
  }
  merge_code_from_tabs();
  if (!pitem[0] || !pitem[0]->code) return 0;
  std::vector<char> flat(FLATTEN_BUFFER_SIZE);
  if (!kirna_flatten_includes(pitem[0]->code, flat.data())) print_code_sizes(flat.data());
  if (detect_unsaved_changes()) kirna_print("unsaved changes");
  if (detect_external_changes()) kirna_print("external changes");
  return 0;
}

int kn_help(lua_State *) {
  if (console_commands_refused()) return 0;
  static const struct {
    const char *text;
    int32_t colour;
  } lines[] = {
      {"", 6},
      {"commands", 12},
      {"", 6},
      {"load <filename>  save <filename>", 6},
      {"run (or ctrl-r)  resume", 6},
      {"shutdown         reboot", 6},
      {"install_demos    ls", 6},
      {"cd <dirname>     mkdir <dirname>", 6},
      {"cd ..      to go up a directory", 6},
      {"keyconfig  to choose buttons", 6},
      {"vistra     to explore cartridges", 14},
      {"", 6},
      {"press esc to toggle editor view", 6},
      {"alt+enter to toggle fullscreen", 6},
      {"alt+f4 or ctrl-q to fastquit", 6},
      {"", 6},
      {"see kirna.txt for more info", 12},
      {"or visit: www.kirna.example", 12},
      {"", 6},
  };
  for (const auto &l : lines) kirna_print_col(l.text, l.colour);
  return 0;
}

int kn_cd(lua_State *L) {
  if (console_commands_refused()) return 0;
  char root[BREL_PATH_MAX];
  brel_resolve_filename(pstate.root_path, root);
  const char *name = arg_text(L, 1);
  if (!name) {
    print_col("directory: /%s", pstate.current_dir, "", 12);
    return 0;
  }
  if (std::strlen(name) >= 512) return 0;
  // A cart's cd (exec mode) never leaves the folder it is meant for; without
  // a root folder there is no folder to enter (an empty one would be the
  // current folder).
  if ((pstate.running_is_cart && has_parent_component(name)) || !pstate.root_path[0]) {
    kirna_print_col("cd: failed", 7);
    return 0;
  }
  // A folder whose path does not fit is not entered.
  char wanted[BREL_PATH_MAX], resolved[BREL_PATH_MAX];
  const int length = name[0] == '/'
                         ? std::snprintf(wanted, sizeof wanted, "%s%s/", root, name + 1)
                         : std::snprintf(wanted, sizeof wanted, "%s%s%s/", root, pstate.current_dir, name);
  if (length < 0 || length >= BREL_PATH_MAX) return 0;
  brel_resolve_filename(wanted, resolved);
  std::string in_root;
  if (!brel_chosen_folder_holds(BREL_ROOT_FOLDER, resolved, &in_root) ||
      in_root.size() + 1 >= sizeof pstate.current_dir) {
    kirna_print_col("cd: failed", 7);
    return 0;
  }
  // A folder that is not the player's is entered as one that is not there.
  cfind find;
  if (!brel_named_folder_taken(resolved) || brel_find_first(resolved, "*", &find, BREL_FIND_ANY)) {
    kirna_print_col("directory not found", 7);
    return 0;
  }
  brel_find_close(&find);
  if (!in_root.empty()) in_root += "/";
  std::memcpy(pstate.current_dir, in_root.c_str(), in_root.size() + 1);
  print_col("/%s", pstate.current_dir, "", 12);
  return 0;
}

int kn_ls(lua_State *L) {
  pstate.listing_lines_left = 17;
  std::memset(app.ls_filter, 0, sizeof app.ls_filter);
  if (pstate.running_is_cart) return 0;
  // A filter without text is an empty one.
  if (const char *text = lua_gettop(L) >= 1 ? arg_text(L, 1) : nullptr)
    std::strncpy(app.ls_filter, text, sizeof app.ls_filter - 1);
  kirna_list_files();
  return 0;
}

int kn_mkdir(lua_State *L) {
  if (console_commands_refused()) return 0;
  if (lua_gettop(L) == 0) {
    kirna_print("mkdir [name]");
    return 0;
  }
  const char *name = arg_text(L, 1);
  if (!name) return 0;
  // Refused like a name that is too long: a cart's mkdir stays in its folder.
  if (std::strlen(name) >= 512 || !pstate.root_path[0] ||
      (pstate.running_is_cart && (has_parent_component(name) || name[0] == '/'))) {
    push_int(L, 0);
    return 1;
  }
  char path[BREL_PATH_MAX * 3];
  std::snprintf(path, sizeof path, "%s%s%s/", pstate.root_path, pstate.current_dir, name);
  // Made only in a folder of the player's: in one that is not, as in one
  // that is not there, nothing is made.
  if (brel_named_file_folder_taken(path)) brel_mkdir(path);
  return 0;
}

int kn_folder(lua_State *L) {
  if (console_commands_refused()) return 0;
  char path[BREL_PATH_MAX * 2];
  if (const char *where = arg_text(L, 1)) {
    if (!std::strcmp(where, "backups")) brel_prefix_with_appdata_path("backup/", path);
    else if (!std::strcmp(where, "config")) {
      // Without HOME the application data is the current folder, whose
      // prefix is empty: only a path that does not fit names nothing.
      if (!brel_prefix_with_appdata_path("", path)[0] && brel_prefix_with_appdata_path("./", path)[0])
        std::strcpy(path, ".");
    } else if (!std::strcmp(where, "bbs")) brel_prefix_with_appdata_path("bbs/", path);
    else if (!std::strcmp(where, "desktop")) brel_prefix_with_desktop_path("", path);
    else {
      kirna_print_col("useage: folder [location]", 14);
      kirna_print_col("locations:", 6);
      kirna_print_col("backups config bbs desktop", 6);
      return 0;
    }
  } else if (pstate.root_path[0]) {
    std::snprintf(path, sizeof path, "%s%s", pstate.root_path, pstate.current_dir);
  } else {
    path[0] = 0;
  }
  const size_t n = std::strlen(path);
  if (n > 1 && path[n - 1] == '/') path[n - 1] = 0;
  brel_launch_html(path);
  return 0;
}

int kn_backup(lua_State *) {
  if (console_commands_refused()) return 0;
  if (save_backup(pstate.cart_filename, 0)) {
    kirna_print(program_backups_spent() ? "backup failed: this run's 64 backups are spent" : "backup failed");
    return 0;
  }
  char base[BREL_PATH_MAX] = "untitled", extension[BREL_PATH_MAX] = ".kn";
  if (pstate.cart_filename[0]) name_and_extension(pstate.cart_filename, base, extension, false);
  print_col("backed up %s%s", base, extension, 6);
  return 0;
}

int kn_install_demos(lua_State *) {
  if (console_commands_refused()) return 0;
  install_demo_carts();
  return 0;
}

int kn_install_games(lua_State *) {
  if (console_commands_refused()) return 0;
  kirna_print_col("installing games to /games/", 14);
  install_preloaded_bbs_carts();
  return 0;
}

int kn_keyconfig(lua_State *) {
  if (console_commands_refused()) return 0;
  keyconfig_init();
  pstate.special_mode = SPECIAL_KEYCONFIG;
  block_buttons();
  return 0;
}

// The cart browser is entered only by a kiosk start; the command only says so.
int kn_vistra(lua_State *) {
  if (console_commands_refused()) return 0;
  kirna_print("vistra is not available");
  kirna_print("in this version.");
  return 0;
}

int kn_shutdown(lua_State *) {
  if (console_commands_refused()) return 0;
  brel_quit = 1;
  lua_cpu_superyield();
  return 0;
}

int kn_reboot(lua_State *) {
  if (console_commands_refused()) return 0;
  pstate.pending_command = COMMAND_REBOOT;
  app.kiosk = 0;
  lua_cpu_superyield();
  return 0;
}

// ---- Message-only and empty functions ---------------------------------------------

namespace {
int scoresub_shown = 0, bbsreq_shown = 0;
}

int kn_login(lua_State *L) {
  kirna_print("login unavailable");
  lua_pushnil(L);
  return 1;
}

int kn_logout(lua_State *L) {
  lua_pushnil(L);
  return 1;
}

int kn_radio(lua_State *L) {
  lua_pushnil(L);
  lua_pushnumber(L, 0);
  return 2;
}

int kn_scoresub(lua_State *L) {
  if (!scoresub_shown) show_message("high scores not implemented yet!", 2000);
  scoresub_shown = 1;
  lua_pushnil(L);
  lua_pushnumber(L, 0);
  return 2;
}

int kn_bbsreq(lua_State *L) {
  if (!bbsreq_shown) show_message("can not connect to bbsreq host", 2000);
  bbsreq_shown = 1;
  lua_pushnil(L);
  return 1;
}

int kn_export(lua_State *) { return 0; }
int kn_import(lua_State *) { return 0; }
int kn_set_draw_slice(lua_State *) { return 0; }
