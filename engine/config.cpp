// The engine configuration: defaults, "config.txt" and the application's hooks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/app.h"
#include "engine/brel.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/folders.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/sha1.h"
#include "engine/video.h"

brel_load_config_func_t brel_load_config_func = nullptr;
brel_save_config_func_t brel_save_config_func = nullptr;

namespace {
// The arcade cabinet's system image carries this file.
constexpr const char *PICADE_MARKER = "/boot/config.txt.picade-preinstall";
}  // namespace

void brel_config_default() {
  std::memset(&cconfig, 0, sizeof cconfig);
  cconfig.sound_volume = 256;
  cconfig.music_volume = 256;
#if defined(__APPLE__)
  cconfig.foreground_sleep_ms = 2;
#else
  cconfig.foreground_sleep_ms = 1;
#endif
  cconfig.background_sleep_ms = 10;
  cconfig.window_position = {-1, -1};
  cconfig.display = -1;
  cconfig.mix_buffer_size = 1024;
  cconfig.windib = -1;
  cconfig.fullscreen_method = 1;
  cconfig.pixel_perfect = -1;
  cconfig.keep_aspect = 1;
  cconfig.timeout = 30;
#if !defined(__APPLE__)
  if (brel_file_exists(PICADE_MARKER)) {
    brel_debug("detected picade\n");
    cconfig.picade = 1;
    cconfig.sound_volume = 64;
    cconfig.foreground_sleep_ms = 5;
  }
#endif
}

