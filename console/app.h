// The shell's settings and run-time words: the global `app`. The shell
// zeroes and fills it at start-up (defaults, then the lines of "config.txt",
// then the command line) and keeps it while the player runs. It is declared
// here, below the shell, because the console machine and cart storage read
// some of its words; the shell's own functions are in the headers of
// shell/, one for each of its files.
//
// The words that the program runner and the buttons share with the shell
// (frame accumulator, draw time, the frame-rate settings, download state,
// error text, button keys, joystick index, pause-menu state, glitch test)
// live in the machine record (console/mem.h). Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

struct cbitmap;
struct kirna_cart;

constexpr int KIRNA_STATUS_TEXT = 256;

// The transient status bar at the bottom of the window. It shows from start
// until end (milliseconds of brel_get_time); start 0 shows it without
// sliding in.
struct status_message_record {
  char text[KIRNA_STATUS_TEXT];
  int32_t start;
  int32_t end;
  int32_t colour;
};

struct app_state {
  // ---- Command line ----
  char start_cart[1024];           // first bare argument: the cart to load at boot
  int32_t start_cart_loaded;       // 1 when it loaded
  int32_t run;                     // run it at boot ("run", "x", "exec")
  int32_t kiosk, kiosk_browser;    // both set by "kiosk"
  int32_t accept_future;           // copied into the engine's word at the end of start-up
  char export_target[1024];        // option "export"
  int32_t tv_frame;                // framed 144 x 136 screen
  int32_t displays_x, displays_y;  // back page of 128 x 128 cells, each 1..8
  int32_t
      glitch_test_restarts;  // restarts of the automated reset-glitch test (its counter: pstate.glitch_test)
  FILE *input_stream;        // option "i", opened "rb"
  FILE *output_stream;       // option "o", opened "wb"

  // ---- Configuration keys (and options of the same name) ----
  int32_t transform_screen;  // global screen transformation: 0, or 129..135
  int32_t aggressive_backups;
  int32_t auto_hide_mouse_cursor;
  int32_t allow_function_keys;  // F1..F10 as capture keys
  int32_t record_activity_log;
  int32_t check_for_cart_updates;
  int32_t live_notes;
  int32_t tab_width;  // code-tab tab stops at 4 x clamp(tab_width, 1, 4) pixels
  int32_t draw_tabs;
  int32_t flip_ampersand;  // mirror the '&' glyph at start-up
  int32_t screenshot_scale;
  int32_t gif_scale;
  int32_t cursor_snap;
  int32_t gif_len;         // seconds of GIF recording, 0..120
  int32_t gif_reset_mode;  // 1: saving a GIF restarts the recording
  int32_t gui_theme;
  int32_t gpio_base;  // option only
  int32_t enable_gpio;
  int32_t shift_glyphs;          // read from the file, never written back
  int32_t show_backup_messages;  // read from the file, never written back
  int32_t vistra_filter;         // cart-browser content filter
  int32_t sfx_filters;           // set by the config command only
  int32_t last_volume;           // key "volume": the sound volume to restore, 0..256

  // ---- Run-time words ----
  int32_t play_src;            // 2 once start-up is done
  int32_t rec_frames;          // GIF frames come from flip instead of the update
  int32_t perf_monitor;        // the performance monitor is drawn
  int32_t indicator_ticks;     // console steps counted for the indicator animations
  int32_t last_reset_request;  // ms of the last accepted reset request
  char ls_filter[1024];        // filter text of the last ls (a leading '*' lists every file)
  status_message_record status_message;
  char hover_text[KIRNA_STATUS_TEXT];  // second status line, shown when no message shows
  cbitmap *gif_frame;                  // 128 x 128 source of the GIF recorder
  int32_t cart_update_available;       // the next menu step offers "update cart"
  uint8_t key_inject[512];             // a key state laid over the engine's at the end of a pass
  int32_t key_inject_pending;          // 1 while key_inject waits to be laid over
  kirna_cart *dropped_cart;            // the last cart dropped on the window, until load("@dropped")
};

extern app_state app;
