// The program runner: turns program text into a running program of the
// console machine and runs it frame by frame.
//
// A program is compiled (run_program) into one chunk: the prelude line
// "-- kirna header", the rest of the prelude with the glyph and local-API
// definitions on line 2, the program from line 3 on, then the main-loop
// epilogue. It runs in slices (run_slice), one per frame step of the shell,
// each with a budget of 0x800000 / fps virtual cycles; a slice is made of
// sections, and the garbage collector runs only between sections. Failures
// are reported on the console (kirna_print_col) and kept in
// pstate.error_text.
//
// Main thread only.
#pragma once

#include <cstdint>

struct lua_State;

// ---- Script threads ----------------------------------------------------------

// The cart's script state; kept while the cart is stopped so that "resume"
// continues it. Null until the first reset_lua_machine.
extern lua_State *L0_cart;
// A thread of L0_cart's state on which console commands run with the cart's
// globals.
extern lua_State *L0_command;
// The thread that runs now: L0_cart or L0_command.
extern lua_State *L0;

// ---- Limits ------------------------------------------------------------------

constexpr int32_t KIRNA_CHAR_LIMIT = 0x10000;  // characters of cart code after flattening
constexpr int32_t KIRNA_TOKEN_LIMIT = 8192;
constexpr int32_t KIRNA_TOKEN_OVERHEAD = 12;      // heap bytes counted per code token
constexpr int32_t KIRNA_CODE_BUFFER = 0x40000;    // the assembled program text, its terminator included
constexpr int32_t KIRNA_FRAME_CYCLES = 0x800000;  // cycles per second of console time
constexpr int32_t KIRNA_SECTIONS_PER_SLICE = 8192;
constexpr int32_t KIRNA_GC_STRIKES = 64;  // above: every section collects in full

// How the last program ended (pstate.run_result). The shell reads it to end
// exec mode with the right status.
enum run_result_code : int32_t {
  RUN_NONE = 0,     // nothing compiled yet
  RUN_RUNNING = 1,  // compiled or resumed, not ended
  RUN_ENDED = 2,    // its main chunk returned
  RUN_STOPPED = 3,  // stopped by the shell (stop(), the pause menu); set by the shell
  RUN_REFUSED = 4,  // not compiled: too many characters or tokens, an include, no room
  RUN_SYNTAX_ERROR = 5,
  RUN_RUNTIME_ERROR = 6,
  RUN_OUT_OF_MEMORY = 7,     // the heap stayed over the limit after the collections
  RUN_HOST_ALLOC_ERROR = 8,  // a runtime error while the allocator refused a block
};

// Why the last program was suspended (pstate.suspend_reason).
enum suspend_reason_code : int32_t {
  SUSPEND_NONE = 0,       // a program runs, or none was suspended since the last start
  SUSPEND_BY_RUNNER = 1,  // it ended, failed or was stopped through the runner
  SUSPEND_BY_SHELL = 2,   // the shell stopped it to run another cart (the cart update)
};

// Which main loop the running cart has (pstate.mainloop_exists). The
// prelude's script sets it through _set_mainloop_exists with these numbers.
enum mainloop_code : int32_t {
  MAINLOOP_NONE = 0,
  MAINLOOP_CART = 1,      // the cart's own _mainloop
  MAINLOOP_EPILOGUE = 2,  // built by the epilogue around _update and _draw
};

// ---- The runner --------------------------------------------------------------

// Replaces the cart's script state: closes the old one, makes a new one with
// the console's allocator, its command thread and the console API.
void reset_lua_machine();
// The machine's run-time state at a program start: the register page, clip,
// counters, print and serial state.
void reset_runtime_state();
// Starts the working cart (pitem[0]): merges its code tabs, resets the
// script state, copies its ROM data into RAM and compiles its code. The
// program runs from the next slice.
void run_cart();
// Compiles and starts a program text (is_command 1: a console command line,
// 0: cart code), or continues the stopped cart for "resume", "resume()",
// "r" and "." (one frame). Success shows as MACHINE_RUNNING; failure as
// printed messages and pstate.run_result.
void run_program(const char *text, int32_t is_command);
lua_State *get_current_L0();
// L0 = L0_command when which is non-zero, else L0_cart.
void set_lua_thread(int32_t which);

// The cart-server id in a file name: the run of 0-9, a-z, '_' and '-' just
// before ".kn" (found without regard to case); empty when ".kn" is absent
// or starts the name. The result lives in a module buffer until the next call.
const char *get_lid_from_filename(const char *name);
// 1 when the path lies in the cart-server cache (application data + "bbs/").
int32_t is_bbs_cart_file(const char *path);
// Always 1 in this build.
int32_t is_sandboxed_cart_file(const char *name);

// ---- Slices and the CPU budget -----------------------------------------------

// One frame's worth of the program: sections until one ends without the
// allocator asking for another (at most KIRNA_SECTIONS_PER_SLICE).
void run_slice();
// One resume of L0, with the collector step and the memory check before it.
void run_slice_section();
// Stops the running program (a cart stays resumable) and puts the draw
// state back for the console.
void suspend_program();
// Undoes a stop's camera and clip changes and sets MACHINE_RUNNING.
void continue_program();
// Charges max(units, 1) * 2 cycles to the slice and to cycles_since_flip; a
// negative count charges nothing.
void spend_cpu(int32_t units);
// The same at one cycle per unit.
void spend_cpu_8MHz(int32_t units);
// which 0: script cycles of this frame so far; otherwise cycles_since_flip.
int32_t get_cpu_cycles_since_flip(int32_t which);
void kirna_register_cycles_spent_in_skipped_frames(int32_t cycles);
// Keeps at most 254 characters of a failing assert's message (null clears it).
void kirna_assert_message(const char *text);
// The adaptive frame rate, once per frame of the built main loop.
void update_frame_rate();
// A stopwatch on the process CPU-time clock; nanoseconds, wrapping.
void timer_start();
int32_t timer_end();

