// The calls the console machine makes up into the application shell: the
// console listing, screen effects, the editor state, the print cursor's line
// advance and scrolling, the frame end's menu and capture steps, the runner's
// and the script API's shell work. The console owns the record; the shell
// fills it in at start-up. Until then (and in programs without the shell)
// every hook keeps its default: it does nothing and reports nothing done (0,
// an empty output path, captures that fail).
//
// Console lines and status messages go through the storage hooks
// (storage/hooks.h), which the console's own calls share. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/hooks.h"

struct cbitmap;

// What a running program has written as capture files (screenshots and
// GIFs) in one run, so that it can fill no folder of the user's: at most
// CAPTURE_FILES_MAX files, each counted once however often a name the
// program set replaces it, and CAPTURE_BYTES_MAX bytes, every byte written
// counted, a failed capture's too. A capture past either fails and writes
// nothing. The user's own captures have no budget.
constexpr size_t CAPTURE_FILES_MAX = 64;
constexpr int64_t CAPTURE_BYTES_MAX = int64_t(64) << 20;
struct capture_budget {
  std::vector<std::string> files;
  int64_t bytes = 0;
  // Why the last capture failed when this budget did not refuse it: its
  // folder and the system's reason ("/home/u/Desktop/: Not a directory");
  // empty when it was written or the budget refused it.
  std::string failure;
};

struct kirna_shell_hooks {
  // Prints the next entry of the console's directory listing (ls): the listing
  // runs while pstate.listing_state is non-zero and stops at "--more--" when
  // pstate.listing_lines_left reaches 0; app.ls_filter starting with '*' lists
  // every file, otherwise only carts.
  void (*kirna_list_files)();
  // Arms the short screen glitch that an extended screen-palette colour shows.
  void (*activate_extpal_glitch)();
  // Resets the editor-state words of a newly installed cart (the current code
  // tab becomes 0).
  void (*init_editor_state)();
  // Forgets the sprite-sheet backup taken before a dropped picture was applied.
  void (*clear_sheet_backup_flag)();

  // Moves the print cursor down one line_height, scrolling the draw target
  // when it passes the bottom.
  void (*cursor_cr)();
  // Scrolls the draw target up by n rows and moves the print cursor with it.
  void (*scroll_immediate_mode_screen)(int32_t n);
  // 1 while the shell shows its framed 144x136 screen.
  int32_t (*kirna_shows_tv_frame)();

  // The frame end of flip(): the pause menu's per-frame step, and the capture
  // of one video frame while a recording runs.
  void (*update_paused_menu)();
  // Rebuilds the pause menu's entries for its current page (the main page
  // while the menu is closed); returns how many there are.
  int32_t (*build_paused_menu)();
  // 1 while frame-step mode is on (flip() then stops the program after the frame).
  int32_t (*kirna_frame_step_mode)();
  // 1 while video frames are being recorded.
  int32_t (*kirna_rec_frames)();
  // Composes display n into the presentation bitmap kirna_screen.
  void (*blit_kirna_back_page_to_kirna_screen)(int32_t n);
  void (*record_video_frame)(cbitmap *screen);

  // The runner's calls: the cart browser's animation restarts when a program
  // stops; a console command line "config ..." hands its argument (the text
  // after "config ") to the shell's settings command.
  void (*reset_vistra_animation)();
  void (*run_config)(const char *argument);

