// Text buffers: life cycle, snapshots and their undo steps, line mapping,
// pixel positions and scrolling.
#include "engine/ctext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/disk.h"
#include "engine/gui.h"

namespace {

// Stops at the first NUL, so the words stored after the text are left out. The buffer must hold a
// NUL.
std::string snapshot_text(const cbuffer *b) { return std::string(reinterpret_cast<const char *>(b->data)); }

// Builds the value from single bytes, lowest first, so the offset need not be aligned: FD FF FF FF
// gives -3. The top byte is made unsigned before its shift, as a byte of 0x80 or more would not
// fit a signed result. The caller keeps offset + 4 within the buffer's length.
int32_t word_at(const cbuffer *b, int32_t offset) {
  const uint8_t *p = b->data + offset;
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Copies without a bound, so the string must fit the ctext's capacity. It takes no snapshot and
// leaves cursor and scrolling alone; each test sets those and calls the backup itself.
void set_text(ctext *t, const char *s) { std::strcpy(t->text, s); }

TEST(Ctext, LineNumbersAndLineStarts) {
  const char *abc = "a\nb\nc";
  struct line_case {
    const char *text;
    int32_t offset_or_line;
    int32_t line_of_pos, pos_of_line;
  };
  // clang-format off
  const line_case cases[] = {
      {abc, 0, 0, 0},  {abc, 1, 0, 2},  {abc, 2, 1, 4},   {abc, 4, 2, 5},  {abc, 5, 2, 5},
      {abc, 9, 2, 5},   // beyond the end: line counting stops at the NUL; line 9 is the text length
      {abc, -1, 0, 0},  // negative line or offset
      {"", 0, 0, 0},   {"", 3, 0, 0},  {"\n\n", 2, 2, 2}, {"\n\n", 1, 1, 1},
  };
  // clang-format on
  for (const line_case &c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\", " + std::to_string(c.offset_or_line));
    EXPECT_EQ(ctext_get_line_number_for_pos(c.text, c.offset_or_line), c.line_of_pos);
    EXPECT_EQ(ctext_get_pos_for_line_number(c.text, c.offset_or_line), c.pos_of_line);
  }
}

TEST(Ctext, CreatedEmptyWithOneSnapshot) {
  ctext *t = brel_create_ctext(nullptr, 100);
  ASSERT_NE(t, nullptr);
  // 100 characters and the NUL.
  EXPECT_EQ(t->buffer->capacity, 101);
  EXPECT_STREQ(t->text, "");
  EXPECT_EQ(t->capacity, 100);
  EXPECT_EQ(t->undo->trailer_size, 24);
  EXPECT_EQ(t->undo->current->length, 1 + 24) << "the first snapshot: a NUL and six words";
  brel_backup_ctext(t);
  EXPECT_EQ(t->undo->undo->length, 0) << "nothing changed, no undo step";
  brel_destroy_ctext(t);
  brel_destroy_ctext(nullptr);
}

TEST(Ctext, SnapshotLayout) {
  ctext *t = brel_create_ctext(nullptr, 100);
  set_text(t, "hi");
  t->cursor = 1;
  t->select_start = 2;
  t->select_end = -3;
  t->scroll_x = 4;
  // Four different bytes, so a wrong byte order would show.
  t->scroll_y = 0x12345678;
  t->cursor_x = 6;
  brel_backup_ctext(t);
  const cbuffer *s = t->undo->current;
  // "hi" and its NUL take 3 bytes, so the six words start at offset 3.
  ASSERT_EQ(s->length, 3 + 24);
  EXPECT_EQ(snapshot_text(s), "hi");
  const int32_t want[6] = {1, 2, -3, 4, 0x12345678, 6};
  for (int i = 0; i < 6; i++) EXPECT_EQ(word_at(s, 3 + 4 * i), want[i]) << "word " << i;
  brel_destroy_ctext(t);
}

TEST(Ctext, ViewChangesMakeUndoStepsOnlyWhenAllowed) {
  ctext *t = brel_create_ctext(nullptr, 100);
  set_text(t, "abc");
  brel_backup_ctext(t);
  int32_t steps = t->undo->undo->length;
  EXPECT_GT(steps, 0) << "a changed text is an undo step";
  t->cursor = 2;
  brel_backup_ctext(t);
  EXPECT_EQ(t->undo->undo->length, steps) << "the cursor alone is no step";
  // The cursor has not moved since the plain backup, so a step here also shows that the refused
  // backup did not take the new cursor in as the last saved state.
  brel_backup_ctext_allow_view(t);
  EXPECT_GT(t->undo->undo->length, steps) << "unless the view counts";
  brel_destroy_ctext(t);
}

TEST(Ctext, UndoAndRedoRestoreTextAndView) {
  ctext *t = brel_create_ctext(nullptr, 100);
  set_text(t, "local x = 1");
  t->cursor = t->select_start = t->select_end = 11;
  brel_backup_ctext(t);
  set_text(t, "local x = 12345");
  t->cursor = t->select_start = t->select_end = 15;
  t->scroll_x = 8;
  brel_backup_ctext(t);

  // The newest snapshot equals the present state, so the first undo hands back the one before it.
  restore_undo_ctext_state(brel_undo(t->undo), t);
  EXPECT_STREQ(t->text, "local x = 1");
  EXPECT_EQ(t->cursor, 11);
  EXPECT_EQ(t->scroll_x, 0);
  restore_undo_ctext_state(brel_undo(t->undo), t);
  EXPECT_STREQ(t->text, "") << "the snapshot taken at creation";
  restore_undo_ctext_state(brel_undo(t->undo), t);  // nothing more: NULL does nothing
  EXPECT_STREQ(t->text, "");
  // The undo that found nothing must not move the history: the next redo still gives the first
  // text, not the second.
  restore_undo_ctext_state(brel_redo(t->undo), t);
  EXPECT_STREQ(t->text, "local x = 1");
  restore_undo_ctext_state(brel_redo(t->undo), t);
  EXPECT_STREQ(t->text, "local x = 12345");
  EXPECT_EQ(t->cursor, 15);
  EXPECT_EQ(t->scroll_x, 8);
  brel_destroy_ctext(t);
}

TEST(Ctext, RestoreIntoOwnedAndCallerMemory) {
  // A snapshot built by hand in the layout that SnapshotLayout checks: the text, its NUL, then the
  // words 1 to 6, so cursor is 1 and cursor_x is 6.
  std::string longer(300, 'x');
  cbuffer *snapshot = brel_create_buffer(0);
  cbuffer_add_string(snapshot, longer.c_str());
  for (int i = 0; i < 6; i++) brel_fwrite_int32(i + 1, snapshot);

  // An owned buffer grows to hold the snapshot's text.
  ctext *owned = brel_create_ctext(nullptr, 10);
  restore_undo_ctext_state(snapshot, owned);
  EXPECT_EQ(std::string(owned->text), longer);
  EXPECT_EQ(owned->cursor_x, 6);
  brel_destroy_ctext(owned);

  // Caller memory is never written past its capacity.
  char memory[12];
  // Capacity 10 and the NUL use indexes 0 to 10; the '#' at index 11 is the guard byte checked
  // below.
  std::memset(memory, '#', sizeof memory);
  memory[0] = 0;
  ctext *borrowed = brel_create_ctext(memory, 10);
  restore_undo_ctext_state(snapshot, borrowed);
  EXPECT_EQ(std::string(memory), std::string(10, 'x'));
  EXPECT_EQ(memory[11], '#');
  // The text was cut to 10 characters, but the words are still read from behind all 300 of the
  // snapshot.
  EXPECT_EQ(borrowed->cursor, 1);
  // The memory is a local array, so destroying the ctext must not free it.
  brel_destroy_ctext(borrowed);

  // A snapshot without its NUL or its six words is ignored.
  cbuffer *bad = brel_create_buffer(0);
  cbuffer_add_data(bad, "abc", 3);
  ctext *t = brel_create_ctext(nullptr, 10);
  set_text(t, "keep");
  restore_undo_ctext_state(bad, t);
  EXPECT_STREQ(t->text, "keep");
  brel_destroy_ctext(t);
  brel_destroy_buffer(bad);
  // Restoring does not take the snapshot over: it served two ctexts and is still the test's to
  // destroy.
  brel_destroy_buffer(snapshot);
}

TEST(Ctext, LineChangeSnapshots) {
  ctext *t = brel_create_ctext(nullptr, 100);
  set_text(t, "one\ntwo\nthree");
  t->cursor = 2;  // line 0, which is backup_line already
  brel_backup_ctext_if_editing_newline(t);
  // The text already differs from the one at creation; staying on the line is what holds the step
  // back.
  EXPECT_EQ(t->undo->undo->length, 0);
  t->cursor = 9;  // line 2
  brel_backup_ctext_if_editing_newline(t);
  EXPECT_EQ(t->backup_line, 2);
  int32_t after_first = t->undo->undo->length;
  EXPECT_GT(after_first, 0);
  t->cursor = 10;  // same line, view changed: no new snapshot
  brel_backup_ctext_if_editing_newline(t);
  EXPECT_EQ(t->undo->undo->length, after_first);
  brel_destroy_ctext(t);
}

TEST(Ctext, CharacterWidthsAndCursorPositions) {
  ctext *t = brel_create_ctext(nullptr, 100);
  t->char_width = 4;
  t->line_height = 6;
  t->tab_width = 16;
  struct width_case {
    // An int, so that 0x80 and 0xFF arrive as positive values.
    int character;
    int32_t x, tab_width, width;
  };
  // A tab reaches to the next stop: at x 5 with stops of 16 it is 16 - 5 = 11 wide, and on a stop
  // it takes a full 16. With width 2 raised to 4, x 1 leaves 3.
  const width_case widths[] = {
      {'a', 0, 16, 4},   {0x80, 0, 16, 8},   {0xFF, 3, 16, 8}, {'\t', 0, 16, 16},
      {'\t', 5, 16, 11}, {'\t', 16, 16, 16}, {'\t', 1, 2, 3},  // tab stops under 4 count as 4
  };
  for (const width_case &c : widths) {
    t->tab_width = c.tab_width;
    EXPECT_EQ(get_char_width(t, c.character, c.x), c.width) << "character " << c.character << " at " << c.x;
  }
  // The loop above left the tab width at 2.
  t->tab_width = 16;
  set_text(t, "ab\tc\n\x90x");
  struct pos_case {
    int32_t cursor, x, y;
  };
  // The tab starts at x 8 and ends at 16, so 'c' ends at 20. Byte 0x90 is 8 wide. Offset 7 is the
  // text's end and still valid; 8 gives 0, 0.
  const pos_case positions[] = {
      {0, 0, 0},  {2, 8, 0}, {3, 16, 0}, {4, 20, 0},
      {5, 0, 6},  {6, 8, 6}, {7, 12, 6}, {8, 0, 0},  // beyond the end
      {-1, 0, 0},
  };
  for (const pos_case &c : positions) {
    t->cursor = c.cursor;
    // Neither is an expected value, so an output left unwritten shows.
    int32_t x = -1, y = -1;
    brel_get_ctextfield_cursor_pos(t, &x, &y);
    EXPECT_EQ(x, c.x) << "cursor " << c.cursor;
    EXPECT_EQ(y, c.y) << "cursor " << c.cursor;
  }
  brel_destroy_ctext(t);
}

TEST(Ctext, ScrollingToTheCursor) {
  // 40 lines of 6 pixels, 30 characters of 4 pixels each.
  std::string text;
  for (int i = 0; i < 40; i++) text += std::string(30, 'x') + "\n";
  ctext *t = brel_create_ctext(nullptr, 2000);
  set_text(t, text.c_str());
  t->char_width = 4;
  t->line_height = 6;
  // 30 characters and a line feed make 31 bytes a line.
  auto at = [&](int line, int column) { return line * 31 + column; };

  struct scroll_case {
    const char *name;
    int32_t view_w, view_h;  // 0: no gui element
    int32_t cursor, centre;
    int32_t scroll_x0, scroll_y0;
    int32_t scroll_x, scroll_y;
  };
  const scroll_case cases[] = {
      {"visible: no movement", 0, 0, at(5, 3), 0, 0, 0, 0, 0},
      {"below a 128-pixel view without element", 0, 0, at(30, 0), 0, 0, 0, 0, 180 + 6 - 128},
      {"above the view", 0, 0, at(2, 0), 0, 0, 100, 0, 12},
      {"left of the view", 0, 0, at(0, 2), 0, 50, 0, 8, 0},
      {"centre 52 in a small view", 100, 100, at(20, 0), 52, 0, 0, 0, 120 - 52},
      {"centre 52 in a 200-pixel view: a third of it", 100, 200, at(20, 0), 52, 0, 0, 0, 120 - 66},
      {"centred near the top stays at 0", 100, 200, at(3, 0), 52, 0, 40, 0, 0},
      {"cursor beyond the end", 100, 100, 5000, 0, 30, 30, 0, 0},
      {"right of a narrow element", 40, 30, at(10, 20), 0, 0, 0, 80 + 4 - 40, 60 + 6 - 30},
  };
  for (const scroll_case &c : cases) {
    SCOPED_TRACE(c.name);
    cguie element{};
    element.w = c.view_w;
    element.h = c.view_h;
    t->gui_element = c.view_w ? &element : nullptr;
    // Cases with an element change these globals, so cases without one set them afresh.
    if (!c.view_w) last_ctext_width = last_ctext_height = 128;
    t->cursor = c.cursor;
    t->scroll_x = c.scroll_x0;
    t->scroll_y = c.scroll_y0;
    ctext_bound_scrolling_to_cursor(t, c.centre);
    EXPECT_EQ(t->scroll_x, c.scroll_x);
    EXPECT_EQ(t->scroll_y, c.scroll_y);
  }

  // A text without element scrolls in the view of the last one that had one.
  cguie element{};
  element.w = 60;
  element.h = 60;
  t->gui_element = &element;
  t->cursor = 0;
  // Leaves the element's 60 by 60 as the last known size.
  ctext_bound_scrolling_to_cursor(t, 0);
  t->gui_element = nullptr;
  t->cursor = at(20, 0);
  ctext_bound_scrolling_to_cursor(t, 0);
  // In a 128-pixel view the line's end at 126 would need no scrolling, so 66 can only come from
  // the remembered 60.
  EXPECT_EQ(t->scroll_y, 120 + 6 - 60);
  // The globals outlive this test, so they are put back for the next ones.
  last_ctext_width = last_ctext_height = 128;
  brel_destroy_ctext(t);
}

}  // namespace
