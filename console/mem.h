// The console machine: the machine record `pstate`, its hardware-register
// page 0x5F00-0x5F7F, the 64 KiB memory map with its single-byte access, the
// bulk copy and fill operations, and the script allocator.
//
// Every memory operation takes a `ram_base` and a cart: the machine record
// with its `ram_cart` for the running machine, or null with any cart to read
// or fill that cart object in the cart-image layout (0x0000-0x42FF, whose
// bytes storage/image.h defines). Every address is taken modulo 0x10000 and
// every value byte is its low 8 bits.
//
// Main thread only, except where a field says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

struct cbitmap;
struct cpod;
struct ctext;
struct kirna_cart;

// The decoded hardware registers, read directly by the drawing, print and
// screen code. Registers 0x5F00-0x5F7F not listed here live in `ram` alone.
struct draw_state {
  int32_t draw_pal[16];       // 0x5F00-0x5F0F; bit 4 marks the colour transparent for sprites
  int32_t screen_pal[16];     // 0x5F10-0x5F1F; bit 7 selects the extended colours
  int32_t second_pal[16];     // 0x5F60-0x5F6F; low nibble for pattern bit 0, high for bit 1
  int32_t clip_rect[4];       // 0x5F20-0x5F23: x0, y0, x1, y1 (x1 and y1 exclusive)
  int32_t pen_colour;         // 0x5F25
  int32_t cursor_x;           // 0x5F26
  int32_t cursor_y;           // 0x5F27
  int32_t print_home_x;       // 0x5F24: the x a new line returns to
  int32_t line_height;        // no register; 6 after a program start
  int32_t camera_x;           // 0x5F28-0x5F29, signed 16 bits
  int32_t camera_y;           // 0x5F2A-0x5F2B, signed 16 bits
  int32_t screen_mode;        // 0x5F2C
  int32_t plane_mask_byte;    // 0x5F5E as last written
  int32_t write_mask;         // its low nibble
  int32_t read_mask;          // its high nibble
  int32_t fill_pattern;       // 0x5F31-0x5F33 as bits 0-7, 8-15, 16-23
  int32_t line_end_x;         // 0x5F3C-0x5F3D, signed 16 bits
  int32_t line_end_y;         // 0x5F3E-0x5F3F, signed 16 bits
  int32_t line_restart;       // 0x5F35: the next line only records its point
  int32_t mouse_activity;     // no register; mouse movement bits for stat()
  int32_t colour_fillp_mode;  // 0x5F34 (reads give the ram byte)
};

constexpr int KIRNA_PLAYERS = 8;
constexpr int KIRNA_BUTTONS = 8;  // 0 left, 1 right, 2 up, 3 down, 4 O, 5 X, 6 pause, 7 none

// Input state of eight players; the register page reaches `button_held` only
// (0x5F4C-0x5F53).
struct button_state {
  int32_t button_held[KIRNA_PLAYERS][KIRNA_BUTTONS];  // 1 while down this step
  int32_t held_before[KIRNA_PLAYERS][KIRNA_BUTTONS];  // button_held of the previous step
  int32_t blocked[KIRNA_PLAYERS][KIRNA_BUTTONS];      // held when input was taken over, not yet released
  int32_t btnp[KIRNA_PLAYERS][KIRNA_BUTTONS];         // pressed this step (new press or repeat tick)
  int32_t mouse_wheel_x, mouse_wheel_y;               // copied from the engine each step
  int32_t mouse_rel_x, mouse_rel_y;
  int32_t forced[KIRNA_PLAYERS];  // -1 none; else bit b forces button b down
  int32_t repeat_countdown[KIRNA_PLAYERS][KIRNA_BUTTONS];
};

constexpr int KIRNA_PATH = 1024;
constexpr int KIRNA_HASH = 41;
constexpr int KIRNA_DISPLAYS = 4;
constexpr int KIRNA_CODE_TABS = 16;
constexpr int KIRNA_CART_DATA_WORDS = 64;
constexpr int KIRNA_MENU_ITEMS = 6;  // entries 1..5 used

// ---- The machine's state words ----------------------------------------------
// Each names the values of one int32_t word of the machine record. The
// numbers are fixed: the record is zeroed and range-cleared as bytes, so 0
// is always the resting state.

// What the machine does (machine_state).
enum machine_state_code : int32_t {
  MACHINE_STOPPED = 0,      // the console: no program runs
  MACHINE_RUNNING = 1,      // a cart or a console command runs
  MACHINE_BOOTING = 2,      // the boot animation
  MACHINE_SPLASH_WAIT = 3,  // the splash picture waits for a key (never entered in the player)
};

