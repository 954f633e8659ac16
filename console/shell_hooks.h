// The calls the console machine and cart storage make up into the
// application shell: console text, status messages, screen effects, the
// editor state, the print cursor's line advance and scrolling, and the frame
// end's menu and capture steps. The shell defines them; programs that link
// the console without the shell (its tests, benchmarks, the pod builder) define
// stand-ins.
#pragma once

#include <cstdint>

struct cbitmap;

// One console line in colour 6.
void kirna_print(const char *text);
// One console line in the colour.
void kirna_print_col(const char *text, int32_t colour);
// The format with two integer arguments, printed as one console line in colour 6.
void kirna_print_2(const char *format, int32_t a, int32_t b);
// The same in the colour given.
void kirna_print_2_col(const char *format, int32_t a, int32_t b, int32_t colour);
// Prints the next entry of the console's directory listing (ls): the listing
// runs while pstate.listing_state is non-zero and stops at "--more--" when
// pstate.listing_lines_left reaches 0; app.ls_filter starting with '*' lists
// every file, otherwise only carts.
void kirna_list_files();
// Arms the short screen glitch that an extended screen-palette colour shows.
void activate_extpal_glitch();
// Shows a transient status message for ms milliseconds; returns when it ends.
int32_t show_message(const char *text, int32_t ms);
// The format with two integer arguments as a status message.
int32_t show_message_2(const char *format, int32_t ms, int32_t a, int32_t b);
// Resets the editor-state words of a newly installed cart (the current code
// tab becomes 0).
void init_editor_state();
// Forgets the sprite-sheet backup taken before a dropped picture was applied.
void clear_sheet_backup_flag();

// Moves the print cursor down one line_height, scrolling the draw target
// when it passes the bottom.
void cursor_cr();
// Scrolls the draw target up by n rows and moves the print cursor with it.
void scroll_immediate_mode_screen(int32_t n);
// 1 while the shell shows its framed 144x136 screen.
int32_t kirna_shows_tv_frame();

// The frame end of flip(): the pause menu's per-frame step, and the capture
// of one video frame while a recording runs.
void update_paused_menu();
// Rebuilds the pause menu's entries for its current page (the main page
// while the menu is closed); returns how many there are.
int32_t build_paused_menu();
// 1 while frame-step mode is on (flip() then stops the program after the frame).
int32_t kirna_frame_step_mode();
// 1 while video frames are being recorded.
int32_t kirna_rec_frames();
// Composes display n into the presentation bitmap kirna_screen.
void blit_kirna_back_page_to_kirna_screen(int32_t n);
void record_video_frame(cbitmap *screen);

// The runner's calls: the cart browser's animation restarts when a program
// stops; a console command line "config ..." hands its argument (the text
// after "config ") to the shell's settings command.
void reset_vistra_animation();
void run_config(const char *argument);

// ---- Calls of the script API --------------------------------------------------

// out (BREL_PATH_MAX bytes) := the running cart's output folder + name; the
// folders are created. Returns out.
char *prefix_with_file_output_path(const char *name, char *out);

// The screen capture of extcmd: the working cart's label := a copy of the
// screen (0); a PNG of the bitmap at the scale (0: the setting) on the
// desktop or in the cart's output folder (0 written, 1 not); GIF recording
// restarted; the recording saved (9 nothing recorded, above 0 failed, else
// written) and its length in seconds.
int32_t set_cart_label(cbitmap *screen);
int32_t save_png_screenshot(cbitmap *bitmap, int32_t scale, int32_t to_output_folder);
void reset_video();
int32_t save_gif(int32_t scale, int32_t to_output_folder);
int32_t get_current_gif_len();
// Closes the pause menu.
void close_paused_menu();
// The console commands' shell work: the key-configuration screen's start,
// and the demo and preloaded-cart installers (favourites saved before and
// read again after).
void keyconfig_init();
void install_demo_carts();
void install_preloaded_bbs_carts();
