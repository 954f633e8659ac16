// Editing operations on text buffers.
#include "engine/ctext_edit.h"

#include <cstdio>
#include <cstring>

#include "engine/input.h"
#include "engine/mem.h"
#include "engine/sdl2.h"

// Edits a text in place and moves its cursor and selection: typing, clipboard, whole lines, block
// comments, searches and clicks. An edit typically clamps the stored cursor or selection to the
// text, takes an undo snapshot while the old state is still there, shifts bytes with open_gap or
// ctext_remove_text and sets the cursor with collapse_at. ctext_insert_text_ex and
// ctext_remove_text take no snapshot themselves; a caller that wants an undo step must take it
// first. The last typed category below and the glyph converters are shared between texts.
int last_insert_char_cat = -1;

namespace {

ctext_glyph_converters converters;

char *copy_text(const char *s) {
  size_t n = std::strlen(s);
  char *out = static_cast<char *>(brel_malloc(static_cast<uint32_t>(n + 1)));
  if (out) std::memcpy(out, s, n + 1);
  return out;
}

// Either way the result is a new block that the caller releases with brel_free, so an installed
// converter must allocate it to match.
char *to_clipboard(const char *glyphs, int keep_letters) {
  return converters.to_clipboard ? converters.to_clipboard(glyphs, keep_letters) : copy_text(glyphs);
}

char *from_clipboard(const char *text) {
  return converters.from_clipboard ? converters.from_clipboard(text) : copy_text(text);
}

int32_t length(const ctext *t) { return static_cast<int32_t>(std::strlen(t->text)); }

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t cursor_of(const ctext *t) { return clamp(t->cursor, 0, length(t)); }

// The selection ordered and clamped to the text.
void selection(const ctext *t, int32_t *a, int32_t *b) {
  int32_t n = length(t);
  int32_t s = clamp(t->select_start, 0, n), e = clamp(t->select_end, 0, n);
  *a = s < e ? s : e;
  *b = s < e ? e : s;
}

bool has_selection(const ctext *t) { return t->select_start != t->select_end; }

void collapse_at(ctext *t, int32_t at) { t->cursor = t->select_start = t->select_end = at; }

int32_t line_start(const char *s, int32_t at) {
  while (at > 0 && s[at - 1] != '\n') at--;
  return at;
}

int32_t line_end(const char *s, int32_t at) {
  while (s[at] && s[at] != '\n') at++;
  return at;
}

// Opens a gap of n bytes at offset (the caller has checked the capacity).
void open_gap(ctext *t, int32_t offset, int32_t n) {
  int32_t len = length(t);
  std::memmove(t->text + offset + n, t->text + offset, len - offset + 1);
}

bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Occurrence offsets of "function " and "function\t", in order.
bool bookmark_at(const char *s, int32_t at) {
  return starts_with(s + at, "function ") || starts_with(s + at, "function\t");
}

}  // namespace

void brel_set_ctext_glyph_converters(const ctext_glyph_converters &c) { converters = c; }

int get_char_cat(int c) {
  c &= 0xFF;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 128 ||
      c == 0)
    return 1;
  if (c && std::strchr("!@#$%^&*(){}[]<>:;.,~=+-/\\`'\"", c)) return 2;
  return 0;
}

// ---- Inserting and removing ----

void ctext_insert_character(ctext *t, int character) {
  if (!t) return;
  char c = static_cast<char>(character);
  int32_t len = length(t);
  // Tested before the backup, so a refused character leaves neither an undo step nor a changed
  // category.
  if (c == 0 || len >= t->capacity) return;
  int cat = get_char_cat(c);
  int32_t at = cursor_of(t);
  // A run of word characters shares one undo step: typing "ab cd" into an empty text takes
  // snapshots before 'a', before the space and before 'c', while 'b' and 'd' add one only after a
  // change of line.
  if (cat == 1 && last_insert_char_cat == 1 && at > 0) brel_backup_ctext_if_editing_newline(t);
  else brel_backup_ctext(t);
  last_insert_char_cat = cat;
  open_gap(t, at, 1);
  t->text[at] = c;
  collapse_at(t, at + 1);
}

