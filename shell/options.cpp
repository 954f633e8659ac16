// The shell's command-line options and its keys of "config.txt": the reader
// and writer hooks the engine calls, and the folder fallback of the root and
// cart-data paths.
#include "shell/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/app.h"
#include "console/mem.h"
#include "console/working.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/paths.h"
#include "engine/str.h"
#include "shell/boot.h"

namespace {

// "%d" as the shell reads it: leading blanks and a sign allowed, 0 when the
// text holds no number, values beyond 32 bits held at the ends of the range.
bool read_number(const char *text, int32_t *out) {
  char *end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return false;
  *out = int32_t(std::clamp<long long>(v, INT_MIN, INT_MAX));
  return true;
}

int32_t number_or_zero(const char *text) {
  int32_t n = 0;
  read_number(text, &n);
  return n;
}

void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src); }

// Sets the remembered volume, and the engine's when sound is not muted.
void set_volume(int32_t volume) {
  app.last_volume = volume;
  if (cconfig.sound_volume != 0) cconfig.sound_volume = volume;
}

// ---- Options ----------------------------------------------------------------

// An -o file opened for writing, emptied: through a link only where it and
// every link on the way are the user's own or root's (another user's link
// would have the player empty any file that user chose); otherwise left
// alone, said on standard error, and null.
FILE *open_output(const char *path) {
  std::string reason;
  const int fd = brel_open_to_write(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, &reason);
  if (fd < 0) {
    if (!reason.empty())
      std::fprintf(stderr, "-o %s left alone: %s\n", brel_shown(path).c_str(), brel_shown(reason).c_str());
    return nullptr;
  }
  FILE *file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
}

// What an option takes after it: nothing (a flag), a number read as "%d",
// or a text taken as it is.
enum value_kind { FLAG, NUMBER, TEXT };

struct option_row {
  const char *name;
  value_kind takes;
  // number: the value read as "%d" (0 without digits); text: the argument
  void (*apply)(int32_t number, const char *text);
};

void set_exec(int32_t, const char *) {
  pstate.exec_mode = 1;
  app.run = 1;
  cconfig.headless = 1;
}

const option_row option_table[] = {
    {"run", FLAG, [](int32_t, const char *) { app.run = 1; }},
    {"global_api", FLAG, [](int32_t, const char *) { pstate.global_api = 1; }},
    {"kiosk", FLAG, [](int32_t, const char *) { app.kiosk = app.kiosk_browser = 1; }},
    {"x", FLAG, set_exec},
    {"exec", FLAG, set_exec},
    {"joystick", NUMBER, [](int32_t n, const char *) { pstate.joystick_index = n; }},
    {"gif_len", NUMBER, [](int32_t n, const char *) { app.gif_len = n; }},
    {"gui_theme", NUMBER, [](int32_t n, const char *) { app.gui_theme = n; }},
    {"screenshot_scale", NUMBER, [](int32_t n, const char *) { app.screenshot_scale = n; }},
    {"gif_scale", NUMBER, [](int32_t n, const char *) { app.gif_scale = n; }},
    {"gpio_base", NUMBER, [](int32_t n, const char *) { app.gpio_base = n; }},
    {"glitch_test", NUMBER, [](int32_t n, const char *) { pstate.glitch_test = n; }},
    {"p", TEXT,
     [](int32_t, const char *t) { copy_text(pstate.next_run_param, sizeof pstate.next_run_param, t); }},
    {"param", TEXT,
     [](int32_t, const char *t) { copy_text(pstate.next_run_param, sizeof pstate.next_run_param, t); }},
    {"vistra_filter", NUMBER, [](int32_t n, const char *) { app.vistra_filter = n; }},
    {"root_path", TEXT, [](int32_t, const char *t) { brel_fix_path_string(t, pstate.root_path); }},
    {"cdata_path", TEXT, [](int32_t, const char *t) { brel_fix_path_string(t, pstate.cdata_path); }},
    {"accept_future", NUMBER, [](int32_t n, const char *) { app.accept_future = n; }},
    {"export", TEXT,
     [](int32_t, const char *t) {
       copy_text(app.export_target, sizeof app.export_target, t);
       cconfig.headless = 1;
     }},
    {"volume", NUMBER, [](int32_t n, const char *) { set_volume(std::clamp(n, 0, 256)); }},
    {"tv_frame", NUMBER, [](int32_t n, const char *) { app.tv_frame = n; }},
    {"displays_x", NUMBER, [](int32_t n, const char *) { app.displays_x = n; }},
    {"displays_y", NUMBER, [](int32_t n, const char *) { app.displays_y = n; }},
    {"gif_reset_mode", NUMBER, [](int32_t n, const char *) { app.gif_reset_mode = n; }},
    {"i", TEXT,
     [](int32_t, const char *t) {
       if (!app.input_stream) app.input_stream = std::fopen(t, "rb");
     }},
    {"o", TEXT,
     [](int32_t, const char *t) {
       if (!app.output_stream) app.output_stream = open_output(t);
     }},
};