// The one view the player shows (current_view); the editor's views are not
// built.
enum machine_view_code : int32_t {
  VIEW_CONSOLE = 0,
};

// The command the shell carries out at the top of the next update pass
// (pending_command); anything may ask for one, and the screen is not drawn
// while one waits.
enum pending_command_code : int32_t {
  COMMAND_NONE = 0,
  COMMAND_RUN = 1,             // run the working cart
  COMMAND_STOP = 2,            // suspend the program
  COMMAND_REBOOT = 3,          // rebuild the machine and boot again
  COMMAND_STOP_AND_RESET = 4,  // suspend, then a fresh script machine
  COMMAND_REBOOT_ALT = 5,      // the same as COMMAND_REBOOT; nothing in the player asks for it
  COMMAND_RESET = 6,           // a fresh script machine
};

// The console's file listing, printed a line per step (listing_state).
enum listing_state_code : int32_t {
  LISTING_IDLE = 0,
  LISTING_FOLDERS = 1,   // printing the folders
  LISTING_TO_FILES = 2,  // the folders are done; the files' search starts next
  LISTING_FILES = 3,     // printing the files
};

// A screen that the stopped machine shows in place of the console
// (special_mode).
enum special_mode_code : int32_t {
  SPECIAL_NONE = 0,
  SPECIAL_KEYCONFIG = 1,     // the key-configuration screen
  SPECIAL_CART_BROWSER = 2,  // the cart browser (vistra)
};

// The cart library client's one download slot (download_state). The quiet
// update check is the one state below zero, so that a state above
// DOWNLOAD_IDLE is a download the player shows and lets the user cancel.
enum download_state_code : int32_t {
  DOWNLOAD_CHECKING = -1,  // the update check for a launched cart runs
  DOWNLOAD_IDLE = 0,
  DOWNLOAD_RUNNING = 1,
  DOWNLOAD_FINISHED = 2,  // the file arrived; the poll takes it next
  DOWNLOAD_FAILED = 3,
};

// The pause menu's page (paused_menu_state).
enum paused_menu_page : int32_t {
  MENU_CLOSED = 0,
  MENU_PAGE_MAIN = 1,
  MENU_PAGE_KEYCONFIG = 2,
  MENU_PAGE_CONTROLS = 3,
  MENU_PAGE_OPTIONS = 4,
};

// The console machine. One zero-filled global instance, `pstate`; the shell
// creates its surfaces, pods, code tabs and `ram_cart`. The words after
// `capture_name` belong to the runner and to the shell's settings and state
// that the console reads.
struct machine_record {
  int32_t boot_step;          // step of the boot animation
  int32_t frame_ticks;        // 60 Hz tick counter of the running cart
  int32_t cycles_since_flip;  // system cycles charged since the last flip
  int32_t skipped_frame_cycles;
  cbitmap *draw_target;  // what console drawing and the screen page 0x6000-0x7FFF reach
  cbitmap *display_page[KIRNA_DISPLAYS];
  cbitmap *kirna_screen;  // presentation bitmap composed from a display page
  int32_t hold_frame;
  int32_t reset_glitch_frames;  // > 0: writes to 0x4300-0x5EFF through kirna_poke are dropped
  int32_t exec_mode;
  cpod *data_pod;
  kirna_cart *boot_cart;
  cpod *system_gfx;
  cpod *system_font;
  ctext *code_tab[KIRNA_CODE_TABS];
  ctext *code_tab_view;
  int32_t current_code_tab;  // 0..15
  char root_path[KIRNA_PATH];
  char current_dir[KIRNA_PATH];
  char cdata_path[KIRNA_PATH];
  char cart_filename[KIRNA_PATH];
  char cart_hash[KIRNA_HASH];
  char running_cart_hash[KIRNA_HASH];
  char loaded_cart_hash[KIRNA_HASH];
  char cdata_id[KIRNA_PATH];                 // empty: no cart data opened
  int32_t cart_data[KIRNA_CART_DATA_WORDS];  // mapped at 0x5E00-0x5EFF
  char running_cart_id[KIRNA_PATH];
  char running_filename[KIRNA_PATH];
  char other_cart_file[KIRNA_PATH];  // cart file last used by reload()/cstore() with a name
  int32_t machine_state;             // machine_state_code
  int32_t current_view;              // machine_view_code
  int32_t pending_command;           // pending_command_code: for the next update pass
  int32_t running_is_cart;
  int32_t load_indicator;
  int32_t reload_indicator;
  struct draw_state draw_state;
  int32_t lua_memory;  // bytes counted by the script allocator
  struct button_state button_state;
  int32_t mainloop_exists;     // mainloop_code (console/run.h)
  int32_t music_channel_mask;  // read by the audio thread
  int32_t audio_fx[4];         // 0x5F40-0x5F43; read by the audio thread
  int32_t section_count;       // slice sections since the program started
  char run_param[1025];
  char next_run_param[1025];
  char menu_item[KIRNA_MENU_ITEMS][64];
  uint8_t menu_item_selected[KIRNA_MENU_ITEMS];
  kirna_cart *ram_cart;  // the cart that backs 0x0000-0x42FF of the running machine
  uint8_t ram[0x10000];  // flat image of the address space (see kirna_poke)
  int32_t compiling;     // 1 while a program is being compiled
  int32_t devkit_notice_shown;
  int32_t code_overhead;  // token count x 12 of the running program
  int32_t fps;            // frame rate in effect
  int32_t target_fps;     // frame rate asked for
  int32_t cpu_marks[6];   // three cycle marks, then three time marks
  int32_t buttons_read;
  int32_t cart_data_dirty;               // set by a write that changes a cart-data word
  int32_t last_cart_data_save;           // milliseconds
  int32_t cdata_save_failed;             // 1 once a cart-data write failed (an exec run then ends with 1)
  int32_t cdata_save_failing;            // 1 while the last cart-data write failed (reported once)
  int32_t cdata_unreadable;              // 1 while the open cart data's file was there but could not be read
  int32_t section_requested;             // set by the allocator when the memory limit is crossed
  int32_t gc_strikes;                    // frames over the memory limit
  int32_t host_alloc_failed;             // set when the allocator refused a block
  int32_t listing_state;                 // listing_state_code: the console's file listing
  int32_t listing_lines_left;            // entries the listing may still print before "--more--"
  int32_t special_mode;                  // special_mode_code
  int32_t save_overwrite_armed;          // set by save() refusing an existing file,
  char save_overwrite_path[KIRNA_PATH];  // which holds for this path only
  char assert_message[256];
  uint8_t typed_key_queue[256];
  int32_t typed_key_count;
  int32_t current_display;  // display index last selected by set_draw_display
  char capture_name[64];

