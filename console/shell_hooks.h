// The calls the console machine and cart storage make up into the
// application shell: console text, status messages, screen effects and the
// editor state. The shell defines them; programs that link the console
// without the shell (its tests, benchmarks, the pod builder) define
// stand-ins.
#pragma once

#include <cstdint>

// One console line in colour 6.
void kirna_print(const char *text);
// One console line in the colour.
void kirna_print_col(const char *text, int32_t colour);
// The format with two integer arguments, printed as one console line in colour 6.
void kirna_print_2(const char *format, int32_t a, int32_t b);
// Arms the short screen glitch that an extended screen-palette colour shows.
void activate_extpal_glitch();
// Shows a transient status message for ms milliseconds; returns when it ends.
int32_t show_message(const char *text, int32_t ms);
// Resets the editor-state words of a newly installed cart (the current code
// tab becomes 0).
void init_editor_state();
// Forgets the sprite-sheet backup taken before a dropped picture was applied.
void clear_sheet_backup_flag();