void ctext_insert_text_ex(ctext *t, const char *s, int32_t offset, int move) {
  if (!t || !s) return;
  int32_t len = length(t);
  if (offset < 0 || offset > len) return;
  // 64-bit counts keep a very long s from overflowing the capacity test. s must not point into the
  // text, which is moved before s is copied.
  int64_t n = static_cast<int64_t>(std::strlen(s)), added = 0, crs_before = 0, crs_after = 0;
  for (int64_t i = 0; i < n; i++) added += s[i] != '\r';
  for (int32_t i = 0; i < len; i++) (i < offset ? crs_before : crs_after) += t->text[i] == '\r';
  // Checked on the final length before anything changes: "ab\r\ncd" plus "x\r\ny" needs 6 - 1 + 3
  // = 8 characters. Insertion offset 4 then becomes 3, the text becomes "ab\nx\nycd", and with the
  // move flag a cursor at 4 ends at 6.
  if (len - crs_before - crs_after + added > t->capacity) return;
  // The cursor's place once the text's CRs before it are gone.
  const int32_t old_cursor = clamp(t->cursor, 0, len);
  int32_t cursor = old_cursor;
  for (int32_t i = 0; i < old_cursor; i++) cursor -= t->text[i] == '\r';
  // Drop the text's own CRs, then open the gap and copy s without its CRs.
  int32_t w = 0;
  for (int32_t i = 0; i <= len; i++)
    if (t->text[i] != '\r') t->text[w++] = t->text[i];
  offset -= static_cast<int32_t>(crs_before);
  open_gap(t, offset, static_cast<int32_t>(added));
  char *out = t->text + offset;
  for (int64_t i = 0; i < n; i++)
    if (s[i] != '\r') *out++ = s[i];
  // With the move flag the cursor goes past the inserted characters, never
  // past the text.
  if (move) collapse_at(t, clamp(cursor + static_cast<int32_t>(added), 0, clamp(length(t), 0, t->capacity)));
}

void ctext_insert_text(ctext *t, const char *s, int32_t offset) { ctext_insert_text_ex(t, s, offset, 1); }

int32_t ctext_remove_text(ctext *t, int32_t offset, int32_t count) {
  if (!t) return 0;
  int32_t len = length(t);
  if (offset < 0 || offset > len || count <= 0) return len;
  // Compared this way round because offset + count could overflow for a huge count, which here
  // just means the rest of the text.
  if (count >= len - offset) {
    t->text[offset] = 0;
    return offset;
  }
  std::memmove(t->text + offset, t->text + offset + count, len - offset - count + 1);
  return len - count;
}

void ctextfield_delete_selected(ctext *t) {
  if (!t) return;
  brel_backup_ctext_if_editing_newline(t);
  if (!has_selection(t)) return;
  brel_backup_ctext(t);
  int32_t a, b;
  selection(t, &a, &b);
  ctext_remove_text(t, a, b - a);
  collapse_at(t, a);
}

// ---- Clipboard ----

void ctextfield_copy(ctext *t, int preemptive) {
  if (!t || !has_selection(t)) return;
  int32_t a, b;
  selection(t, &a, &b);
  char *part = static_cast<char *>(brel_malloc(static_cast<uint32_t>(b - a + 1)));
  if (!part) return;
  std::memcpy(part, t->text + a, b - a);
  part[b - a] = 0;
  char *text = to_clipboard(part, t->glyph_escape);
  brel_free(part);
  if (!text) return;
  // A platform that must claim the clipboard before the text is ready does
  // so in the preemptive call; the text itself always follows.
  if (preemptive) brel_set_clipboard_text_preemptive(text);
  brel_set_clipboard_text(text);
  brel_free(text);
}

char *ctext_glyphs_from_clipboard(int keep_letters) {
  char *clip = brel_get_clipboard_text();
  if (!clip || !clip[0]) {
    brel_free(clip);
    return nullptr;
  }
  // Folding comes before the conversion so that it touches the clipboard's own letters and not the
  // glyph codes made from them.
  if (!keep_letters)
    for (char *c = clip; *c; c++)
      if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  char *glyphs = from_clipboard(clip);
  brel_free(clip);
  return glyphs;
}

void ctextfield_paste(ctext *t) {
  if (!t) return;
  char *glyphs = ctext_glyphs_from_clipboard(t->glyph_escape);
  if (!glyphs) return;
  brel_backup_ctext_allow_view(t);
  ctext_insert_text_ex(t, glyphs, cursor_of(t), 1);
  brel_free(glyphs);
}