// An option name that is no shell option (the engine's, or unknown): it
// swallows the next bare argument.
const option_row ignore_row = {"", TEXT, [](int32_t, const char *) {}};

// ---- Configuration keys -------------------------------------------------------

// A key of "config.txt". Number keys read " %d" right after the key; a field
// with no digits there keeps its value.
struct config_key {
  const char *key;
  void (*apply)(const char *value);  // the text right after the key
};

void read_into(const char *value, int32_t *field) { read_number(value, field); }

// Paths start one character after the key (the blank is skipped). A key
// alone on its line, or followed by blanks only, reads no value: the path
// keeps what it held.
void read_path(const char *value, char *path) {
  const char *text = value[0] ? value + 1 : value;
  if (text[std::strspn(text, " \t")]) brel_fix_path_string(text, path);
}

const config_key config_keys[] = {
    {"root_path", [](const char *v) { read_path(v, pstate.root_path); }},
    {"cdata_path", [](const char *v) { read_path(v, pstate.cdata_path); }},
    {"joystick_index", [](const char *v) { read_into(v, &pstate.joystick_index); }},
    {"button_keys",
     [](const char *v) {
       // Up to 13 numbers; reading stops at the first that is missing.
       const char *p = v;
       for (int i = 0; i < 13; i++) {
         char *end = nullptr;
         const long long n = std::strtoll(p, &end, 10);
         if (end == p) break;
         pstate.button_keys[i] = int32_t(std::clamp<long long>(n, INT_MIN, INT_MAX));
         p = end;
       }
     }},
    {"live_notes", [](const char *v) { read_into(v, &app.live_notes); }},
    {"cursor_snap", [](const char *v) { read_into(v, &app.cursor_snap); }},
    {"gif_len", [](const char *v) { read_into(v, &app.gif_len); }},
    {"volume",
     [](const char *v) {
       int32_t n = 0;
       if (read_number(v, &n)) set_volume(n);
     }},
    {"gui_theme", [](const char *v) { read_into(v, &app.gui_theme); }},
    {"screenshot_scale", [](const char *v) { read_into(v, &app.screenshot_scale); }},
    {"gif_scale", [](const char *v) { read_into(v, &app.gif_scale); }},
    {"shift_glyphs", [](const char *v) { read_into(v, &app.shift_glyphs); }},
    {"show_backup_messages", [](const char *v) { read_into(v, &app.show_backup_messages); }},
    {"host_framerate_control", [](const char *v) { read_into(v, &pstate.host_framerate_control); }},
    {"content_filter",
     [](const char *v) {
       int32_t n = 0;
       if (read_number(v, &n)) app.vistra_filter = n == 2 ? 1 : 0;
     }},
    {"vistra_filter", [](const char *v) { read_into(v, &app.vistra_filter); }},
    {"tab_width", [](const char *v) { read_into(v, &app.tab_width); }},
    {"draw_tabs", [](const char *v) { read_into(v, &app.draw_tabs); }},
    {"record_activity_log", [](const char *v) { read_into(v, &app.record_activity_log); }},
    {"allow_function_keys", [](const char *v) { read_into(v, &app.allow_function_keys); }},
    {"check_for_cart_updates", [](const char *v) { read_into(v, &app.check_for_cart_updates); }},
    {"enable_gpio", [](const char *v) { read_into(v, &app.enable_gpio); }},
    {"flip_ampersand", [](const char *v) { read_into(v, &app.flip_ampersand); }},
    {"auto_hide_mouse_cursor", [](const char *v) { read_into(v, &app.auto_hide_mouse_cursor); }},
    {"aggressive_backups", [](const char *v) { read_into(v, &app.aggressive_backups); }},
    {"transform_screen", [](const char *v) { read_into(v, &app.transform_screen); }},
};

}  // namespace