namespace {

constexpr int CONFIG_LINE_SIZE = 255;  // lines of up to 254 characters; longer ones continue as the next
// The most of "config.txt" that is read, many times what the engine's and the
// application's keys with their comments take. The rest of a longer file, or
// of a device that never ends, is ignored; such a file is never written over.
constexpr int32_t CONFIG_MAX_BYTES = 64 << 10;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// " %d": blanks skipped, an optional sign, digits. Advances text past the
// number; false (and text unchanged) when there is none. Values beyond the
// 32-bit range are held at its ends.
bool read_number(const char *&text, int32_t *out) {
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');
  if (negative) v = -v;
  *out = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  text = p;
  return true;
}

void read_pair(const char *text, int32_t *a, int32_t *b) {
  if (read_number(text, a)) read_number(text, b);
}

struct config_key {
  const char *key;
  int skip;  // the value is read from this many characters after the key
  void (*apply)(const char *value);
};

// Engine keys in matching order: the first key that begins the line takes it.
const config_key config_keys[] = {
    {"video_mode", 0,
     [](const char *v) {
       read_pair(v, &cconfig.window_size.w, &cconfig.window_size.h);
       cconfig.screen_size = cconfig.window_size;
     }},
    {"window_size", 0, [](const char *v) { read_pair(v, &cconfig.window_size.w, &cconfig.window_size.h); }},
    {"screen_size", 0, [](const char *v) { read_pair(v, &cconfig.screen_size.w, &cconfig.screen_size.h); }},
    {"windowed", 0, [](const char *v) { read_number(v, &cconfig.windowed); }},
    {"foreground_sleep_ms", 0, [](const char *v) { read_number(v, &cconfig.foreground_sleep_ms); }},
    {"background_sleep_ms", 0, [](const char *v) { read_number(v, &cconfig.background_sleep_ms); }},
    {"sound_volume", 0, [](const char *v) { read_number(v, &cconfig.sound_volume); }},
    {"music_volume", 0, [](const char *v) { read_number(v, &cconfig.music_volume); }},
    {"mix_buffer_size", 0, [](const char *v) { read_number(v, &cconfig.mix_buffer_size); }},
    {"windib", 0, [](const char *v) { read_number(v, &cconfig.windib); }},
    {"opengl_blit", 0, [](const char *v) { read_number(v, &cconfig.opengl_blit); }},
    {"show_fps", 0, [](const char *v) { read_number(v, &cconfig.show_fps); }},
    {"large_window", 0, [](const char *v) { read_number(v, &cconfig.large_window); }},
    {"frameless", 0, [](const char *v) { read_number(v, &cconfig.frameless); }},
    {"window_position", 0,
     [](const char *v) {
       read_pair(v, &cconfig.window_position.x, &cconfig.window_position.y);
       brel_debugf("new window position: %d, %d\n", cconfig.window_position.x, cconfig.window_position.y);
     }},
    {"sessions", 1, [](const char *v) { read_number(v, &cconfig.sessions); }},
    {"rmb_key", 1, [](const char *v) { read_number(v, &cconfig.rmb_key); }},
    // Cleared, then set from the value normalised as a folder path.
    {"desktop_path", 1, [](const char *v) { brel_fix_path_string(v, cconfig.desktop_path); }},
    {"fullscreen_method", 0, [](const char *v) { read_number(v, &cconfig.fullscreen_method); }},
};

// One line of "config.txt" (line ends removed): an engine key, or the
// application's line. A value is read only from within its own line: a key
// that the line holds alone reads nothing.
void apply_config_line(const char *line) {
  const size_t length = std::strlen(line);
  for (const config_key &row : config_keys) {
    const size_t key_length = std::strlen(row.key);
    if (std::strncmp(line, row.key, key_length) != 0) continue;
    const size_t at = key_length + row.skip;
    row.apply(at <= length ? line + at : "");
    return;
  }
  if (brel_load_config_func) brel_load_config_func(line);
}

// The next line of the file, taking at most `left` more bytes of it: stdio
// through a standard line read (only LF ends a line; a NUL byte ends the
// line's text), a virtual-disk file through the engine's line reader. A
// line whose text the limit cuts (more of it follows in the file) is not
// taken: its value would be read cut short.
bool next_config_line(cbuffer *file, char *line, int32_t *left) {
  if (*left <= 0) return false;
  if (file->mode != CBUFFER_STDIO) {
    const int32_t before = file->position;
    if (!brel_fgets_sensitive(line, CONFIG_LINE_SIZE, file)) return false;
    *left -= file->position > before ? file->position - before : 1;
    return true;
  }
  int n = 0;
  for (int c; n < CONFIG_LINE_SIZE - 1 && *left > 0 && (c = std::getc(file->file)) != EOF;) {
    --*left;
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = 0;
  // Stopped by the limit inside the line's text: the byte after the limit
  // tells whether the text goes on (the file's end or a line end there
  // leaves it whole). A piece that the line size ended is whole anyway.
  if (*left == 0 && n > 0 && n < CONFIG_LINE_SIZE - 1 && line[n - 1] != '\n' &&
      std::strlen(line) == static_cast<size_t>(n)) {
    const int next = std::getc(file->file);
    if (next != EOF && next != '\n' && next != '\r') return false;
  }
  return n > 0;
}

enum class digest { made, missing, unreadable, too_long, not_a_file };

// The SHA-1 text of a file on disk: "" when there is none (missing), when it
// is there but cannot be read (no read permission, a link that leads
// nowhere), when it is longer than the reader takes (too_long), or when it
// is no regular file (not_a_file: a FIFO would hold the digest until
// something writes to it, perhaps for ever, and a device may never end).
// The digest of the open regular file (closed here).
digest sha1_of(FILE *file, char *out) {
  std::vector<uint8_t> data(CONFIG_MAX_BYTES + 1);
  const size_t got = std::fread(data.data(), 1, data.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return digest::unreadable;
  if (got > static_cast<size_t>(CONFIG_MAX_BYTES)) return digest::too_long;
  brel_sha1(data.data(), static_cast<int32_t>(got), out);
  return digest::made;
}

// The digest of the regular file open at fd, read again from its start:
// the file the start read, wherever its name leads since. A stream has none
// (its bytes are gone once read), nor has a file longer than the reader
// takes.
void read_file_sha1(int fd, char *out) {
  out[0] = 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int again = dup(fd);
  FILE *file = again >= 0 && lseek(again, 0, SEEK_SET) == 0 ? fdopen(again, "rb") : nullptr;
  if (!file) {
    if (again >= 0) close(again);
    return;
  }
  sha1_of(file, out);
}

// config.txt at path, reached only through links of the user's or root's;
// a FIFO or a stream it leads to is read too. NULL when nothing is there
// (the virtual disk's file of that name, if any, is taken instead), or when
// the file cannot be read, which the log says.
cbuffer *open_config(const char *path) {
  std::string reason;
  cbuffer *file = brel_fopen_kept(path, &reason, false);
  if (!file && !reason.empty()) brel_debugf("** could not read config %s: %s\n", path, reason.c_str());
  return file;
}

// As sha1_of, of name in the folder open at dir; a link there (one swapped
// in since the name was looked at) is not followed and reads as unreadable.
digest file_sha1_at(int dir, const char *name, char *out) {
  out[0] = 0;
  // Not held by a FIFO without a writer: the type is known before any read.
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? digest::missing : digest::unreadable;
  struct stat st;
  FILE *file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (!file) {
    const bool regular = S_ISREG(st.st_mode);
    close(fd);
    return regular ? digest::unreadable : digest::not_a_file;
  }
  return sha1_of(file, out);
}

}  // namespace

void brel_config_load() {
  cconfig.config_path[0] = 0;
  cconfig.config_sha1[0] = 0;

  // The application-data folder, then the program's folder; where nothing
  // is at a name, its virtual-disk file is tried.
  char path[BREL_PATH_MAX];
  brel_prefix_with_appdata_path("config.txt", path);
  cbuffer *file = open_config(path);
  if (!file) {
    brel_prefix_with_program_path("config.txt", path);
    file = open_config(path);
  }
  if (!file) return;
  std::snprintf(cconfig.config_path, sizeof cconfig.config_path, "%s", path);
  brel_debug("Found config.txt\n");
  brel_debug(">\n");

  char line[CONFIG_LINE_SIZE];
  int number = 0;
  int32_t left = CONFIG_MAX_BYTES;
  while (next_config_line(file, line, &left)) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (line[0] && line[0] != '/') brel_debugf("%02d %s\n", ++number, line);
    apply_config_line(line);
  }

  brel_debug("<\n");
  cconfig.music_volume = clamp(cconfig.music_volume, 0, 256);
  cconfig.sound_volume = clamp(cconfig.sound_volume, 0, 256);
  if (cconfig.mix_buffer_size < 512 || cconfig.mix_buffer_size > 8192) cconfig.mix_buffer_size = 1024;
  cconfig.background_sleep_ms = clamp(cconfig.background_sleep_ms, 0, 200);
  cconfig.foreground_sleep_ms = clamp(cconfig.foreground_sleep_ms, 0, 200);
  // The digest of the file as read; a file found only on the virtual disk
  // has none.
  if (file->mode == CBUFFER_STDIO && file->file) read_file_sha1(fileno(file->file), cconfig.config_sha1);
  brel_fclose(file);  // a virtual-disk file stays on the disk
}

void (*brel_config_walk_hook)(const char *path) = nullptr;

void brel_config_save() {
  char named[BREL_PATH_MAX];
  // No application data (a folder not taken, a path that does not fit):
  // nothing is written.
  if (!brel_prefix_with_appdata_path("config.txt", named)[0]) return;
  std::string reason;
  brel_write_target written;
  if (!brel_walk_to_write(named, &written, &reason, brel_config_walk_hook)) {
    brel_debugf("%s left alone: %s\n", named, reason.c_str());
    return;
  }
  const char *path = written.shown.c_str();
  // A file changed since it was read is the user's: leave it alone. So is
  // one longer than the reader takes, which the player never wrote, one that
  // cannot be read (what it holds was never seen), and anything that is no
  // regular file (a FIFO, a device, a folder).
  char current[SHA1_TEXT_SIZE];
  const digest found =
      written.system_link ? digest::not_a_file : file_sha1_at(written.dir, written.name.c_str(), current);
  if (found != digest::made && found != digest::missing) {
    brel_debugf("%s left alone: %s\n", path,
                found == digest::too_long     ? "it is longer than the reader takes"
                : found == digest::not_a_file ? "it is not a regular file"
                                              : "it cannot be read");
    return;
  }
  if (current[0] && cconfig.config_sha1[0] && std::strcmp(current, cconfig.config_sha1) != 0) return;

  // The text is made in memory and replaces the file whole: a write that
  // fails (a full disk) leaves the old file as it was.
  cbuffer *file = brel_create_buffer(4096);
  if (!file) return;
  cconfig.windowed = brel_get_windowed();

  // The window, screen, frame-rate display, frame, sleep, mouse-button and
  // desktop keys keep the values read from the file (cconfig0), so that
  // options given for one run do not stick.
  const engine_config &now = cconfig, &read = cconfig0;
  brel_fprintf(file, "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n");
  brel_fprintf(file, "// Configuration for %s\n// \n", brel_state.app_title);
  brel_fprintf(file, "// config.txt is read on startup and saved on exit.\n");
  brel_fprintf(file, "// To generate the default config.txt, delete this file.\n// \n");
  brel_fprintf(file, "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n");
  brel_fprintf(file, "\n\n// :: Video Settings\n\n");
  brel_fprintf(file, "window_size %d %d // window width, height\n", read.window_size.w, read.window_size.h);
  brel_fprintf(file, "screen_size %d %d // screen width, height (stretched to window) \n", read.screen_size.w,
               read.screen_size.h);
  brel_fprintf(file, "show_fps %d // Draw frames per second in the corner\n", read.show_fps);
  brel_fprintf(file, "\n\n// :: Window Settings\n\n");
  brel_fprintf(file, "windowed %d // 1 to start up in windowed mode\n", now.windowed);
  brel_fprintf(
      file, "window_position %d %d // x and y position of window (-1, -1 to let the window manager decide)\n",
      now.window_position.x, now.window_position.y);
  brel_fprintf(file, "frameless %d // 1 to use a window with no frame\n", read.frameless);
  brel_fprintf(file,
               "fullscreen_method %d // 0 maximized window (linux)  1 borderless desktop-sized window  2 "
               "hardware fullscreen "
               "(warning: erratic behaviour under some drivers)\n",
               now.fullscreen_method);
  brel_fprintf(file, "\n\n// :: System Settings\n\n");
  brel_fprintf(file,
               "foreground_sleep_ms %d // number of milliseconds to sleep each frame. Try 10 to conserve "
               "battery power\n\n",
               read.foreground_sleep_ms);
  brel_fprintf(file,
               "background_sleep_ms %d // number of milliseconds to sleep each frame when running in the "
               "background\n\n",
               read.background_sleep_ms);
  brel_fprintf(file, "sessions %d // number of times program has been run\n\n", now.sessions);
  brel_fprintf(file, "// (scancode) hold this key down and left-click to simulate right-click\n");
  brel_fprintf(file, "rmb_key %d // 0 for none  226 for LALT\n\n", read.rmb_key);
  brel_fprintf(file, "// Desktop for saving screenshots etc. Defaults to $HOME/Desktop\n");
  brel_fprintf(file, "desktop_path %s\n\n", read.desktop_path);
  brel_fprintf(file, "\n\n// :: Audio Settings (use \"volume\" for kirna)\n\n");
  brel_fprintf(file, "sound_volume %d // 0..256\n", now.sound_volume);
  brel_fprintf(file, "music_volume %d // 0..256\n", now.music_volume);
  brel_fprintf(file, "\n\n// :: usually 1024. Try 2048 if you get choppy sound\n\n");
  brel_fprintf(file, "mix_buffer_size %d\n", now.mix_buffer_size);
  brel_fprintf(file, "\n\n// :: \n\n");

  if (brel_save_config_func) brel_save_config_func(file);
  const int error = brel_replace_file_at(written.dir, written.name.c_str(), file->data, file->length, -1);
  brel_destroy_buffer(file);
  if (error) {
    brel_debugf("could not write %s (%s)\n", path, std::strerror(error));
    return;
  }
  // The file as written is the one read from now on: a later save (at exit,
  // after an earlier one during the run) is not taken for the user's edit.
  file_sha1_at(written.dir, written.name.c_str(), cconfig.config_sha1);
}

void brel_set_load_config_func(brel_load_config_func_t func) { brel_load_config_func = func; }
void brel_set_save_config_func(brel_save_config_func_t func) { brel_save_config_func = func; }
