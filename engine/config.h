// The engine configuration record, its defaults, "config.txt" and the
// engine's own command-line options.
//
// Three layers, later ones winning: the defaults (brel_config_default), the
// file (brel_config_load) and the command line (brel_process_arguments, run
// once before the file is read and once after, so that options override it).
// cconfig0 is the snapshot taken right after the file is read; the writer puts
// some keys back from it rather than from cconfig.
#pragma once

#include <cstdint>

#include "engine/mem.h"

struct brel_size {
  int32_t w, h;
};
struct brel_point {
  int32_t x, y;
};
// Also the name of a drawing function (engine/gfx.h): refer to it as "struct brel_rect".
struct brel_rect {
  int32_t x, y, w, h;
};

struct engine_config {
  brel_size screen_size;        // screen page size (keys "screen_size", "video_mode")
  brel_size window_size;        // keys "window_size", "video_mode"; options "width", "height"
  int32_t windowed;             // start in a window rather than full screen
  int32_t sound_volume;         // whole mix, 0..256 (the mixer plays more as 256)
  int32_t music_volume;         // music channels, 0..256 (the same)
  int32_t foreground_sleep_ms;  // slept by every event pass while active, 0..200
  int32_t background_sleep_ms;  // the same while inactive
  int32_t emulate_textinput;    // make characters from key codes instead of the system's text input
  int32_t frameless;            // window without a frame
  brel_point window_position;   // -1 lets the window manager decide
  int32_t display;              // display index, -1 default
  int32_t mix_buffer_size;      // audio buffer in sample frames; 0 opens no audio device
  int32_t windib, opengl_blit, large_window;  // accepted and ignored
  int32_t show_fps;                           // frame-rate overlay
  int32_t pod_compression;                    // LZ4 bodies in written pods
  int32_t console_audio;                      // console mixer mode, set by the application
  int32_t rmb_key;                            // scancode that turns a left click into a right click; 0 none
  int32_t fullscreen_method;                  // 0 maximised borderless, 1 desktop-sized, 2 hardware
  int32_t software_blit;                      // present through the window surface
  int32_t preblit_scale;                      // 0..8
  int32_t pixel_perfect;                      // -1 automatic, 0 off, 1 on
  int32_t keep_aspect;                        // keep the page's aspect ratio when not pixel-perfect
  struct brel_rect draw_rect;                 // when w and h are both >= 1 the picture is drawn exactly there
  int32_t sessions;                           // run count, raised at every start
  int32_t timeout;                            // download time-out in seconds, 1..240
  int32_t headless;                           // no window, no presentation, no audio device
  int32_t framebuffer;                        // every SDL subsystem but video; no window
  int32_t perf_timing;                        // print the main-loop stage report every N passes
  // For tests: when 1..1000, the engine's clock stands still within a pass
  // of the main loop and moves on by this many milliseconds at the start of
  // each, whatever the system's clock does (0: the system's clock).
  int32_t test_clock;
  char home[1024];           // replaces the application-data folder when set
  char desktop_path[1024];   // replaces the desktop folder when set
  int32_t deferred_dealloc;  // brel_free never releases a block
  int32_t ext_display;       // second-display support (unused by the player)
  int32_t picade;            // the arcade-cabinet marker file exists
  int32_t log_system_info;   // log video drivers and modes at start-up
  int32_t accept_future;     // the cart reader accepts newer format versions
  char config_path[1024];    // path of the "config.txt" that was read
  char config_sha1[41];      // its SHA-1, 40 lower-case hex digits, or empty
};

extern engine_config cconfig;
extern engine_config cconfig0;

// Clears cconfig and sets the defaults (the cabinet marker file changes a few).
void brel_config_default();
// Reads "config.txt": engine keys into cconfig, every other line to the
// application's line hook.
void brel_config_load();
// Writes "config.txt" back unless it changed since it was read (or last
// written by this call). A config.txt that is a symbolic link is written
// where the link leads, the link kept, when every link on the way is the
// running user's or root's; otherwise (another user's link, a link that
// leads nowhere, a file named as a folder by a '/' after it) it is left
// alone and the log says why.
void brel_config_save();
// Called, when set, by brel_config_save's walk to the file right after each
// name on the way is looked at and before it is entered, read or taken,
// with the path walked to it: tests change the folders there to show that
// what was looked at is never entered once it has changed.
extern void (*brel_config_walk_hook)(const char *path);

// The engine option pass over the command line (does nothing for argc < 2).
void brel_process_arguments(int argc, char **argv);
// The same pass without acting on anything: each is called for every engine
// option given, in order, with the argument as given (e.g. "-soundx"), the
// option's name ("sound"), whether it takes a value, and its value. The
// value is nullptr for a flag, and for an option whose value never came
// (the line ended, or another engine option came first).
typedef void (*brel_argument_func)(void *context, const char *arg, const char *name, bool takes_value,
                                   const char *value);
void brel_read_arguments(int argc, char **argv, brel_argument_func each, void *context);
// Whether name (without its '-') is one of the engine's options by its whole
// name; the pass also takes a longer name that begins with one.
bool brel_is_option_name(const char *name);
// Whether the option of that whole name reads its value as a number ("%d",
// 0 when the text is none); false for a flag, a text option and any other
// name.
bool brel_option_reads_number(const char *name);

// Hooks through which the application reads and writes its own lines of
// "config.txt". Installed before brel_init; both may be NULL.
typedef int (*brel_load_config_func_t)(const char *line);
typedef int (*brel_save_config_func_t)(cbuffer *file);
extern brel_load_config_func_t brel_load_config_func;
extern brel_save_config_func_t brel_save_config_func;
