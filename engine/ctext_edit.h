// Editing operations on a text buffer (engine/ctext.h), written for program
// text: inserting and removing, the selection, clipboard copy and paste,
// moving and duplicating lines, line comments ("--"), searching, and the
// character classes behind word-wise movement and double clicks.
//
// Each operation records its own undo snapshots, so that one undo step
// covers a word typed, a line moved or a block commented. Three kinds are
// taken: a snapshot (brel_backup_ctext: a step only when the text changed),
// a snapshot with view (brel_backup_ctext_allow_view) and a line-change
// snapshot (brel_backup_ctext_if_editing_newline).
//
// Offsets held in the record (cursor, selection) may be anything: every
// operation reads them clamped to the text, so none reads or writes outside
// it, and the text never grows past its capacity. Main thread only.
#pragma once

#include <cstdint>

#include "engine/ctext.h"

// Converters between the text's bytes and the clipboard's text. Each returns
// a new block from brel_malloc for the caller to brel_free, or NULL. Without
// converters installed the bytes pass unchanged.
struct ctext_glyph_converters {
  char *(*to_clipboard)(const char *glyphs, int keep_letters);
  char *(*from_clipboard)(const char *text);
};
// Installs the converters (NULL members: unchanged bytes).
void brel_set_ctext_glyph_converters(const ctext_glyph_converters &converters);

// Character classes: 1 word characters (letters, digits, "_", 128..255 and
// NUL), 2 punctuation, 0 everything else (blanks and control codes).
int get_char_cat(int character);
// The class of the last character typed into any text; -1 at start.
extern int last_insert_char_cat;

// Inserts one character at the cursor when the text is shorter than its
// capacity; the cursor moves past it and the selection collapses there. A
// word character that follows one takes only a line-change snapshot.
void ctext_insert_character(ctext *text, int character);
// Inserts s at offset when 0 <= offset <= length and the result fits the
// capacity; every CR of the combined text is dropped. With move, the cursor
// advances by the bytes inserted and the selection collapses there. No snapshot.
void ctext_insert_text_ex(ctext *text, const char *s, int32_t offset, int move);
void ctext_insert_text(ctext *text, const char *s, int32_t offset);
// Removes count characters at offset (the text ends at offset when fewer
// follow); returns the new length. No snapshot, no cursor change.
int32_t ctext_remove_text(ctext *text, int32_t offset, int32_t count);

// Deletes the selection; the cursor and both ends go to its start.
void ctextfield_delete_selected(ctext *text);
// Puts the selection on the clipboard, converted (glyph_escape passed on).
// preemptive: the platform's early claim of the clipboard comes first.
void ctextfield_copy(ctext *text, int preemptive);
// The clipboard text converted to the text's bytes, A..Z lowered first unless
// keep_letters is set: a block from brel_malloc, or NULL when the clipboard
// is empty or nothing could be made.
char *ctext_glyphs_from_clipboard(int keep_letters);
// Inserts the clipboard text at the cursor: A..Z lowered first unless
// glyph_escape is set, then converted to the text's bytes.
void ctextfield_paste(ctext *text);

// Swaps the cursor's line with the one above (-1) or below (1); the cursor
// moves with its line.
void ctext_move_line(ctext *text, int direction);
// Inserts a copy of the cursor's line above it; the cursor stays on its line.
void ctext_duplicate_line(ctext *text);
// Comments the selected lines (or the cursor's) with "--", or uncomments
// them when every one begins with "--".
void toggle_block_comment(ctext *text);

// Selects the next (1) or previous (-1) occurrence of search_text, wrapping
// round; nothing when search_text is empty or occurs nowhere.
void ctext_search_for_string(ctext *text, int direction);
// The cursor to the start of the line numbered (from 1) in search_text; 0
// and lines past the end go to the end of the text.
void ctext_search_for_line(ctext *text);
// The cursor to the next (1) or previous (-1) "function " or "function\t".
void ctext_search_for_bookmark(ctext *text, int direction);

// The cursor step for Left (-1) and Right (1); word-wise while Ctrl is held.
int32_t calculate_skip_steps(ctext *text, int direction);
// Selects the run of same-class characters at offset, or offset's whole
// line; both clear the search state.
void ctext_select_from_double_click(ctext *text, int32_t offset);
void ctext_select_from_triple_click(ctext *text, int32_t offset);
// 1 when the text before the cursor opens a block that "end" closes ("do",
// "then", "else", or a line beginning "function" or "local function"), 2
// after "repeat", else 0.
int start_of_block(ctext *text);
// As start_of_block; when a block opens, *opener (when not NULL) gets the
// offset of the start of the line that opens it.
int start_of_block_at(ctext *text, int32_t *opener);

// The cursor's column within its line, in characters and in pixels.
int32_t get_line_cpos(ctext *text);
int32_t get_line_x(ctext *text);
// The offset in the line starting at line_start whose character covers pixel
// column x (the line start for x < 0, the line end past it).
int32_t line_x_to_cpos(ctext *text, int32_t line_start, int32_t x);