  // ---- The program runner (console/run.h) and the shell words it shares ----
  int32_t fps_history[30];         // the engine's frame rate at the last 30 cart frames
  int32_t cpu_load[2];             // previous, latest frame load (16.16 fraction of a frame)
  int32_t fps_penalty;             // ms added to the frame time after repeated drops, 0..5
  int32_t last_fps_drop_time;      // ms of the last drop from 60 to 30
  int32_t suspend_reason;          // suspend_reason_code (console/run.h)
  int32_t frame_step_mode;         // 1: flip stops the program after the frame
  int32_t cart_resumable;          // 1 from run_cart until the cart's main chunk returns
  int32_t program_has_draw;        // the program text holds " _draw"
  int32_t menu_item_fired;         // the pause menu holds screen and audio until the next slice
  int32_t global_api;              // configuration key: compile without the local-API line
  int32_t host_framerate_control;  // configuration key: the frame rate may drop on a slow host
  int32_t frame_overrun;           // set by the shell when a frame ran late
  int32_t draw_time;               // ms the shell spent drawing the last frame
  int32_t frame_accumulator;       // the shell's 16.16 frame steps owed
  int32_t extpal_glitch_end;       // ms
  int32_t download_state;          // download_state_code: the cart library client's slot
  int32_t download_result;         // its result code, read by stat(107)
  int32_t error_line;              // line of the last error report (the editor's jump target)
  int32_t run_result;              // how the last program ended (run_result_code, console/run.h)
  int32_t error_text_length;
  char error_text[0x2000];  // every line of the last error report, each with "\n"

  // ---- The shell's words that the buttons read (console/button.h) ----
  // Configuration key: scancodes of player 0 left, right, up, down, O, X,
  // player 1 left, right, up, down, O, X, then player 0 pause (13 used);
  // 0 keeps the built-in keys of that button.
  int32_t button_keys[16];
  int32_t joystick_index;        // first player served by controller 0
  int32_t paused_menu_state;     // paused_menu_page
  int32_t paused_menu_selected;  // index of the selected pause-menu item
  int32_t glitch_test;           // non-zero while the automated reset-glitch test runs
};

extern machine_record pstate;

// The machine's side of destroying a cart record (storage's cart_destroyed
// hook): stops the cart's song and sound effects, and clears `ram_cart` (and a
// draw target in its sprite sheet) when it was this cart.
void forget_destroyed_cart(kirna_cart *cart);

// The register page's power-on bytes, 0x5F00-0x5F7F in address order.
extern const uint8_t initial_state[128];