namespace {

// ---- Reading the command line ---------------------------------------------------

const option_row &row_named(const char *arg) {
  for (const option_row &row : option_table)
    if (std::strcmp(arg + 1, row.name) == 0) return row;
  return ignore_row;
}

bool names_export(const option_row &row) { return std::strcmp(row.name, "export") == 0; }

// The shell's pass over the command line: option(row, at, value_at) for
// every option given, in order (the ignore row for a name that is not the
// shell's), with at the index of the argument that named it and value_at
// that of its value, -1 for a flag and for an option whose value never came
// (the line ended, or another option came first); cart(arg) for the first
// bare argument that is no option's value, and extra(arg) for each later
// one, which nothing reads.
template <typename Option, typename Cart, typename Extra>
void read_arguments(int argc, char **argv, Option option, Cart cart, Extra extra) {
  const option_row *pending = nullptr;
  int pending_at = 0;
  bool have_cart = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // The rest of a shell redirection or pipeline is never read.
    if (arg[0] == '&' || arg[0] == '|' || arg[0] == '>') break;
    // The export command's text may begin with '-'.
    if (arg[0] == '-' && !(pending && names_export(*pending))) {
      if (pending) option(*pending, pending_at, -1);
      const option_row &row = row_named(arg);
      pending = nullptr;
      if (row.takes != FLAG) {
        pending = &row;
        pending_at = i;
      } else {
        option(row, i, -1);
      }
    } else if (pending) {
      option(*pending, pending_at, i);
      pending = nullptr;
    } else if (!have_cart) {
      cart(arg);
      have_cart = true;
    } else {
      extra(arg);
    }
  }
  if (pending) option(*pending, pending_at, -1);
}

// The longest name the player keeps in its home folder; any longer one it
// makes there is refused when its path does not fit, never cut.
constexpr const char *home_names[] = {"sdl_controllers.txt", "backup/last_run.kn", "_clip.kn.png.hex",
                                      "favourites.txt", "bbs/labels/"};

size_t longest_home_name() {
  size_t n = 0;
  for (const char *name : home_names) n = std::max(n, std::strlen(name));
  return n;
}

// The options, the shell's and the engine's, whose value is a path kept in a
// buffer of BREL_PATH_MAX bytes, with the room the player adds after it
// (a "/" after a folder, and the names it keeps in its home). A longer value
// is refused before the start: cut to fit, it would name another file.
struct path_option {
  const char *name;
  size_t room;
};
const path_option path_options[] = {
    {"export", 0}, {"root_path", 1}, {"cdata_path", 1}, {"desktop", 1}, {"home", 1 + longest_home_name()},
};

// The option's name when its value is a path that does not fit, else null.
const char *overlong_path(const char *name, const char *value) {
  for (const path_option &p : path_options)
    if (!std::strcmp(name, p.name) && value && std::strlen(value) + p.room >= size_t(BREL_PATH_MAX))
      return p.name;
  return nullptr;
}

// The options whose value names a file or folder: without it the player's
// files would go where the user did not ask (a bare -home is the real home,
// a bare -o would drop the output), so a line that gives one of them no
// value is refused. Any other option without its value is simply not set.
constexpr const char *file_options[] = {"home", "desktop", "root_path", "cdata_path", "export", "i", "o"};

bool names_a_file(const char *name) {
  for (const char *f : file_options)
    if (!std::strcmp(name, f)) return true;
  return false;
}

