// The engine's lifecycle: brel_main runs the application's start-up, then
// passes of the main loop until brel_quit is set, then shuts the engine down.
// brel_init and brel_exit bring the engine up and down in a fixed, logged
// order. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/config.h"
#include "engine/mem.h"

// The engine's run-time state (the global brel_state), zeroed by brel_init.
struct engine_state {
  char app_title[256];          // names the application-data folder and the config header
  char window_title_text[256];  // the window's caption text
  const char *window_title;     // points at window_title_text, or NULL
  FILE *log[2];                 // "log.txt", and the second log of the macOS build
  brel_point mouse_wheel;       // wheel movement summed by the event pass; readers clear it
  brel_point mouse_motion;      // relative motion gathered by the event pass while locked
  brel_point mouse_delta;       // relative pointer motion while locked; readers clear it
  struct {
    int32_t button, time;
  } quick_click;         // a button released in the pass it went down
  int32_t mouse_lock;    // non-zero while the pointer is locked
  int32_t paused;        // the application's pause menu holds the program
  int32_t audio_paused;  // the mixer outputs silence
  struct {
    int32_t left, right;
  } mouse_button_keys;            // scancodes acting as mouse buttons
  int32_t window_size_set;        // brel_set_window_size was called: keep that window size
  cbuffer *audio_record;          // receives the mix while the sound layer records, or NULL
  int32_t pattern_advance_count;  // song position: written by the mixer and song start
  int32_t song_pattern;
  struct {
    int32_t freq, channels;
  } audio_requested;  // format asked for
  struct {
    int32_t freq, channels;
  } audio_obtained;  // format of the open device
  struct {
    int32_t connected, disconnected;
  } joystick_notice;        // 0x100 | index; the application clears them
  char dropped_file[1024];  // path of a file dropped on the window; the application clears it
};

extern engine_state brel_state;

extern int brel_inited;          // 1 between a completed brel_init and the start of brel_exit
extern int brel_console;         // console program: no platform layer (the player never sets it)
extern int brel_processing_gui;  // 1 while the gui dispatcher runs
extern int brel_last_mouse_x, brel_last_mouse_y;  // pointer position read in every pass
extern int brel_argc;
extern char **brel_argv;
extern char brel_argv0[512];
extern int brel_start_time;  // brel_get_time() when the engine's timer was last reset
// Live engine objects: every constructor adds 1, every destructor subtracts 1.
extern int brel_items_created;
extern int brel_quit;                // 1 ends the main loop after the current pass
extern char app_title_pending[256];  // the title as last set; survives brel_init's clearing

int brel_main(int argc, char **argv);
// From here on SIGINT, SIGTERM and SIGHUP end the main loop at the next pass,
// and the run ends through brel_exit as after a quit; a second one ends the
// process at once, by that signal. So does a closed standard output: a
// write to it that fails with EPIPE ends the main loop after that pass as
// a SIGPIPE would (SIGPIPE itself ends nothing). A signal ignored at the
// start stays ignored. For runs without a window, where no event pass
// turns the signal into a quit.
void brel_end_on_signals();
// The signal that ended the main loop (SIGPIPE for a closed standard
// output), or 0.
int brel_ending_signal();
// Ends the process by the signal taken since brel_end_on_signals (the one
// that ended the main loop; for work that never reaches it, such as an
// export, the one that came meanwhile) by its default action, so that the
// shell that started the player sees it stopped, when there was one and
// status, the run's own, is 0; otherwise returns, and the status stands: a
// failure is not hidden behind the signal.
void brel_end_by_signal(int status);
// From here on a write to a pipe nobody reads (SIGPIPE) no longer ends the
// process: the write fails with EPIPE and the writer decides. A SIGPIPE
// ignored at the start stays ignored.
void brel_outlive_closed_pipes();
// Takes signal with handler (system calls it interrupts are restarted),
// unless the signal was ignored from the start, which stays ignored.
void brel_take_signal(int signal, void (*handler)(int));
int brel_init();
int brel_exit();
// One pass of input handling without update or draw, for loops that wait on
// the user. Returns the event pass's result.
int brel_handle_messages();
// Asks not to draw or present in this pass; only calls made during
// the application's update count.
void brel_skip_frame();

void brel_set_application_title(const char *name);
void brel_set_window_title(const char *text);
int brel_console_program();
void brel_set_argv0(const char *path);
int brel_reset_timer();
int brel_get_elapsed_time();
void brel_set_paused(int flag);
int brel_restart();