// ---- Lines ----

void ctext_move_line(ctext *t, int direction) {
  if (!t || (direction != -1 && direction != 1)) return;
  brel_backup_ctext_allow_view(t);
  int32_t len = length(t);
  // The last line gets a line feed for the move, so that every line is
  // "its characters and a line feed".
  bool added_lf = false;
  // Without room for it, an unterminated last line fails the line feed tests below and cannot take
  // part in a move.
  if (len > 0 && t->text[len - 1] != '\n' && len < t->capacity) {
    t->text[len++] = '\n';
    t->text[len] = 0;
    added_lf = true;
  }
  char *s = t->text;
  int32_t cursor = cursor_of(t);
  int32_t start = line_start(s, cursor);
  int32_t end = s[line_end(s, cursor)] == '\n' ? line_end(s, cursor) + 1 : -1;  // -1: the line has no LF
  int32_t upper = -1, middle = -1, lower = -1;  // two adjacent lines [upper, middle) and [middle, lower)
  if (end > 0) {
    if (direction < 0 && start > 0) {
      upper = line_start(s, start - 1);
      middle = start;
      lower = end;
    } else if (direction > 0 && end < len && s[line_end(s, end)] == '\n') {
      upper = start;
      middle = end;
      lower = line_end(s, end) + 1;
    }
  }
  if (upper >= 0) {
    // Rotate [upper, lower) so that the lower line comes first.
    int32_t a = middle - upper, b = lower - middle;
    // Moving the first line of "ab\ncde\n" down: a = 3, b = 4, the text becomes "cde\nab\n" and a
    // cursor at 1 goes to 1 + 4 = 5, still before the 'b'.
    char *tmp = static_cast<char *>(brel_malloc(static_cast<uint32_t>(a)));
    if (tmp) {
      std::memcpy(tmp, s + upper, a);
      std::memmove(s + upper, s + middle, b);
      std::memcpy(s + upper + b, tmp, a);
      brel_free(tmp);
      int32_t moved = direction < 0 ? -a : b;
      collapse_at(t, cursor + moved);
    }
  }
  if (added_lf) {
    len = length(t);
    // The last byte is a line feed even after a swap, so cutting it turns "b\na\n" into "b\na" and
    // restores the old length.
    t->text[len - 1] = 0;
    collapse_at(t, clamp(t->cursor, 0, len - 1));
  }
}

void ctext_duplicate_line(ctext *t) {
  if (!t) return;
  brel_backup_ctext_if_editing_newline(t);
  int32_t cursor = cursor_of(t);
  int32_t start = line_start(t->text, cursor), n = line_end(t->text, cursor) - start;
  if (n == 0 || length(t) + n + 1 > t->capacity) return;
  brel_backup_ctext(t);
  open_gap(t, start, n + 1);
  // The gap has pushed the line to start + n + 1, so it is copied back to start. "ab" with the
  // cursor at 1 becomes "ab\nab" with the cursor at 4, the same column of the lower copy.
  std::memcpy(t->text + start, t->text + start + n + 1, n);
  t->text[start + n] = '\n';
  collapse_at(t, cursor + n + 1);
}

void toggle_block_comment(ctext *t) {
  if (!t) return;
  brel_backup_ctext_if_editing_newline(t);
  int32_t a, b;
  selection(t, &a, &b);
  t->select_start = a;
  t->select_end = b;
  int32_t first = ctext_get_line_number_for_pos(t->text, a);
  int32_t last = b > a ? ctext_get_line_number_for_pos(t->text, b - 1) : first;
  brel_backup_ctext(t);
  // One line without "--" at its very start makes all of them gain one, so a second toggle
  // restores the mix: "--a", "b" become "----a", "--b" and then go back.
  bool all_commented = true;
  for (int32_t l = first; l <= last; l++)
    all_commented &= starts_with(t->text + ctext_get_pos_for_line_number(t->text, l), "--");
  if (!all_commented && length(t) + 2 * int64_t{last - first + 1} > t->capacity) return;
  // Marks at a line's start stay there, so a selection of "foo" from 0 to 3 grows to 0..5 and
  // covers the new dashes; a mark inside removed dashes falls to the line's start.
  int32_t *marks[3] = {&t->cursor, &t->select_start, &t->select_end};
  for (int32_t l = last; l >= first; l--) {
    int32_t at = ctext_get_pos_for_line_number(t->text, l);
    if (all_commented) {
      ctext_remove_text(t, at, 2);
      for (int32_t *m : marks)
        if (*m > at) *m = *m - 2 < at ? at : *m - 2;
    } else {
      open_gap(t, at, 2);
      t->text[at] = t->text[at + 1] = '-';
      for (int32_t *m : marks)
        if (*m > at) *m += 2;
    }
  }
}

