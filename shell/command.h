// Pending machine commands, the status bar, the reboot, the script-error
// hook of the API, the reset glitch and the "config" console command.
//
// Main thread only.
#pragma once

#include <cstdint>

struct cbitmap;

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

// ---- The shell's side of the hooks ----------------------------------------------
// What each does is said at its hook (console/shell_hooks.h, storage/hooks.h).

int32_t shell_show_message(const char *text, int32_t ms);
void shell_run_config(const char *argument);