// The form of a 256-byte page's backing store. Bit 3 marks one byte per
// address; the gfx and screen kinds hold two pixels per address.
enum mem_page_kind : uint8_t {
  PAGE_SPECIAL = 0,  // a field of its own per byte (flags, music, sfx, cart data, registers, GPIO)
  PAGE_GFX = 1,      // sprite-sheet pixels
  PAGE_SCREEN = 2,   // draw-target pixels
  PAGE_MAP = 8,      // map cells
  PAGE_RAM = 9,      // flat ram, 0x4300-0x5DFF
  PAGE_UPPER = 10,   // flat ram, 0x8000-0xFFFF
};
constexpr uint8_t PAGE_ONE_BYTE = 8;

// The kind of every page, indexed by the address's high byte.
extern const mem_page_kind mem_section[256];

// Memory limits of the script heap (counted bytes plus the code overhead).
constexpr int32_t KIRNA_MEMORY_SOFT_LIMIT = 0x204000;   // above: a collection is requested
constexpr int32_t KIRNA_MEMORY_HARD_LIMIT = 0x4000000;  // above: allocations fail

// ---- Single bytes -----------------------------------------------------------

void kirna_poke(machine_record *ram_base, kirna_cart *cart, int32_t address, int32_t value);
// 0..255.
int32_t kirna_peek(machine_record *ram_base, kirna_cart *cart, int32_t address);

// The peek operators "@", "%" and "$" on the running machine (the language's
// peek hooks): the address is a script number (its integer part, wrapped to
// 16 bits); the result is the byte, the signed 16-bit word or the raw 32-bit
// word as a script number.
int32_t kirna_peek_1(int32_t address);
int32_t kirna_peek_2(int32_t address);
int32_t kirna_peek_4(int32_t address);

// ---- Ranges -----------------------------------------------------------------
// Lengths below 1 do nothing. Whole pages of the flat, map and pixel kinds are
// moved through their stores; the rest goes through kirna_poke/kirna_peek.

// Overlapping ranges that do not wrap past 0xFFFF copy as if through a buffer.
void kirna_memcpy(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src, int32_t length);
void kirna_memset(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t value, int32_t length);
// Copies from the working cart's image (read without a machine record) to dest.
// Lengths of 32768 and more do nothing.
void kirna_reload(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src, int32_t length);
// Copies length bytes of the running machine's memory from src into the
// working cart (pitem[0]) at dest, then saves the working cart to
// cart_filename as a text cart. Returns length when it was saved; 0 when
// there is no file name or the save failed (a PNG name always fails: this
// build writes no PNG carts). The bytes stay in the working cart either way.
// ram_base and cart are unused: the source is always pstate and its ram_cart.
int32_t kirna_cstore(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src, int32_t length);
// One chunk of a copy: n <= 256 bytes, each range inside one page.
void kirna_memcpy_segment(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src, int32_t n);
// Byte-by-byte forms of the copy and the fill: rising when dest < src, else
// falling; the copy refuses lengths of 32768 and more.
void kirna_memcpy_simple(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t src,
                         int32_t length);
void kirna_memset_simple(machine_record *ram_base, kirna_cart *cart, int32_t dest, int32_t value,
                         int32_t length);

// ---- The register page ------------------------------------------------------

// The register page at a program start: the page is zero-filled through the
// poke path, the view registers 0x5F54-0x5F57 are written, and the decoded
// fields get their start values while their ram bytes stay 0. cursor_y, both
// random words and 0x5F37 carry over; cursor_x and print_home_x become 0.
void reset_registers_for_program();
// The script's reset(): the defaults written through kirna_poke (every side
// effect runs), the print cursor and home kept, the random generator reseeded
// from the clock; charges 16 units.
void reset_registers_to_defaults();

// Empty: the editor's help tip is not drawn in this build.
void draw_help_tip();
// Empty: the font is not reloaded in this build. The runner's stop calls it.
void reload_font();
// Once per update pass: every code tab takes the shell's glyph-escape
// setting, which stays 0 (glyphs pass copy and paste unescaped) in the player.
void update_punycode_encoding();

// ---- Script allocator -------------------------------------------------------

// The script language's allocator (lua_Alloc). Every block carries its
// counted size, the bytes it adds to pstate.lua_memory, in front of it; blocks
// created uncounted stay uncounted when resized. A block counts its size on
// the 32-bit layout, which the language gives in kirna_layout_size (its own
// size when none is given), so that a program has the same figures on every
// host. Crossing the soft limit requests a collection (section_requested,
// superyield); above the hard limit every allocation and resize fails after
// "host allocation error" is printed.
void *kirna_lua_alloc(void *ud, void *block, size_t old_or_type, size_t size);
// The counted size of a block that kirna_lua_alloc returned.
int32_t kirna_lua_counted_size(const void *block);
