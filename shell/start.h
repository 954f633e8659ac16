// The player's shell: start-up and shut-down, options and configuration
// keys, console text, pending commands and status messages, and the
// per-frame update. The record `app` is in console/app.h; the console and
// cart storage reach the shell through their hook records
// (console/shell_hooks.h, storage/hooks.h), which start-up fills in with the
// shell_ functions declared here.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct cbitmap;
struct cbuffer;

constexpr const char *KIRNA_VERSION_TEXT = "0.2.4B";

// ---- The application's four functions -----------------------------------------
// main puts them into the engine's application record (engine/app.h).

// Start-up: fills the hook records, brings up the engine and the machine,
// and in exec mode loads the cart to run (shell/start.cpp).
int brel_main_init(int argc, char **argv);
// One frame step of the player (shell/update.cpp).
int brel_main_update();
// Composes and presents the screen (shell/screen.cpp).
int brel_main_draw();
// Saves cart data, closes the option streams and shuts the engine down
// (shell/start.cpp).
int brel_main_exit();

// ---- Start-up and shut-down (shell/start.cpp) --------------------------------

// Fills the console's and storage's hook records with the shell's functions
// (brel_main_init does this first).
void install_shell_hooks();

// The embedded cart title (item 4 of the system graphics), or "".
const char *get_embedded_cart_title();
// The process's exit status once the main loop has ended: in exec mode 1
// when the program was refused or ended in an error, or when cart data could
// not be written; else 0.
int kirna_exit_status();
// Sixteen empty code tabs for the working cart; the view shows tab 0.
void create_code_tabs();
void destroy_code_tabs();
// The application record's defaults (start-up sets them on a zeroed app).
void set_default_app_config();
// Prints "a b -> rest\n": the rest of a from the first match of b ignoring
// ASCII case, or NULL when there is none.
void test_strstr(const char *a, const char *b);
// A post-mix test hook: prints "post mix len: n samples\n" and zeroes the
// samples 0, 2, 4, .. below n.
void blah(int16_t *samples, int32_t n);
// Empty in the player: it has no file-system view, file test or importer.
void open_filesystem();
void do_file_test();
void do_import();
// The export option: exports the loaded cart with the option's text as the
// export command (shell/export_b.h), root_path "./". The process's exit
// status: 0 exported, 1 not.
int do_export();
// cart_filename := the first of root_path + "untitled.kn", "untitled_1.kn"
// .. "untitled_1000.kn" that does not exist (the last when all do).
void set_untitled_filename();

// ---- Options and configuration keys (shell/options.cpp) ------------------------

// The shell's command-line options; they override "config.txt".
void process_arguments(int argc, char **argv);
// The engine's hooks for the shell's lines of "config.txt" (both return 0).
int kirna_load_config(const char *line);
int kirna_save_config(cbuffer *file);
// Keeps a non-empty path whose folder can be listed; otherwise path becomes
// the application-data folder + fallback. path holds 1024 bytes.
void init_path(char *path, const char *fallback);

// ---- Console text (shell/console.cpp) ------------------------------------------

// 1 for a printable console character (codes above 15).
int is_input_char(int code);
// The command history of the console's prompt: entries 1..commands, entry
// 1 the newest, each at most 255 characters. boot_init empties it.
constexpr int KIRNA_HISTORY = 256;
constexpr int KIRNA_HISTORY_TEXT = 256;
extern char command_history[KIRNA_HISTORY][KIRNA_HISTORY_TEXT];
extern int32_t commands;             // entries held, 0..255
extern int32_t command_history_pos;  // entries stepped back while browsing
// Adds a typed line as entry 1 (the others move down one; the oldest of a
// full history drops out) and resets the position. An empty line, or one
// equal to entry 1, is not stored.
void store_command(const char *line);
// Completes the last word (after the last blank) of the command line in
// line (size bytes) against the names in root_path + current_dir, or in
// root_path alone for a word beginning with '/'; names beginning with '.'
// are left out and case matters. One match completes the word (with "/"
// for a folder); several complete it to their common beginning and print
// "%d files" in colour 14, then every match in order. A completion that
// does not fit size is not made. Returns the number of matches.
int32_t tab_completion(char *line, int32_t size);
// Characters of text as they take room on the console: the wide glyphs
// (codes 128..255) count 2.
int32_t visual_strlen(const char *text);
// Prints "help topic: %s" and "blah". A null or empty topic is the word of
// letters a-z around the cursor of the current code tab.
void print_help_topic(const char *topic);
// The stopped machine's input: any of player 0's buttons 0..5 ends the player.
void process_immediate_mode_keypresses();
// Ends the listing and closes its search.
void close_file_listing();

// ---- Pending commands, status messages, reboot, glitch (shell/command.cpp) ------