// An argument that reads as a negative number, which both passes take for
// an option's name.
bool negative_number(const char *arg) {
  return arg && arg[0] == '-' && (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

// The note for an option that is left as it was: the argument after it,
// when there is one, began with '-' (an option, or a negative number that
// the pass takes for one).
std::string unset_note(const char *arg, const char *name, const char *next) {
  if (negative_number(next))
    return std::string(arg) + " " + next + ": a value cannot begin with '-'; " + name + " left as it was";
  return std::string(arg) + " has no value; " + name + " left as it was";
}

// A value that reads as a number as it stands: blanks around it, a sign,
// digits, within the 32-bit range. Any other text is read as "%d" reads
// it (0 without digits), which a note then says.
bool whole_number(const char *text) {
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  return end[std::strspn(end, " \t\n\v\f\r")] == 0;
}

// Whether text is a decimal number as it stands (blanks around it, a sign,
// digits with a fraction or none), of any size.
bool decimal_number(const char *text) {
  const char *p = text + std::strspn(text, " \t\n\v\f\r");
  if (*p == '+' || *p == '-') p++;
  const size_t whole = std::strspn(p, "0123456789");
  p += whole;
  size_t fraction = 0;
  if (*p == '.') {
    fraction = std::strspn(p + 1, "0123456789");
    p += 1 + fraction;
  }
  return whole + fraction > 0 && p[std::strspn(p, " \t\n\v\f\r")] == 0;
}

// The note for a number option's value that is no whole number of the
// 32-bit range: what it is read as.
std::string number_note(const char *arg, const char *value) {
  const std::string given = std::string(arg) + " " + value + ": ";
  const std::string read = std::to_string(number_or_zero(value));
  if (!decimal_number(value)) return given + "not a number; read as " + read;
  char *end = nullptr;
  errno = 0;
  const long long whole = std::strtoll(value, &end, 10);
  if (end != value && (errno == ERANGE || whole < INT_MIN || whole > INT_MAX))
    return given + "beyond the 32-bit range; held to " + read;
  return given + "not a whole number; read as " + read;
}

// How the engine's pass reads an argument that names an option: as its
// option `name` (which may be a prefix of the argument's own name), with
// `value` (null for a flag or a value that never came). agreed: the shell
// reads it the same way (the argument names an option, and the value is
// that option's in the shell's pass too); an option read with a value that
// the shell reads otherwise is left as it was.
struct engine_read {
  const char *arg;
  const char *name;
  bool takes_value;
  const char *value;
  bool agreed;
};

// The note for an option that the shell's pass skips with the argument
// after it (value, null when none was taken): one line, or "" when the
// option is the engine's own by its whole name, or when the engine already
// says why it is left unset (its value is missing, or the shell reads it
// otherwise).
std::string unknown_note(const char *arg, const char *value, const engine_read *engine) {
  const std::string given = value ? std::string(arg) + " " + value : std::string(arg);
  if (!engine)
    return given + ": unknown option; " +
           (value ? std::string("it and ") + value + " are ignored" : "it is ignored");
  if (brel_is_option_name(arg + 1) || (engine->takes_value && !engine->agreed)) return "";
  // The engine takes a name it begins with: say what it is read as. Its
  // flags beginning with "x" (or "exec", "export") only turn the window off.
  if (!engine->takes_value) {
    const bool window = std::strcmp(engine->name, "framebuffer") != 0;
    return given + ": unknown option; read as -" + (window ? "headless" : engine->name) +
           (value ? std::string(", and ") + value + " is ignored" : "");
  }
  return given + ": unknown option; read as -" + engine->name + " " + engine->value;
}

// What the command line asks for, as far as it can fail.
struct command_reading {
  const char *lacking = nullptr;   // the first file option given without its value
  const char *overlong = nullptr;  // the first path option whose value does not fit
  std::vector<std::string> notes;  // the other options left unset, one line each
  // The options the shell's pass skips: where on the line, and the value
  // it skips with each (null for none).
  std::vector<std::pair<int, const char *>> skipped;
  std::vector<engine_read> engine;  // every reading of the engine's pass
  // The negative numbers that a note already names as a value taken for an
  // option's name (the arguments themselves).
  std::vector<const char *> said;
  bool exec = false, export_named = false;
  const char *export_target = "";  // the last value given to -export
  const char *cart = "";
  const char *home = nullptr;  // the engine's home folder option, as it reads it
  // The values given to -o and to -i.
  std::vector<const char *> outputs, inputs;
};

bool blank_setting(const char *value) { return !value[0] || value[0] == ' ' || value[0] == '\t'; }

// Whether the -o file path would open, found without opening it: a
// file there opens when it may be written (a FIFO waits for its reader, and
// then opens), a missing one when its folder takes new files. A folder or a
// socket never opens.
bool output_opens(const char *path) {
  // A link of another user's on the way is never followed: no -o opens there.
  brel_write_target target;
  std::string reason;
  if (!brel_walk_to_write(path, &target, &reason)) return false;
  struct stat st;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) return false;
    return S_ISFIFO(st.st_mode) || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
  }
  if (errno != ENOENT) return false;
  const char *slash = std::strrchr(path, '/');
  const std::string folder = !slash ? "." : slash == path ? "/" : std::string(path, slash);
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The player's own files, each read or written in every run, by its name
// in the home or beside the program (config.txt is read from the home, or
// when it is not there from the program's folder), and what an -o over it
// would lose.
enum file_place { BESIDE_PROGRAM, IN_HOME, CONFIG_READ };
struct player_file {
  const char *name;
  file_place where;
  const char *loss;
};
const player_file player_files[] = {
    {"data.pod", BESIDE_PROGRAM, "it would be emptied before it is read"},
    {"config.txt", CONFIG_READ, "it would be emptied and its settings lost"},
    {"log.txt", IN_HOME, "the player writes its log there as it runs"},
    {"sdl_controllers.txt", BESIDE_PROGRAM, "it would be emptied before its controller mappings are read"},
    {"sdl_controllers.txt", IN_HOME, "it would be emptied before its controller mappings are read"},
    {"favourites.txt", IN_HOME, "it would be emptied and the favourites lost"},
};

// The path of a player's file, where home is the -home the line gives
// (null for the default home).
const char *player_file_path(const player_file &f, const char *home, char *path) {
  struct stat st;
  if (f.where == BESIDE_PROGRAM ||
      (f.where == CONFIG_READ && stat(brel_appdata_path_for(home, KIRNA_APP_TITLE, f.name, path), &st) != 0))
    return brel_prefix_with_program_path(f.name, path);
  return brel_appdata_path_for(home, KIRNA_APP_TITLE, f.name, path);
}

// -o empties its file at the start. The -o the options open (the first that
// opens; the others are never touched) would lose what the player reads from
// it or garble what it writes there: the cart to run (the file it is
// actually read from, through a link too), one of the player's own files,
// an -i file. The reason, or "" when nothing would be lost.
std::string output_problem(const command_reading &r, const char *cart_path) {
  const char *output = nullptr;
  for (const char *o : r.outputs)
    if (output_opens(o)) {
      output = o;
      break;
    }
  if (!output) return "";
  const std::string named = std::string("-o ") + output;
  if (cart_path[0]) {
    const std::string source = working_cart_source(cart_path);
    if (!source.empty() && brel_same_file(output, source.c_str()))
      return named + " is the cart to run: it would be emptied before it is read";
  }
  char path[BREL_PATH_MAX];
  for (const player_file &f : player_files)
    if (brel_same_file(output, player_file_path(f, r.home, path)))
      return named + " is the player's " + f.name + ": " + f.loss;
  for (const char *input : r.inputs)
    if (brel_same_file(output, input))
      return named + " is the -i file " + input + ": it would be emptied before it is read";
  return "";
}

std::string home_problem(const char *home) {
  const std::string named = std::string("-home ") + home;
  struct stat st;
  if (stat(home, &st) == 0) return S_ISDIR(st.st_mode) ? "" : named + " is not a folder";
  // A link to nothing cannot be made into a folder either.
  if (lstat(home, &st) == 0) return named + " is not a folder";
  // Nothing is made in a folder not taken (home_note says why).
  if (!brel_folder_taken(home)) return "";
  if (brel_mkdir(home) != 0) return named + " cannot be made: " + std::strerror(errno);
  return "";
}

// The line that says the run keeps none of its files, or "": the
// application-data folder (the -home given, or the one the player chose in
// HOME, or without HOME the current folder, made here as the engine would
// make it) is not taken (another user's, or one every user may write in),
// or the user cannot write in it. One the user may not write in is still
// taken (a read-only kiosk may want that), but the run's settings and cart
// data are lost there.
std::string home_note(const char *home) {
  const std::string lost = "; this run's settings, cart data and other files are not kept";
  const char *home_env = std::getenv("HOME");
  const bool in_home = home_env && home_env[0];
  char folder[BREL_PATH_MAX];
  if (!brel_appdata_folder_for(home, KIRNA_APP_TITLE, folder, true)[0]) {
    // Only a folder below HOME can be too long here: a -home too long is
    // refused, and the current folder's path fits.
    return in_home ? std::string("the application-data folder below HOME ") + home_env +
                         " cannot be written: " + std::strerror(ENAMETOOLONG) + lost
                   : "";
  }
  std::string named;
  if (home) {
    named = std::string("-home ") + home;
  } else {
    std::string path = folder;
    if (path.size() > 1) path.pop_back();
    named = "the application-data folder " + path + (in_home ? "" : " (the current folder: HOME is unset)");
  }
  const std::string why = brel_appdata_refusal(home, KIRNA_APP_TITLE);
  if (!why.empty()) return named + " is not taken: " + why + lost;
  if (access(folder, W_OK | X_OK) == 0) return "";
  int error = errno;
  // A folder below HOME that could not be made: why its first missing folder
  // could not be (HOME missing, or a folder the user cannot write in).
  if (error == ENOENT && !home && in_home) {
    std::string at = folder;
    at.pop_back();
    struct stat st;
    while (at.size() > std::strlen(home_env) && stat(at.c_str(), &st) != 0) {
      const size_t slash = at.rfind('/');
      if (slash == std::string::npos) break;
      at.erase(slash ? slash : 1);
    }
    if (stat(at.c_str(), &st) == 0 && access(at.c_str(), W_OK | X_OK) != 0) error = errno;
  }
  return named + " cannot be written: " + std::strerror(error) + lost;
}

// Where p stands on the line (the same pointer), or -1.
int index_of(int argc, char **argv, const char *p) {
  for (int i = 1; p && i < argc; i++)
    if (argv[i] == p) return i;
  return -1;
}

// Both passes over the line, and what they make of it. Nothing is opened,
// made or changed.
command_reading read_command_line(int argc, char **argv) {
  command_reading r;
  // The argument after argv[at], or null at the end of the line.
  const auto after = [&](int at) { return at >= 0 && at + 1 < argc ? argv[at + 1] : nullptr; };
  // The index of each option's value in the shell's pass (-1: none), and
  // the values that a note already says are no number.
  std::vector<int> shell_value(size_t(argc > 0 ? argc : 0), -1);
  std::vector<int> numbers_said;
  const auto say_number = [&](int at, int value_at) {
    if (whole_number(argv[value_at]) ||
        std::find(numbers_said.begin(), numbers_said.end(), value_at) != numbers_said.end())
      return;
    numbers_said.push_back(value_at);
    r.notes.push_back(number_note(argv[at], argv[value_at]));
  };
  // An option left without its value: a file option refuses the line, any
  // other is left as it was, with a note.
  const auto unset = [&](const char *arg, const char *name, int at) {
    if (names_a_file(name)) {
      if (!r.lacking) r.lacking = name;
      return;
    }
    r.notes.push_back(unset_note(arg, name, after(at)));
    if (negative_number(after(at))) r.said.push_back(after(at));
  };
  read_arguments(
      argc, argv,
      [&](const option_row &row, int at, int value_at) {
        const char *value = value_at >= 0 ? argv[value_at] : nullptr;
        shell_value[size_t(at)] = value_at;
        if (&row == &ignore_row) {
          r.skipped.emplace_back(at, value);
          return;
        }
        r.exec |= row.apply == set_exec;
        if (names_export(row)) {
          r.export_named = true;
          if (value) r.export_target = value;
        }
        if (row.takes != FLAG && !value) unset(argv[at], row.name, at);
        if (row.takes == NUMBER && value) say_number(at, value_at);
        if (!r.overlong) r.overlong = overlong_path(row.name, value);
        if (value && !std::strcmp(row.name, "o")) r.outputs.push_back(value);
        if (value && !std::strcmp(row.name, "i")) r.inputs.push_back(value);
      },
      [&](const char *cart) { r.cart = cart; },
      // Only one cart runs: any other is said, as other arguments that
      // nothing reads are.
      [&](const char *extra) {
        r.notes.push_back(std::string(extra) + ": another cart after " + r.cart + "; it is ignored");
      });
  brel_read_arguments(
      argc, argv,
      [](void *context, const char *arg, const char *name, bool takes_value, const char *value) {
        static_cast<command_reading *>(context)->engine.push_back(
            {arg, name, takes_value, value, !takes_value});
      },
      &r);
  // The engine's options go by a prefix of their name: "-homes" is "home".
  // Its reading of a value stands only where the shell reads the same
  // value for the same option: a shell option between the two (-run, -p X)
  // has the engine take for its value what the shell takes for the cart or
  // for the shell option's.
  for (engine_read &e : r.engine) {
    if (!e.takes_value) continue;
    const int at = index_of(argc, argv, e.arg), value_at = index_of(argc, argv, e.value);
    e.agreed = at > 0 && value_at > 0 && shell_value[size_t(at)] == value_at;
    if (!e.agreed) {
      // Said under the option's own name where the line gives it whole
      // ("-sound_volume", which the engine's pass reads as "sound").
      unset(e.arg, brel_is_option_name(e.arg + 1) ? e.arg + 1 : e.name, at);
      continue;
    }
    if (brel_option_reads_number(e.name)) say_number(at, value_at);
    // A blank home is no home: the default folder is used.
    const bool home = !std::strcmp(e.name, "home");
    if (home && !blank_setting(e.value)) r.home = e.value;
    if (!r.overlong && (!home || !blank_setting(e.value))) r.overlong = overlong_path(e.name, e.value);
  }
  // An option that the shell's pass skips is found in the engine's by the
  // argument itself (the same pointer), its last reading there winning. A
  // negative number that a note already named gets no second one.
  for (const auto &[at, value] : r.skipped) {
    if (std::find(r.said.begin(), r.said.end(), argv[at]) != r.said.end()) continue;
    const engine_read *engine = nullptr;
    for (const engine_read &e : r.engine)
      if (e.arg == argv[at]) engine = &e;
    std::string note = unknown_note(argv[at], value, engine);
    if (!note.empty()) r.notes.push_back(std::move(note));
  }
  return r;
}

}  // namespace