// ---- Searching ----

void ctext_search_for_string(ctext *t, int direction) {
  if (!t) return;
  t->search_text[CTEXT_SEARCH_SIZE - 1] = 0;
  const char *p = t->search_text;
  int32_t n = static_cast<int32_t>(std::strlen(p));
  if (n == 0) return;
  t->search_match = 1;
  const char *s = t->text;
  // A found match is left selected with the cursor at its start, so going forward skips its n
  // characters; with nothing selected, a match right at the cursor counts.
  int32_t cursor = cursor_of(t), from = has_selection(t) ? cursor + n : cursor;
  int32_t found = -1, first = -1, last = -1;
  for (const char *hit = std::strstr(s, p); hit; hit = std::strstr(hit + 1, p)) {
    int32_t at = static_cast<int32_t>(hit - s);
    if (first < 0) first = at;
    last = at;
    if (direction > 0 && found < 0 && at >= from) found = at;
    if (direction < 0 && at < cursor) found = at;
  }
  // Wraps around: with matches at 3, 10 and 20, forward from a selected 20 gives 3 and backward
  // from 3 gives 20.
  if (found < 0) found = direction > 0 ? first : last;
  if (found < 0) return;
  t->select_start = found;
  t->select_end = found + n;
  t->cursor = found;
  ctext_bound_scrolling_to_cursor(t, 52);
}

void ctext_search_for_line(ctext *t) {
  if (!t) return;
  t->search_text[CTEXT_SEARCH_SIZE - 1] = 0;
  int n = -1;
  if (std::sscanf(t->search_text, "%d", &n) != 1) n = -1;
  if (n == -1) return;
  // Typed line numbers count from 1: 1 goes to offset 0, while 0 goes to the end of the text. -1
  // stands for no number above, so typing it does nothing.
  collapse_at(t, n == 0 ? length(t) : ctext_get_pos_for_line_number(t->text, n - 1));
  ctext_bound_scrolling_to_cursor(t, 52);
}

void ctext_search_for_bookmark(ctext *t, int direction) {
  if (!t) return;
  int32_t cursor = cursor_of(t), len = length(t), found = -1;
  for (int32_t at = 0; at < len; at++) {
    if (!bookmark_at(t->text, at)) continue;
    // The margin passes over a bookmark within two characters of the cursor, such as the one just
    // reached. Unlike the text search, this one neither wraps nor scrolls.
    if (direction > 0 && at - 2 > cursor) {
      found = at;
      break;
    }
    if (direction < 0 && at + 2 < cursor) found = at;
  }
  if (found >= 0) collapse_at(t, found);
}

// ---- Movement and selection ----

int32_t calculate_skip_steps(ctext *t, int direction) {
  if (!t) return 0;
  int32_t cursor = cursor_of(t), len = length(t);
  const char *s = t->text;
  if (!brel_get_key_state(BREL_KEY_CTRL)) {
    if (direction < 0) return cursor > 0 ? -1 : 0;
    return cursor < len ? 1 : 0;
  }
  // With Ctrl, category 0 is skipped first, then one run of equal category: in "foo  bar(1)"
  // forward from 3 stops at 8 and returns 5, and backward from 8 returns -3.
  int32_t i = cursor;
  if (direction > 0) {
    while (i < len && get_char_cat(s[i]) == 0) i++;
    if (i < len) {
      int cat = get_char_cat(s[i]);
      while (i < len && get_char_cat(s[i]) == cat) i++;
    }
  } else {
    while (i > 0 && get_char_cat(s[i - 1]) == 0) i--;
    if (i > 0) {
      int cat = get_char_cat(s[i - 1]);
      while (i > 0 && get_char_cat(s[i - 1]) == cat) i--;
    }
  }
  return i - cursor;
}

