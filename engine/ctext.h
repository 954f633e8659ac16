// Text buffers: an editable text with its view state (cursor, selection,
// scroll) and its own undo history. The console keeps sixteen of them as the
// code tabs of the working cart.
//
// Offsets are character offsets into text; lines are counted from 0 and end
// at line feeds. Pixel positions are in text space (before scrolling): a tab
// moves to the next multiple of max(tab_width, 4), a line feed starts the next
// line line_height further down, codes 128..255 are twice char_width wide and
// every other character char_width wide.
//
// An undo snapshot is the text with its NUL followed by six little-endian
// i32: cursor, select_start, select_end, scroll_x, scroll_y, cursor_x. Those
// 24 bytes are the undo stack's trailer, stored whole in every patch.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/mem.h"
#include "engine/undo.h"

struct cbitmap;
struct cguie;
struct cpod;
struct ctext;

// Draws a text field's text; replaces the built-in drawing when set.
typedef void (*ctext_draw_func)(cbitmap *target, int32_t x, int32_t y, int32_t width, int32_t height,
                                ctext *text);

constexpr int32_t CTEXT_TRAILER_SIZE = 24;  // the six view words of a snapshot
constexpr int32_t CTEXT_SEARCH_SIZE = 256;

struct ctext {
  char *text;           // NUL-terminated, at most capacity characters
  cbuffer *buffer;      // owns text; NULL when the caller owns the memory
  int32_t capacity;     // the most characters text may hold
  int32_t searching;    // 1 while the text field's search line is open
  int32_t search_kind;  // 0 find text, 1 go to line
  char search_text[CTEXT_SEARCH_SIZE];
  int32_t search_match;   // 1 after a search selected a match
  int32_t search_cursor;  // cursor within search_text
  cguie *gui_element;     // the text field showing the text: its w and h are the view size
  cpod *font;             // font pod: glyphs by character code; NULL: the engine's wide font
  ctext_draw_func draw_func;
  int32_t char_width;          // pixel advance of a character; 128..255 are twice as wide
  int32_t line_height;         // pixel height of a line
  int32_t tab_width;           // tab stop distance in pixels (under 4 counts as 4)
  int32_t scroll_x, scroll_y;  // view offset in pixels, never negative
  int32_t cursor_colour;
  int32_t glyph_escape;              // copy and paste keep A..Z as plain letters
  int32_t cursor;                    // offset of the cursor
  int32_t select_start, select_end;  // equal when nothing is selected; select_end may be the smaller
  int32_t cursor_x;                  // pixel column that up and down movements keep
  int32_t backup_line;               // line of the last snapshot taken because the cursor changed lines
  cundo_stack *undo;                 // trailer size CTEXT_TRAILER_SIZE
};

// View size of the last text scrolled that had a gui element (128 x 128 at
// start); a text without one scrolls as if its view had that size.
extern int32_t last_ctext_width;
extern int32_t last_ctext_height;

// A new text, all fields zero first. With memory NULL the text gets a buffer
// of capacity + 1 bytes of its own and starts empty; otherwise text is the
// caller's memory, which must hold capacity + 1 bytes and a NUL-terminated
// text. Takes the first snapshot. NULL when out of memory.
ctext *brel_create_ctext(char *memory, int32_t capacity);
// Destroys the owned buffer and the undo stack, then the record. NULL is ignored.
void brel_destroy_ctext(ctext *text);

// Pushes a snapshot compared over the text alone: moving the cursor without
// changing the text makes no undo step.
void brel_backup_ctext(ctext *text);
// Pushes a snapshot compared whole: a change of cursor, selection or scroll
// alone is recorded too.
void brel_backup_ctext_allow_view(ctext *text);
// brel_backup_ctext_allow_view when the cursor's line differs from
// backup_line, which then becomes that line.
void brel_backup_ctext_if_editing_newline(ctext *text);
// Puts a snapshot (from brel_undo or brel_redo) back into the text: the text
// (an owned buffer grows as needed; caller memory takes at most capacity
// characters) and the six view words. A NULL or malformed snapshot does nothing.
void restore_undo_ctext_state(const cbuffer *snapshot, ctext *text);

// The number of line feeds before offset (the 0-based line of that
// character); counting stops at the end of the string.
int32_t ctext_get_line_number_for_pos(const char *text, int32_t offset);
// The offset of the start of the 0-based line: 0 for line 0 and below, the
// text length when the text has fewer lines.
int32_t ctext_get_pos_for_line_number(const char *text, int32_t line);
// Scrolls so that the cursor is visible. centre 0: the least movement that
// brings the cursor line into the view; otherwise the cursor line is put
// centre pixels below the top (height / 3 in views taller than 128 pixels).
void ctext_bound_scrolling_to_cursor(ctext *text, int32_t centre);
// The cursor's pixel position in text space; (0, 0) when the cursor is 0 or
// beyond the end of the text. Either output may be NULL.
void brel_get_ctextfield_cursor_pos(const ctext *text, int32_t *x, int32_t *y);
// The advance of one character at pixel column x: char_width, doubled for
// 128..255, or the distance to the next tab stop for a tab.
int32_t get_char_width(const ctext *text, int character, int32_t x);
