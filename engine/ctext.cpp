// Text buffers: record, snapshots, line mapping and scrolling.
#include "engine/ctext.h"

#include <cstring>

#include "engine/gui.h"

// Packs a text and its view into undo snapshots, unpacks them again, and maps between offsets,
// lines and pixels. The backup methods lead to push_snapshot, which hands what make_snapshot built
// to the text's undo stack; restore_undo_ctext_state reads the same byte layout back, so the two
// must change together. Pixel positions come from one walk over the text in pixel_pos, which
// measures with get_char_width and feeds the scrolling. The two sizes below are shared between
// texts: scrolling one that has a gui element changes the view assumed for those without.
int32_t last_ctext_width = 128;
int32_t last_ctext_height = 128;

namespace {

void put_i32(uint8_t *at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  // Shifting the unsigned value gives the same byte order on every host: 258 is stored as 2, 1, 0,
  // 0 and -1 as four bytes of 255.
  for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t get_i32(const uint8_t *at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; i++) u |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// The snapshot of the text's current state, or NULL when out of memory.
cbuffer *make_snapshot(const ctext *t) {
  // n counts the NUL, so "abc" gives n = 4: text in bytes 0..3, view words in 4..27, length 28.
  int32_t n = static_cast<int32_t>(std::strlen(t->text)) + 1;
  cbuffer *s = brel_create_buffer(n + CTEXT_TRAILER_SIZE);
  if (!s) return nullptr;
  std::memcpy(s->data, t->text, n);
  const int32_t view[6] = {t->cursor, t->select_start, t->select_end, t->scroll_x, t->scroll_y, t->cursor_x};
  for (int i = 0; i < 6; i++) put_i32(s->data + n + 4 * i, view[i]);
  s->length = n + CTEXT_TRAILER_SIZE;
  return s;
}

void push_snapshot(ctext *t, int32_t compare_len) {
  if (!t || !t->undo) return;
  cbuffer *s = make_snapshot(t);
  if (s) brel_push_undo_state(s, t->undo, compare_len);
}

// Pixel position of offset in text space; (0, 0) when the text ends first.
void pixel_pos(const ctext *t, int32_t offset, int32_t *px, int32_t *py) {
  int32_t x = 0, y = 0;
  const char *s = t->text;
  for (int32_t i = 0; i < offset; i++) {
    int c = static_cast<unsigned char>(s[i]);
    // An offset equal to the length does not get here: in "ab", offset 2 yields the end of the
    // text and offset 3 yields (0, 0).
    if (c == 0) {
      x = y = 0;
      break;
    }
    if (c == '\n') {
      y += t->line_height;
      x = 0;
    } else {
      x += get_char_width(t, c, x);
    }
  }
  if (px) *px = x;
  if (py) *py = y;
}

}  // namespace

ctext *brel_create_ctext(char *memory, int32_t capacity) {
  if (capacity < 0) capacity = 0;
  ctext *t = static_cast<ctext *>(brel_calloc(sizeof(ctext)));
  if (!t) return nullptr;
  t->capacity = capacity;
  if (memory) {
    t->text = memory;
  } else {
    t->buffer = brel_create_buffer(capacity + 1);
    if (!t->buffer) {
      brel_free(t);
      return nullptr;
    }
    t->text = reinterpret_cast<char *>(t->buffer->data);
  }
  t->undo = brel_create_undo_stack();
  if (!t->undo) {
    brel_destroy_ctext(t);
    return nullptr;
  }
  // Must precede the first backup, which already pushes a snapshot ending in these bytes.
  t->undo->trailer_size = CTEXT_TRAILER_SIZE;
  brel_backup_ctext(t);
  return t;
}

void brel_destroy_ctext(ctext *t) {
  if (!t) return;
  brel_destroy_buffer(t->buffer);
  brel_destroy_undo_stack(t->undo);
  brel_free(t);
}

void brel_backup_ctext(ctext *t) {
  // Counting the NUL makes a shortened text differ: after "abc" becomes "ab", the third byte
  // compared is 0 against 'c'.
  if (t) push_snapshot(t, static_cast<int32_t>(std::strlen(t->text)) + 1);
}

void brel_backup_ctext_allow_view(ctext *t) { push_snapshot(t, 0); }

void brel_backup_ctext_if_editing_newline(ctext *t) {
  if (!t) return;
  int32_t line = ctext_get_line_number_for_pos(t->text, t->cursor);
  if (line == t->backup_line) return;
  brel_backup_ctext_allow_view(t);
  t->backup_line = line;
}

void restore_undo_ctext_state(const cbuffer *snapshot, ctext *t) {
  if (!snapshot || !t || snapshot->length <= CTEXT_TRAILER_SIZE) return;
  const uint8_t *data = snapshot->data;
  int32_t room = snapshot->length - CTEXT_TRAILER_SIZE;
  const void *nul = std::memchr(data, 0, room);
  if (!nul) return;
  int32_t n = static_cast<int32_t>(static_cast<const uint8_t *>(nul) - data);
  if (t->buffer) {
    // Growing may move the data, so text is pointed at it again; on failure the old text and view
    // stay.
    if (brel_allocate_buffer_size(t->buffer, n + 1) != 0) return;
    t->text = reinterpret_cast<char *>(t->buffer->data);
  } else if (n > t->capacity) {
    n = t->capacity;
  }
  std::memcpy(t->text, data, n);
  t->text[n] = 0;
  const uint8_t *view = data + room;
  int32_t *fields[6] = {&t->cursor,   &t->select_start, &t->select_end,
                        &t->scroll_x, &t->scroll_y,     &t->cursor_x};
  for (int i = 0; i < 6; i++) *fields[i] = get_i32(view + 4 * i);
}

int32_t ctext_get_line_number_for_pos(const char *text, int32_t offset) {
  int32_t line = 0;
  for (int32_t i = 0; i < offset && text[i]; i++)
    if (text[i] == '\n') line++;
  return line;
}

int32_t ctext_get_pos_for_line_number(const char *text, int32_t line) {
  int32_t i = 0;
  for (int32_t seen = 0; seen < line && text[i]; i++)
    if (text[i] == '\n') seen++;
  if (line <= 0) return 0;
  return i;
}

void ctext_bound_scrolling_to_cursor(ctext *t, int32_t centre) {
  if (!t) return;
  if (t->gui_element) {
    last_ctext_width = t->gui_element->w;
    last_ctext_height = t->gui_element->h;
  }
  int32_t width = last_ctext_width, height = last_ctext_height;
  int32_t offset = centre != 0 && height > 128 ? height / 3 : centre;
  int32_t x, y;
  pixel_pos(t, t->cursor, &x, &y);
  if (centre == 0) {
    // With height 128, line_height 6 and scroll_y 0, a cursor at y = 200 gives fit = 78 and
    // scrolls there; back at y = 50, top = 50 wins.
    int32_t top = y < t->scroll_y ? y : t->scroll_y;
    int32_t fit = y + t->line_height - height;
    t->scroll_y = fit > top ? fit : top;
  } else {
    t->scroll_y = y - offset;
  }
  if (t->scroll_y < 0) t->scroll_y = 0;
  int32_t left = t->scroll_x < x ? t->scroll_x : x;
  int32_t fit = x + t->char_width - width;
  t->scroll_x = fit > left ? fit : left;
  if (t->scroll_x < 0) t->scroll_x = 0;
}

void brel_get_ctextfield_cursor_pos(const ctext *t, int32_t *x, int32_t *y) { pixel_pos(t, t->cursor, x, y); }

int32_t get_char_width(const ctext *t, int character, int32_t x) {
  int c = character & 0xFF;
  if (c == '\t') {
    int32_t stop = t->tab_width < 4 ? 4 : t->tab_width;
    // The remainder of a negative x is negative or zero in C++, hence the correction. Exactly on a
    // stop rem is 0 and the tab takes a full stop, never zero width.
    int32_t rem = x % stop;
    if (rem < 0) rem += stop;
    return stop - rem;
  }
  return c >= 128 ? 2 * t->char_width : t->char_width;
}
