// The engine's command-line options.
//
// An argument "-name" selects the option whose table name it begins with (the
// last matching row wins, so "-soundx" is "sound"); the next argument that
// does not begin with "-" is its value. Options without a value act when they
// match. Names that match no row (the application's options) are skipped
// here, and values without a pending option are ignored. A value that begins
// with "-" is taken for an option name, so negative values cannot be given.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/config.h"

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src); }

// "%d" as the option pass reads it: leading blanks and a sign allowed, 0 when
// the text is no number; values beyond the 32-bit range are held at its ends.
int read_int(const char *text) {
  char *end;
  long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// What an option takes after it: nothing (a flag), a number read as "%d",
// or a text taken as it is.
enum value_kind { FLAG, NUMBER, TEXT };

struct option_row {
  const char *name;
  value_kind takes;
  // number is the value read as "%d"; text is the argument itself
  void (*apply)(int number, const char *text);
};

const option_row option_table[] = {
    {"width", NUMBER, [](int n, const char *) { cconfig.window_size.w = n; }},
    {"height", NUMBER, [](int n, const char *) { cconfig.window_size.h = n; }},
    {"show_fps", NUMBER, [](int n, const char *) { cconfig.show_fps = n; }},
    {"windowed", NUMBER, [](int n, const char *) { cconfig.windowed = n; }},
    {"window_x", NUMBER, [](int n, const char *) { cconfig.window_position.x = n; }},
    {"window_y", NUMBER, [](int n, const char *) { cconfig.window_position.y = n; }},
    {"frameless", NUMBER, [](int n, const char *) { cconfig.frameless = n; }},
    {"fullscreen_method", NUMBER, [](int n, const char *) { cconfig.fullscreen_method = n; }},
    {"foreground_sleep_ms", NUMBER, [](int n, const char *) { cconfig.foreground_sleep_ms = n; }},
    {"sound_volume", NUMBER, [](int n, const char *) { cconfig.sound_volume = n; }},
    {"music_volume", NUMBER, [](int n, const char *) { cconfig.music_volume = n; }},
    {"sound", NUMBER, [](int n, const char *) { cconfig.sound_volume = n; }},
    {"music", NUMBER, [](int n, const char *) { cconfig.music_volume = n; }},
    {"mix_buffer_size", NUMBER, [](int n, const char *) { cconfig.mix_buffer_size = n; }},
    {"software_blit", NUMBER, [](int n, const char *) { cconfig.software_blit = n; }},
    {"software_blitter", NUMBER, [](int n, const char *) { cconfig.software_blit = n; }},
    {"home", TEXT, [](int, const char *t) { copy_text(cconfig.home, sizeof cconfig.home, t); }},
    {"desktop", TEXT,
     [](int, const char *t) { copy_text(cconfig.desktop_path, sizeof cconfig.desktop_path, t); }},
    {"pixel_perfect", NUMBER, [](int n, const char *) { cconfig.pixel_perfect = n; }},
    {"draw_rect", TEXT,
     [](int, const char *t) {
       struct brel_rect &r = cconfig.draw_rect;
       r = {0, 0, 4096, 4096};
       std::sscanf(t, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h);
     }},
    {"timeout", NUMBER, [](int n, const char *) { cconfig.timeout = clamp(n, 1, 240); }},
    {"headless", FLAG, [](int, const char *) { cconfig.headless = 1; }},
    {"perf_timing", NUMBER, [](int n, const char *) { cconfig.perf_timing = n; }},
    {"test_clock", NUMBER, [](int n, const char *) { cconfig.test_clock = clamp(n, 0, 1000); }},
    {"framebuffer", FLAG, [](int, const char *) { cconfig.framebuffer = 1; }},
    // Every option beginning with "x" runs headless, and so do the
    // application's exec and export modes: none of them needs a display.
    {"x", FLAG, [](int, const char *) { cconfig.headless = 1; }},
    {"exec", FLAG, [](int, const char *) { cconfig.headless = 1; }},
    {"export", FLAG, [](int, const char *) { cconfig.headless = 1; }},
    {"background_sleep_ms", NUMBER, [](int n, const char *) { cconfig.background_sleep_ms = n; }},
    {"emulate_textinput", NUMBER, [](int n, const char *) { cconfig.emulate_textinput = n; }},
    {"deferred_dealloc", NUMBER, [](int n, const char *) { cconfig.deferred_dealloc = n; }},
    {"ext_display", NUMBER, [](int n, const char *) { cconfig.ext_display = n; }},
    {"preblit_scale", NUMBER, [](int n, const char *) { cconfig.preblit_scale = clamp(n, 0, 8); }},
    {"display", NUMBER, [](int n, const char *) { cconfig.display = n; }},
    {"log_system_info", NUMBER, [](int n, const char *) { cconfig.log_system_info = n; }},
};

// The pass over the command line: each option the engine knows, in order,
// with its value (nullptr for a flag, and for an option whose value never
// came: the line ended, or another of the engine's options came first).
template <typename Each>
void read_arguments(int argc, char **argv, Each each) {
  const option_row *pending = nullptr;
  int pending_at = 0;  // the argument that named it
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // The rest of a shell redirection or pipeline is never read.
    if (*arg == '>' || *arg == '|' || *arg == '&') break;
    if (*arg == '-') {
      for (const option_row &row : option_table) {
        if (std::strncmp(arg + 1, row.name, std::strlen(row.name)) != 0) continue;
        // An option of ours ends the wait for the value before it.
        if (pending && pending_at != i) each(*pending, argv[pending_at], nullptr);
        if (row.takes != FLAG) {
          pending = &row;
          pending_at = i;
        } else {
          each(row, arg, nullptr);
          pending = nullptr;
        }
      }
    } else if (pending) {
      each(*pending, argv[pending_at], arg);
      pending = nullptr;
    }
  }
  if (pending) each(*pending, argv[pending_at], nullptr);
}

}  // namespace

void brel_process_arguments(int argc, char **argv) {
  if (argc < 2) return;
  read_arguments(argc, argv, [](const option_row &row, const char *arg, const char *value) {
    if (row.takes == FLAG) row.apply(0, arg);
    else if (value) row.apply(read_int(value), value);
  });
}

void brel_read_arguments(int argc, char **argv, brel_argument_func each, void *context) {
  if (argc < 2 || !each) return;
  read_arguments(argc, argv, [&](const option_row &row, const char *arg, const char *value) {
    each(context, arg, row.name, row.takes != FLAG, value);
  });
}

bool brel_is_option_name(const char *name) {
  for (const option_row &row : option_table)
    if (!std::strcmp(name, row.name)) return true;
  return false;
}

bool brel_option_reads_number(const char *name) {
  for (const option_row &row : option_table)
    if (!std::strcmp(name, row.name)) return row.takes == NUMBER;
  return false;
}
