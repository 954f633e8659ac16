// Console text: lines printed at the print cursor of the draw target with the
// system font, 32 characters a line, scrolling up at the bottom; in exec mode
// the lines go to standard output while no program runs. Also the command
// history, tab completion, the paged directory listing and the stopped
// machine's input.
//
// Main thread only.
#pragma once

#include <cstdint>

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

// ---- The shell's side of the hooks ----------------------------------------------
// What each does is said at its hook (console/shell_hooks.h, storage/hooks.h).

void shell_print_col(const char *text, int32_t colour);
void shell_list_files();
void shell_cursor_cr();
void shell_scroll_immediate_mode_screen(int32_t n);