const char *check_command_line(int argc, char **argv, std::vector<std::string> *notes) {
  static std::string problem;
  command_reading r = read_command_line(argc, argv);
  // The notes go out with a refusal too: one may say why the line is refused
  // (a value taken for an option, which swallowed the cart after it).
  if (notes) *notes = std::move(r.notes);

  const char *home_usage = "-home needs the folder to keep the player's files in: kirna -home DIR";
  const char *export_usage = "-export needs the name of the file to write: kirna CART -export NAME.bin";
  // Any run that names "export" is headless, so an export without its file
  // name would sit there for ever with nothing to do.
  if (r.lacking && !std::strcmp(r.lacking, "export")) return export_usage;
  if (r.lacking && !std::strcmp(r.lacking, "home")) return home_usage;
  if (r.lacking && (!std::strcmp(r.lacking, "i") || !std::strcmp(r.lacking, "o")))
    return (problem =
                std::string("-") + r.lacking + " needs the name of a file: kirna -" + r.lacking + " FILE")
        .c_str();
  if (r.lacking)
    return (problem = std::string("-") + r.lacking + " needs a folder: kirna -" + r.lacking + " DIR").c_str();
  if (r.export_named && !r.export_target[0]) return export_usage;
  if (!r.cart[0] && (r.exec || r.export_named))
    return r.export_named ? "no cart given: kirna CART -export NAME.bin" : "no cart given: kirna -x CART";
  if (r.overlong) {
    return (problem = std::string("-") + r.overlong + " is too long: its paths would not fit the player's " +
                      std::to_string(BREL_PATH_MAX) + " bytes")
        .c_str();
  }
  // The cart is read by its full name, the current folder in front.
  char resolved[BREL_PATH_MAX];
  if (r.cart[0] &&
      (std::strlen(r.cart) >= size_t(BREL_PATH_MAX) || !brel_resolve_filename(r.cart, resolved)[0]))
    return (problem = std::string("the cart's name is too long: its path would not fit the player's ") +
                      std::to_string(BREL_PATH_MAX) + " bytes")
        .c_str();
  if (!(problem = output_problem(r, r.cart[0] ? resolved : "")).empty()) return problem.c_str();
  // Made here when missing, as the engine would make it: a folder that cannot
  // be made would lose every file the player writes, without a word.
  if (r.home && !(problem = home_problem(r.home)).empty()) return problem.c_str();
  if (notes) {
    std::string note = home_note(r.home);
    if (!note.empty()) notes->push_back(std::move(note));
  }
  return nullptr;
}

