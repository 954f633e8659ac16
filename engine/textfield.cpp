// The text field widget.
#include "engine/textfield.h"

#include <SDL.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/clock.h"
#include "engine/ctext_edit.h"
#include "engine/gfx.h"
#include "engine/input.h"
#include "engine/mem.h"
#include "engine/pod.h"
#include "engine/sdl2.h"
#include "engine/text.h"

// Turns the messages of one gui element into edits of the text it points to. vhand_ctextfield is
// the entry: pointer messages become text offsets that set the cursor and selection, keys go to
// prompt_key while the prompt is open and otherwise to ordinary_key, and the draw message paints
// through draw_ctext or the text's own draw_func. The handlers leave their result in the text's
// cursor, selection and scroll fields, and the end of vhand_ctextfield then scrolls to a moved
// cursor and collapses an empty selection onto it. The double-press state and the drag time are
// shared by all fields.
int32_t (*ctextfield_clock)() = brel_get_time;

namespace {

constexpr uint32_t FIELD_COLOUR = 0x404040;
constexpr uint32_t GLYPH_COLOUR = 0xFFFFFFFF;
constexpr int32_t DRAG_STEP_MS = 50;
constexpr int32_t SEARCH_CENTRE = 52;
// Typed characters go into the prompt while its cursor is at most here and
// the prompt is not full: it holds 253 characters.
constexpr int32_t PROMPT_LAST_AT = 252;

// 0 none, 1 after a double press selected a word, 2 after a triple press
// selected a line; cleared by any message without a mouse button held.
int double_clicked = 0;
// Clock value of the last drag step that was carried out; GUI_HELD measures DRAG_STEP_MS from it.
int32_t last_ctext_drag_scroll_t = 0;

int32_t length(const ctext *t) { return static_cast<int32_t>(std::strlen(t->text)); }
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// At least 4, so the page size can be divided by it and drawn lines still advance when line_height
// is 0.
int32_t step_height(const ctext *t) { return t->line_height < 4 ? 4 : t->line_height; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool pressed(int scancode) { return brel_get_key_state(scancode) == 3; }
bool held(int code) { return brel_get_key_state(code) != 0; }

// The drawing target lives in the element's free words.
void set_target(cguie *e, cbitmap *target) { std::memcpy(e->data, &target, sizeof target); }
cbitmap *target_of(const cguie *e) {
  cbitmap *target;
  std::memcpy(&target, e->data, sizeof target);
  return target;
}
static_assert(sizeof(cbitmap *) <= sizeof(cguie::data), "the target fits the element's free words");

// Pointer to text space: with the element at x 100 and scroll_x 30, a pointer at 150 gives column
// 80.
int32_t pointer_offset(const cguie *e, ctext *t, int32_t a, int32_t b) {
  return brel_get_ctextfield_pos_for_cursor(t, a - e->x + t->scroll_x, b - e->y + t->scroll_y);
}

// For "ab\ncd" and at 4 the result is 3, just behind the line feed; the first line gives 0. at
// must not lie beyond the text's end.
int32_t line_start_of(const char *s, int32_t at) {
  while (at > 0 && s[at - 1] != '\n') at--;
  return at;
}

// Stops on the line feed or the terminating zero, so the result is also a valid place to insert.
int32_t line_end_of(const char *s, int32_t at) {
  while (s[at] && s[at] != '\n') at++;
  return at;
}

// The snapshot is the undo stack's own current state, so it must not be freed here.
void restore(ctext *t, const cbuffer *snapshot) { restore_undo_ctext_state(snapshot, t); }

// ---- The prompt ----

void prompt_key(ctext *t, int32_t key) {
  char *s = t->search_text;
  // Ends the buffer before strlen reads it, whatever it held.
  s[CTEXT_SEARCH_SIZE - 1] = 0;
  int32_t n = static_cast<int32_t>(std::strlen(s));
  t->search_cursor = clamp(t->search_cursor, 0, n);
  // Leaves the function for any key with Ctrl held, so no shortcut letter is typed into the
  // prompt.
  if (held(BREL_KEY_CTRL)) {
    int lower = key | 0x20;
    if (lower == 'v') {
      char *glyphs = ctext_glyphs_from_clipboard(1);
      if (!glyphs) return;
      // A paste replaces the whole prompt text. strncpy writes no terminator when the source fills
      // the space, hence the zero stored after it.
      std::strncpy(s, glyphs, CTEXT_SEARCH_SIZE - 1);
      s[CTEXT_SEARCH_SIZE - 1] = 0;
      brel_free(glyphs);
      t->search_cursor = static_cast<int32_t>(std::strlen(s));
    } else if (lower == 'f' || lower == 'i' || lower == 'l') {
      t->searching = 0;
    }
    return;
  }
  // Escape would otherwise pass the range test below and be inserted; it leaves the prompt open.
  if (key == 27) return;
  if (key == 8 || key == 127) {
    if (t->search_cursor > 0) {
      // The count includes the terminator: for "abc" with the cursor at 2, two bytes ('c' and the
      // zero) move down, giving "ac" and cursor 1.
      std::memmove(s + t->search_cursor - 1, s + t->search_cursor, n - t->search_cursor + 1);
      t->search_cursor--;
    }
    return;
  }
  if (pressed(SDL_SCANCODE_DELETE)) {
    if (t->search_cursor < n)
      std::memmove(s + t->search_cursor, s + t->search_cursor + 1, n - t->search_cursor);
    return;
  }
  if (key == 10 || key == 13) {
    // Closed before the search runs, so the next key goes to the text again.
    t->searching = 0;
    if (t->search_kind == 1) ctext_search_for_line(t);
    else ctext_search_for_string(t, 1);
    return;
  }
  if (pressed(SDL_SCANCODE_LEFT) && t->search_cursor > 0) t->search_cursor--;
  if (pressed(SDL_SCANCODE_RIGHT) && t->search_cursor < n) t->search_cursor++;
  // Codes below 16, such as a tab, are not typed. The memmove opens a gap of one byte and carries
  // the terminator along; a prompt of 252 characters grows to 253 at most.
  if (key >= 16 && key <= 255 && t->search_cursor <= PROMPT_LAST_AT && n <= PROMPT_LAST_AT) {
    std::memmove(s + t->search_cursor + 1, s + t->search_cursor, n - t->search_cursor + 1);
    s[t->search_cursor++] = static_cast<char>(key);
  }
}

// ---- Ordinary keys ----

void toggle_prompt(ctext *t, int kind) {
  if (t->searching) {
    t->searching = 0;
    return;
  }
  t->searching = 1;
  t->search_kind = kind;
  t->search_text[0] = 0;
  t->search_cursor = 0;
}

// Ctrl+V: the selection is deleted and the clipboard's text put in its
// place, as one undo step.
void paste_over_selection(ctext *t) {
  // Taken before the removal, so undoing brings the replaced selection back as well.
  brel_backup_ctext_allow_view(t);
  if (t->select_start != t->select_end) {
    int32_t len = length(t);
    // The ends may come in either order, and Ctrl+A sets select_end to one past the length: in a
    // text of 10 characters, 11 becomes 10.
    int32_t a = clamp(t->select_start, 0, len), b = clamp(t->select_end, 0, len);
    if (a > b) std::swap(a, b);
    ctext_remove_text(t, a, b - a);
    t->cursor = t->select_start = t->select_end = a;
  }
  char *glyphs = ctext_glyphs_from_clipboard(t->glyph_escape);
  if (!glyphs) return;
  ctext_insert_text_ex(t, glyphs, clamp(t->cursor, 0, length(t)), 1);
  brel_free(glyphs);
}

void shortcut(ctext *t, int key) {
  // Setting this bit folds upper case to lower ('A' 65 becomes 97) and leaves digits alone, since
  // '1' (49) already has it.
  switch (key | 0x20) {
    case '1': ctext_move_line(t, -1); break;
    case '2': ctext_move_line(t, 1); break;
    case 'a':
      t->select_start = 0;
      t->select_end = length(t) + 1;
      break;
    case 'b': toggle_block_comment(t); break;
    case 'c': ctextfield_copy(t, 0); break;
    case 'x':
      // The copy must come first, as the deletion takes away what it reads.
      ctextfield_copy(t, 0);
      ctextfield_delete_selected(t);
      break;
    case 'd': ctext_duplicate_line(t); break;
    // Sets the cursor alone; an empty selection follows it at the end of vhand_ctextfield.
    case 'e': t->cursor = line_end_of(t->text, clamp(t->cursor, 0, length(t))); break;
    case 'f': toggle_prompt(t, 0); break;
    case 'i':
    case 'l': toggle_prompt(t, 1); break;
    case 'g': ctext_search_for_string(t, 1); break;
    case 'v': paste_over_selection(t); break;
    case 'w': t->cursor = line_start_of(t->text, clamp(t->cursor, 0, length(t))); break;
    case 'y': restore(t, brel_redo(t->undo)); break;
    case 'z':
      if (held(BREL_KEY_SHIFT)) {
        restore(t, brel_redo(t->undo));
      } else {
        // brel_undo steps back from the stack's current state, so edits made since the last
        // snapshot are recorded first; otherwise they could not be redone.
        brel_backup_ctext(t);
        restore(t, brel_undo(t->undo));
      }
      break;
    default: break;
  }
}

bool letter_or_digit(int key) {
  return (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
}

// Backspace (back) or Delete of one character next to the cursor.
void delete_one(ctext *t, bool back) {
  int32_t len = length(t), cursor = clamp(t->cursor, 0, len);
  // Nothing to delete at either end of the text, so no snapshot is taken.
  if (back ? cursor == 0 : cursor == len) return;
  int32_t at = back ? cursor - 1 : cursor;
  // The snapshot goes by the character at the cursor before any move: a
  // Backspace at the end of the text meets its terminating zero and takes a
  // full snapshot, so each one can be undone.
  if (static_cast<unsigned char>(t->text[cursor]) > 32) brel_backup_ctext_if_editing_newline(t);
  else brel_backup_ctext(t);
  if (back) {
    t->cursor = at;
    // Read before the removal, while the deleted character is still there. The view follows a
    // Backspace up by a line or left by a character, but not below 0.
    if (t->text[at] == '\n') t->scroll_y -= t->line_height;
    else t->scroll_x -= t->char_width;
    if (t->scroll_x < 0) t->scroll_x = 0;
    if (t->scroll_y < 0) t->scroll_y = 0;
  }
  ctext_remove_text(t, at, 1);
  t->cursor = at;
}

// Moves the cursor by `lines` lines (negative: up) to the pixel column cursor_x.
bool move_vertically(ctext *t, int32_t lines) {
  int32_t len = length(t), cursor = clamp(t->cursor, 0, len);
  int32_t line = ctext_get_line_number_for_pos(t->text, cursor);
  int32_t last = ctext_get_line_number_for_pos(t->text, len);
  int32_t target = clamp(line + lines, 0, last);
  // Reports no movement, and ordinary_key then takes cursor_x afresh. After a real move it keeps
  // cursor_x, so passing through a short line does not lose the column.
  if (target == line) return false;
  t->cursor = line_x_to_cpos(t, ctext_get_pos_for_line_number(t->text, target), t->cursor_x);
  return true;
}

// Tab on a selection: a tab into, or with Shift one blank or tab out of,
// the start of every selected line.
void indent_selection(ctext *t, bool out) {
  brel_backup_ctext(t);
  int32_t len = length(t);
  int32_t a = clamp(t->select_start, 0, len), b = clamp(t->select_end, 0, len);
  if (a > b) std::swap(a, b);
  int32_t first = ctext_get_line_number_for_pos(t->text, a);
  // Looks at the last selected character, not the one behind it: a selection from 0 to 3 in
  // "ab\ncd" ends with the line feed and leaves the second line out.
  int32_t last = b > a ? ctext_get_line_number_for_pos(t->text, b - 1) : first;
  // All the tabs must fit or none goes in: 98 characters and three lines need 101, too many for a
  // capacity of 100.
  if (!out && len + int64_t{last - first + 1} > t->capacity) return;
  // From the bottom up, a change does not shift the lines still to be done.
  for (int32_t l = last; l >= first; l--) {
    int32_t at = ctext_get_pos_for_line_number(t->text, l);
    if (!out) ctext_insert_text_ex(t, "\t", at, 0);
    else if (t->text[at] == ' ' || t->text[at] == '\t') ctext_remove_text(t, at, 1);
  }
  // The selection grows to whole lines, so another Tab works on the same ones.
  t->select_start = ctext_get_pos_for_line_number(t->text, first);
  t->select_end = t->cursor = line_end_of(t->text, ctext_get_pos_for_line_number(t->text, last));
}

// Enter: the line feed, then the indentation of the line it ends, then with
// Shift after a block opener the block's middle line (that indentation and
// a tab) and its closing line, indented like the line that opens the block;
// one undo step. The line feed goes in while the text has room for one
// character; the indentation and the block are each copied whole or not at
// all, so a nearly full field may take the line feed alone.
void enter(ctext *t) {
  int32_t cursor = clamp(t->cursor, 0, length(t));
  // Blanks are counted only up to the cursor, so Enter inside the indentation repeats just the
  // part before it.
  int32_t start = line_start_of(t->text, cursor), indent = 0;
  while (start + indent < cursor && is_blank(t->text[start + indent])) indent++;
  // Without a block, opener stays at the line's start and closing at 0. A result of 2 closes with
  // "until ", any other nonzero one with "end".
  int32_t opener = start, closing = 0;
  int block = held(BREL_KEY_SHIFT) ? start_of_block_at(t, &opener) : 0;
  while (block && opener + closing < cursor && is_blank(t->text[opener + closing])) closing++;
  // Both texts are taken before the text changes, into one buffer: the
  // indentation, then "\t" "\n", the opener's indentation and "end" or
  // "until ".
  const int64_t need = int64_t{indent} + closing + 16;
  // The 16 covers the fixed parts, which take at most 10: the indentation's terminator, the tab
  // and line feed, and "until " with its terminator.
  char *indentation =
      need <= INT32_MAX ? static_cast<char *>(brel_malloc(static_cast<uint32_t>(need))) : nullptr;
  // Without the buffer nothing is inserted, not even the line feed.
  if (!indentation) return;
  std::memcpy(indentation, t->text + start, static_cast<size_t>(indent));
  indentation[indent] = 0;
  // The second string starts right behind the first one's terminator, so a single brel_free
  // releases both.
  char *lines = indentation + indent + 1;
  lines[0] = '\t';
  lines[1] = '\n';
  std::memcpy(lines + 2, t->text + opener, static_cast<size_t>(closing));
  // For an opener indented by one tab the string is "\t\n\tend".
  std::strcpy(lines + 2 + closing, block == 2 ? "until " : "end");
  int32_t before = length(t);
  ctext_insert_character(t, '\n');
  // An unchanged length means the line feed was not inserted; indentation and block are then left
  // out too.
  if (length(t) != before) {
    ctext_insert_text_ex(t, indentation, clamp(t->cursor, 0, length(t)), 1);
    if (block) {
      int32_t at = clamp(t->cursor, 0, length(t));
      before = length(t);
      ctext_insert_text_ex(t, lines, at, 0);
      // Just behind the inserted tab and before its line feed, so typing goes on in the block's
      // middle line.
      if (length(t) != before) t->select_start = t->select_end = t->cursor = at + 1;
    }
  }
  brel_free(indentation);
}

// A typed character; over a selection the replacement is one undo step.
void type_character(ctext *t, int32_t key) {
  if (t->select_start == t->select_end) {
    ctext_insert_character(t, key);
    return;
  }
  ctextfield_delete_selected(t);
  // The caller admits only keys 1 to 255, so this string is never empty.
  const char one[2] = {static_cast<char>(key), 0};
  ctext_insert_text_ex(t, one, clamp(t->cursor, 0, length(t)), 1);
  last_insert_char_cat = get_char_cat(key);
}

void ordinary_key(ctext *t, int32_t key) {
  bool ctrl = held(BREL_KEY_CTRL), shift = held(BREL_KEY_SHIFT), alt = held(BREL_KEY_ALT);
  int32_t len = length(t);
  bool moved = false, kept_column = false;
  if (pressed(SDL_SCANCODE_HOME)) {
    t->cursor = ctrl ? 0 : line_start_of(t->text, clamp(t->cursor, 0, len));
    moved = true;
  }
  if (pressed(SDL_SCANCODE_END)) {
    t->cursor = ctrl ? len : line_end_of(t->text, clamp(t->cursor, 0, len));
    moved = true;
  }
  // Comes before the typing branch, so a shortcut's letter never enters the text. Other keys with
  // Ctrl go on to the movement code.
  if (ctrl && letter_or_digit(key)) {
    shortcut(t, key);
    return;
  }
  bool backspace = key == 8 || key == 127, del = pressed(SDL_SCANCODE_DELETE);
  if (backspace || del) {
    if (t->select_start != t->select_end) ctextfield_delete_selected(t);
    else delete_one(t, backspace);
    return;
  }
  if (!alt && (pressed(SDL_SCANCODE_LEFT) || pressed(SDL_SCANCODE_RIGHT))) {
    // The step count is signed and is added to the cursor for both directions.
    t->cursor = clamp(t->cursor, 0, len) + calculate_skip_steps(t, pressed(SDL_SCANCODE_LEFT) ? -1 : 1);
    moved = true;
  }
  bool up = pressed(SDL_SCANCODE_UP), down = pressed(SDL_SCANCODE_DOWN);
  if (alt && (up || down)) {
    ctext_search_for_bookmark(t, up ? -1 : 1);
    ctext_bound_scrolling_to_cursor(t, t->line_height);
    moved = true;
  } else if (ctrl && (up || down)) {
    t->cursor = up ? 0 : len;
    moved = true;
  } else if (up || down || pressed(SDL_SCANCODE_PAGEUP) || pressed(SDL_SCANCODE_PAGEDOWN)) {
    brel_backup_ctext(t);
    // Whole lines per page: a height of 200 with 16 per line gives 12. A text without an element
    // uses last_ctext_height.
    int32_t page = t->gui_element ? t->gui_element->h / step_height(t) : last_ctext_height / step_height(t);
    int32_t lines = up ? -1 : down ? 1 : pressed(SDL_SCANCODE_PAGEUP) ? -page : page;
    kept_column = move_vertically(t, lines);
    moved = true;
  }
  // Tab indents only over a selection; with none it falls to the branch below and is typed like
  // any character.
  if (key == 9 && t->select_start != t->select_end) {
    indent_selection(t, shift);
  } else if (key >= 1 && key <= 255 && clamp(t->cursor, 0, len) < t->capacity) {
    if (key == 10 || key == 13) {
      ctextfield_delete_selected(t);
      enter(t);
    } else {
      type_character(t, key);
    }
  }
  if (moved) {
    // With Shift, select_start stays as the anchor: a cursor at 3 moved to 8 selects 3 to 8. This
    // relies on an empty selection having been kept at the cursor.
    t->select_end = t->cursor;
    if (!shift) t->select_start = t->cursor;
    t->search_match = 0;
    if (!kept_column) t->cursor_x = get_line_x(t);
  }
}

}  // namespace

int32_t brel_get_ctextfield_pos_for_cursor(ctext *t, int32_t x, int32_t y) {
  if (!t || y <= 0 || t->line_height <= 0) return 0;
  int32_t line = y / t->line_height;
  int32_t start = ctext_get_pos_for_line_number(t->text, line);
  if (ctext_get_line_number_for_pos(t->text, length(t)) < line) return length(t);
  return line_x_to_cpos(t, start, x);
}

int32_t brel_gui_add_ctext_field(cbitmap *target, int32_t x, int32_t y, int32_t width, int32_t height,
                                 ctext *t) {
  int32_t slot = brel_add_guie(t, x, y, width, height, GUIE_TEXT_FIELD, vhand_ctextfield);
  cguie *e = brel_get_gui_element(slot);
  if (slot < 0 || !e) return -1;
  set_target(e, target);
  // The link back lets paging find the view height and draw_ctext the focus flag. A field without
  // a text is added too, but vhand_ctextfield ignores its messages.
  if (t) t->gui_element = e;
  brel_gui_set_keyboard_focus(e);
  return slot;
}

int vhand_ctextfield(cguie *e, int32_t a, int32_t b, int32_t buttons, int32_t message) {
  ctext *t = e ? static_cast<ctext *>(e->user) : nullptr;
  if (!t) return 0;
  if (buttons == 0) double_clicked = 0;
  int32_t cursor_before = t->cursor;
  switch (message) {
    case GUI_PRESS: {
      brel_backup_ctext(t);
      brel_gui_set_keyboard_focus(e);
      int32_t at = pointer_offset(e, t, a, b);
      if (held(BREL_KEY_SHIFT)) {
        // select_start stays put, so a press with Shift extends the selection to the pointer.
        t->cursor = t->select_end = at;
      } else if (!double_clicked) {
        t->cursor = t->select_start = t->select_end = at;
        t->search_match = 0;
      }
      break;
    }
    case GUI_HELD: {
      int32_t now = ctextfield_clock();
      // Drags must not disturb a selected word or line. Otherwise, after a step at 1000, one at
      // 1030 is skipped and one at 1050 carried out; the 64-bit difference cannot overflow.
      if (double_clicked || int64_t{now} - last_ctext_drag_scroll_t < DRAG_STEP_MS) break;
      last_ctext_drag_scroll_t = now;
      t->cursor = t->select_end = pointer_offset(e, t, a, b);
      ctext_bound_scrolling_to_cursor(t, 0);
      break;
    }
    case GUI_RELEASE: brel_backup_ctext(t); break;
    case GUI_DOUBLE_PRESS:
      // A line selected by a triple press is not cut back to a word while the button stays down.
      if (double_clicked != 2) {
        ctext_select_from_double_click(t, pointer_offset(e, t, a, b));
        double_clicked = 1;
      }
      break;
    case GUI_CLICK:
      brel_backup_ctext(t);
      t->cursor = pointer_offset(e, t, a, b);
      break;
    case GUI_WHEEL: {
      brel_backup_ctext(t);
      // Two lines per wheel unit: with a step of 16 and b 1, scroll_y 20 becomes -12 and is held
      // at 0. The 64-bit sum is limited before it is narrowed.
      int64_t y = t->scroll_y - int64_t{2} * b * step_height(t);
      t->scroll_y = y < 0 ? 0 : y > INT32_MAX ? INT32_MAX : static_cast<int32_t>(y);
      break;
    }
    case GUI_TRIPLE_PRESS:
      ctext_select_from_triple_click(t, pointer_offset(e, t, a, b));
      double_clicked = 2;
      break;
    case GUI_KEY:
      if (t->searching) prompt_key(t, a == 13 ? 10 : a);
      else ordinary_key(t, a == 13 ? 10 : a);
      break;
    case GUI_DRAW: {
      cbitmap *target = target_of(e);
      if (!target) break;
      // Glyphs and cursor are drawn at scrolled positions that may lie outside the element; the
      // clip keeps them inside it.
      brel_set_clip(target, e->x, e->y, e->x + e->w, e->y + e->h);
      if (t->draw_func) t->draw_func(target, e->x, e->y, e->w, e->h, t);
      else draw_ctext(target, e->x, e->y, e->w, e->h, t);
      brel_reset_clip(target);
      break;
    }
    default: break;
  }
  // Tied to a cursor change, so a wheel turn can leave the cursor out of view without being pulled
  // back.
  if (t->cursor != cursor_before) ctext_bound_scrolling_to_cursor(t, 0);
  if (message != GUI_DRAW && t->select_start == t->select_end) t->select_start = t->select_end = t->cursor;
  return 0;
}

void draw_ctext(cbitmap *target, int32_t x, int32_t y, int32_t width, int32_t height, ctext *t) {
  if (!target || !t) return;
  brel_rectfill(target, x, y, x + width - 1, y + height - 1, FIELD_COLOUR);
  const cpod *font = t->font ? t->font : brel_font2;
  int64_t left = int64_t{x} - t->scroll_x, top = int64_t{y} - t->scroll_y;
  int64_t px = 0, py = 0;
  for (const char *s = t->text; *s; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '\n') {
      px = 0;
      py += step_height(t);
      continue;
    }
    const cbitmap *glyph = static_cast<const cbitmap *>(cpod_get_item(font, c, CPOD_BITMAP));
    // A character without a glyph takes up no width.
    if (!glyph) continue;
    int64_t gx = left + px, gy = top + py;
    // Positions are kept in 64 bits and narrowed only when they fit; glyphs beyond the range are
    // skipped but still advance px.
    if (gx > INT32_MIN && gx < INT32_MAX && gy > INT32_MIN && gy < INT32_MAX)
      brel_draw_sprite_col(glyph, target, 0, 0, static_cast<int32_t>(gx), static_cast<int32_t>(gy),
                           glyph->width, glyph->height, GLYPH_COLOUR, 0);
    px += get_char_width(t, c, static_cast<int32_t>(px));
  }
  cguie *e = t->gui_element;
  // Bit 256 of the clock changes every 256 ms: at 300 it is set and the cursor shows, at 600 it is
  // clear.
  if (!e || !(e->flags & GUIE_FOCUS) || !(ctextfield_clock() & 256)) return;
  int32_t cx, cy;
  brel_get_ctextfield_cursor_pos(t, &cx, &cy);
  int64_t rx = left + cx, ry = top + cy + 1;
  // Half the integer range leaves room to add the cursor's width and height without overflow.
  if (rx <= INT32_MIN / 2 || rx >= INT32_MAX / 2 || ry <= INT32_MIN / 2 || ry >= INT32_MAX / 2) return;
  int32_t x0 = static_cast<int32_t>(rx), y0 = static_cast<int32_t>(ry);
  brel_rectfill(target, x0, y0, x0 + t->char_width - 1, y0 + t->line_height - 2,
                static_cast<uint32_t>(t->cursor_colour));
}