// Carries out pstate.pending_command (pending_command_code, console/mem.h)
// and clears it.
void process_command();
// The same as show_message and show_message_2 (console/shell_hooks.h).
int32_t show_message_ex(const char *text, int32_t ms);
int32_t show_message_2_ex(const char *format, int32_t ms, int32_t a, int32_t b);
// Editor hooks, empty in the player: the count of the code tabs' tokens
// outside the running code, and the window title of the editor's view.
void calculate_dormant_tokens();
void update_window_title();
// A status message that does not slide in: start and end as given.
void set_status_message(const char *text, int32_t start, int32_t end);
// Unless the status message has more than 10 ms to run, the format into
// app.hover_text.
void show_message_hover(const char *format, int32_t a, int32_t b);
// The status bar (or the hover line) at the bottom of a 128-wide picture.
void draw_status_message(cbitmap *target);
// Rebuilds the machine and boots again.
void reboot_machine();
// One step of the reset glitch; called after every console step.
void update_reset_glitch();

// ---- Per-frame update (shell/update.cpp) ----------------------------------------

// The shell's clock (brel_get_time); tests replace it.
extern int32_t (*kirna_clock)();
// The 16.16 frame accumulator after a pass of elapsed_ms at the rate given:
// ((min(elapsed, 32000) << 16) / 1000) x rate added, a negative sum made 0,
// 0x10000 during the glitch test, then held to 0..0x20000 at 60 frames per
// second and 0..0x1FFFF otherwise.
int32_t frame_accumulator_after(int32_t accumulator, int32_t elapsed_ms, int32_t rate, int32_t fps,
                                int32_t glitch_test);
// How many passes in a row may skip their draw with this sleep per pass.
int32_t draw_skip_limit(int32_t sleep_ms);
// The draw-skip rule of a running (unpaused) pass, given the pointer: true
// when a step is due, or half a step with the pointer moved while no program
// runs (left shift held keeps it skipping); otherwise false for up to
// draw_skip_limit passes in a row, then one forced draw.
bool pass_draws(int32_t pointer_x, int32_t pointer_y);
// Reads the typed keys while a cart runs: the ctrl shortcuts, then the
// characters into the machine's typed-key queue.
void process_running_keypresses();
// Forgets the previous time stamp, pointer and skip count (start-up, tests).
void reset_frame_clock();

// ---- Dropped files (shell/dropped.cpp) -------------------------------------------

// Once per update: the file last dropped on the window (brel_state.dropped_file,
// cleared here in every case). A cart is not loaded ("can not load"); with
// the machine stopped and no cart program, "could not load cartridge" on the
// console; a name holding "knm.png" is refused; any other file not named
// ".png" goes to the dropped-file channel (above 256 KiB: "file is too large
// (256k max)"); a PNG picture backs up the sprite sheet (backup_gfx) and goes
// in screen colours to the dropped-picture channel (above 128 pixels a side,
// refused from its header: "image is too large (128 max)"). Names are
// matched ignoring case.
void handle_dropped_file();
// Dropped files reach the player through handle_dropped_file: nothing to do.
void handle_dropped_file_html();

// ---- Screen composition (shell/screen.cpp) ----------------------------------------

// Draws counted by brel_main_draw since start-up, and the time of the sixth
// (the first five include the window's start).
struct draw_counter {
  int32_t draws;
  int32_t stamp;
};
extern draw_counter boot_draws;
// Transforms a 128 x 128 8-bit bitmap in place by a screen mode (bit 6
// ignored): 1 and 3 stretch the left half, 2 and 3 the top half, 5 and 7
// mirror the left half, 6 and 7 the top half; 129 flips horizontally, 130
// vertically, 131 and 134 turn it by 180 degrees, 133 clockwise and 135
// counter-clockwise by 90. Other modes leave it.
void apply_draw_mode(cbitmap *bitmap, int32_t mode);
// The extended-palette glitch over the top-left 128 x 128 of the bitmap:
// even rows shifted or scrambled by a pattern that changes every 4 s.
void draw_extpal_glitch(cbitmap *bitmap);
// Frames the console picture (the page's top-left 128 x 128) in the framed
// screen: centred, with side bars in glow colours taken from its edges.
void draw_tv_frame(cbitmap *page);
// Destroys the work bitmaps of the framed screen and the further displays
// (made again at their next use).
void free_screen_work();

// ---- Boot (shell/boot.cpp) -------------------------------------------------------