void ctext_select_from_double_click(ctext *t, int32_t offset) {
  if (!t) return;
  int32_t len = length(t);
  offset = clamp(offset, 0, len);
  const char *s = t->text;
  int cat = get_char_cat(s[offset]);
  // The bound b < len matters because NUL is itself category 1: without it a word at the end would
  // run past the text. For the same reason a double click at the very end takes the word before
  // it.
  int32_t a = offset, b = offset;
  while (a > 0 && get_char_cat(s[a - 1]) == cat) a--;
  while (b < len && get_char_cat(s[b]) == cat) b++;
  t->select_start = a;
  t->select_end = t->cursor = b;
  t->search_text[0] = 0;
  t->search_match = 0;
}

void ctext_select_from_triple_click(ctext *t, int32_t offset) {
  if (!t) return;
  offset = clamp(offset, 0, length(t));
  int32_t end = line_end(t->text, offset);
  // Takes the line feed too, so deleting the selection removes the whole line; the last line may
  // have none.
  if (t->text[end] == '\n') end++;
  t->select_start = line_start(t->text, offset);
  t->select_end = t->cursor = end;
  t->search_text[0] = 0;
  t->search_match = 0;
}

int start_of_block(ctext *t) { return start_of_block_at(t, nullptr); }

int start_of_block_at(ctext *t, int32_t *opener) {
  if (!t) return 0;
  const char *s = t->text;
  int32_t cursor = cursor_of(t), len = length(t);
  // Finds the nearest lower-case word before the cursor, across line feeds and whatever else lies
  // between. The word may extend past the cursor: just after the "do" of "done" it is "done",
  // which opens no block.
  int32_t at = cursor - 1;
  while (at >= 0 && !is_lower(s[at])) at--;
  if (at >= 0) {
    int32_t a = at, b = at;
    while (a > 0 && is_lower(s[a - 1])) a--;
    while (b < len && is_lower(s[b])) b++;
    const char *word = s + a;
    int32_t n = b - a;
    auto is = [word, n](const char *w) {
      return static_cast<int32_t>(std::strlen(w)) == n && starts_with(word, w);
    };
    int block = is("do") || is("then") || is("else") ? 1 : is("repeat") ? 2 : 0;
    if (block) {
      if (opener) *opener = line_start(s, at);
      return block;
    }
  }
  char here = s[cursor];
  // A function header is recognised only with the cursor at the end of a line or of the text;
  // blank lines between the header and the cursor are then skipped.
  if (here != 0 && here != '\r' && here != '\n') return 0;
  at = cursor - 1;
  while (at >= 0 && (is_blank(s[at]) || s[at] == '\n' || s[at] == '\r')) at--;
  if (at < 0) return 0;
  const int32_t start = line_start(s, at);
  const char *line = s + start;
  while (is_blank(*line)) line++;
  if (!starts_with(line, "function")) {
    if (!starts_with(line, "local") || !is_blank(line[5])) return 0;
    line += 5;
    while (is_blank(*line)) line++;
    if (!starts_with(line, "function")) return 0;
  }
  if (opener) *opener = start;
  return 1;
}

int32_t get_line_cpos(ctext *t) {
  if (!t) return 0;
  int32_t cursor = cursor_of(t);
  return cursor - line_start(t->text, cursor);
}

int32_t get_line_x(ctext *t) {
  if (!t) return 0;
  int32_t cursor = cursor_of(t), x = 0;
  for (int32_t i = line_start(t->text, cursor); i < cursor; i++) x += get_char_width(t, t->text[i], x);
  return x;
}

int32_t line_x_to_cpos(ctext *t, int32_t start, int32_t x) {
  if (!t) return 0;
  start = clamp(start, 0, length(t));
  if (x < 0) return start;
  int32_t px = 0, i = start;
  for (; t->text[i] && t->text[i] != '\n'; i++) {
    int32_t w = get_char_width(t, t->text[i], px);
    // Picks the character that covers x: with char_width 4 in "abc", x = 5 gives start + 1. Beyond
    // the last character the line's end is returned. start must be a line's start, since tab
    // widths depend on the column.
    if (x < px + w) return i;
    px += w;
  }
  return i;
}