  // out (BREL_PATH_MAX bytes) := the running cart's output folder + name; the
  // folders are created. A path that does not fit leaves out empty. Returns out.
  char *(*prefix_with_file_output_path)(const char *name, char *out);
  // The screen capture of extcmd: the working cart's label := a copy of the
  // screen (0); a PNG of the bitmap at the scale (0: the setting) on the
  // desktop or in the cart's output folder (0 written, 1 not); GIF recording
  // restarted; the recording saved (9 nothing recorded, above 0 failed, else
  // written) and its length in seconds. A capture with a budget is a running
  // program's: it fails once the budget is spent and is counted in it, and
  // says in it why it failed otherwise; one without (NULL) is the user's.
  int32_t (*set_cart_label)(cbitmap *screen);
  int32_t (*save_png_screenshot)(cbitmap *bitmap, int32_t scale, int32_t to_output_folder,
                                 capture_budget *budget);
  void (*reset_video)();
  int32_t (*save_gif)(int32_t scale, int32_t to_output_folder, capture_budget *budget);
  int32_t (*get_current_gif_len)();
  // Closes the pause menu.
  void (*close_paused_menu)();
  // The console commands' shell work: the key-configuration screen's start,
  // and the demo and preloaded-cart installers (favourites saved before and
  // read again after).
  void (*keyconfig_init)();
  void (*install_demo_carts)();
  void (*install_preloaded_bbs_carts)();
};

extern kirna_shell_hooks shell_hooks;

// Puts every hook back to its default.
void reset_shell_hooks();

// Each call under its own name, so call sites read as plain calls.
inline void kirna_list_files() { shell_hooks.kirna_list_files(); }
inline void activate_extpal_glitch() { shell_hooks.activate_extpal_glitch(); }
inline void init_editor_state() { shell_hooks.init_editor_state(); }
inline void clear_sheet_backup_flag() { shell_hooks.clear_sheet_backup_flag(); }
inline void cursor_cr() { shell_hooks.cursor_cr(); }
inline void scroll_immediate_mode_screen(int32_t n) { shell_hooks.scroll_immediate_mode_screen(n); }
inline int32_t kirna_shows_tv_frame() { return shell_hooks.kirna_shows_tv_frame(); }
inline void update_paused_menu() { shell_hooks.update_paused_menu(); }
inline int32_t build_paused_menu() { return shell_hooks.build_paused_menu(); }
inline int32_t kirna_frame_step_mode() { return shell_hooks.kirna_frame_step_mode(); }
inline int32_t kirna_rec_frames() { return shell_hooks.kirna_rec_frames(); }
inline void blit_kirna_back_page_to_kirna_screen(int32_t n) {
  shell_hooks.blit_kirna_back_page_to_kirna_screen(n);
}
inline void record_video_frame(cbitmap *screen) { shell_hooks.record_video_frame(screen); }
inline void reset_vistra_animation() { shell_hooks.reset_vistra_animation(); }
inline void run_config(const char *argument) { shell_hooks.run_config(argument); }
inline char *prefix_with_file_output_path(const char *name, char *out) {
  return shell_hooks.prefix_with_file_output_path(name, out);
}
inline int32_t set_cart_label(cbitmap *screen) { return shell_hooks.set_cart_label(screen); }
inline int32_t save_png_screenshot(cbitmap *bitmap, int32_t scale, int32_t to_output_folder,
                                   capture_budget *budget = nullptr) {
  return shell_hooks.save_png_screenshot(bitmap, scale, to_output_folder, budget);
}
inline void reset_video() { shell_hooks.reset_video(); }
inline int32_t save_gif(int32_t scale, int32_t to_output_folder, capture_budget *budget = nullptr) {
  return shell_hooks.save_gif(scale, to_output_folder, budget);
}
inline int32_t get_current_gif_len() { return shell_hooks.get_current_gif_len(); }
inline void close_paused_menu() { shell_hooks.close_paused_menu(); }
inline void keyconfig_init() { shell_hooks.keyconfig_init(); }
inline void install_demo_carts() { shell_hooks.install_demo_carts(); }
inline void install_preloaded_bbs_carts() { shell_hooks.install_preloaded_bbs_carts(); }

// Formatted console lines and status messages: the format with two integer
// arguments, printed through kirna_print_col (colour 6 for kirna_print_2) or
// shown through show_message.
void kirna_print_2(const char *format, int32_t a, int32_t b);
void kirna_print_2_col(const char *format, int32_t a, int32_t b, int32_t colour);
int32_t show_message_2(const char *format, int32_t ms, int32_t a, int32_t b);