// Enters MACHINE_BOOTING with a fresh script machine.
void boot_init();
// One step of the boot animation (step = boot_step + 4).
void move_boot();
// Installs item 3 of data.pod as the working cart, mounts items 3 onward on
// the virtual disk under their names and asks for the run. Without item 3:
// "head cart not found" and the machine stays booting.
void boot_embedded_cart();
// Mounts items 3 onward of data.pod on the virtual disk under their names
// (the working cart stays as it is).
void mount_embedded_carts();
// A boot text that update_bios_program plays; nothing in the player fills
// it. Bytes are glyphs drawn at the print cursor with the system font (4
// pixels on, 8 for codes 128 and up); '\n' goes 6 pixels down to x 0; 'C'
// (0x43) and the hex digit after it set the pen colour; 'D' (0x44) and the
// hex digit after it wait that many steps.
constexpr int KIRNA_BIOS_PROGRAM = 256;
extern char bios_program[KIRNA_BIOS_PROGRAM];
// One step of the boot text: plays it up to its next wait; at its end a
// booting machine stops in the console, printing "directory: /%s" in colour
// 12 when a current folder is set. boot_init rewinds it.
void update_bios_program();
// '0'..'9' and 'a'..'f' as 0..15; every other code 0.
int32_t boot_read_hex(int32_t c);
// Frames per second of the draws so far (0 before the sixth draw).
int32_t get_boot_fps();
int32_t boot_fps_for(const draw_counter &counter, int32_t now);
// The splash wait (MACHINE_SPLASH_WAIT): any key or button boots again.
void move_splash();
// Loads the splash picture of the splash wait: 1 when there is one. The
// player has none, so this is 0 and start-up boots at once.
int32_t load_splash_bmp();

// ---- Pause menu (shell/menu.cpp) -------------------------------------------------
// Its page is pstate.paused_menu_state (paused_menu_page, console/mem.h).

// What choosing an entry does.
enum paused_menu_action : int32_t {
  MENU_CONTINUE = 0,     // "continue", "skip": close
  MENU_RESET = 1,        // "reset cart": close, the reset glitch restarts the cart
  MENU_FAVOURITE = 2,    // the running cart's favourite mark (with its heart); not built here
  MENU_BREADCRUMB = 5,   // the run chain's label: back to the cart that loaded this one
  MENU_QUIT = 6,         // "quit", "shutdown"
  MENU_UPDATE_CART = 7,  // the newer cart version the update check found
  MENU_OPTIONS = 8,
  MENU_SOUND = 9,
  MENU_FULLSCREEN = 10,
  MENU_BACK = 11,
  MENU_KEYCONFIG = 12,
  MENU_CONTROLS = 13,
  MENU_VOLUME = 19,      // left and right change the volume
  MENU_CART_ITEM = 256,  // + 1..5: the cart's menuitem entries
};

constexpr int KIRNA_PAUSED_MENU_ITEMS = 16;
struct paused_menu_entry {
  char name[17];  // at most 16 characters, NUL-padded
  int32_t action;
};
// The entries of the page shown, built by build_paused_menu.
extern paused_menu_entry paused_menu_item[KIRNA_PAUSED_MENU_ITEMS];
extern int32_t paused_menu_items;

// Stores the page; closing an open menu empties the typed-key queue.
void set_paused_menu_state(int32_t state);
// Appends an entry (the name cut at 16 characters); NULL when the table is full.
paused_menu_entry *add_paused_menu_item(const char *name, int32_t action);
// One paused step of the main or options page: player 0's buttons move the
// selection, change a cart item or the volume, and choose; the pointer
// selects the entry it moves onto and a left click chooses it.
void process_paused_keypresses();
// The menu's page over the back page (the key configuration and the
// controls page included).
void draw_paused_menu(cbitmap *page);
// Forgets the pointer position the menu last saw.
void reset_paused_menu_pointer();
// A way into the menu for a cart that never reaches the pause check: counts
// the steps while player 0's pause key or pad button is held, and after more
// than 5 of them over more than 500 ms opens the main page (when closed) and
// blocks Escape. Nothing in the player calls it.
void update_emergency_paused_menu();

// ---- Key configuration and controls page (shell/keyconfig.cpp) ------------------

// Capture progress: the binding asked for next (13: done).
extern int32_t keyconfig_key_index;
// One capture step: once every key has been released, each key down takes
// the next binding (Backspace or Delete: the built-in keys; Escape is never
// taken, it cancels). The 13th binding saves the configuration.
void keyconfig_update();
// Escape while asking restores the bindings and leaves the key-configuration
// screen of the stopped console; once done, any key leaves it.
void keyconfig_keypress(int32_t key);
// Unfinished: the bindings go back to the copy taken at the start.
void keyconfig_close();
void keyconfig_draw(cbitmap *page);
void draw_paused_controls_menu(cbitmap *page);
// The text of controls-page line 0..3 for the current bindings.
void controls_line(int line, char *out);

// ---- Screenshots, labels and capture names (shell/capture.cpp) -------------------