// ---- Performance monitor ------------------------------------------------------

// One frame sample of the performance monitor.
struct resource_sample {
  int32_t memory;       // heap + code overhead in KiB as 16.16 (bytes x 64), at most 2048 KiB
  int32_t cpu;          // script cycles of the frame as a 16.16 fraction of its budget
  int32_t system;       // cycles_since_flip as the same fraction
  int32_t colour;       // 6; 14 below the target frame rate; 7 after an overrun
  int32_t skipped;      // main-loop passes without a frame step
  int32_t accumulator;  // the shell's frame accumulator
  int32_t engine_fps;
  int32_t reason;  // last decision of update_frame_rate: 2, 8, 9, 10, 11 or 0
};
constexpr int KIRNA_RESOURCE_SAMPLES = 64;
extern resource_sample resource_ring[KIRNA_RESOURCE_SAMPLES];
extern int32_t resource_ring_index;  // the slot being filled

// Completes the current sample and moves to the next slot (cleared).
void record_resource_data();
// (cycles << 16) / the frame budget at target_fps, in 64 bits.
int32_t cycles_2_frame_capacity(int32_t cycles);
// The monitor's graph and figures, drawn into a 128x128 bitmap while a cart
// runs; the CPU spinner, drawn while a cart has spent 120 frames' budget
// without ending its frame.
struct cbitmap;
void draw_resource_data(cbitmap *bitmap);
void draw_cpu_spinner(cbitmap *bitmap);

// ---- Error reports ------------------------------------------------------------

// Prints one report line in the colour and appends it, with "\n", to
// pstate.error_text (cut at the buffer's end).
void error_kirna_print_col(const char *text, int32_t colour);
void clear_error_text();
// The useful part of a compiler message, or null when the report is
// complete without it (an unclosed block is reported here).
const char *extract_syntax_error(const char *message, int32_t with_line);
// Prints what is useful of a runtime error message.
void extract_runtime_error(const char *message);
// Prints the traceback of a failed thread with tab-relative lines.
void print_traceback(lua_State *thread);
// The syntax error report of a failed compile (message on top of L0).
void report_syntax_error(const char *program_text, int32_t is_command);
// The runtime error report of a failed resume (message on top of L0).
void report_runtime_error();
// Line n (from 1) of the text, without its line break, "<eof>" when there is
// none; with flatten, of the text with its includes flattened. The result
// lives until the next call.
const char *get_nth_line_ex(const char *text, int32_t n, int32_t flatten);
const char *get_nth_line(const char *text, int32_t n);
const char *get_nth_line_raw(const char *text, int32_t n);
// Moves the code view's cursor to the line (from 1) of the tab.
void navigate_to_error_line(int32_t line, int32_t tab);

// ---- Program texts --------------------------------------------------------------

// Line 1 "-- kirna header", a line break, then the prelude's one long line.
extern const char program_prelude[];
// Line 2 continued: the glyph constants, and the local aliases of API functions.
extern const char program_glyph_line[];
extern const char program_local_api_line[];
// After cart code: builds and runs the main loop (starts with a line break).
extern const char mainloop_epilogue[];
// After a console command.
extern const char command_epilogue[];

// ---- The runner's script functions ----------------------------------------------
// Registered by add_c_functions (console/api.h).

int kn_superyield(lua_State *L);                // __superyield()
int kn__yielded_to_escape_slice(lua_State *L);  // __yielded_to_escape_slice([n | co])
int kn_update_framerate(lua_State *L);          // _update_framerate()
int kn_set_fps(lua_State *L);                   // _set_fps(n)
int kn_set_mainloop_exists(lua_State *L);       // _set_mainloop_exists(n)
int kn_mark_cpu(lua_State *L);                  // _mark_cpu(i)
int kn_update_buttons(lua_State *L);            // _update_buttons(n)
int kn_menuitem(lua_State *L);                  // _menuitem(i [, label])
int kn_get_menu_item_selected(lua_State *L);    // _get_menu_item_selected(i)

// ---- The run chain (console/run_chain.cpp) ---------------------------------------
// The breadcrumbs of carts that loaded each other: each entry remembers the
// cart to go back to and the parameter it ran with. At most
// KIRNA_RUN_CHAIN_MAX - 1 entries are ever in use. An entry's file name
// holds any working cart's file name whole, so going back finds the cart
// wherever it lies; labels longer than their field are cut.

constexpr int KIRNA_RUN_CHAIN_MAX = 512;

struct run_chain_entry {
  char cart_filename[1024];  // as long as pstate.cart_filename
  char label[32];
  char parameter[1028];
  int32_t pending;  // 1 while the entry's cart still has to be downloaded
};

// Pushes the file, label and pending flag with the current run_param, while
// fewer than KIRNA_RUN_CHAIN_MAX - 1 entries are in use.
void add_run_chain_item(const char *file, const char *label, int32_t pending);
// Empties the chain; the devkit notice shows again at its next use.
void reset_run_chain();
void pop_run_chain();
int32_t run_chain_items();
// The top entry's label, file name or parameter; null when the chain is empty.
const char *get_run_chain_label();
const char *get_run_chain_filename();
const char *get_run_chain_param_str();
// A pending top entry is removed (its download failed) or confirmed.
void run_chain_cancel_pending();
void run_chain_confirm_pending();
// Goes back one step: the top entry's cart becomes the working cart (when it
// loads) and runs at the next update with the parameter it ran with; the
// entry is removed and the pause menu closes. Nothing with an empty chain.
void follow_current_breadcrumb();