std::vector<char *> engine_arguments(int argc, char **argv) {
  std::vector<char *> line;
  if (argc < 1 || !argv) return line;
  line.push_back(argv[0]);
  for (const engine_read &e : read_command_line(argc, argv).engine) {
    if (!e.agreed) continue;
    line.push_back(const_cast<char *>(e.arg));
    if (e.value) line.push_back(const_cast<char *>(e.value));
  }
  return line;
}

void process_arguments(int argc, char **argv) {
  read_arguments(
      argc, argv,
      [&](const option_row &row, int, int value_at) {
        if (row.takes == FLAG) row.apply(0, nullptr);
        else if (value_at >= 0) row.apply(number_or_zero(argv[value_at]), argv[value_at]);
      },
      [](const char *cart) { copy_text(app.start_cart, sizeof app.start_cart, cart); }, [](const char *) {});
}

int kirna_load_config(const char *line) {
  for (const config_key &row : config_keys) {
    const size_t n = std::strlen(row.key);
    if (std::strncmp(line, row.key, n) == 0) {
      row.apply(line + n);
      break;
    }
  }
  return 0;
}

int kirna_save_config(cbuffer *file) {
  brel_fprintf(file, "version %s\n\n", KIRNA_VERSION_TEXT);
  brel_fprintf(file, "// audio volume: 0..256 \n");
  brel_fprintf(file, "volume %d\n\n", app.last_volume);
  brel_fprintf(file, "\n// Location of kirna's root folder\n");
  brel_fprintf(file, "root_path %s\n\n", pstate.root_path);
  brel_fprintf(file, "\n// Location of cartridge save data\n");
  brel_fprintf(file, "cdata_path %s\n\n", pstate.cdata_path);
  brel_fprintf(file, "\n// Specify which player index joystick control begins at (0..7)\n");
  brel_fprintf(file, "joystick_index %d\n\n", pstate.joystick_index);
  brel_fprintf(file, "\n// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5\n");
  brel_fprintf(file, "button_keys ");
  for (int i = 0; i < 13; i++) brel_fprintf(file, "%d ", pstate.button_keys[i]);
  brel_fprintf(file, "\n\n");
  brel_fprintf(file, "// Play notes as they are plotted in frequency mode\n");
  brel_fprintf(file, "live_notes %d\n\n", app.live_notes);
  brel_fprintf(file, "// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n");
  brel_fprintf(file, "cursor_snap %d\n\n", app.cursor_snap);
  brel_fprintf(
      file,
      "// 0 default  1 dark blue background in code editor  2 black background in code editor   3 gray "
      "background in code editor   \n");
  brel_fprintf(file, "gui_theme %d\n\n", app.gui_theme);
  brel_fprintf(file, "// scale of screenshots and gifs // 2 means 256x256\n");
  brel_fprintf(file, "screenshot_scale %d\n", app.screenshot_scale);
  brel_fprintf(file, "gif_scale %d\n\n", app.gif_scale);
  brel_fprintf(file, "// maximum gif length in seconds (0..120; 0 means no gif recording)\n");
  brel_fprintf(file, "gif_len %d\n\n", app.gif_len);
  brel_fprintf(file,
               "// when 1, reset the recording when pressing ctrl-9 (useful for creating a non-overlapping "
               "sequence)\n");
  brel_fprintf(file, "gif_reset_mode %d\n\n", app.gif_reset_mode);
  brel_fprintf(file,
               "// 0 for off. 1 to allow control of a cart's framerate due to host machine's cpu capacity "
               "(recommended)\n");
  brel_fprintf(file, "host_framerate_control %d\n\n", pstate.host_framerate_control);
  brel_fprintf(file, "// filter vistra cartridges\n");
  brel_fprintf(file, "// 0 off   1 on (exclude cartridge tagged as 'mature' by community)\n");
  brel_fprintf(file, "vistra_filter %d\n\n", app.vistra_filter);
  brel_fprintf(file, "// tab display width (1 ~ 4 spaces)\n");
  brel_fprintf(file, "tab_width %d\n\n", app.tab_width);
  brel_fprintf(file, "// 0 off 1 on: draw tab characters as small vertical lines\n");
  brel_fprintf(file, "draw_tabs %d\n\n", app.draw_tabs);
  brel_fprintf(file,
               "// 0 off 1 on: record the current cartridge and editor view every 3 seconds (see "
               "[appdata]/activity.log.txt)\n");
  brel_fprintf(file, "record_activity_log %d\n\n", app.record_activity_log);
  brel_fprintf(file, "// 0 off 1 on: allow F6..F9 (alternative: ctrl 6..9)\n");
  brel_fprintf(file, "allow_function_keys %d\n\n", app.allow_function_keys);
  brel_fprintf(file,
               "// 0 off 1 on: automatically check for a newer version of a BBS cart each time it is run.\n");
  brel_fprintf(file, "check_for_cart_updates %d\n\n", app.check_for_cart_updates);
#if defined(__linux__)
  brel_fprintf(file,
               "// 0 off 1 on: allow access to hardware GPIO at 0x5f80..0x5fff (might need to sudo kirna)\n");
  brel_fprintf(file, "enable_gpio %d\n\n", app.enable_gpio);
#endif
  if (app.flip_ampersand) brel_fprintf(file, "flip_ampersand 1\n\n");
  brel_fprintf(file, "// hide mouse cursor for n seconds when typing.\n");
  brel_fprintf(file, "auto_hide_mouse_cursor %d\n\n", app.auto_hide_mouse_cursor);
  brel_fprintf(file, "// 0 off 1 on: backup with a new timestamped filename on every run\n");
  brel_fprintf(file, "aggressive_backups %d\n\n", app.aggressive_backups);
  brel_fprintf(file, "// global screen transformations:\n");
  brel_fprintf(file, "//  129 flip horizontally\n");
  brel_fprintf(file, "//  130 flip vertically\n");
  brel_fprintf(file, "//  133 rotate CW 90 degrees\n");
  brel_fprintf(file, "//  134 rotate CW 180 degrees\n");
  brel_fprintf(file, "//  135 rotate CW 270 degrees\n");
  brel_fprintf(file, "transform_screen %d\n\n", app.transform_screen);
  return 0;
}

void init_path(char *path, const char *fallback, const char *setting) {
  if (!path[0]) {
    brel_prefix_with_appdata_path(fallback, path);
    return;
  }
  // A folder not taken counts as one that cannot be listed: another user's
  // links there would lead the player's files anywhere. It is said, with
  // what is used instead.
  const std::string why = brel_folder_refusal(path);
  if (why.empty()) {
    cfind find;
    const bool listable = brel_find_first(path, "*", &find, BREL_FIND_ANY) == 0;
    brel_find_close(&find);
    if (listable) return;
  }
  const std::string given = path;
  brel_prefix_with_appdata_path(fallback, path);
  if (!why.empty())
    std::fprintf(stderr, "%s\n",
                 brel_shown(std::string(setting) + " " + given + " is not taken: " + why + "; " +
                            (path[0] ? std::string(path) + " is used instead" : "no folder is used instead"))
                     .c_str());
}