// The embedded cart's title with every character but letters, digits, space,
// '-' and '_' made a space (at most 64); "kirna" for an empty title.
std::string get_output_file_name_base();
// The path of the next capture with the extension (".png", ".gif"): the
// capture name when a cart set one and no file is there or the one there is
// a capture this run wrote, else the first such name_N; without a capture
// name the first free base_N; on the desktop (made when missing) or in the cart's output
// folder. Empty when no path fits.
std::string capture_path(const char *extension, int32_t to_output_folder);
// Records a capture file this run wrote: a capture under a set name may
// replace it later (as long as it stays as written), and no other file.
void capture_written(const std::string &path);
// A 32-bit opaque copy of an 8-bit bitmap through the current palette,
// enlarged s times (nearest neighbour); NULL for a bad source or scale.
cbitmap *scaled_rgba(const cbitmap *source, int32_t s);
// The activity log: the player keeps none, so both do nothing.
void log_activity();
void flush_activity_log_buffer();

// ---- Files beside the program (shell/api_hooks.cpp) ----------------------------
// An earlier form of the cart's output folder, kept without a caller: out :=
// the program's own folder + name, or, for a program inside an application
// bundle, the folder that holds the bundle + name. Empty when the path does
// not fit in BREL_PATH_MAX bytes. Makes no folder.
char *prefix_with_file_output_path____first_attempt(const char *name, char *out);
// The same for a given program folder (with its final "/").
char *path_beside_program(const char *program_folder, const char *name, char *out);

// ---- GIF capture (shell/gif.cpp) ------------------------------------------------

// Frames held (the latest n - 1 of a ring of n = gif_len x 30, at most 3600).
int32_t video_clip_index();
// Frame i of the clip, oldest first; NULL outside 0 .. video_clip_index() - 1.
const cbitmap *video_frame(int32_t i);
// Frees the ring's bitmaps (at exit; recording makes them again).
void free_video_ring();

// Recording experiments, kept without a caller.
// Once per run: writes each frame of the clip, oldest first, halved to 64 x 64
// (each pixel the mean colour of a 2 x 2 square through the current palette)
// as a 32-bit TGA "vidout/frameNNN.tga" in the application data. Later calls
// do nothing.
void save_video();
// Run-length codes length bytes into buffer (room for 2 x length bytes) and
// returns the bytes written. Each run of up to 32,512 equal bytes is a count
// and the byte: a count below 128 in one byte, a larger one c in two,
// 0x80 | ((c - 128) >> 8) and (c - 128) & 0xFF. Longer runs are split.
int32_t rle_compress(const uint8_t *data, int32_t length, uint8_t *buffer);
// Prints the sizes the current screen (the 128 x 128 presentation bitmap)
// packs to with LZ4 and with rle_compress: "lz4: N bytes  rle: N bytes".
void record_stream();
// Collects the current screen as the next of 60 frames in a 128 x 7,680
// strip; at the 60th it run-length codes the strip, packs that with LZ4,
// prints the rate at the 30 frames a second the clip records,
// "rle+lz4: %5d k/s", and starts a new strip.
void record_test_video();

// ---- The shell's side of the hooks --------------------------------------------
// What each does is said at its hook (console/shell_hooks.h, storage/hooks.h).

void shell_print_col(const char *text, int32_t colour);    // shell/console.cpp
int32_t shell_show_message(const char *text, int32_t ms);  // shell/command.cpp
void shell_list_files();                                   // shell/console.cpp
void shell_activate_extpal_glitch();                       // shell/screen.cpp
void shell_init_editor_state();
void shell_clear_sheet_backup_flag();
void shell_cursor_cr();                              // shell/console.cpp
void shell_scroll_immediate_mode_screen(int32_t n);  // shell/console.cpp
int32_t shell_shows_tv_frame();                      // shell/screen.cpp
void shell_update_paused_menu();
int32_t shell_build_paused_menu();
int32_t shell_frame_step_mode();
int32_t shell_rec_frames();
void shell_blit_back_page(int32_t display);  // shell/screen.cpp
void shell_record_video_frame(cbitmap *screen);
void shell_reset_vistra_animation();
void shell_run_config(const char *argument);                            // shell/command.cpp
char *shell_prefix_with_file_output_path(const char *name, char *out);  // shell/api_hooks.cpp
int32_t shell_set_cart_label(cbitmap *screen);                          // shell/capture.cpp
int32_t shell_save_png_screenshot(cbitmap *screen, int32_t scale, int32_t to_output_folder);
void shell_reset_video();
int32_t shell_save_gif(int32_t scale, int32_t to_output_folder);
int32_t shell_get_current_gif_len();
void shell_close_paused_menu();
void shell_keyconfig_init();               // shell/keyconfig.cpp
void shell_install_demo_carts();           // shell/install.h
void shell_install_preloaded_bbs_carts();  // shell/install.h
int32_t shell_enter_vistra();              // shell/start.cpp
